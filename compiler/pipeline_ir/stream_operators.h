// Text forms of the pipeline IR messages, for logs and fatal messages.
//
// Each operator writes one message (or enum value) and returns the stream.
// Map fields are listed in ascending key order (byte order for string keys).
// A required field that is absent, an unknown enum value or an empty oneof is
// a fatal check; the text written before the check stays in the stream.
#ifndef COMPILER_PIPELINE_IR_STREAM_OPERATORS_H_
#define COMPILER_PIPELINE_IR_STREAM_OPERATORS_H_

#include <ostream>

#include "compiler/pipeline_ir/proto/pipeline_ir.pb.h"

namespace pipeline_ir {

std::ostream& operator<<(std::ostream& os, NumericType type);
std::ostream& operator<<(std::ostream& os, const ArrayLayout& layout);
std::ostream& operator<<(std::ostream& os, const Range& range);
std::ostream& operator<<(std::ostream& os, const CoordinatePair& pair);
std::ostream& operator<<(std::ostream& os, const Rectangle& rectangle);
std::ostream& operator<<(std::ostream& os,
                         const StreamingCoordinateTransformParameters& coordinate);
std::ostream& operator<<(std::ostream& os, const Alignment& alignment);
std::ostream& operator<<(std::ostream& os, const NodeAlignment& alignment);
std::ostream& operator<<(std::ostream& os, const PipelineReshapeInfo::DataEdge& edge);
std::ostream& operator<<(std::ostream& os, const Stage& stage);
std::ostream& operator<<(std::ostream& os, Buffer::Kind kind);
std::ostream& operator<<(std::ostream& os, const PaddingParameter& padding);
std::ostream& operator<<(std::ostream& os, const Buffer& buffer);
std::ostream& operator<<(std::ostream& os, const PipelineGraph& graph);
std::ostream& operator<<(std::ostream& os, const PipelineReshapeInfo::ParameterPatchInfo& info);
std::ostream& operator<<(std::ostream& os, const PipelineReshapeInfo& reshape_info);
std::ostream& operator<<(std::ostream& os, const PipelineShape& shape);
std::ostream& operator<<(std::ostream& os, const IpuNodeIdentifier& ipu_node);
std::ostream& operator<<(std::ostream& os, const LineBufferLocation& location);
std::ostream& operator<<(std::ostream& os, const ProcessorMemoryLocation& location);
std::ostream& operator<<(std::ostream& os, const IpuMemoryLocation& location);
std::ostream& operator<<(std::ostream& os, const StageMapping& stage_mapping);
std::ostream& operator<<(std::ostream& os, const PipelineMapping& mapping);
std::ostream& operator<<(std::ostream& os, const BufferLocation& location);
std::ostream& operator<<(std::ostream& os, const SymbolTable& table);
std::ostream& operator<<(std::ostream& os, const PipelineSymbolTables& tables);
std::ostream& operator<<(std::ostream& os, const LineBufferSizeParameter& size_parameter);
std::ostream& operator<<(std::ostream& os, const PipelineConfigurations& configurations);
std::ostream& operator<<(std::ostream& os, const PipelineIr& pipeline_ir);

}  // namespace pipeline_ir

#endif  // COMPILER_PIPELINE_IR_STREAM_OPERATORS_H_
