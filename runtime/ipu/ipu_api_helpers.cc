/*
 * Produces the compiled graph for a cluster, by compiling its serialised pipeline program, by
 * loading a stored graph, or both. HL_IPU_SAVE_LOAD_PRECOMPILED_GRAPH picks the route, and it is
 * read again on each call. The static route looks a graph up by cluster name; the dynamic one
 * derives a key from parameters, buffer shapes and DMA channels, and uses it both as a directory
 * name and as the lookup name. A start-up preload can fill the shared precompiled-graphs handle,
 * which spares the dynamic route the directory load. Names, keys and paths are malloc'ed strings
 * that the receiver frees.
 */
#include "runtime/ipu/ipu_api_helpers.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/ipu/ipu.h"
#include "runtime/ipu/ipu_context.h"
#include "runtime/ipu/ipu_device_internal.h"
#include "runtime/ipu/ipu_internal.h"
#include "runtime/ipu/ipu_pipeline_context.h"
#include "runtime/ipu/ipu_utils.h"

#define IPU_SOURCE_PATH "runtime/ipu/ipu_api_helpers"

namespace IPU {
namespace {

constexpr size_t kPathSize = 1024;
// Also the width of the channel mask in the graph key, so channel numbers must stay within 0 to
// 31.
constexpr int32_t OSK_kMaxDmaChannels = 32;

// Shared by all keys and changed without a lock; it relies on the runtime not being entered from
// two threads at once.
int32_t g_unique_directory_counter = 0;

// An unset variable matches nothing, and the comparison is exact, including case.
bool env_is(const char* name, const char* value) {
  const char* v = getenv(name);
  return v != nullptr && strcmp(v, value) == 0;
}

// "<root>/osk_bpisa_dir", owned.
char* make_bpisa_dir(void* user_context, const char* root_dir) {
  char* bpisa_dir = static_cast<char*>(malloc(kPathSize));
  IPU_FORMAT(user_context, bpisa_dir, kPathSize, "%s/%s", root_dir, "osk_bpisa_dir");
  return bpisa_dir;
}

// "<pipeline>_cluster<id>" of the current pipeline, owned.
char* make_cluster_name(void* user_context, int cluster_id) {
  IpuPipelineStack* pipeline_stack = IPU::pipeline_stack();
  IPU_ASSERT(user_context, pipeline_stack);
  const char* pipeline_name = pipeline_stack->current(user_context)->name;
  // The 12 covers "_cluster" (8), three characters of id and the terminating zero, so ids up to
  // 999 fit.
  size_t size = strlen(pipeline_name) + 12;
  char* cluster_name = static_cast<char*>(malloc(size));
  IPU_FORMAT(user_context, cluster_name, size, "%s_cluster%d", pipeline_name, cluster_id);
  return cluster_name;
}

}  // namespace

// An unset or unknown value leaves the policy at its defaults. "reload" does not set load, so the
// dynamic route still compiles and saves before it loads.
PrecompiledGraphPolicy get_precompiled_graph_policy() {
  PrecompiledGraphPolicy policy;
  const char* value = getenv("HL_IPU_SAVE_LOAD_PRECOMPILED_GRAPH");
  if (value == nullptr) return policy;
  if (strcmp(value, "load") == 0) {
    policy.load = true;
  } else if (strcmp(value, "save") == 0) {
    policy.save = true;
  } else if (strcmp(value, "reload") == 0) {
    policy.save = true;
    policy.reload = true;
  } else if (strcmp(value, "load_and_compare") == 0) {
    policy.load = true;
    policy.compare = true;
  }
  return policy;
}

void preload_precompiled_graphs(void* user_context) {
  // "load_and_compare" also sets the load policy, but it does not match here and skips the
  // preload.
  if (!env_is("HL_IPU_SAVE_LOAD_PRECOMPILED_GRAPH", "load")) return;
  const char* root_dir = getenv("HL_IPU_PRECOMPILED_GRAPH_PATH");
  // A missing path is no error at this point; graphs linked in statically are still tried below.
  if (root_dir != nullptr) {
    char* bpisa_dir = make_bpisa_dir(user_context, root_dir);
    IPU_CHECK_CALL(user_context,
                   "OskPreloadPrecompiledGraphs( root_dir, OSK_kPcgFileName, bpisa_dir, "
                   "get_precompiled_graphs_handle())",
                   OskPreloadPrecompiledGraphs(root_dir, OSK_kPcgFileName, bpisa_dir,
                                               get_precompiled_graphs_handle()));
    free(bpisa_dir);
  }
  bool has_statically_compiled_graph = false;
  IPU_CHECK_CALL(user_context, "OskHasStaticallyCompiledGraphs( &has_statically_compiled_graph)",
                 OskHasStaticallyCompiledGraphs(&has_statically_compiled_graph));
  if (!has_statically_compiled_graph) return;
  // Building from the linked-in programs needs a device. If this is the only counted acquisition,
  // the release below deletes the device again.
  halide_ipu_acquire_hardware();
  IPU_CHECK_CALL(user_context,
                 "OskPreloadCompiledGraphsFromPipelineIrs( get_ipu_hardware_handle(), "
                 "get_precompiled_graphs_handle())",
                 OskPreloadCompiledGraphsFromPipelineIrs(get_ipu_hardware_handle(),
                                                         get_precompiled_graphs_handle()));
  halide_ipu_release_hardware();
}

// Under a load policy the cache is tried first; otherwise, or when the cache yields no graph, the
// program is compiled here. *out_graph is written only when compiling, so the caller must preset
// it to recognise a cached result.
OskCompiledGraphHandle get_static_compiled_graph(void* user_context,
                                                 const OskCompileGraphInfo& compile_info,
                                                 int cluster_id, const char* pir_ptr,
                                                 int32_t pir_size, int32_t node_count,
                                                 OskNodeHandle* nodes, const char** node_names,
                                                 OskGraphHandle* out_graph) {
  char* cluster_name = make_cluster_name(user_context, cluster_id);
  OskCompiledGraphHandle compiled_graph = nullptr;
  if (get_precompiled_graph_policy().load) {
    // The device handle is the compile record's first member: pass its
    // address, not the record's.
    OskDeviceHandle device = compile_info.device;
    OskError ret =
        OskCreateCompiledGraphFromCache(*get_precompiled_graphs_handle(), cluster_name, nodes,
                                        node_names, node_count, &device, &compiled_graph);
    if (ret == OSK_SUCCESS) {
      IPU_ASSERT(user_context, compiled_graph != NULL);
      free(cluster_name);
      return compiled_graph;
    }
    // This code is expected to come without a graph, and it leads to a fresh compile with no error
    // report.
    if (ret == OSK_IN_USE) {
      IPU_ASSERT(user_context, compiled_graph == NULL);
    } else {
      char text[128];
      snprintf(text, sizeof(text), "Loading pre-created compiled graph failed: error code %d\n",
               static_cast<int>(ret));
      halide_error(user_context, text);
      // A graph that came back despite the error code is still used; without one, control falls
      // through to compiling.
      if (compiled_graph != nullptr) {
        free(cluster_name);
        return compiled_graph;
      }
    }
  }
  OskGraphHandle graph = nullptr;
  IPU_CHECK_CALL(user_context,
                 "OskStaticCreateGraphFromPipelineIr(cluster_name, pir_ptr, pir_size, nodes, "
                 "node_names, node_count, &graph)",
                 OskStaticCreateGraphFromPipelineIr(cluster_name, pir_ptr, pir_size, nodes,
                                                    node_names, node_count, &graph));
  IPU_CHECK_CALL(user_context, "OskStaticCompileGraph(graph, &compile_info, &compiled_graph)",
                 OskStaticCompileGraph(graph, &compile_info, &compiled_graph));
  *out_graph = graph;
  IPU_ASSERT(user_context, compiled_graph != NULL);
  free(cluster_name);
  return compiled_graph;
}

// Builds the string that identifies a compiled graph, from the name, cluster id, early-bound
// values, buffer shapes and DMA channels. Saved graphs are found again by this text, so a change
// to any part or to the format makes earlier ones unreachable. The caller frees the result.
char* get_compiled_graph_key(void* user_context, IpuClusterContext* context, const char* name,
                             int cluster_id) {
  const char* verify = getenv("HL_IPU_VERIFY_PRECOMPILED_GRAPH");
  // Unset or "all" checks both parts, "symbols" or "nodes" just that one. Any other value turns
  // both off.
  bool verify_symbols =
      verify == nullptr || strcmp(verify, "all") == 0 || strcmp(verify, "symbols") == 0;
  bool verify_nodes =
      verify == nullptr || strcmp(verify, "all") == 0 || strcmp(verify, "nodes") == 0;

  // Sum of the early-bound integer values, modulo 2^64. Being a sum, it does not depend on
  // parameter order; types other than int and uint add nothing.
  uint64_t ebp = 0;
  if (verify_symbols) {
    for (int i = 0; i < context->num_params; ++i) {
      const IpuParameter& param = context->params[i];
      if (!param.is_early) continue;
      IPU_ASSERT(user_context, param.is_scalar_parameter());
      if (param.type_code == halide_type_int) {
        // The value is cut to its declared width before it is widened, so bits above that width
        // have no effect. An 8-bit 0xff adds -1 here.
        switch (param.type_bits) {
          case 8:
            ebp += static_cast<int64_t>(static_cast<int8_t>(param.value));
            break;
          case 16:
            ebp += static_cast<int64_t>(static_cast<int16_t>(param.value));
            break;
          case 32:
            ebp += static_cast<int64_t>(static_cast<int32_t>(param.value));
            break;
          case 64:
            ebp += param.value;
            break;
          default:
            halide_error(user_context, "");
            break;
        }
      } else if (param.type_code == halide_type_uint) {
        // Unsigned values are zero-extended: the same 8-bit 0xff adds 255.
        switch (param.type_bits) {
          case 8:
            ebp += static_cast<uint8_t>(param.value);
            break;
          case 16:
            ebp += static_cast<uint16_t>(param.value);
            break;
          case 32:
            ebp += static_cast<uint32_t>(param.value);
            break;
          case 64:
            ebp += param.value;
            break;
          default:
            halide_error(user_context, "");
            break;
        }
      }
    }
  }

  uint64_t dma = 0;
  // Used only when nodes are not verified: the decimal place of the next DMA parameter.
  uint64_t weight = 1;
  for (int i = 0; i < context->num_params; ++i) {
    const IpuParameter& param = context->params[i];
    if (!param.is_dma_parameter()) continue;
    if (verify_nodes) {
      IPU_ASSERT(user_context, param.is_buffer_parameter());
      // For a buffer that is not flattened, this is the stripe width plus min + extent of each
      // dimension: width 32 with dimensions 0..640 and 0..480 gives 32 + 640 + 480 = 1152.
      uint64_t sum = static_cast<uint64_t>(static_cast<int64_t>(param.stripe_width));
      // A flattened buffer counts by its number of elements, so its separate dimensions do not
      // enter the key.
      if (param.needs_flattening()) {
        sum += static_cast<uint64_t>(param.buffer_elements());
      } else if (param.buffer.dimensions == 0) {
        sum += 1;
      } else {
        for (int d = 0; d < param.buffer.dimensions; ++d) {
          sum += static_cast<uint64_t>(static_cast<int64_t>(param.dimensions[d].min) +
                                       param.dimensions[d].extent);
        }
      }
      dma += sum;
    } else {
      // Records only the number of dimensions, one decimal digit per parameter with the first one
      // lowest: ranks 2 and 3 give 2 + 30 = 32.
      dma += static_cast<uint64_t>(param.buffer.dimensions) * weight;
      weight *= 10;
    }
  }

  OskDeviceDescription device_desc;
  memset(&device_desc, 0, sizeof(device_desc));
  device_desc.core_resource_description_mode = OSK_SPECIFIC_RESOURCES_DESCRIPTION;
  int32_t dma_channels[OSK_kMaxDmaChannels] = {};
  // The call fills this local array. The count next to it goes in as the array's capacity and is
  // read back afterwards.
  device_desc.specific_resources.specific_dma_channels = dma_channels;
  device_desc.specific_resources.specific_dma_channels_count = OSK_kMaxDmaChannels;
  IPU_CHECK_CALL(user_context,
                 "OskGetDeviceDescription(context->ipu_hardware_handle, &device_desc)",
                 OskGetDeviceDescription(context->ipu_hardware_handle, &device_desc));
  uint32_t dev = 0;
  int32_t count = device_desc.specific_resources.specific_dma_channels_count;
  // Bounded by the array size as well as by the returned count, so the loop cannot read past the
  // array.
  for (int i = 0; i < count && i < OSK_kMaxDmaChannels; ++i) {
    IPU_ASSERT(user_context, dma_channels[i] >= 0);
    IPU_ASSERT(user_context, dma_channels[i] < OSK_kMaxDmaChannels);
    // One bit per channel, so their order does not matter: channels 0, 1 and 3 give 1 + 2 + 8 =
    // 11, printed as "b".
    dev |= 1u << dma_channels[i];
  }

  // The name is cut to 64 characters. Name "abc", cluster 2, ebp 5, dma 1152 and the channels
  // above give "vhash_abc_cid_2_ebp_5_dma_1152_dev_b".
  char* key = static_cast<char*>(malloc(kPathSize));
  // Exact-width formats: the sums are 64-bit on every target.
  IPU_FORMAT(user_context, key, kPathSize,
             "vhash_%.64s_cid_%" PRIu64 "_ebp_%" PRIu64 "_dma_%" PRIu64 "_dev_%x", name,
             static_cast<uint64_t>(static_cast<int64_t>(cluster_id)), ebp, dma, dev);
  return key;
}

// Gives "<root>/<key>", or "<root>/<key>/<n>" in unique mode, where n counts the calls of the
// whole process and not those for one key. The root variable must be set. The caller frees the
// result.
char* get_pcg_base_dir(void* user_context, const char* key) {
  const char* root_dir = getenv("HL_IPU_PRECOMPILED_GRAPH_PATH");
  IPU_ASSERT(user_context, root_dir != NULL);
  char* dir = static_cast<char*>(malloc(kPathSize));
  if (env_is("HL_IPU_GENERATE_UNIQUE_PRECOMPILED_GRAPH", "true")) {
    IPU_FORMAT(user_context, dir, kPathSize, "%s/%s/%d", root_dir, key, g_unique_directory_counter);
    g_unique_directory_counter += 1;
  } else {
    IPU_FORMAT(user_context, dir, kPathSize, "%s/%s", root_dir, key);
  }
  return dir;
}

// With no policy flag set the graph is only compiled. "load" only loads, "save" compiles and
// stores, "reload" compiles, stores and returns the loaded graph, and "load_and_compare" compiles,
// loads, compares and returns the loaded one. *out_graph is written only on the routes that
// compile.
OskCompiledGraphHandle get_dynamic_compiled_graph(
    void* user_context, IpuClusterContext* context, const char* name,
    const OskCompileGraphInfo& compile_info, int cluster_id, const char* pir_ptr, int32_t pir_size,
    int32_t node_count, OskNodeHandle* nodes, const char** node_names, OskGraphHandle* out_graph) {
  char* key = get_compiled_graph_key(user_context, context, name, cluster_id);
  PrecompiledGraphPolicy policy = get_precompiled_graph_policy();
  char* cluster_name = make_cluster_name(user_context, cluster_id);
  OskCompiledGraphHandle created_cg = nullptr;
  OskCompiledGraphHandle loaded_cg = nullptr;

  // Saving and comparing both need a freshly compiled graph, and both pass this test; a plain load
  // skips the compile.
  if (policy.compare || !policy.load) {
    OskGraphHandle graph = nullptr;
    IPU_CHECK_CALL(user_context,
                   "OskCreateGraphFromPipelineIr(cluster_name, pir_ptr, pir_size, nodes, "
                   "node_names, node_count, &graph)",
                   OskCreateGraphFromPipelineIr(cluster_name, pir_ptr, pir_size, nodes, node_names,
                                                node_count, &graph));
    IPU_CHECK_CALL(user_context, "OskCompileGraph(graph, &compile_info, &created_cg)",
                   OskCompileGraph(graph, &compile_info, &created_cg));
    *out_graph = graph;
  }

  if (policy.save) {
    char* pcg_base_dir = get_pcg_base_dir(user_context, key);
    const char* root_dir = getenv("HL_IPU_PRECOMPILED_GRAPH_PATH");
    IPU_ASSERT(user_context, root_dir != NULL);
    char* bpisa_dir = make_bpisa_dir(user_context, root_dir);
    // Starts as a failure, so a result that was never filled in is not taken for a match.
    OskFindPcgResult result = OSK_PCG_FAILURE;
    IPU_CHECK_CALL(user_context,
                   "OskFindMatchingPrecompiledGraph( pcg_base_dir, OSK_kPcgFileName, bpisa_dir, "
                   "nodes, node_names, node_count, &compile_info, &result)",
                   OskFindMatchingPrecompiledGraph(pcg_base_dir, OSK_kPcgFileName, bpisa_dir, nodes,
                                                   node_names, node_count, &compile_info, &result));
    // Stores the new graph only if there is none yet or the stored one is smaller. A stored graph
    // of the same or larger dimensions is kept, and other results are fatal.
    if (result == OSK_PCG_NOT_FOUND || result == OSK_PCG_HAS_SMALLER_DIMENSIONS) {
      IPU_CHECK_CALL(user_context,
                     "OskSaveCompiledGraph(pcg_base_dir, OSK_kPcgFileName, bpisa_dir, created_cg)",
                     OskSaveCompiledGraph(pcg_base_dir, OSK_kPcgFileName, bpisa_dir, created_cg));
    } else if (result == OSK_PCG_FAILURE) {
      halide_error(user_context, "Find PCG failure: generic failure!\n");
      IPU_ASSERT(user_context, false);
    } else if (result != OSK_PCG_HAS_SAME_DIMENSIONS && result != OSK_PCG_HAS_LARGER_DIMENSIONS) {
      char text[160];
      snprintf(text, sizeof(text),
               "Find PCG failure; either existing pcg is incompatible or unequal dimensions. "
               "Find result: %d\n",
               static_cast<int>(result));
      halide_error(user_context, text);
      IPU_ASSERT(user_context, false);
    }
    free(pcg_base_dir);
    free(bpisa_dir);
  }

  OskCompiledGraphHandle compiled_graph = created_cg;
  // Runs after the save step, so that "reload" can read back what is on disk.
  if (policy.load || policy.reload) {
    OskPrecompiledGraphsHandle handle = *get_precompiled_graphs_handle();
    // With a filled handle the key selects the graph from the preloaded set; otherwise it names
    // the directory to load from.
    if (handle != nullptr) {
      OskError ret = OskCreateCompiledGraph(handle, key, nodes, node_names, node_count,
                                            &compile_info, &loaded_cg);
      // Before the fatal assertion, prints the DMA and early-bound parameters. The key's dma and
      // ebp parts derive from them, so they help to explain why it matched nothing.
      if (ret != OSK_SUCCESS) {
        halide_error(user_context, "Calling OskCreateCompiledGraph\n");
        halide_error(user_context, "Could not find PCG!\n");
        for (int i = 0; i < context->num_params; ++i) {
          const IpuParameter& param = context->params[i];
          if (!param.is_dma_parameter()) continue;
          std::string text = "dma parameter: " + parameter_text(param) +
                             " buffer value: " + buffer_text(param.buffer);
          halide_error(user_context, text.c_str());
        }
        for (int i = 0; i < context->num_params; ++i) {
          const IpuParameter& param = context->params[i];
          if (!param.is_early) continue;
          std::string text = "early-bound parameter: " + parameter_text(param);
          halide_error(user_context, text.c_str());
        }
        IPU_ASSERT(user_context, false);
      }
    } else {
      char* pcg_base_dir = get_pcg_base_dir(user_context, key);
      const char* root_dir = getenv("HL_IPU_PRECOMPILED_GRAPH_PATH");
      IPU_ASSERT(user_context, root_dir != NULL);
      char* bpisa_dir = make_bpisa_dir(user_context, root_dir);
      IPU_CHECK_CALL(
          user_context,
          "OskLoadMatchingPrecompiledGraph( pcg_base_dir, OSK_kPcgFileName, bpisa_dir, "
          "nodes, node_names, node_count, &compile_info, &loaded_cg)",
          OskLoadMatchingPrecompiledGraph(pcg_base_dir, OSK_kPcgFileName, bpisa_dir, nodes,
                                          node_names, node_count, &compile_info, &loaded_cg));
      free(pcg_base_dir);
      free(bpisa_dir);
    }
    // From here the loaded graph is the result, even if one was compiled above.
    compiled_graph = loaded_cg;
  }

  if (policy.compare) {
    IPU_ASSERT(user_context, created_cg != NULL);
    IPU_ASSERT(user_context, loaded_cg != NULL);
    IPU_CHECK_CALL(user_context, "OskCompareStripeConfigurations(created_cg, loaded_cg)",
                   OskCompareStripeConfigurations(created_cg, loaded_cg));
    // The caller receives the loaded graph, so the compiled one ends here, after the comparison
    // that needed it.
    OskDeleteCompiledGraph(created_cg);
  }
  free(cluster_name);
  free(key);
  return compiled_graph;
}

}  // namespace IPU

#undef IPU_SOURCE_PATH
