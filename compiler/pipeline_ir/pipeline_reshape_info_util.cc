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

// The first edge, over the stage's nodes in order, that joins one of them to
// the buffer's node: incoming edges from it, or outgoing edges to it.
const StreamingCoordinateTransformParameters& FindStageEdge(int32_t buffer_id, int32_t stage_id,
                                                            const PipelineReshapeInfo& reshape_info,
                                                            bool incoming) {
  const IntegerList& nodes = FindOrDie(reshape_info.stage_node_map(), stage_id);
  const int32_t buffer_node = FindOrDie(reshape_info.buffer_node_map(), buffer_id);
  const auto& index_map =
      incoming ? reshape_info.incoming_edge_index_map() : reshape_info.outgoing_edge_index_map();
  for (int32_t node : nodes.entry()) {
    for (int32_t edge_index : FindOrDie(index_map, node).entry()) {
      const auto& edge = EdgeAt(reshape_info, edge_index);
      if ((incoming ? edge.source_id() : edge.dest_id()) == buffer_node) {
        return edge.coordinate_parameters();
      }
    }
  }
  LOG(FATAL) << "Cannot find edge: stage " << stage_id
             << (incoming ? ", input buffer id " : ", output buffer id ") << buffer_id;
  return StreamingCoordinateTransformParameters::default_instance();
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
  return FindStageEdge(input_buffer_id, stage_id, reshape_info, /*incoming=*/true);
}

const StreamingCoordinateTransformParameters& FindReshapeEdge(
    int32_t output_buffer_id, int32_t stage_id, const PipelineReshapeInfo& reshape_info) {
  return FindStageEdge(output_buffer_id, stage_id, reshape_info, /*incoming=*/false);
}

}  // namespace pipeline_ir
