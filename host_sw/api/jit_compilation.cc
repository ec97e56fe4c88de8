/*
 * Supplies the graph creation, compilation, saving and lookup entries for a build that has no JIT
 * compiler. Each public function passes its arguments unchanged to its OskQuarn counterpart, which
 * calls NoJitCompilation and so ends the process. No caller therefore gets an OskError back, and
 * no output parameter is written.
 */
#include "host_sw/api/jit_compilation.h"

#include "base/logging.h"

namespace {

// The attribute lets the callers below leave out a return value although they are declared to
// return OskError. A function marked this way must not return, and abort() guarantees that even if
// the compiler cannot tell that the FATAL log ends the process.
[[noreturn]] void NoJitCompilation() {
  LOG(FATAL) << "This build does not support visa JIT compilation.";
  abort();
}

}  // namespace

// The parameters are unnamed because none is read: null pointers or a zero count end the same way
// as valid input.
OskError OskQuarnCreateGraphFromPipelineIr(const char*, const char*, int32_t, OskNodeHandle*,
                                           const char**, int32_t, OskGraphHandle*) {
  NoJitCompilation();
}

OskError OskQuarnCompileGraph(OskGraphHandle, const OskCompileGraphInfo*, OskCompiledGraphHandle*) {
  NoJitCompilation();
}

OskError OskQuarnSaveCompiledGraph(const char*, const char*, const char*, OskCompiledGraphHandle) {
  NoJitCompilation();
}

OskError OskQuarnFindMatchingPrecompiledGraph(const char*, const char*, const char*, OskNodeHandle*,
                                              const char**, int32_t, const OskCompileGraphInfo*,
                                              OskFindPcgResult*) {
  NoJitCompilation();
}

// The public entries of osk_api.h that forward to the functions above.

OskError OskCreateGraphFromPipelineIr(const char* graph_name, const char* pipeline_ir,
                                      int32_t pipeline_ir_size, OskNodeHandle* nodes,
                                      const char** node_names, int32_t num_nodes,
                                      OskGraphHandle* graph) {
  return OskQuarnCreateGraphFromPipelineIr(graph_name, pipeline_ir, pipeline_ir_size, nodes,
                                           node_names, num_nodes, graph);
}

OskError OskCompileGraph(OskGraphHandle graph, const OskCompileGraphInfo* compile_info,
                         OskCompiledGraphHandle* compiled_graph) {
  return OskQuarnCompileGraph(graph, compile_info, compiled_graph);
}

OskError OskSaveCompiledGraph(const char* directory, const char* file_name,
                              const char* binary_isa_directory,
                              OskCompiledGraphHandle compiled_graph) {
  // The three leading strings share one type, so swapping them would still compile; keep the order
  // the same in both signatures.
  return OskQuarnSaveCompiledGraph(directory, file_name, binary_isa_directory, compiled_graph);
}

OskError OskFindMatchingPrecompiledGraph(const char* base_directory, const char* file_name,
                                         const char* binary_isa_directory, OskNodeHandle* nodes,
                                         const char** node_names, int32_t num_nodes,
                                         const OskCompileGraphInfo* compile_info,
                                         OskFindPcgResult* result) {
  return OskQuarnFindMatchingPrecompiledGraph(base_directory, file_name, binary_isa_directory,
                                              nodes, node_names, num_nodes, compile_info, result);
}
