/*
 * Parses, splits and trims short texts without keeping any state. ParseOrDie takes the parser as a
 * function pointer, so ParseInt32 or another function of that signature can be used with it.
 */
#include "nlp/vetch/components/common/mobile/utils.h"

#include <cctype>
#include <cstdlib>

#include "base/logging.h"

namespace nlp_vetch {
namespace mobile {
namespace utils {

// strtol leaves `end` at the first character it did not use: "12x" stores 12 but returns false.
bool ParseInt32(const char* text, int32_t* value) {
  char* end = nullptr;
  const long parsed = std::strtol(text, &end, 0);  // NOLINT(runtime/int): strtol's own type
  *value = static_cast<int32_t>(parsed);
  return end != nullptr && *end == '\0';
}

int32_t ParseOrDie(const std::string& str, bool (*func)(const char*, int32_t*)) {
  int32_t value = 0;
  CHECK(func(str.c_str(), &value)) << "Error parsing \"" << str << "\"";
  return value;
}

std::vector<std::string> SplitByChar(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  if (text.empty()) return pieces;
  size_t start = 0;
  while (true) {
    const size_t pos = text.find(separator, start);
    if (pos == std::string::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    // "a;;b" split at ';' gives "a", "" and "b"; a trailing separator gives a final empty piece.
    pieces.push_back(text.substr(start, pos - start));
    start = pos + 1;
  }
}

std::string TrimWhitespace(const std::string& text) {
  // For a text of white space alone the two indices meet and the result is empty.
  size_t begin = 0, end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

}  // namespace utils
}  // namespace mobile
}  // namespace nlp_vetch
