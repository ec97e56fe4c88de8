/*
 * Turns the sizes held by a graph's nodes into a target pipeline shape and, when a job's shape
 * differs from the remembered one, rebuilds the graph's stripe configurations. Scale factors move
 * from the data blobs into the IR's edges before the rebuild, because the splitter and the
 * generator read the IR. The rebuild then splits the target shape and generates one configuration
 * per stripe. Filling the transfer nodes is a separate step that needs those configurations and is
 * not part of the job's path. State lives in the compiled graph, apart from one shared timer.
 */
#include "host_sw/api/static_image_resizer.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "base/time_helpers.h"
#include "compiler/mapping/pipeline_shape_splitter.h"
#include "compiler/pipeline_ir/message_converter.h"
#include "compiler/pipeline_ir/pipeline_graph_util.h"
#include "compiler/pipeline_ir/pipeline_ir_util.h"
#include "compiler/pipeline_ir/pipeline_reshape_info_util.h"
#include "compiler/pipeline_ir/stream_operators.h"
#include "hardware/profiler/profiler.pb.h"
#include "host_sw/api/device.h"
#include "host_sw/api/job.h"
#include "host_sw/api/stripe_configuration_generator.h"
#include "host_sw/api/striped_graph.h"

namespace {

using pipeline_ir::ImageShape;
using pipeline_ir::PipelineGraph;
using pipeline_ir::PipelineReshapeInfo;
using pipeline_ir::PipelineShape;

// Process-wide and unsynchronised, as the re-fits of one graph are.
Timer& ResizerTimer() {
  // Allocated on first use and never freed, so no destructor runs at exit while a caller could
  // still hold the reference.
  static Timer* timer = new Timer();
  return *timer;
}

bool FitsInt32(int64_t value) {
  return value >= std::numeric_limits<int32_t>::min() &&
         value <= std::numeric_limits<int32_t>::max();
}

// One range (min, min + extent - 1) per node dimension. The sum is taken
// in 64 bits: in 32 bits a large extent would wrap into a reversed range.
ImageShape NodeShape(const OskShape& osk_shape, const std::string& name) {
  // Bounds the index into dim in the loop below.
  CHECK(osk_shape.dimensions <= OSK_DIM_MAX)
      << "node " << name << " has " << osk_shape.dimensions << " dimensions";
  ImageShape shape;
  for (uint32_t d = 0; d < osk_shape.dimensions; ++d) {
    const int64_t min = osk_shape.dim[d].min;
    const uint64_t extent = osk_shape.dim[d].extent;
    // The extent is unsigned, so a negative value cast into it shows up as a huge one and fails
    // here. The cap of 2^32 is the longest span int32 can hold: min -2147483648 with that extent
    // ends at 2147483647. It also keeps the cast and the sum below within 64 bits.
    CHECK(FitsInt32(min) && extent <= (uint64_t{1} << 32))
        << "node " << name << " dimension " << d << ": min " << min << ", extent " << extent;
    // Both ends of a range are inclusive: min -4 with extent 16 ends at 11. An extent of 0 gives
    // an end one below the start.
    const int64_t end = min + static_cast<int64_t>(extent) - 1;
    CHECK(FitsInt32(end)) << "node " << name << " dimension " << d << ": end " << end
                          << " does not fit int32";
    pipeline_ir::Range* range = shape.add_dimension();
    range->set_start(static_cast<int32_t>(min));
    range->set_end(static_cast<int32_t>(end));
  }
  return shape;
}

// The smallest stage id whose transfer (or program) has that name; -1 when
// none.
int32_t FindStageIdByName(const std::string& name, const PipelineGraph& graph) {
  // Map iteration order is unspecified; going through sorted keys makes the smallest id win when
  // several stages share a name.
  for (int32_t id : pipeline_ir::GetSortedKeys(graph.stage_map())) {
    const pipeline_ir::Stage& stage = graph.stage_map().at(id);
    // Programs match too, so a caller that needs a transfer has to check the stage it gets.
    if ((stage.has_transfer() && stage.transfer().name() == name) ||
        (stage.has_program() && stage.program().name() == name)) {
      return id;
    }
  }
  return -1;
}

// floor(numerator / scale); 0 for scale 0.
int64_t FloorDivide(int64_t numerator, int64_t scale) {
  // Keeps the division and the remainder below from dividing by zero; such a dimension collapses
  // to 0:0.
  if (scale == 0) return 0;
  int64_t q = numerator / scale;
  // C++ division truncates towards zero, so an inexact quotient with operands of opposite sign is
  // one too high: -1 / 2 gives 0 and is corrected to -1. Exact quotients such as -4 / 2 are left
  // alone.
  if ((numerator % scale != 0) && ((numerator < 0) != (scale < 0))) --q;
  return q;
}

// The x and y ranges a reader fed from `buffer_shape` through `transform`
// produces.
ImageShape ReaderShape(const ImageShape& buffer_shape,
                       const pipeline_ir::StreamingCoordinateTransformParameters& transform) {
  // Only x and y are mapped, and both must exist; further dimensions of the feeder are ignored.
  CHECK_GE(buffer_shape.dimension_size(), 2);
  CHECK(transform.dimension_size() >= 2)
      << "transform has " << transform.dimension_size() << " dimensions";
  ImageShape shape;
  for (int d = 0; d < 2; ++d) {
    const auto& params = transform.dimension(d);
    // Everything is widened to 64 bits before the products are formed, and narrowed again only
    // after the check below.
    const int64_t a = buffer_shape.dimension(d).start();
    const int64_t b = buffer_shape.dimension(d).end();
    const int64_t s = params.scale();
    const int64_t divisor = params.divisor();
    // The end is taken from the exclusive bound b + 1 and stepped back by one after scaling up.
    // For 0:99 with scale 2, divisor 1 and no offsets this gives 0 and floor(99 / 2) = 49. With
    // scale 1, divisor 2 and offsets -4 and 4 it gives 4 and 200 - 4 - 1 = 195.
    const int64_t start = FloorDivide(divisor * a - params.offset().start(), s);
    const int64_t end = FloorDivide(divisor * (b + 1) - params.offset().end() - 1, s);
    CHECK(FitsInt32(start) && FitsInt32(end))
        << "reader range " << start << ":" << end << " does not fit int32";
    pipeline_ir::Range* range = shape.add_dimension();
    range->set_start(static_cast<int32_t>(start));
    range->set_end(static_cast<int32_t>(end));
  }
  return shape;
}

// Dimension by dimension the smallest range covering both.
void UniteInto(const ImageShape& two, ImageShape* entry) {
  // An alias of the entry being widened, not a copy; the loop changes its ranges but not its
  // number of dimensions.
  const ImageShape& one = *entry;
  CHECK_EQ(one.dimension_size(), two.dimension_size());
  for (int d = 0; d < one.dimension_size(); ++d) {
    pipeline_ir::Range* range = entry->mutable_dimension(d);
    // A gap between the two ranges is covered as well: 0:49 united with 100:299 becomes 0:299.
    range->set_start(std::min(range->start(), two.dimension(d).start()));
    range->set_end(std::max(range->end(), two.dimension(d).end()));
  }
}

bool IsGlobalReductionStage(int32_t stage_id, const PipelineReshapeInfo& reshape_info) {
  const auto& ids = reshape_info.global_reduction_stage_id();
  return std::find(ids.begin(), ids.end(), stage_id) != ids.end();
}

}  // namespace

