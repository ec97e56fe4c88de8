// Where a cluster's compiled graph comes from. A static cluster (mode 1,
// every cluster of the server) takes the graph that the start-up preload
// prepared under "<pipeline>_cluster<id>", and compiles its own program
// statically while that graph is bound to another job. A dynamic cluster
// (mode 0) follows HL_IPU_SAVE_LOAD_PRECOMPILED_GRAPH: compile, save, load
// from the handle or from HL_IPU_PRECOMPILED_GRAPH_PATH, or load and
// compare. Every environment variable is read at each use.
#ifndef RUNTIME_IPU_IPU_API_HELPERS_H_
#define RUNTIME_IPU_IPU_API_HELPERS_H_

#include <cstdint>

#include "host_sw/api/osk_api.h"

namespace IPU {

class IpuClusterContext;

struct PrecompiledGraphPolicy {
  bool load = false;
  bool save = false;
  bool reload = false;
  bool compare = false;
};
// The flags of the current HL_IPU_SAVE_LOAD_PRECOMPILED_GRAPH value.
PrecompiledGraphPolicy get_precompiled_graph_policy();

// The start-up preload: only under the policy "load". Graph files under
// HL_IPU_PRECOMPILED_GRAPH_PATH when it is set, then the built-in programs,
// compiled for the device (acquired and released around it).
void preload_precompiled_graphs(void* user_context);

// The compiled graph of static cluster `cluster_id` of the current
// pipeline; never null. `out_graph` receives the graph it was compiled from
// and stays untouched when the prepared graph was taken.
OskCompiledGraphHandle get_static_compiled_graph(void* user_context,
                                                 const OskCompileGraphInfo& compile_info,
                                                 int cluster_id, const char* pir_ptr,
                                                 int32_t pir_size, int32_t node_count,
                                                 OskNodeHandle* nodes, const char** node_names,
                                                 OskGraphHandle* out_graph);

// The compiled graph of dynamic cluster `cluster_id` under the policy.
OskCompiledGraphHandle get_dynamic_compiled_graph(
    void* user_context, IpuClusterContext* context, const char* name,
    const OskCompileGraphInfo& compile_info, int cluster_id, const char* pir_ptr, int32_t pir_size,
    int32_t node_count, OskNodeHandle* nodes, const char** node_names, OskGraphHandle* out_graph);

// "vhash_<job name, at most 64 characters>_cid_<id>_ebp_<early sum>_dma_<transfer
// sum>_dev_<DMA channel mask in hex>": what tells one compiled form of a
// dynamic cluster from another. Owned by the caller (free()).
char* get_compiled_graph_key(void* user_context, IpuClusterContext* context, const char* name,
                             int cluster_id);

// "<HL_IPU_PRECOMPILED_GRAPH_PATH>/<key>", or ".../<key>/<n>" with a growing
// n under HL_IPU_GENERATE_UNIQUE_PRECOMPILED_GRAPH=true. The root must be
// set and the path must fit 1024 bytes. Owned by the caller (free()).
char* get_pcg_base_dir(void* user_context, const char* key);

}  // namespace IPU

#endif  // RUNTIME_IPU_IPU_API_HELPERS_H_
