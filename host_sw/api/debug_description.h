// One entry of a compiled graph's STP debug table: what an STP interrupt of
// one code prints.
#ifndef HOST_SW_API_DEBUG_DESCRIPTION_H_
#define HOST_SW_API_DEBUG_DESCRIPTION_H_

#include <cstdint>
#include <string>
#include <vector>

struct StpDebugDescription {
  // 32 combines a memory operand with the next one as its high half.
  int32_t element_width = 0;
  // Literals ("\"text\"", backslash-n for a line end) or memory operands
  // (a name of letters and an optional decimal index, such as sheet3).
  std::vector<std::string> operands;
};

#endif  // HOST_SW_API_DEBUG_DESCRIPTION_H_