// Works in two passes, transfer nodes to stage shapes and then padding nodes to buffer shapes. The
// graph itself is only read, so a caller can compare the result with the remembered shape before
// changing anything.
PipelineShape ComputeTargetPipelineShape(const OskCompiledGraph& compiled_graph) {
  std::vector<std::pair<OskNodeHandle, std::string>> transfer_nodes;
  for (const auto& entry : compiled_graph.transfer_nodes) {
    VLOG(2) << "Transfer node " << entry.second.parameter_name;
    transfer_nodes.emplace_back(entry.first, entry.second.parameter_name);
  }
  std::vector<std::pair<OskNodeHandle, std::string>> internal_nodes;
  // This map runs from name to handle, the reverse of transfer_nodes, so the pair is swapped to
  // give both lists the same form.
  for (const auto& entry : compiled_graph.internal_nodes) {
    VLOG(2) << "Padding node " << entry.first;
    internal_nodes.emplace_back(entry.second, entry.first);
  }

  PipelineShape target;
  // Without an IR the empty default messages stand in: a transfer node then dies in the stage
  // lookup, while padding nodes match no buffer.
  const pipeline_ir::PipelineIr* ir = compiled_graph.pipeline_ir();
  const PipelineGraph& graph =
      ir != nullptr ? ir->pipeline_graph() : PipelineGraph::default_instance();
  const PipelineReshapeInfo& reshape_info =
      ir != nullptr ? ir->reshape_info() : PipelineReshapeInfo::default_instance();

  for (const auto& node : transfer_nodes) {
    const std::string& name = node.second;
    const int32_t stage_id = FindStageIdByName(name, graph);
    CHECK_GE(stage_id, 0) << "Cannot find stage with name: " << name;
    const pipeline_ir::Stage& stage = graph.stage_map().at(stage_id);
    // The lookup also accepts a program of that name, which has no layout or direction to use
    // below.
    CHECK(stage.has_transfer());
    // The size is read from the node handle, not from the parameter type copied into the graph's
    // entry.
    const OskShape& osk_shape = node.first->parameter_type().shape;
    const pipeline_ir::ArrayLayout& layout = stage.transfer().layout();
    // A node may have more dimensions than the layout, but not fewer.
    CHECK_GE(osk_shape.dimensions, layout.num_dimensions());
    const ImageShape shape = NodeShape(osk_shape, name);
    // Inserting does not overwrite: if two nodes name the same stage, the first one visited keeps
    // its shape.
    target.mutable_stage_shapes()->insert({stage_id, shape});

    // Only inputs feed reader stages; an output contributes just its own stage's shape.
    if (stage.transfer().direction() != pipeline_ir::TransferDescription::HOST_TO_IPU) continue;
    for (int32_t buffer_id : stage.output_buffer_id()) {
      const pipeline_ir::Buffer& buffer = pipeline_ir::FindOrDie(graph.buffer_map(), buffer_id);
      for (int32_t reader : buffer.reader_stage_id()) {
        if (!IsGlobalReductionStage(reader, reshape_info)) continue;
        const ImageShape reader_shape =
            ReaderShape(shape, pipeline_ir::FindIncomingEdge(buffer_id, reader, reshape_info));
        auto* stage_shapes = target.mutable_stage_shapes();
        auto it = stage_shapes->find(reader);
        // The first feeder sets the range and later ones widen it, so the result does not depend
        // on the order in which the inputs are visited.
        if (it == stage_shapes->end()) {
          stage_shapes->insert({reader, reader_shape});
        } else {
          UniteInto(reader_shape, &it->second);
        }
      }
    }
  }

  for (const auto& node : internal_nodes) {
    const std::string& name = node.second;
    // One padding node can size several buffers: "__pad" reaches both "__pad.left" and
    // "__pad.right". Buffers without a padding parameter are passed over even when their name
    // matches.
    for (int32_t buffer_id : pipeline_ir::FindBuffersByNamePrefix(name, graph)) {
      if (!graph.buffer_map().at(buffer_id).has_padding_parameter()) continue;
      target.mutable_buffer_shapes()->insert(
          {buffer_id, NodeShape(node.first->parameter_type().shape, name)});
    }
  }
  return target;
}

