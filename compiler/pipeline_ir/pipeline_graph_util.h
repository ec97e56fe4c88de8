// Lookups in the pipeline graph of a pipeline IR. Missing entries are fatal.
#ifndef COMPILER_PIPELINE_IR_PIPELINE_GRAPH_UTIL_H_
#define COMPILER_PIPELINE_IR_PIPELINE_GRAPH_UTIL_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "compiler/pipeline_ir/proto/pipeline_graph.pb.h"

namespace pipeline_ir {

// The (id, stage) of the transfer stage named `name` with the smallest stage
// id; fatal "Cannot find transfer stage with name: " when none. The stage
// points into `graph`.
std::pair<int32_t, const Stage*> FindTransferStage(const std::string& name,
                                                   const PipelineGraph& graph);

// How many readers of buffer `buffer_id` have an id below `reader_stage_id`;
// the reader must be one of them.
int GetReaderStageIndex(int32_t buffer_id, int32_t reader_stage_id, const PipelineGraph& graph);

// Ids of the buffers whose name begins with `prefix`, ascending.
std::vector<int32_t> FindBuffersByNamePrefix(const std::string& prefix, const PipelineGraph& graph);

// True for the line-buffered kinds INPUT_OUTPUT and ACCUMULATOR.
bool IsInputOutputOrAccumulatorBuffer(const Buffer& buffer);

}  // namespace pipeline_ir

#endif  // COMPILER_PIPELINE_IR_PIPELINE_GRAPH_UTIL_H_
