/*
 * Translates enums and small messages of the pipeline IR into the plain structs and constants that
 * the mapping and hardware code uses. The functions keep no state and can be called in any order;
 * the memory location conversion builds on the node conversion. Each one switches on a kind or on
 * the filled oneof member, and a value without a case ends the process instead of being mapped to
 * a default.
 */
#include "compiler/pipeline_ir/message_converter.h"

#include "base/logging.h"
#include "compiler/pipeline_ir/stream_operators.h"

namespace pipeline_ir {

int32_t ConvertNumericType(NumericType type) {
  using namespace common::software;  // NOLINT: data-type names only.
  switch (type) {
    case INT8:
      return DATA_TYPE_INT8;
    case UINT8:
      return DATA_TYPE_UINT8;
    case INT16:
      return DATA_TYPE_INT16;
    case UINT16:
      return DATA_TYPE_UINT16;
    case INT32:
      return DATA_TYPE_INT32;
    case UINT32:
      return DATA_TYPE_UINT32;
    case FLOAT16:
      return DATA_TYPE_FLOAT16;
    default:
      // Ends the process, so the return behind the switch is never reached; it gives the function
      // a value on every path.
      LOG(FATAL) << "Unknown data type: " << type;
  }
  return DATA_TYPE_UNKNOWN;
}

mapping::IpuNodeIdentifier ConvertIpuNodeIdentifier(const IpuNodeIdentifier& node) {
  mapping::IpuNodeIdentifier result;
  switch (node.kind()) {
    case IpuNodeIdentifier::DMA_NODE:
      result.node_type = mapping::DMA_NODE;
      break;
    case IpuNodeIdentifier::STP_NODE:
      result.node_type = mapping::STP_NODE;
      break;
    case IpuNodeIdentifier::LBP_NODE:
      result.node_type = mapping::LBP_NODE;
      break;
    default:
      LOG(FATAL) << "Invalid node type: " << static_cast<int>(node.kind());
  }
  // The id is copied as it is, without a range check, since the number of nodes is not known here.
  result.id = node.id();
  return result;
}

mapping::IpuMemoryIdentifier ConvertIpuMemoryLocation(const IpuMemoryLocation& location) {
  mapping::IpuMemoryIdentifier result;
  // The node is converted first, so an invalid node kind is fatal before the kind of memory is
  // looked at.
  result.node = ConvertIpuNodeIdentifier(location.node_id());
  switch (location.location_case()) {
    case IpuMemoryLocation::kLineBufferLocation:
      result.type = mapping::LBP_MEMORY;
      break;
    case IpuMemoryLocation::kProcessorMemoryLocation: {
      // The inner switch picks the memory within the processor; the line buffer case needs no such
      // step because it has a single memory type.
      const auto kind = location.processor_memory_location().kind();
      switch (kind) {
        case ProcessorMemoryLocation::INSTRUCTION_MEMORY:
          result.type = mapping::STP_INSTRUCTION_MEMORY;
          break;
        case ProcessorMemoryLocation::SCALAR_CONSTANT_MEMORY:
          result.type = mapping::STP_SCALAR_CONSTANT_MEMORY;
          break;
        case ProcessorMemoryLocation::SCALAR_DATA_MEMORY:
          result.type = mapping::STP_SCALAR_DATA_MEMORY;
          break;
        case ProcessorMemoryLocation::VECTOR_MEMORY:
          result.type = mapping::STP_VECTOR_MEMORY;
          break;
        case ProcessorMemoryLocation::VECTOR_BROADCAST_MEMORY:
          result.type = mapping::STP_VECTOR_BROADCAST_MEMORY;
          break;
        default:
          LOG(FATAL) << "Invalid memory kind: " << static_cast<int>(kind);
      }
      break;
    }
    default:
      LOG_UNREACHABLE();
  }
  return result;
}

hardware::PaddingParameter ConvertPadding(const PaddingParameter& padding) {
  hardware::PaddingParameter result;
  switch (padding.method()) {
    case PaddingParameter::CONSTANT:
      // An unset field would read as its default of 0 and pass for a real constant. The check
      // tells a missing value from an explicit 0, which is accepted.
      CHECK(padding.has_value());
      result.method = hardware::CONSTANT;
      result.value_or_period = padding.value();
      break;
    case PaddingParameter::PERIODIC:
      CHECK(padding.has_period());
      result.method = hardware::PERIODIC;
      // Value and period share one field, so its meaning depends on the method set beside it.
      result.value_or_period = padding.period();
      break;
    // Mirroring needs no number, so the shared field keeps its initial value, and a value or
    // period in the message is ignored.
    case PaddingParameter::MIRROR_IMAGE:
      result.method = hardware::MIRROR_IMAGE;
      break;
    case PaddingParameter::MIRROR_INTERIOR:
      result.method = hardware::MIRROR_INTERIOR;
      break;
    default:
      LOG(FATAL) << "Unsupported padding method: " << static_cast<int>(padding.method());
  }
  return result;
}

LinebufferSize LineBufferSizeTypeFromProto(const LineBufferSizeParameter& size_parameter) {
  switch (size_parameter.size_case()) {
    case LineBufferSizeParameter::kSbSize: {
      const auto& sb = size_parameter.sb_size();
      // The arguments are passed by position and are all plain numbers, so a swapped pair would go
      // unnoticed. A message with fb_rows 4, sb_rows 8, sb_cols 32, fb_offset -4 and reuse_rows 0
      // becomes Sliding(4, 8, 32, -4, 0).
      return LinebufferSize::Sliding(sb.fb_rows(), sb.sb_rows(), sb.sb_cols(), sb.fb_offset(),
                                     sb.reuse_rows());
    }
    case LineBufferSizeParameter::kFbSize:
      return LinebufferSize::Fullwidth(size_parameter.fb_size().fb_rows(),
                                       size_parameter.fb_size().reuse_rows());
    case LineBufferSizeParameter::kCbSize:
      return LinebufferSize::Constant(size_parameter.cb_size().num_entries());
    default:
      // Also reached when no size is set at all. The message is printed with the IR's stream
      // operators.
      LOG(FATAL) << "Unknown line buffer size type: " << size_parameter;
  }
  return LinebufferSize::Unknown();
}

}  // namespace pipeline_ir