// Changes the graph's own IR in place, so it has to run before anything that derives stripes from
// the reshape info.
void UpdateScaleFactors(OskCompiledGraph* compiled_graph) {
  CHECK(compiled_graph->pipeline_ir_ != nullptr) << "compiled graph has no pipeline IR";
  CHECK(compiled_graph->compiled_application != nullptr)
      << "compiled graph has no compiled application";
  pipeline_ir::PipelineIr* ir = compiled_graph->pipeline_ir_.get();
  PipelineReshapeInfo* reshape_info = ir->mutable_reshape_info();
  for (const PipelineReshapeInfo::ParameterPatchInfo& patch :
       reshape_info->parameter_patch_info()) {
    const pipeline_ir::StageMapping& stage_mapping =
        pipeline_ir::FindOrDie(ir->pipeline_mapping().stage_mappings(), patch.stage_id());
    const mapping::IpuNodeIdentifier node =
        pipeline_ir::ConvertIpuNodeIdentifier(stage_mapping.node_id());
    const mapping::DataBlob* blob =
        compiled_graph->compiled_application->FindDataBlob(node, patch.parameter_name());
    CHECK(blob) << "Cannot find data blob for " << patch.parameter_name();
    const int16_t value = blob->GetParameter(patch.parameter_name(), 0);
    CHECK(patch.kind() == PipelineReshapeInfo::ParameterPatchInfo::PATCH_SCALE_FACTOR)
        << "patch_info.kind() == pipeline_ir::PipelineReshapeInfo:: "
           "ParameterPatchInfo::PATCH_SCALE_FACTOR";
    // The parameter holds the scale's low 16 bits: 65535 is -1.
    const int32_t scale = value;
    VLOG(1) << "Updating scale factor for stage " << patch.stage_id() << ": value " << scale
            << ", parameter name " << patch.parameter_name() << ", dim " << patch.dimension();
    // Checked before the growing loop below, which would otherwise follow whatever dimension the
    // patch names.
    CHECK(patch.dimension() >= 0 && patch.dimension() < OSK_DIM_MAX)
        << "patch " << patch.parameter_name() << " names dimension " << patch.dimension();
    // One parameter can drive several edges, and each of them gets the same scale.
    for (int32_t edge_index : patch.edge_index()) {
      VLOG(1) << "  updating edge index: " << edge_index;
      CHECK(edge_index >= 0 && edge_index < reshape_info->edge_size())
          << "patch " << patch.parameter_name() << " names edge index " << edge_index << " of "
          << reshape_info->edge_size() << " edges";
      // An edge may list fewer dimensions than the patch names. The missing ones are added with
      // default values, so that the index used for set_scale exists.
      auto* params = reshape_info->mutable_edge(edge_index)->mutable_coordinate_parameters();
      while (params->dimension_size() <= patch.dimension()) params->add_dimension();
      params->mutable_dimension(patch.dimension())->set_scale(scale);
    }
  }
}

