// The just-in-time compilation entries of the co-processor implementation.
// This build has no just-in-time compiler: each ends the process with the
// FATAL line "This build does not support visa JIT compilation.", whatever
// its arguments.
#ifndef HOST_SW_API_JIT_COMPILATION_H_
#define HOST_SW_API_JIT_COMPILATION_H_

#include "host_sw/api/osk_api.h"

OskError OskQuarnCreateGraphFromPipelineIr(const char* graph_name, const char* pipeline_ir,
                                           int32_t pipeline_ir_size, OskNodeHandle* nodes,
                                           const char** node_names, int32_t num_nodes,
                                           OskGraphHandle* graph);
OskError OskQuarnCompileGraph(OskGraphHandle graph, const OskCompileGraphInfo* compile_info,
                              OskCompiledGraphHandle* compiled_graph);
OskError OskQuarnSaveCompiledGraph(const char* directory, const char* file_name,
                                   const char* binary_isa_directory,
                                   OskCompiledGraphHandle compiled_graph);
OskError OskQuarnFindMatchingPrecompiledGraph(const char* base_directory, const char* file_name,
                                              const char* binary_isa_directory,
                                              OskNodeHandle* nodes, const char** node_names,
                                              int32_t num_nodes,
                                              const OskCompileGraphInfo* compile_info,
                                              OskFindPcgResult* result);

#endif  // HOST_SW_API_JIT_COMPILATION_H_
