// The graph a caller builds from a pipeline IR and its nodes before static
// compilation turns it into a compiled graph. The graph does not own its
// nodes; their creator frees them after everything made from them.
#ifndef HOST_SW_API_GRAPH_H_
#define HOST_SW_API_GRAPH_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "base/commandlineflags.h"
#include "compiler/pipeline_ir/proto/pipeline_ir.pb.h"
#include "host_sw/api/node.h"
#include "host_sw/api/osk_api.h"

DECLARE_string(dump_path);
DECLARE_string(dump_image);

// The compiler's in-memory pipeline; only just-in-time compilation, which
// this system does not support, would make one for a graph.
struct GraphPipeline;
struct GraphPipelineDeleter {
  void operator()(GraphPipeline* pipeline) const;
};

// One transfer node of a graph: the caller's name for it (the name of a
// transfer stage of the pipeline IR) and what the node says of it.
struct GraphTransferNodeEntry {
  std::string pipeline_node_name;
  std::string parameter_name;
  OskParameterType parameter_type{};
  int32_t stripe_width = 0;
  int32_t dma_stripe_height = 0;
};

struct OskGraph {
  OskGraph() = default;
  OskGraph(const OskGraph&) = delete;
  OskGraph& operator=(const OskGraph&) = delete;

  std::string name;
  std::unique_ptr<GraphPipeline, GraphPipelineDeleter> pipeline;  // Always empty.
  std::unique_ptr<pipeline_ir::PipelineIr> pipeline_ir;
  std::map<OskNodeHandle, GraphTransferNodeEntry> transfer_nodes;
  std::map<std::string, OskNodeHandle> internal_nodes;
};

// Frees `graph` with its pipeline IR (not its nodes). Null is accepted.
// Returns OSK_SUCCESS.
OskError OskQuarnDeleteGraph(OskGraphHandle graph);

#endif  // HOST_SW_API_GRAPH_H_
