/*
 * Builds the lookup names by joining pieces behind a "__" prefix; the input, padding and
 * update-bound helpers share Join4 and differ only in the fixed third piece.
 */
#include "hardware/interfaces/symbol_names.h"

namespace common {
namespace hardware {
namespace {

std::string Join4(const std::string& a, const std::string& b, const char* what,
                  const std::string& c) {
  return "__" + a + "." + b + "." + what + "." + c;
}

}  // namespace

std::string BoundSymbolName(const std::string& name, int32_t kind, int32_t index) {
  static const char* const kKinds[] = {"start", "end", "step"};
  // The range test comes before the table access, so an unlisted kind never indexes past the three
  // entries. Name "x", kind 1 and index 3 give "__x.end.3".
  const char* kind_name = (kind >= 0 && kind <= 2) ? kKinds[kind] : "";
  return "__" + name + "." + kind_name + "." + std::to_string(index);
}

std::string InputSymbolName(const std::string& a, const std::string& b, const std::string& c) {
  return Join4(a, b, "input", c);
}

std::string PaddingSymbolName(const std::string& a, const std::string& b, const std::string& c) {
  return Join4(a, b, "padding", c);
}

std::string UpdateBoundSymbolName(const std::string& a, const std::string& b,
                                  const std::string& c) {
  return Join4(a, b, "update_bound", c);
}

}  // namespace hardware
}  // namespace common
