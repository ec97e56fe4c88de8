// Names under which the late-bound values of a pipeline (loop bounds, input
// and padding parameters, updated bounds) are looked up. Pieces are joined
// with ".".
#ifndef HARDWARE_INTERFACES_SYMBOL_NAMES_H_
#define HARDWARE_INTERFACES_SYMBOL_NAMES_H_

#include <cstdint>
#include <string>

namespace common {
namespace hardware {

// "__<name>.<start|end|step>.<index>" for kind 0, 1, 2; any other kind leaves
// the middle piece empty ("__y..0").
std::string BoundSymbolName(const std::string& name, int32_t kind, int32_t index);
// "__<a>.<b>.input.<c>".
std::string InputSymbolName(const std::string& a, const std::string& b, const std::string& c);
// "__<a>.<b>.padding.<c>".
std::string PaddingSymbolName(const std::string& a, const std::string& b, const std::string& c);
// "__<a>.<b>.update_bound.<c>".
std::string UpdateBoundSymbolName(const std::string& a, const std::string& b, const std::string& c);

}  // namespace hardware
}  // namespace common

#endif  // HARDWARE_INTERFACES_SYMBOL_NAMES_H_
