// Numbers as the host API writes them in names and logs.
#ifndef HOST_SW_API_HEX_STRING_H_
#define HOST_SW_API_HEX_STRING_H_

#include <cstdint>
#include <string>

// Lower-case hexadecimal digits without a prefix.
std::string ToHexString(uint64_t value);

#endif  // HOST_SW_API_HEX_STRING_H_