void RefitStripeConfigurations(const PipelineShape& target_shape,
                               const hardware::IpuDescription& ipu_desc,
                               OskCompiledGraph* compiled_graph) {
  CHECK(compiled_graph->pipeline_ir_ != nullptr) << "compiled graph has no pipeline IR";
  CHECK(compiled_graph->compiled_application != nullptr)
      << "compiled graph has no compiled application";
  const pipeline_ir::PipelineIr& ir = *compiled_graph->pipeline_ir_;
  VLOG(2) << "Update image dimensions with target shape: " << target_shape;
  // References into the old configurations are invalid from here on, including any taken from
  // stripe_configurations().
  compiled_graph->stripe_configurations_.clear();
  VLOG(2) << "Pipeline IR: " << ir;

  // The splitter is built from the IR's reshape info and the shape stored in the IR, so the edge
  // scales must be current by now.
  const mapping::PipelineShapeSplitter splitter(ir.reshape_info(), ir.pipeline_shape());
  const std::vector<PipelineShape> stripe_shapes = splitter.Split(target_shape);
  for (size_t i = 0; i < stripe_shapes.size(); ++i) {
    VLOG(2) << "Stripe shape " << i << ": " << stripe_shapes[i];
    // The position in the split is passed on as the stripe's number, so the order of the vector
    // and the numbering agree.
    StripeConfigurationGenerator generator(&ir, &ipu_desc, &target_shape, &stripe_shapes[i]);
    StripeConfiguration configuration = generator.Generate(static_cast<int32_t>(i));
    // Resolved while the configuration is still local, so what enters the vector already has its
    // symbols bound.
    StripedGraph::ResolveLateBoundSymbols(*compiled_graph->compiled_application, &configuration);
    compiled_graph->stripe_configurations_.push_back(std::move(configuration));
    VLOG(2) << compiled_graph->stripe_configurations_.back();
  }

  // Remembering the shape lets the next job with the same sizes skip the re-fit. The other kind of
  // graph keeps its old target_shape and only has its flag cleared.
  if (compiled_graph->has_pipeline_ir) {
    compiled_graph->target_shape = target_shape;
  } else {
    compiled_graph->requires_dimension_update = false;
  }
}

