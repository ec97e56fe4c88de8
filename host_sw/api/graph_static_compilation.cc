/*
 * Turns a serialised pipeline IR and the caller's nodes into a graph, and that graph into a
 * compiled graph for one device. Creation parses the IR and sorts the nodes into transfer and
 * internal tables. Compilation copies these tables, moves the IR across, computes the target shape
 * from the result and then fills in programs, application and stripe configurations. The IR can
 * move only once, so a graph compiles once. Bad IR bytes are reported by return value, whereas
 * broken preconditions end the process.
 */
#include "host_sw/api/graph_static_compilation.h"

#include <memory>
#include <string>
#include <utility>

#include "base/logging.h"
#include "compiler/mapping/compiled_application.h"
#include "compiler/pipeline_ir/pipeline_graph_util.h"
#include "compiler/pipeline_ir/stream_operators.h"
#include "host_sw/api/device.h"
#include "host_sw/api/image_dimension_updater.h"
#include "host_sw/api/job.h"
#include "host_sw/api/node.h"
#include "host_sw/api/parameter_utils.h"
#include "host_sw/api/static_image_resizer.h"

namespace {

// Counts creations for the graph names only; graphs are created on one
// thread at a time, so it is not guarded.
int32_t graph_creation_counter = 0;

}  // namespace

// The new graph stays in a unique_ptr until the last step, so the early return on a parse failure
// frees it and leaves the caller's handle untouched. The counter is read for the name before it
// advances: the third call with cluster name "a" makes "graph2_a", and with a null name "graph2".
OskError OskQuarnStaticCreateGraphFromPipelineIr(const char* cluster_name, const char* pir_ptr,
                                                 int32_t pir_size, OskNodeHandle* nodes,
                                                 const char** node_names, int32_t node_count,
                                                 OskGraphHandle* graph) {
  CHECK(graph != nullptr);
  auto created = std::make_unique<OskGraph>();
  created->name = "graph" + std::to_string(graph_creation_counter);
  if (cluster_name != nullptr) created->name += std::string("_") + cluster_name;
  // Advanced before parsing, so a failed call uses up its number too and a number logged with an
  // error is not reused by the next graph.
  ++graph_creation_counter;
  VLOG(1) << "Creating OskGraph: " << created->name;

  // A null pointer or a negative size is no span protobuf may read: both are
  // unreadable blobs, like bytes that do not parse.
  created->pipeline_ir = std::make_unique<pipeline_ir::PipelineIr>();
  if (pir_ptr == nullptr || pir_size < 0 ||
      !created->pipeline_ir->ParseFromArray(pir_ptr, pir_size)) {
    LOG(ERROR) << "Cannot parse the pipeline IR of " << created->name << " (" << pir_size
               << " bytes)";
    return OSK_FAILURE;
  }

  // The arrays are needed only when there are entries, so a caller without nodes may pass null for
  // both.
  if (node_count > 0) {
    CHECK(nodes != nullptr);
    CHECK(node_names != nullptr);
  }
  for (int32_t i = 0; i < node_count; ++i) {
    OskNodeHandle node = nodes[i];
    const char* name = node_names[i];
    CHECK(node != nullptr);
    CHECK(name != nullptr);
    switch (node->kind()) {
      case OskNode::kTransferDma:
      case OskNode::kTransferMipi: {
        // The lookup uses the caller's name, and its result holds the stage in its second member.
        // The entry keeps both names: the transfer's own name from the IR and the caller's as the
        // parameter name.
        const auto stage =
            pipeline_ir::FindTransferStage(name, created->pipeline_ir->pipeline_graph());
        GraphTransferNodeEntry entry;
        entry.pipeline_node_name = stage.second->transfer().name();
        entry.parameter_name = name;
        entry.parameter_type = node->parameter_type();
        entry.stripe_width = node->stripe_width();
        entry.dma_stripe_height = node->dma_stripe_height();
        // The table is keyed by handle, so a node listed twice keeps only its last entry, while
        // internal nodes below are keyed by name.
        created->transfer_nodes[node] = std::move(entry);
        break;
      }
      case OskNode::kInternal:
        created->internal_nodes[name] = node;
        break;
      default:
        LOG(FATAL) << "Unreachable code ";
    }
  }
  *graph = created.release();
  return OSK_SUCCESS;
}

