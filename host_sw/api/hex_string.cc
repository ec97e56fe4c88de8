/*
 * Formats a number through a hex stream; zero gives "0".
 */
#include "host_sw/api/hex_string.h"

#include <sstream>

std::string ToHexString(uint64_t value) {
  std::ostringstream os;
  os << std::hex << value;
  return os.str();
}
