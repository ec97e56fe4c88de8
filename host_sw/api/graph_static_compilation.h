// Static graph creation and compilation: a serialised pipeline IR that
// already carries its STP binaries, mapping and shape, plus the caller's
// nodes, becomes a graph and then a compiled graph that a job can run. No
// program is compiled here: the binaries are copied out of the IR once and
// dropped from it. Entries run on the calling thread and take no lock.
#ifndef HOST_SW_API_GRAPH_STATIC_COMPILATION_H_
#define HOST_SW_API_GRAPH_STATIC_COMPILATION_H_

#include <cstdint>
#include <vector>

#include "compiler/pipeline_ir/pipeline_ir_util.h"
#include "compiler/pipeline_ir/proto/pipeline_ir.pb.h"
#include "google/protobuf/map.h"
#include "hardware/interfaces/ipu_description.h"
#include "host_sw/api/compiled_graph.h"
#include "host_sw/api/graph.h"
#include "host_sw/api/osk_api.h"

// Parses the `pir_size` bytes at `pir_ptr` as a pipeline IR and stores
// through `graph` a new graph named "graph<N>" (N the process-wide count of
// calls before this one, failed ones included), followed by "_" and `cluster_name` when that
// is not null. Of the `node_count` entries of `nodes` and `node_names` (a
// count below 1 adds none): a transfer node is recorded under its handle
// with the name of its transfer stage, which must exist (fatal "Cannot find
// transfer stage with name: "); an internal node under its name. A later
// entry replaces an earlier one of the same handle or internal name.
// A null `pir_ptr`, a negative `pir_size` or bytes that do not parse return
// OSK_FAILURE and store nothing through `graph`. Neither the graph nor the
// IR holds the nodes: they must outlive everything made from them. The
// caller owns the graph (OskDeleteGraph).
OskError OskQuarnStaticCreateGraphFromPipelineIr(const char* cluster_name, const char* pir_ptr,
                                                 int32_t pir_size, OskNodeHandle* nodes,
                                                 const char** node_names, int32_t node_count,
                                                 OskGraphHandle* graph);

// Moves `graph`'s IR and node tables into a new compiled graph of the same
// name for `compile_info->device` (the only field read; it must be an
// initialised device, fatal "Check failed: device != nullptr " or "Check
// failed: initialized_ "), fits it to the shape of its nodes and stores it
// through `compiled_graph`; the caller owns it (OskDeleteCompiledGraph).
// Afterwards `graph` holds no IR: compiling it again is fatal and names it.
// Returns OSK_SUCCESS; every other outcome is fatal.
OskError OskQuarnStaticCompileGraph(OskGraphHandle graph, const OskCompileGraphInfo* compile_info,
                                    OskCompiledGraphHandle* compiled_graph);

// Fills `compiled_graph`, whose IR is set: one STP program per program stage
// in ascending stage id under the STP its stage mapping names (fatal "Cannot
// find key: " without one, "Check failed: pir_program.has_pisa_binary() "
// without a binary), the binaries then dropped from the IR, the compiled
// application for `ipu_desc` with host memory for every data blob, and the
// stripe configurations of `target_shape`. The preloader of built-in graphs
// calls it on graphs it made itself.
void PopulateCompiledGraph(const pipeline_ir::PipelineShape& target_shape,
                           const hardware::IpuDescription& ipu_desc,
                           OskCompiledGraph* compiled_graph);

// The keys of `map` in ascending order.
template <typename Value>
std::vector<int32_t> GetSortedMapKeys(const google::protobuf::Map<int32_t, Value>& map) {
  return pipeline_ir::GetSortedKeys(map);
}

#endif  // HOST_SW_API_GRAPH_STATIC_COMPILATION_H_