void SetUpTransferNodes(OskCompiledGraph* compiled_graph) {
  CHECK(!compiled_graph->stripe_configurations().empty());
  CHECK(compiled_graph->pipeline_ir_ != nullptr) << "compiled graph has no pipeline IR";
  // Refers into the graph's vector, which nothing in this function changes.
  const StripeConfiguration& stripe_config = compiled_graph->stripe_configurations().front();
  compiled_graph->linebuffer_configurations = stripe_config.linebuffer_configurations;

  const pipeline_ir::PipelineIr& ir = *compiled_graph->pipeline_ir_;
  const auto& stage_mappings = ir.pipeline_mapping().stage_mappings();
  // Sorted keys here and for the channels below make the order in which channels are added
  // repeatable.
  for (int32_t stage_id : pipeline_ir::GetSortedKeys(stage_mappings)) {
    const pipeline_ir::StageMapping& stage_mapping = stage_mappings.at(stage_id);
    // Stages mapped to other kinds of node have no transfer node to fill.
    if (stage_mapping.node_id().kind() != pipeline_ir::IpuNodeIdentifier::DMA_NODE) continue;
    const pipeline_ir::Stage& stage =
        pipeline_ir::FindOrDie(ir.pipeline_graph().stage_map(), stage_id);
    CHECK(stage.has_transfer());
    const pipeline_ir::TransferDescription& transfer = stage.transfer();
    GraphTransferNode* transfer_node =
        compiled_graph->FindTransferNodeByParameterName(transfer.name());
    CHECK(transfer_node != nullptr) << transfer.name();

    const bool to_ipu = transfer.direction() == pipeline_ir::TransferDescription::HOST_TO_IPU;
    // Rejected before the node is written, since the terminals below would treat every direction
    // other than HOST_TO_IPU as an output.
    if (!to_ipu && transfer.direction() != pipeline_ir::TransferDescription::IPU_TO_HOST) {
      LOG(FATAL) << "Invalid transfer description: " << stage;
    }
    transfer_node->dma_node_id = stage_mapping.node_id().id();
    transfer_node->source_terminal = to_ipu ? DMA_CHANNEL_TERMINAL_DRAM : DMA_CHANNEL_TERMINAL_LBP;
    transfer_node->destination_terminal =
        to_ipu ? DMA_CHANNEL_TERMINAL_LBP : DMA_CHANNEL_TERMINAL_DRAM;
    for (int32_t key : pipeline_ir::GetSortedKeys(stage_mapping.dma_channel_id_map())) {
      const int32_t channel_id = stage_mapping.dma_channel_id_map().at(key);
      // Each channel the mapping names must be configured in the first stripe; a missing one is
      // fatal.
      auto iter = stripe_config.dma_channel_configurations.find(channel_id);
      CHECK(iter != stripe_config.dma_channel_configurations.end());
      if (to_ipu) {
        transfer_node->AddInputChannel(iter->second);
      } else {
        transfer_node->AddOutputChannel(iter->second);
      }
    }
  }
}

// The target shape is computed first and without side effects, so unchanged sizes keep the
// existing configurations and record no profiler event.
OskError OskQuarnStaticUpdateImageDimensionsIfNecessary(OskJobHandle job) {
  CHECK(job != nullptr);
  OskCompiledGraph* compiled_graph = job->compiled_graph;
  Timer& timer = ResizerTimer();
  timer.Start();
  const PipelineShape target_shape = ComputeTargetPipelineShape(*compiled_graph);
  if (mapping::PipelineShapesEqual(target_shape, compiled_graph->target_shape)) {
    return OSK_SUCCESS;
  }
  // Must precede the re-fit, which reads the scales from the IR.
  UpdateScaleFactors(compiled_graph);
  CHECK(compiled_graph->device != nullptr);
  // Runs before the chip description is taken from the device.
  compiled_graph->device->CheckInitialized();
  RefitStripeConfigurations(target_shape, compiled_graph->device->ipu_desc(), compiled_graph);
  timer.Stop(profiler::MosaroTimeslice::IMAGE_RESIZER, "Image resizer", job->phase_name, false);
  return OSK_SUCCESS;
}

OskError OskStaticUpdateImageDimensionsIfNecessary(OskJobHandle job) {
  return OskQuarnStaticUpdateImageDimensionsIfNecessary(job);
}
