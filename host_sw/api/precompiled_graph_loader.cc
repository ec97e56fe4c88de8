/*
 * Keeps a process-wide list of serialised pipeline programs and turns those whose device hash
 * matches into compiled graphs that are lent out by cluster name. Registration only appends an
 * address and a size; parsing waits for the preload, which fills the handle's graphs map with
 * cached entries. A hand-out finds an entry, uses its device pointer as the in-use mark and
 * refills its node maps, so the same graph object is lent again once it has been unbound. The
 * functions without Quarn in their names pass their arguments on unchanged.
 */
#include "host_sw/api/precompiled_graph_loader.h"

#include <cstdio>
#include <utility>

#include "absl/time/clock.h"
#include "base/commandlineflags.h"
#include "base/logging.h"
#include "host_sw/api/device.h"
#include "host_sw/api/graph_static_compilation.h"
#include "host_sw/api/node.h"
#include "host_sw/api/static_image_resizer.h"

// Registered for the command line; nothing reads it.
DEFINE_bool(pretransfer_pcgs, true, "Transfer PCG to command processor during preload pcg");

namespace {

// absl::Now reads the wall clock, so a clock change between the two readings shows up in the
// result. It feeds log lines only.
int64_t MicrosecondsSince(absl::Time start) {
  return absl::ToInt64Microseconds(absl::Now() - start);
}

}  // namespace

std::vector<PipelineIrBlob>& BuiltInPipelineIrBlobs() {
  // The vector is never deleted, so no destructor runs at process exit and code running that late
  // can still read the list.
  static std::vector<PipelineIrBlob>* blobs = new std::vector<PipelineIrBlob>;
  return *blobs;
}

OskPrecompiledGraphs::OskPrecompiledGraphs() {
  graphs.max_load_factor(1.0f);
  pipeline_mappings_.max_load_factor(1.0f);
}

void OskPrecompiledGraphs::Put(const std::string& name, Entry entry) {
  // A new name first gets an empty entry, which is then move-assigned. For a known name the
  // assignment deletes the old graph, so nobody may still hold a pointer to it when a preload is
  // repeated on the same handle.
  graphs[name] = std::move(entry);
}

void OskQuarnRegisterPipelineIrBlob(const void* pipeline_ir, int32_t size) {
  BuiltInPipelineIrBlobs().push_back({pipeline_ir, static_cast<int64_t>(size)});
}

OskError OskQuarnHasStaticallyCompiledGraphs(bool* has_graphs) {
  *has_graphs = !BuiltInPipelineIrBlobs().empty();
  return OSK_SUCCESS;
}

OskError OskQuarnPreloadCompiledGraphsFromPipelineIrs(
    OskDeviceHandle device, OskPrecompiledGraphsHandle* precompiled_graphs) {
  const absl::Time start = absl::Now();
  LOG(INFO) << "Creating PCG from Pipeline IRs";
  OskDeviceIdentifier identifier;
  // Tested before the handle is made, so this failure leaves the caller's pointer as it was.
  if (device == nullptr || OskQuarnGetDeviceIdentifier(device, &identifier) != OSK_SUCCESS) {
    LOG(ERROR) << "Cannot retrieve device identifier information.";
    return OSK_FAILURE;
  }
  // The caller must initialise the pointer: null asks for a new handle, and anything else is taken
  // for an existing one and added to.
  if (*precompiled_graphs == nullptr) *precompiled_graphs = new OskPrecompiledGraphs;
  OskPrecompiledGraphs* handle = *precompiled_graphs;
  const std::vector<PipelineIrBlob>& blobs = BuiltInPipelineIrBlobs();
  if (blobs.empty()) {
    LOG(ERROR) << "No PipelineIr blobs to preload";
    return OSK_FAILURE;
  }
  for (const PipelineIrBlob& blob : blobs) {
    char address[32];
    snprintf(address, sizeof(address), "%p", blob.address);
    auto message = std::make_unique<precompiled_graph_proto::PrecompiledGraph>();
    // A size that does not fit the parser's int cannot be a program of ours.
    if (blob.size < 0 || blob.size > INT32_MAX ||
        !message->mutable_pipeline_ir()->ParseFromArray(blob.address,
                                                        static_cast<int>(blob.size))) {
      LOG(ERROR) << "Unable to parse the blob at " << address << " as PipelineIr proto";
      return OSK_FAILURE;
    }
    const pipeline_ir::PipelineIr& pipeline_ir = message->pipeline_ir();
    VLOG(1) << "Found Pipeline IR blob: name " << pipeline_ir.pipeline_name() << ", device hash "
            << pipeline_ir.target_device_hash();
    // An unset hash would read as the field's default and pass for a real one in the comparison
    // below.
    CHECK(pipeline_ir.has_target_device_hash());
    // A device that matches none of the programs still gets OSK_SUCCESS, with nothing added to the
    // handle.
    if (pipeline_ir.target_device_hash() != identifier.device_hash) continue;

    auto icg = std::make_unique<OskCompiledGraph>(pipeline_ir.pipeline_name());
    icg->is_cached = true;
    // The graph gets its own copy of the pipeline IR, apart from the one inside the message that
    // the entry also keeps.
    icg->pipeline_ir_ = std::make_unique<pipeline_ir::PipelineIr>(pipeline_ir);
    icg->has_pipeline_ir = true;
    device->CheckInitialized();
    PopulateCompiledGraph(pipeline_ir.pipeline_shape(), device->ipu_desc(), icg.get());
    icg->requires_dimension_update = true;

    CHECK(icg->pipeline_ir()->has_pipeline_name());
    // Copied before icg is moved into the entry, because the log line after the move still needs
    // the name.
    const std::string name = icg->pipeline_ir()->pipeline_name();
    handle->Put(name, {std::move(icg), std::move(message)});
    VLOG(1) << "loaded built-in graph for pipeline name: " << name;
  }
  LOG(INFO) << "Preloaded " << blobs.size() << " built-in graphs in " << MicrosecondsSince(start)
            << " usec";
  return OSK_SUCCESS;
}

