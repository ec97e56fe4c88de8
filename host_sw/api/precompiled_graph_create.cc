// Precompiled graph files are not read by this build yet: this entry
// refuses, and the server never reaches it (its policy loads only the
// built-in programs, and every cluster is static).
#include "base/logging.h"
#include "host_sw/api/osk_api.h"

namespace {

OskError OskQuarnCreateCompiledGraph(OskPrecompiledGraphsHandle precompiled_graphs,
                                     const char* base_name, OskNodeHandle* nodes,
                                     const char** node_names, int32_t num_nodes,
                                     const OskCompileGraphInfo* compile_info,
                                     OskCompiledGraphHandle* compiled_graph) {
  LOG(ERROR) << "OskCreateCompiledGraph: precompiled graph files are not supported yet";
  return OSK_FAILURE;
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
