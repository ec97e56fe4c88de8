// The numbering of IPU nodes and of the memories inside them, shared by the
// compiled application's memory map and the hardware access layer.
#ifndef COMPILER_COMMON_IPU_MEMORY_TYPE_H_
#define COMPILER_COMMON_IPU_MEMORY_TYPE_H_

#include <cstdint>

namespace mapping {

enum IpuNodeType : int32_t { DMA_NODE = 0, STP_NODE = 1, LBP_NODE = 2 };

enum IpuMemoryType : int32_t {
  STP_INSTRUCTION_MEMORY = 0,
  STP_SCALAR_CONSTANT_MEMORY = 1,
  STP_SCALAR_DATA_MEMORY = 2,
  STP_VECTOR_MEMORY = 3,
  STP_SHEET_MEMORY = 4,
  STP_SPILL_MEMORY = 5,
  STP_VECTOR_REGISTER = 6,
  STP_SHIFT_REGISTER = 7,
  STP_TEMP_REGISTER = 8,
  STP_VECTOR_BROADCAST_MEMORY = 9,
  LBP_MEMORY = 10,
};

}  // namespace mapping

#endif  // COMPILER_COMMON_IPU_MEMORY_TYPE_H_
