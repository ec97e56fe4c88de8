#include "host_sw/api/image_dimension_updater.h"

#include <cstdint>
#include <list>
#include <sstream>

#include "base/logging.h"
#include "base/time_helpers.h"
#include "compiler/mapping/compiled_application.h"
#include "compiler/mapping/pipeline_refit.h"
#include "compiler/representation/pipeline.h"
#include "hardware/profiler/profiler.pb.h"
#include "host_sw/api/api_common_dma.h"
#include "host_sw/api/device.h"
#include "host_sw/api/job.h"
#include "host_sw/api/parameter_utils.h"
#include "host_sw/api/pipeline_graph.h"
#include "host_sw/api/striped_graph.h"

namespace {

// Accumulates the time of every update in the process; updates run on the
// threads that prepare jobs, one graph at a time.
Timer& UpdaterTimer() {
  static Timer* timer = new Timer();
  return *timer;
}

// The program's name and its buffers, for the verbose log only.
std::string ProgramText(const Program& program) {
  std::ostringstream text;
  text << "program " << program.name() << ":";
  for (const ProgramBuffer& buffer : program.buffers()) text << " " << buffer.DebugString();
  return text.str();
}

// Reads the value that the job's late parameters left in the STP's data
// blob for the symbol a late-bound scale factor names, and makes it the
// scale factor of that axis. The region arithmetic of the striping divides
// by it, so a factor that is not positive is refused here, naming the symbol.
void UpdateLateBoundScaleFactor(const char* axis, const LateBoundName& late_bound_name,
                                int32_t stp_id, const mapping::CompiledApplication& application,
                                const Program& program, bool use_late_bound_pipeline_symbols,
                                int64_t* scale_factor) {
  const std::string& symbol = late_bound_name.buffer_name();
  const mapping::DataBlob* blob = ParameterUtils::FindStpDataBlob(application, stp_id, symbol);
  CHECK(blob) << "Cannot find data blob for " << symbol;
  const int64_t factor = blob->GetParameter(symbol, 0);
  CHECK_GT(factor, 0) << "Late-bound scale factor " << axis << " must be positive: " << symbol;
  *scale_factor = factor;
  VLOG(1) << "Updating late-bound scale factor " << axis << ": buffer " << symbol << ", factor "
          << factor << ", " << ProgramText(program);
  // Checked only after the factor was taken and logged, so that the log
  // shows which factor a graph without late-bound symbols was asked for.
  CHECK(use_late_bound_pipeline_symbols)
      << "Late-bound scale factor requires late-bound image dimensions.";
}

}  // namespace

