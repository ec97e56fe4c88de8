// The built-in pipeline programs and the precompiled-graphs handle. The
// server carries its cluster programs in the executable; registrars hand
// them over before main. At start-up the ones meant for the acquired device
// become compiled graphs in a handle, and every cluster run borrows its
// prepared graph from there by cluster name ("<pipeline>_cluster<id>").
// Nothing here locks: registration runs before main, and everything else is
// called from one thread at a time.
#ifndef HOST_SW_API_PRECOMPILED_GRAPH_LOADER_H_
#define HOST_SW_API_PRECOMPILED_GRAPH_LOADER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "host_sw/api/compiled_graph.h"
#include "host_sw/api/osk_api.h"
#include "host_sw/api/proto/precompiled_graph.pb.h"

// One built-in program: the serialised pipeline_ir::PipelineIr in the
// program's read-only data (not copied) and its size.
struct PipelineIrBlob {
  const void* address;
  int64_t size;
};

// The built-in programs in registration order. Made on first use, so
// registrars may run in any order before main; never shrinks.
std::vector<PipelineIrBlob>& BuiltInPipelineIrBlobs();

// The object behind an OskPrecompiledGraphsHandle. Every compiled graph it
// holds is cached: OskDeleteCompiledGraph only unbinds it, and it is freed
// with the handle.
struct OskPrecompiledGraphs {
  struct Entry {
    std::unique_ptr<OskCompiledGraph> compiled_graph;
    std::unique_ptr<precompiled_graph_proto::PrecompiledGraph> precompiled_graph;
  };

  OskPrecompiledGraphs();
  OskPrecompiledGraphs(const OskPrecompiledGraphs&) = delete;
  OskPrecompiledGraphs& operator=(const OskPrecompiledGraphs&) = delete;

  // Stores `entry` under `name`; an entry already there is destroyed.
  void Put(const std::string& name, Entry entry);

  // Built-in programs by pipeline name, graph files by directory name.
  std::unordered_map<std::string, Entry> graphs;
  // Filled only for graph files that hold a pipeline graph; the values
  // point into pipeline_bundles.
  std::unordered_map<std::string, std::unique_ptr<MappingInfo, MappingInfoDeleter>>
      pipeline_mappings_;
  std::vector<std::unique_ptr<PipelineBundle, PipelineBundleDeleter>> pipeline_bundles;
};

// Appends one built-in program (size widened with its sign).
void OskQuarnRegisterPipelineIrBlob(const void* pipeline_ir, int32_t size);
// Whether any program was registered. Returns OSK_SUCCESS.
OskError OskQuarnHasStaticallyCompiledGraphs(bool* has_graphs);
// Compiles every registered program whose target_device_hash is the
// device's into `*precompiled_graphs` (created when null; entries of the
// same name are replaced). OSK_FAILURE when the device has no identifier,
// when nothing is registered (the handle is still created) or when a
// program does not parse (the entries made so far stay).
OskError OskQuarnPreloadCompiledGraphsFromPipelineIrs(
    OskDeviceHandle device, OskPrecompiledGraphsHandle* precompiled_graphs);
// Binds the prepared graph `cluster_name` to `*device` with the given nodes
// (DMA transfer nodes and internal nodes; a MIPI node is fatal) and stores
// it in `*compiled_graph`. OSK_FAILURE for a null handle, a device without
// identifier or another device hash; OSK_NOT_FOUND for an unknown name;
// OSK_IN_USE while the graph is bound (the out argument is untouched).
// `nodes` must outlive the binding (until OskDeleteCompiledGraph).
OskError OskQuarnCreateCompiledGraphFromCache(OskPrecompiledGraphsHandle precompiled_graphs,
                                              const char* cluster_name, OskNodeHandle* nodes,
                                              const char** node_names, int32_t num_nodes,
                                              OskDeviceHandle* device,
                                              OskCompiledGraphHandle* compiled_graph);
// Frees the handle with every graph it holds, bound or not: no job of its
// graphs may be in flight, and no caller may use a graph it handed out
// afterwards. Null is accepted. Returns OSK_SUCCESS.
OskError OskQuarnDeletePrecompiledGraphs(OskPrecompiledGraphsHandle precompiled_graphs);

// Checks a compile request against a stored precompiled graph: the device
// must hold every stencil processor, line-buffer pool and DMA channel the
// graph uses (else INFO and ERROR lines and OSK_FAILURE, nothing changed);
// the compiled graph is bound to the device; the external symbols must
// equal the scalar parameter settings unless HL_IPU_VERIFY_PRECOMPILED_GRAPH
// (read once) switches that off; the internal nodes are entered; then
// MatchTransferNodes. Fatal for a null device.
OskError ApplyCompileGraphInfo(const OskNodeHandle* nodes, const char* const* node_names,
                               int32_t num_nodes, const OskCompileGraphInfo& compile_graph_info,
                               OskCompiledGraph* compiled_graph,
                               const precompiled_graph_proto::PrecompiledGraph& proto_pcg);
// Finds each transfer node's stored counterpart by name and direction, fills
// the compiled graph's transfer-node record from it with the request's
// parameter type, and records in the compiled graph how the requested
// extents and minima compare with the stored ones. OSK_SUCCESS when the
// extents are the same or all within the stored ones. Fatal for stored data
// this build cannot hold (a dimension index outside 0-3, bad terminals or
// kinds, no channel) and for a request without transfer nodes.
OskError MatchTransferNodes(const precompiled_graph_proto::PrecompiledGraph& proto_pcg,
                            const std::vector<OskNodeHandle>& transfer_nodes,
                            const std::vector<std::string>& transfer_node_names,
                            OskCompiledGraph* compiled_graph);

#endif  // HOST_SW_API_PRECOMPILED_GRAPH_LOADER_H_
