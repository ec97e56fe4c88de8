// A compiled graph for one request from a precompiled graph that a preload
// put in the handle: the entry's own graph while it is free, else a fresh
// copy of it for this request.
#include <memory>
#include <string>

#include "absl/time/clock.h"
#include "base/logging.h"
#include "host_sw/api/compiled_graph.h"
#include "host_sw/api/osk_api.h"
#include "host_sw/api/precompiled_graph_file.h"
#include "host_sw/api/precompiled_graph_loader.h"

namespace {

OskError OskQuarnCreateCompiledGraph(OskPrecompiledGraphsHandle precompiled_graphs,
                                     const char* base_name, OskNodeHandle* nodes,
                                     const char** node_names, int32_t num_nodes,
                                     const OskCompileGraphInfo* compile_info,
                                     OskCompiledGraphHandle* compiled_graph) {
  const absl::Time start = absl::Now();
  CHECK(compile_info != nullptr);
  const std::string name = base_name == nullptr ? "" : base_name;
  // Without a preloaded handle no graph of any name is there.
  if (precompiled_graphs == nullptr || precompiled_graphs->graphs.count(name) == 0) {
    LOG(ERROR) << "Create compiled graph: no PCG matching base name: " << name;
    return OSK_NOT_FOUND;
  }
  auto it = precompiled_graphs->graphs.find(name);
  OskCompiledGraph* entry_graph = it->second.compiled_graph.get();
  const precompiled_graph_proto::PrecompiledGraph& proto_pcg = *it->second.precompiled_graph;
  std::unique_ptr<OskCompiledGraph> fresh;
  OskCompiledGraph* graph = entry_graph;
  if (entry_graph->device != nullptr) {
    fresh = std::make_unique<OskCompiledGraph>(proto_pcg.name());
    graph = fresh.get();
  }
  const OskError err =
      ApplyCompileGraphInfo(nodes, node_names, num_nodes, *compile_info, graph, proto_pcg);
  if (err != OSK_SUCCESS) {
    // The entry's graph may have been bound by the failed match; nobody
    // would release it, so it goes back to the handle free.
    if (fresh == nullptr) OskQuarnDeleteCompiledGraph(entry_graph);
    return err;
  }
  if (fresh != nullptr) {
    FillCompiledGraph(proto_pcg, graph);
    // The programs come from the entry, not from the files again.
    graph->CopyStpPrograms(*entry_graph);
  }
  if (proto_pcg.stripe_configuration_size() > 0) {
    const MappingInfo* mapping_info = nullptr;
    if (!graph->has_pipeline_ir) {
      CHECK_AS(precompiled_graphs->pipeline_mappings_.count(name) > 0,
               "precompiled_graphs_handle->pipeline_mappings_.count(base_name) > 0");
      mapping_info = precompiled_graphs->pipeline_mappings_.at(name).get();
    }
    UpdateStripeConfigurations(proto_pcg, mapping_info, graph);
  }
  *compiled_graph = fresh != nullptr ? fresh.release() : graph;
  LOG(INFO) << "Created Compiled Graph from PCG! Elapsed time(us): "
            << absl::ToInt64Microseconds(absl::Now() - start);
  return OSK_SUCCESS;
}

}  // namespace

OskError OskCreateCompiledGraph(OskPrecompiledGraphsHandle precompiled_graphs,
                                const char* base_name, OskNodeHandle* nodes,
                                const char** node_names, int32_t num_nodes,
                                const OskCompileGraphInfo* compile_info,
                                OskCompiledGraphHandle* compiled_graph) {
  return OskQuarnCreateCompiledGraph(precompiled_graphs, base_name, nodes, node_names, num_nodes,
                                     compile_info, compiled_graph);
}
