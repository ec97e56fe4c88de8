// Lookups in the reshape info of a pipeline IR. Missing entries are fatal.
#ifndef COMPILER_PIPELINE_IR_PIPELINE_RESHAPE_INFO_UTIL_H_
#define COMPILER_PIPELINE_IR_PIPELINE_RESHAPE_INFO_UTIL_H_

#include <cstdint>

#include "compiler/pipeline_ir/proto/pipeline_reshape_info.pb.h"

namespace pipeline_ir {

// True when the stage has a node list.
bool HasReshapeStage(int32_t stage_id, const PipelineReshapeInfo& reshape_info);

// The post alignment of the stage's first node.
const NodeAlignment& GetStagePostAlignment(int32_t stage_id,
                                           const PipelineReshapeInfo& reshape_info);

// The transform of the edge that feeds `stage_id` from `input_buffer_id`
// (an incoming edge of one of the stage's nodes from the buffer's node).
// Fatal "Cannot find edge: ..." when none; edge indices must be in range.
const StreamingCoordinateTransformParameters& FindIncomingEdge(
    int32_t input_buffer_id, int32_t stage_id, const PipelineReshapeInfo& reshape_info);

// The transform of the edge from one of the stage's nodes to the node of
// `output_buffer_id`; fatal as above.
const StreamingCoordinateTransformParameters& FindReshapeEdge(
    int32_t output_buffer_id, int32_t stage_id, const PipelineReshapeInfo& reshape_info);

}  // namespace pipeline_ir

#endif  // COMPILER_PIPELINE_IR_PIPELINE_RESHAPE_INFO_UTIL_H_