OskError OskQuarnCreateCompiledGraphFromCache(OskPrecompiledGraphsHandle precompiled_graphs,
                                              const char* cluster_name, OskNodeHandle* nodes,
                                              const char** node_names, int32_t num_nodes,
                                              OskDeviceHandle* device,
                                              OskCompiledGraphHandle* compiled_graph) {
  const absl::Time start = absl::Now();
  if (precompiled_graphs == nullptr) {
    LOG(ERROR) << "Precompiled graph handle is null.";
    return OSK_FAILURE;
  }
  // The map key is built from cluster_name as a std::string, so the name must not be null.
  auto it = precompiled_graphs->graphs.find(cluster_name);
  if (it == precompiled_graphs->graphs.end()) {
    LOG(ERROR) << "Create compiled graph: no PCG matching base name: " << cluster_name;
    return OSK_NOT_FOUND;
  }
  OskCompiledGraph* precreated_compiled_graph = it->second.compiled_graph.get();
  CHECK(precreated_compiled_graph->has_pipeline_ir);
  OskDeviceIdentifier identifier;
  if (device == nullptr || *device == nullptr ||
      OskQuarnGetDeviceIdentifier(*device, &identifier) != OSK_SUCCESS) {
    LOG(ERROR) << "Cannot retrieve device identifier info.";
    return OSK_FAILURE;
  }
  CHECK(precreated_compiled_graph->pipeline_ir()->has_target_device_hash());
  const int32_t hash = precreated_compiled_graph->pipeline_ir()->target_device_hash();
  // The preload already filtered by hash, but a handle is not tied to the device it was filled
  // for, so the caller's device is compared again.
  if (hash != identifier.device_hash) {
    LOG(ERROR) << "Target device hash mismatch: current = " << identifier.device_hash
               << ", pipeline ir device hash = " << hash;
    return OSK_FAILURE;
  }
  // A non-null device marks the graph as lent. Every refusal returns before the assignment below,
  // so a failed call leaves an existing binding intact.
  if (precreated_compiled_graph->device != nullptr) {
    LOG(INFO) << "Pre-created compiled graph is being used.";
    return OSK_IN_USE;
  }
  precreated_compiled_graph->device = *device;
  precreated_compiled_graph->transfer_nodes.clear();
  precreated_compiled_graph->internal_nodes.clear();
  for (int32_t i = 0; i < num_nodes; ++i) {
    OskNode* node = nodes[i];
    switch (node->kind()) {
      case OskNode::kInternal:
        // Internal nodes are keyed by name and transfer nodes by handle, so a padding node and a
        // transfer node can both be called "__input". Of two internal nodes with one name, the
        // later wins.
        precreated_compiled_graph->internal_nodes[node_names[i]] = node;
        break;
      case OskNode::kTransferDma: {
        GraphTransferNode record;
        record.parameter_name = node_names[i];
        record.parameter_type = node->parameter_type();
        (void)node->transfer_node_overrides();
        precreated_compiled_graph->transfer_nodes[node] = record;
        break;
      }
      default:
        LOG(FATAL) << "Invalid node type: " << static_cast<int>(node->kind());
    }
  }
  // Must follow the loop, since it is given the graph with the transfer_nodes entries just made.
  SetUpTransferNodes(precreated_compiled_graph);
  *compiled_graph = precreated_compiled_graph;
  LOG(INFO) << "Created Compiled Graph from cache! Elapsed time(us): " << MicrosecondsSince(start);
  return OSK_SUCCESS;
}

OskError OskQuarnDeletePrecompiledGraphs(OskPrecompiledGraphsHandle precompiled_graphs) {
  if (precompiled_graphs == nullptr) return OSK_SUCCESS;
  precompiled_graphs->pipeline_bundles.clear();
  precompiled_graphs->pipeline_mappings_.clear();
  for (auto& entry : precompiled_graphs->graphs) {
    entry.second.precompiled_graph.reset();
    entry.second.compiled_graph.reset();
  }
  // The caller's variable keeps the old address. It must be set to null before it is offered to a
  // preload again, which would otherwise take it for a live handle.
  delete precompiled_graphs;
  return OSK_SUCCESS;
}

void OskRegisterPipelineIrBlob(const void* pipeline_ir, int32_t size) {
  OskQuarnRegisterPipelineIrBlob(pipeline_ir, size);
}

OskError OskHasStaticallyCompiledGraphs(bool* has_graphs) {
  return OskQuarnHasStaticallyCompiledGraphs(has_graphs);
}

OskError OskPreloadCompiledGraphsFromPipelineIrs(OskDeviceHandle device,
                                                 OskPrecompiledGraphsHandle* precompiled_graphs) {
  return OskQuarnPreloadCompiledGraphsFromPipelineIrs(device, precompiled_graphs);
}

OskError OskCreateCompiledGraphFromCache(OskPrecompiledGraphsHandle precompiled_graphs,
                                         const char* cluster_name, OskNodeHandle* nodes,
                                         const char** node_names, int32_t num_nodes,
                                         OskDeviceHandle* device,
                                         OskCompiledGraphHandle* compiled_graph) {
  return OskQuarnCreateCompiledGraphFromCache(precompiled_graphs, cluster_name, nodes, node_names,
                                              num_nodes, device, compiled_graph);
}

OskError OskDeletePrecompiledGraphs(OskPrecompiledGraphsHandle precompiled_graphs) {
  return OskQuarnDeletePrecompiledGraphs(precompiled_graphs);
}
