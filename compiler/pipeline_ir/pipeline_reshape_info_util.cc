#include "compiler/pipeline_ir/pipeline_reshape_info_util.h"

#include "base/logging.h"
#include "compiler/pipeline_ir/pipeline_ir_util.h"

namespace pipeline_ir {
namespace {

// The edge index lists come from the stored IR: an index outside the edge
// list must not be read.
const PipelineReshapeInfo::DataEdge& EdgeAt(const PipelineReshapeInfo& reshape_info,
                                            int32_t edge_index) {
  CHECK_GE(edge_index, 0);
  CHECK_LT(edge_index, reshape_info.edge_size());
  return reshape_info.edge(edge_index);
}

}  // namespace

bool HasReshapeStage(int32_t stage_id, const PipelineReshapeInfo& reshape_info) {
  return reshape_info.stage_node_map().count(stage_id) > 0;
}

const NodeAlignment& GetStagePostAlignment(int32_t stage_id,
                                           const PipelineReshapeInfo& reshape_info) {
  const IntegerList& internal_node_list = FindOrDie(reshape_info.stage_node_map(), stage_id);
  CHECK_GT(internal_node_list.entry_size(), 0);
  return FindOrDie(reshape_info.stage_post_alignments(), internal_node_list.entry(0));
}

const StreamingCoordinateTransformParameters& FindIncomingEdge(
    int32_t input_buffer_id, int32_t stage_id, const PipelineReshapeInfo& reshape_info) {
  const IntegerList& nodes = FindOrDie(reshape_info.stage_node_map(), stage_id);
  const int32_t buffer_node = FindOrDie(reshape_info.buffer_node_map(), input_buffer_id);
  for (int32_t node : nodes.entry()) {
    for (int32_t edge_index : FindOrDie(reshape_info.incoming_edge_index_map(), node).entry()) {
      const auto& edge = EdgeAt(reshape_info, edge_index);
      if (edge.source_id() == buffer_node) return edge.coordinate_parameters();
    }
  }
  LOG(FATAL) << "Cannot find edge: stage " << stage_id << ", input buffer id " << input_buffer_id;
  return StreamingCoordinateTransformParameters::default_instance();
}

const StreamingCoordinateTransformParameters& FindReshapeEdge(
    int32_t output_buffer_id, int32_t stage_id, const PipelineReshapeInfo& reshape_info) {
  const IntegerList& nodes = FindOrDie(reshape_info.stage_node_map(), stage_id);
  const int32_t buffer_node = FindOrDie(reshape_info.buffer_node_map(), output_buffer_id);
  for (int32_t node : nodes.entry()) {
    for (int32_t edge_index : FindOrDie(reshape_info.outgoing_edge_index_map(), node).entry()) {
      const auto& edge = EdgeAt(reshape_info, edge_index);
      if (edge.dest_id() == buffer_node) return edge.coordinate_parameters();
    }
  }
  LOG(FATAL) << "Cannot find edge: stage " << stage_id << ", output buffer id " << output_buffer_id;
  return StreamingCoordinateTransformParameters::default_instance();
}

}  // namespace pipeline_ir
