/*
 * Turns data type and memory codes into byte sizes and readable text. The name tables are indexed
 * by enum value, so their order has to follow the enums. Names are looked up only after a range
 * check, and a node or memory code without a name is printed as its number.
 */
#include "compiler/common/ipu_memory_location.h"

#include "base/logging.h"

namespace common {
namespace software {

int32_t GetDataTypeSizeInBytes(int32_t data_type) {
  switch (data_type) {
    case DATA_TYPE_INT8:
    case DATA_TYPE_UINT8:
      return 1;
    case DATA_TYPE_INT16:
    case DATA_TYPE_UINT16:
    case DATA_TYPE_FLOAT16:
      return 2;
    case DATA_TYPE_INT32:
    case DATA_TYPE_UINT32:
    case DATA_TYPE_FLOAT32:
      return 4;
    default:
      LOG_UNREACHABLE();
  }
  return 0;
}

const char* DataTypeName(int32_t data_type) {
  static const char* const kNames[] = {"unknown", "int8",   "int16",   "int32",  "uint8",
                                       "uint16",  "uint32", "float16", "float32"};
  // The upper bound is the last type, 8, which is also the last index of the nine names.
  if (data_type < 0 || data_type > DATA_TYPE_FLOAT32) return "unknown";
  return kNames[data_type];
}

}  // namespace software
}  // namespace common

namespace mapping {

std::ostream& operator<<(std::ostream& os, const IpuMemoryIdentifier& identifier) {
  switch (identifier.node.node_type) {
    case DMA_NODE:
      os << "dma";
      break;
    case STP_NODE:
      os << "stp";
      break;
    case LBP_NODE:
      os << "lbp";
      break;
    default:
      // Node type 7 with id 3 starts as "node7:3["; the colon keeps the two numbers apart.
      os << "node" << identifier.node.node_type << ":";
      break;
  }
  static const char* const kMemoryNames[] = {
      "stp_inst",  "stp_const",           "stp_scalar", "stp_vector_memory", "stp_sheet",
      "stp_spill", "stp_vector_register", "stp_shift",  "stp_temp",          "stp_vector_broadcast",
      "lbp_mem"};
  os << identifier.node.id << "[";
  if (identifier.type >= 0 && identifier.type <= LBP_MEMORY) {
    os << kMemoryNames[identifier.type];
  } else {
    os << "memory" << identifier.type;
  }
  return os << "]";
}

std::ostream& operator<<(std::ostream& os, const IpuMemoryLocation& location) {
  return os << location.memory_identifier << "[" << location.offset << "]";
}

}  // namespace mapping