// The order of steps matters: the node tables and the IR must be in the compiled graph before its
// shape is computed, and the shape is an input to populating it. Ownership passes to the caller
// only at the end.
OskError OskQuarnStaticCompileGraph(OskGraphHandle graph, const OskCompileGraphInfo* compile_info,
                                    OskCompiledGraphHandle* compiled_graph) {
  CHECK(graph != nullptr);
  CHECK(compile_info != nullptr);
  CHECK(compiled_graph != nullptr);
  // The IR moved to the first compiled graph; a second compilation would
  // build a graph of nothing.
  CHECK(graph->pipeline_ir != nullptr)
      << "Graph " << graph->name << " holds no pipeline IR: it was compiled before";
  auto compiled = std::make_unique<OskCompiledGraph>(graph->name);
  OskAbstractDevice* device = compile_info->device;
  CHECK(device != nullptr);
  compiled->device = device;

  for (const auto& [node, entry] : graph->transfer_nodes) {
    // Reading the overrides is the check that no internal node was recorded
    // as a transfer; the job reads them from the node itself.
    (void)node->transfer_node_overrides();
    GraphTransferNode transfer;
    transfer.pipeline_node_name = entry.pipeline_node_name;
    transfer.parameter_name = entry.parameter_name;
    transfer.parameter_type = entry.parameter_type;
    // Each transfer gets these same two terminals here, whatever its parameter type.
    transfer.source_terminal = DMA_CHANNEL_TERMINAL_LBP;
    transfer.destination_terminal = DMA_CHANNEL_TERMINAL_DRAM;
    compiled->transfer_nodes[node] = std::move(transfer);
  }
  // Copied like the transfer entries above, so the source graph keeps its own tables and loses
  // only its IR.
  compiled->internal_nodes = graph->internal_nodes;

  // The move leaves the source graph's pointer null, which is what the check at the top detects on
  // a second compilation.
  compiled->pipeline_ir_ = std::move(graph->pipeline_ir);
  compiled->has_pipeline_ir = true;

  const pipeline_ir::PipelineShape target_shape = ComputeTargetPipelineShape(*compiled);
  // Must come before the device's IPU description is read on the next line.
  device->CheckInitialized();
  PopulateCompiledGraph(target_shape, device->ipu_desc(), compiled.get());
  SetUpTransferNodes(compiled.get());
  *compiled_graph = compiled.release();
  return OSK_SUCCESS;
}

void PopulateCompiledGraph(const pipeline_ir::PipelineShape& target_shape,
                           const hardware::IpuDescription& ipu_desc,
                           OskCompiledGraph* compiled_graph) {
  CHECK(compiled_graph != nullptr);
  CHECK(compiled_graph->pipeline_ir_ != nullptr);
  pipeline_ir::PipelineIr* ir = compiled_graph->pipeline_ir_.get();
  VLOG(2) << "Populating OskCompiledGraph with target shape: " << target_shape;
  VLOG(2) << "Populating OskCompiledGraph with Pipeline IR: " << *ir;

  const auto& stage_map = ir->pipeline_graph().stage_map();
  // A protobuf map iterates in no defined order; sorted ids make programs get added in the same
  // order on every run.
  for (const int32_t stage_id : GetSortedMapKeys(stage_map)) {
    const pipeline_ir::Stage& stage = pipeline_ir::FindOrDie(stage_map, stage_id);
    // Stages without a program, such as transfers, have no binary to take and need no STP mapping
    // here.
    if (!stage.has_program()) continue;
    // The program is filed under the mapped node's id, not the stage id: stage 7 mapped to node 2
    // gives a program for STP 2.
    const int32_t stp_id =
        pipeline_ir::FindOrDie(ir->pipeline_mapping().stage_mappings(), stage_id).node_id().id();
    const pipeline_ir::KernelProgram& pir_program = stage.program();
    CHECK(pir_program.has_pisa_binary());
    // Name and binary are copied out of the IR here, which has to happen before the binaries are
    // cleared below.
    compiled_graph->AddStpProgram(stp_id,
                                  StpProgram{pir_program.name(), 0, pir_program.pisa_binary()});
  }
  // The compiled graph keeps the one copy of each binary in its programs.
  pipeline_ir::ClearPisaBinaries(ir);

  // Built from the IR after its binaries are gone, so the application cannot supply them; they are
  // found in the STP programs.
  compiled_graph->compiled_application =
      mapping::CompiledApplication::FromPipelineIr(*ir, ipu_desc);
  ParameterUtils::AllocateDataBlobHostMemory(compiled_graph->compiled_application.get());
  VLOG(2) << "Compiled application: " << *compiled_graph->compiled_application;

  // Runs last, once the application exists and its data blobs have host memory.
  RefitStripeConfigurations(target_shape, ipu_desc, compiled_graph);
}

// The graph name is passed on as the cluster name, so it becomes a suffix and not the full name:
// "a" on the first call gives "graph0_a".
OskError OskStaticCreateGraphFromPipelineIr(const char* graph_name, const char* pipeline_ir,
                                            int32_t pipeline_ir_size, OskNodeHandle* nodes,
                                            const char** node_names, int32_t num_nodes,
                                            OskGraphHandle* graph) {
  return OskQuarnStaticCreateGraphFromPipelineIr(graph_name, pipeline_ir, pipeline_ir_size, nodes,
                                                 node_names, num_nodes, graph);
}

OskError OskStaticCompileGraph(OskGraphHandle graph, const OskCompileGraphInfo* compile_info,
                               OskCompiledGraphHandle* compiled_graph) {
  return OskQuarnStaticCompileGraph(graph, compile_info, compiled_graph);
}

OskError OskUpdateImageDimensionsIfNecessary(OskJobHandle job) {
  return OskQuarnUpdateImageDimensionsIfNecessary(job);
}
