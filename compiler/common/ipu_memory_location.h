// Where a compiled memory blob lives on the IPU: node, memory and byte offset,
// and the element types of data blobs. Plain values, compared field by field.
#ifndef COMPILER_COMMON_IPU_MEMORY_LOCATION_H_
#define COMPILER_COMMON_IPU_MEMORY_LOCATION_H_

#include <cstdint>
#include <ostream>

#include "compiler/common/ipu_memory_type.h"

namespace common {
namespace software {

// The numbering of the precompiled-graph format.
enum DataType : int32_t {
  DATA_TYPE_UNKNOWN = 0,
  DATA_TYPE_INT8 = 1,
  DATA_TYPE_INT16 = 2,
  DATA_TYPE_INT32 = 3,
  DATA_TYPE_UINT8 = 4,
  DATA_TYPE_UINT16 = 5,
  DATA_TYPE_UINT32 = 6,
  DATA_TYPE_FLOAT16 = 7,
  DATA_TYPE_FLOAT32 = 8,
};

// Bytes per entry of types 1..8; any other type is fatal "Unreachable code ".
int32_t GetDataTypeSizeInBytes(int32_t data_type);
// "unknown", "int8", ... "float32" for 0..8; "unknown" for any other value.
const char* DataTypeName(int32_t data_type);

}  // namespace software
}  // namespace common

namespace mapping {

struct IpuNodeIdentifier {
  int32_t node_type = DMA_NODE;
  int32_t id = 0;
  bool operator==(const IpuNodeIdentifier& o) const {
    return node_type == o.node_type && id == o.id;
  }
  bool operator!=(const IpuNodeIdentifier& o) const { return !(*this == o); }
};

struct IpuMemoryIdentifier {
  IpuNodeIdentifier node;
  int32_t type = STP_INSTRUCTION_MEMORY;
  bool operator==(const IpuMemoryIdentifier& o) const { return node == o.node && type == o.type; }
  bool operator!=(const IpuMemoryIdentifier& o) const { return !(*this == o); }
};

struct IpuMemoryLocation {
  IpuMemoryIdentifier memory_identifier;
  int32_t offset = 0;
  bool operator==(const IpuMemoryLocation& o) const {
    return memory_identifier == o.memory_identifier && offset == o.offset;
  }
  bool operator!=(const IpuMemoryLocation& o) const { return !(*this == o); }
};

// "stp3[stp_const]": node kind, node id and memory name.
std::ostream& operator<<(std::ostream& os, const IpuMemoryIdentifier& identifier);
// The identifier followed by "[" offset "]".
std::ostream& operator<<(std::ostream& os, const IpuMemoryLocation& location);

}  // namespace mapping

#endif  // COMPILER_COMMON_IPU_MEMORY_LOCATION_H_