void UpdateImageDimensions(const std::vector<OskNodeHandle>& nodes,
                           const std::vector<std::string>& names,
                           OskCompiledGraph* compiled_graph) {
  CHECK(compiled_graph != nullptr);
  compiled_graph->stripe_configurations_.clear();
  CHECK(compiled_graph->pipeline() != nullptr);
  Pipeline* pipeline = compiled_graph->pipeline();
  const MappingInfo& mapping_info = *compiled_graph->mapping_info();

  ApplyNodePaddings(std::vector<OskNode*>(nodes.begin(), nodes.end()), names, pipeline);

  const std::list<TransferNodeParameter> parameters =
      ParameterUtils::ResolveTransferNodeParameter(nodes, names);
  for (const TransferNodeParameter& parameter : parameters) {
    PipelineStage* dma_stage = pipeline->FindDmaStage(parameter.name);
    CHECK(dma_stage) << "Cannot find DMA stage with name " << parameter.name;
    CHECK_AS(dma_stage->IsDmaStage(), "IsDmaStage()");
    mapping::UpdateTransferRegion(mapping::NamedRegion{parameter.name, parameter.region},
                                  dma_stage->dma_operation());
  }

  VLOG(2) << "Restored pipeline from proto: " << pipeline->DebugString();
  VLOG(2) << "Restored pipeline mapping: " << mapping_info.pipeline_mapping;
  VLOG(2) << "Restored pipeline shape: " << mapping_info.pipeline_shape;
  VLOG(2) << "Restored transfer nodes: " << compiled_graph->DumpTransferNodes();

  for (PipelineStage* stage : pipeline->compute_stages()) {
    CHECK_AS(!stage->IsDmaStage(), "!IsDmaStage()");
    const auto stp = mapping_info.pipeline_mapping.compute_stages().find(stage->stage_id());
    CHECK(stp != mapping_info.pipeline_mapping.compute_stages().end())
        << "Compute stage " << stage->stage_id() << " is not mapped to a stencil processor";
    Program* program = stage->program();
    for (size_t i = 0; i < program->buffers().size(); ++i) {
      ProgramBuffer* buffer = program->FindBuffer(program->buffers()[i].name_);
      const bool x_late = buffer->scale_buffer_name_x_.is_late_bound_;
      const bool y_late = buffer->scale_buffer_name_y_.is_late_bound_;
      if (!x_late && !y_late) continue;
      CHECK(compiled_graph->compiled_application != nullptr)
          << "Compiled graph " << compiled_graph->name << " has no compiled application";
      const bool use_late_bound_pipeline_symbols =
          mapping_info.translator_options.use_late_bound_pipeline_symbols;
      if (x_late) {
        UpdateLateBoundScaleFactor("x", buffer->scale_buffer_name_x_, stp->second,
                                   *compiled_graph->compiled_application, *program,
                                   use_late_bound_pipeline_symbols, &buffer->scale_x_);
      }
      if (y_late) {
        UpdateLateBoundScaleFactor("y", buffer->scale_buffer_name_y_, stp->second,
                                   *compiled_graph->compiled_application, *program,
                                   use_late_bound_pipeline_symbols, &buffer->scale_y_);
      }
    }
  }

  OskAbstractDevice* device = compiled_graph->device;
  CHECK(device != nullptr);
  device->CheckInitialized();
  std::vector<DmaShape> dma_shapes;
  for (const TransferNodeParameter& parameter : parameters) {
    dma_shapes.push_back(
        DmaShape{parameter.name, parameter.is_input, parameter.region, parameter.stripe_width});
  }
  // The stored line-buffer sizes, not the size calculator: the mapping's
  // allocations were made for them, and each stripe is checked against those.
  const std::vector<StripeInfo> stripe_info_list = StripedGraph::BuildStripingInformation(
      pipeline, device->ipu_desc(), dma_shapes, mapping_info.translator_options, false,
      mapping_info.pipeline_shape);
  StripedGraph::BuildStripeConfigurations(stripe_info_list, compiled_graph);
  compiled_graph->stripe_configurations_regenerated = true;
}

OskError OskQuarnUpdateImageDimensionsIfNecessary(OskJobHandle job) {
  CHECK(job != nullptr);
  OskCompiledGraph* compiled_graph = job->compiled_graph;
  CHECK(compiled_graph != nullptr);
  if (!compiled_graph->requires_dimension_update) {
    CHECK(!compiled_graph->has_pipeline_bundle());
    return OSK_SUCCESS;
  }
  Timer& timer = UpdaterTimer();
  timer.Start();
  std::vector<OskNodeHandle> nodes;
  std::vector<std::string> names;
  for (const auto& [node, transfer_node] : compiled_graph->transfer_nodes) {
    nodes.push_back(node);
    names.push_back(transfer_node.parameter_name);
  }
  for (const auto& [name, node] : compiled_graph->internal_nodes) {
    nodes.push_back(node);
    names.push_back(name);
  }
  UpdateImageDimensions(nodes, names, compiled_graph);

  compiled_graph->requires_dimension_update = false;
  const bool has_pipeline = compiled_graph->mapping_info_ != nullptr &&
                            compiled_graph->mapping_info_->pipeline != nullptr;
  CHECK_AS(has_pipeline, "mapping_info_.pipeline");
  // The restored pipeline serves this one update; later jobs run on the
  // stripe configurations built from it.
  compiled_graph->mapping_info_->pipeline = nullptr;
  compiled_graph->pipeline_bundle_.reset();
  timer.Stop(profiler::MosaroTimeslice::IMAGE_RESIZER, "Image resizer", job->phase_name, false);
  return OSK_SUCCESS;
}
