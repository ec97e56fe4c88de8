// Conversions from pipeline IR values to the runtime's types. Every value
// outside the accepted set is fatal with the value in the message.
#ifndef COMPILER_PIPELINE_IR_MESSAGE_CONVERTER_H_
#define COMPILER_PIPELINE_IR_MESSAGE_CONVERTER_H_

#include <cstdint>

#include "compiler/common/hardware/linebuffer_size.h"
#include "compiler/common/ipu_memory_location.h"
#include "compiler/pipeline_ir/proto/pipeline_ir.pb.h"
#include "hardware/interfaces/linebuffer_address.h"

namespace pipeline_ir {

// INT8, UINT8, INT16, UINT16, INT32, UINT32 and FLOAT16 to the data-blob
// type; anything else is fatal "Unknown data type: ".
int32_t ConvertNumericType(NumericType type);

// DMA, STP and LBP nodes to node types 0, 1, 2 with the same id; other kinds
// are fatal "Invalid node type: ".
mapping::IpuNodeIdentifier ConvertIpuNodeIdentifier(const IpuNodeIdentifier& node);

// The node as above and the memory type of the location (LBP_MEMORY for a
// line buffer; by kind for a processor memory).
mapping::IpuMemoryIdentifier ConvertIpuMemoryLocation(const IpuMemoryLocation& location);

// The padding with an empty padding region; CONSTANT needs `value`, PERIODIC
// `period`; the mirror methods get value 0.
hardware::PaddingParameter ConvertPadding(const PaddingParameter& padding);

// The three size forms to sliding, full-width and constant sizes.
LinebufferSize LineBufferSizeTypeFromProto(const LineBufferSizeParameter& size_parameter);

}  // namespace pipeline_ir

#endif  // COMPILER_PIPELINE_IR_MESSAGE_CONVERTER_H_
