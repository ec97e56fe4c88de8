/*
 * Answers lookups over the stage and buffer maps of a PipelineGraph, either by walking ids in
 * sorted order or by fetching one buffer by id. Nothing is cached, so a walk sorts the keys again
 * on each call.
 */
#include "compiler/pipeline_ir/pipeline_graph_util.h"

#include "base/logging.h"
#include "compiler/pipeline_ir/pipeline_ir_util.h"

namespace pipeline_ir {

// Protobuf leaves map order unspecified; callers that find several matches
// must get the same one on every run, so ids are walked in ascending order.
std::pair<int32_t, const Stage*> FindTransferStage(const std::string& name,
                                                   const PipelineGraph& graph) {
  for (int32_t id : GetSortedKeys(graph.stage_map())) {
    const Stage& stage = graph.stage_map().at(id);
    if (stage.has_transfer() && stage.transfer().name() == name) return {id, &stage};
  }
  LOG(FATAL) << "Cannot find transfer stage with name: " << name;
  // Not reached, because LOG(FATAL) ends the process; it only gives this path a return value.
  return {-1, nullptr};
}

int GetReaderStageIndex(int32_t buffer_id, int32_t reader_stage_id, const PipelineGraph& graph) {
  const Buffer& buffer = FindOrDie(graph.buffer_map(), buffer_id);
  bool found = false;
  int index = 0;
  for (int32_t reader : buffer.reader_stage_id()) {
    if (reader == reader_stage_id) found = true;
    // Counts smaller ids instead of taking the list position, so list order does not matter:
    // readers 9, 4, 7 give stage 7 the index 1.
    if (reader < reader_stage_id) ++index;
  }
  CHECK(found) << "Invalid reader stage id: " << reader_stage_id << " for buffer " << buffer_id;
  return index;
}

std::vector<int32_t> FindBuffersByNamePrefix(const std::string& prefix,
                                             const PipelineGraph& graph) {
  std::vector<int32_t> ids;
  for (int32_t id : GetSortedKeys(graph.buffer_map())) {
    // compare() stops at the end of a short name, which then simply differs; an empty prefix
    // matches any name.
    if (graph.buffer_map().at(id).name().compare(0, prefix.size(), prefix) == 0) {
      ids.push_back(id);
    }
  }
  return ids;
}

bool IsInputOutputOrAccumulatorBuffer(const Buffer& buffer) {
  return buffer.kind() == Buffer::INPUT_OUTPUT || buffer.kind() == Buffer::ACCUMULATOR;
}

}  // namespace pipeline_ir
