// Precompiled graph files are not read by this build yet: this entry
// refuses, and the server never reaches it (its policy loads only the
// built-in programs, and every cluster is static).
#include "base/logging.h"
#include "host_sw/api/osk_api.h"

namespace {

OskError OskQuarnLoadMatchingPrecompiledGraph(const char* base_directory, const char* file_name,
                                              const char* binary_isa_directory,
                                              OskNodeHandle* nodes, const char** node_names,
                                              int32_t num_nodes,
                                              const OskCompileGraphInfo* compile_info,
                                              OskCompiledGraphHandle* compiled_graph) {
  LOG(ERROR) << "OskLoadMatchingPrecompiledGraph: precompiled graph files are not supported yet";
  return OSK_FAILURE;
}

}  // namespace

OskError OskLoadMatchingPrecompiledGraph(const char* base_directory, const char* file_name,
                                         const char* binary_isa_directory, OskNodeHandle* nodes,
                                         const char** node_names, int32_t num_nodes,
                                         const OskCompileGraphInfo* compile_info,
                                         OskCompiledGraphHandle* compiled_graph) {
  return OskQuarnLoadMatchingPrecompiledGraph(base_directory, file_name, binary_isa_directory,
                                              nodes, node_names, num_nodes, compile_info,
                                              compiled_graph);
}
