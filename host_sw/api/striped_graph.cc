/*
 * Cuts the output images of a pipeline into vertical stripes and prepares what the hardware needs
 * to run them one after another. First each output region is split and the pipeline is refitted
 * once per stripe, with the resulting shape saved. Once the graph is mapped, each saved shape is
 * put back on the pipeline to derive symbols, DMA channels and line buffer settings for that
 * stripe. Finally one such configuration is copied into a job before it runs. The same pipeline
 * object is reshaped for each stripe in turn, so results must be taken from it before the next
 * stripe is applied.
 */
#include "host_sw/api/striped_graph.h"

#include <algorithm>
#include <sstream>
#include <utility>

#include "base/logging.h"
#include "base/math_helpers.h"
#include "base/range.h"
#include "compiler/mapping/image_region_split.h"
#include "compiler/mapping/linebuffer_utils.h"
#include "compiler/mapping/pipeline_helpers.h"
#include "compiler/mapping/pipeline_refit.h"
#include "host_sw/api/api_common_dma.h"
#include "host_sw/api/device.h"
#include "host_sw/api/linebuffer_chaining.h"
#include "host_sw/api/parameter_utils.h"
#include "host_sw/api/pipeline_graph.h"

std::ostream& operator<<(std::ostream& os, const StripeInfo& info) {
  os << "stripe_info[" << info.stripe_id << "\n";
  for (const auto& [name, region] : info.output_regions) {
    os << "  output name: " << name << ", region " << region << "\n";
  }
  return os << "  " << info.pipeline_shape << "]";
}

namespace StripedGraph {

// Returns one entry per stripe, with stripe ids counting from 0 in left to right order. The
// pipeline is used as working space and is left in the shape of the last stripe, not in its
// original one.
std::vector<StripeInfo> BuildStripingInformation(Pipeline* pipeline,
                                                 const hardware::IpuDescription& ipu_desc,
                                                 const std::vector<DmaShape>& dma_shapes,
                                                 const TranslatorOptions& options,
                                                 bool use_buffer_size_calculator,
                                                 const mapping::PipelineShape& original) {
  VLOG(2) << "Build striping information";
  std::map<std::string, std::vector<base::ImageRegion>> stripe_regions;
  std::map<std::string, int32_t> stripe_widths;
  // Tracks the smallest and largest stripe count over all outputs, so that one range check below
  // can compare them.
  base::Range num_stripes_range;
  for (const DmaShape& dma_shape : dma_shapes) {
    // A width of 0 means the output asks for no striping. That is accepted here but rejected
    // further down if another output does ask for it.
    if (dma_shape.is_input || dma_shape.stripe_width == 0) continue;
    const int32_t stripe_width = dma_shape.stripe_width;
    CHECK_GT(stripe_width, 0);
    // Rounds the requested width up to a multiple of 4, so 30 becomes 33 / 4 * 4 = 32 and 32 stays
    // 32.
    const int64_t width = int64_t{(stripe_width + 3) / 4} * 4;
    const base::ImageRegion& image_region = dma_shape.image_region;
    // Region bounds are inclusive, hence the + 1. A region 0 to 99 is 100 wide, and with width 32
    // it needs (100 + 31) / 32 = 4 stripes.
    const int64_t region_width = image_region.right - image_region.left + 1;
    const int64_t num_stripes = region_width <= 0 ? 0 : (region_width + width - 1) / width;
    // The limit also ensures that the count fits the int32_t casts below.
    CHECK_LE(num_stripes, 1 << 20) << "Too many stripes for node " << dma_shape.name;
    std::vector<base::ImageRegion> regions;
    std::string listed;
    for (int64_t k = 0; k < num_stripes; ++k) {
      const int64_t start = image_region.left + k * width;
      CHECK_LE(start, image_region.right);
      // The last stripe is cut at the image edge: for 0 to 99 and width 32 the stripes are 0-31,
      // 32-63, 64-95 and 96-99. Top and bottom are those of the full image, as only x is split.
      regions.emplace_back(start, std::min(start + width - 1, image_region.right), image_region.top,
                           image_region.bottom);
    }
    VLOG(2) << "Striping ranges for node " << dma_shape.name << ", image region " << image_region
            << ", stripe_width " << width << ", num_stripes " << num_stripes;
    if (VLOG_IS_ON(2)) {
      std::ostringstream all;
      for (const base::ImageRegion& region : regions) all << region;
      VLOG(2) << "  regions: " << all.str();
    }
    num_stripes_range.Union(
        base::Range(static_cast<int32_t>(num_stripes), static_cast<int32_t>(num_stripes)));
    stripe_regions.emplace(dma_shape.name, std::move(regions));
    stripe_widths.emplace(dma_shape.name, stripe_width);
  }

  // Without any striped output there is a single stripe with no output regions. ApplyStripeInfo
  // then finds no name to change, and the pipeline keeps the regions it came with.
  int32_t num_stripes = 1;
  if (!num_stripes_range.IsEmpty()) {
    num_stripes = num_stripes_range.end;
    // Counts may differ by one at most. Outputs with 4 and 5 stripes give the range 4 to 5 of
    // length 2, which passes; 4 and 6 give length 3 and abort.
    CHECK_LE(num_stripes_range.GetLength(), 2)
        << "Output nodes have different number of stripes (differeice > 1)"
        << "Use QLOG_v=2 for more information.";
    // Striping is all or nothing: once one output has a stripe width, each of the others needs one
    // too.
    for (const DmaShape& dma_shape : dma_shapes) {
      if (dma_shape.is_input) continue;
      CHECK_GT(dma_shape.stripe_width, 0)
          << "Not all DMA output nodes have user specified stripe width: " << dma_shape.name;
    }
  }
  for (auto& [name, regions] : stripe_regions) {
    const size_t size = regions.size();
    if (size < static_cast<size_t>(num_stripes)) {
      CHECK_EQ(size + 1, static_cast<size_t>(num_stripes));
      const base::ImageRegion& last = regions.back();
      // An output that is one stripe short gets its last four columns again, so that it has
      // something to produce in the final stripe. If its last stripe ends at 99, the extra one is
      // 96 to 99. The region is built as its own object because push_back may invalidate the
      // reference to the last element.
      const base::ImageRegion extra(last.right - 3, last.right, last.top, last.bottom);
      VLOG(1) << "  Adding extra stripe for " << name
              << " due to inconsistent stripe numbers: " << extra;
      regions.push_back(extra);
    } else {
      CHECK_EQ(size, static_cast<size_t>(num_stripes));
    }
  }
  for (auto& [name, regions] : stripe_regions) {
    // The choice uses the requested width, not the rounded one: 64 gives 32, while 32 or 30 gives
    // 4. This runs after the extra stripes are added, so they are passed through it as well.
    mapping::ExtendSplitRegion(stripe_widths.at(name) > 32 ? 32 : 4, &regions);
  }

  std::vector<StripeInfo> stripe_info_list(num_stripes);
  for (int32_t k = 0; k < num_stripes; ++k) {
    stripe_info_list[k].stripe_id = k;
    for (const auto& [name, regions] : stripe_regions) {
      // Indexing by k is valid because the loop above has brought each list to exactly num_stripes
      // entries.
      stripe_info_list[k].output_regions.emplace(name, regions[k]);
    }
  }
  // The order within a pass matters. The output regions go in first, the pipeline shape is
  // calculated from them, buffer sizes follow, and the shape is saved last, before the next pass
  // overwrites the pipeline.
  for (StripeInfo& stripe_info : stripe_info_list) {
    ApplyStripeInfo(stripe_info, pipeline);
    if (options.fast_boundary_matcher) {
      mapping::CalculatePipelineShapeWithOriginal(pipeline, options, original);
    } else {
      mapping::CalculatePipelineShape(pipeline, options);
    }
    if (use_buffer_size_calculator) {
      mapping::CalculatePipelineBufferSizes(pipeline, ipu_desc, options);
    } else {
      pipeline->ComputeLinebufferSizes(original);
    }
    stripe_info.pipeline_shape = mapping::GetPipelineShape(*pipeline);
    VLOG(2) << stripe_info;
  }
  return stripe_info_list;
}

// Sets the outside image region of each output DMA operation to that of the stripe. Stages with
// output buffers bring data in and are skipped, and outputs that the stripe does not name stay as
// they are. Only the DMA operations change here; callers must bring the rest of the pipeline into
// line afterwards.
void ApplyStripeInfo(const StripeInfo& stripe_info, Pipeline* pipeline) {
  for (PipelineStage* stage : pipeline->dma_stages()) {
    if (!stage->output_buffers().empty()) continue;
    DmaOperation* dma = stage->dma_operation();
    const auto it = stripe_info.output_regions.find(dma->name);
    if (it == stripe_info.output_regions.end()) continue;
    const base::ImageRegion& region = it->second;
    dma->origin_x = static_cast<int32_t>(region.left);
    dma->origin_y = static_cast<int32_t>(region.top);
    // Both descriptions get the same size, and either may be absent. Inclusive bounds make a
    // region 32 to 63 an origin of 32 and a width of 32.
    for (hardware::BufferDescription* desc : {dma->buffer_desc, dma->second_buffer_desc}) {
      if (desc == nullptr) continue;
      desc->width_ = region.right - region.left + 1;
      desc->height_ = region.bottom - region.top + 1;
    }
  }
}

namespace {

// Appends a record to the configuration's late-bound symbols of `stp_id` for
// each of `symbols` that a data blob of that STP holds, and returns those
// symbols; the program reads no other, so there is nothing to patch for them.
std::map<std::string, int64_t> AddLateBoundSymbols(const mapping::CompiledApplication& application,
                                                   int32_t stp_id,
                                                   const std::map<std::string, int64_t>& symbols,
                                                   StripeConfiguration* configuration) {
  std::map<std::string, int64_t> kept;
  for (const auto& [name, value] : symbols) {
    mapping::DataBlob* blob = ParameterUtils::FindStpDataBlob(application, stp_id, name);
    if (blob == nullptr) continue;
    // The record holds a pointer to the blob, not a copy, so the compiled application's blob must
    // still exist when PatchJobForStripe writes through it. Looking up the location here spares
    // the patch step a search by name.
    configuration->late_bound_symbols[stp_id].push_back(
        LateBoundSymbol{value, blob, blob->GetDataParameterLocation(name)});
    kept.emplace(name, value);
  }
  return kept;
}

// Integer division rounds towards zero, which would move negative values up, so they are rounded
// by magnitude instead: -5 gives -((5 + 3) / 4 * 4) = -8, -4 stays -4, and 7 gives 4.
int64_t FloorTo4(int64_t x) { return x >= 0 ? x / 4 * 4 : -((-x + 3) / 4 * 4); }

// The outside image the DMA operation moves, its origin rounded down to the
// 4 x 4 blocks the channel moves.
base::ImageRegion DmaOperationRegion(const DmaOperation& dma) {
  CHECK(dma.buffer_desc != nullptr) << "DMA operation without buffer description: " << dma.name;
  // Only left and top are rounded down; right and bottom follow from the exact origin. An origin
  // of 6 with width 10 covers 4 to 15.
  return base::ImageRegion(FloorTo4(dma.origin_x), dma.origin_x + dma.buffer_desc->width_ - 1,
                           FloorTo4(dma.origin_y), dma.origin_y + dma.buffer_desc->height_ - 1);
}

// The line buffer sees image coordinates; the outside buffer starts at the
// node's minimum. The channel's line-buffer offset is that start, and its
// image offset where the channel region lies in the outside buffer (negative
// where the region reaches into the padding before it).
void ComputeDmaChannelOffsets(const base::ImageRegion& channel_region,
                              const OskParameterType& parameter_type, DmaChannelInfo* info) {
  const OskShape& shape = parameter_type.shape;
  // A shape with fewer than two dimensions counts as starting at 0 in the missing ones.
  const int64_t min_x = shape.dimensions > 0 ? shape.dim[0].min : 0;
  const int64_t min_y = shape.dimensions > 1 ? shape.dim[1].min : 0;
  info->linebuffer_offset = {base::CheckedInt32(min_x), base::CheckedInt32(min_y)};
  // With a node minimum of 8 and a channel region starting at 4, the line buffer offset is 8 and
  // the image offset is 4 - 8 = -4.
  info->image_offset = {base::CheckedInt32(channel_region.left - min_x),
                        base::CheckedInt32(channel_region.top - min_y)};
}

bool IsBufferMapped(const mapping::PipelineMapping& mapping, int32_t buffer_id, int32_t slice_id) {
  return mapping.buffers().count({buffer_id, slice_id}) > 0;
}

// Records the symbols of one compute stage under its STP. Only names found in a data blob of that
// STP are stored in stp_symbols, and each of them also gets a late-bound record for patching.
void BuildStpConfiguration(const PipelineStage* stage, int32_t stp_id,
                           const OskCompiledGraph& compiled_graph,
                           StripeConfiguration* configuration) {
  CHECK(stage->IsComputeStage());
  CHECK(stage->image_region().IsValid()) << stage->DebugString();
  CHECK_GT(stp_id, 0);
  CHECK(compiled_graph.compiled_application != nullptr)
      << "Compiled graph " << compiled_graph.name << " has no compiled application";
  const mapping::CompiledApplication& application = *compiled_graph.compiled_application;
  // Later stripes share the first one's rows: only the x symbols change.
  const std::map<std::string, int64_t> symbols =
      mapping::CollectStageParameters(stage, false, configuration->stripe_id != 0);
  configuration->stp_symbols.emplace(
      stp_id, AddLateBoundSymbols(application, stp_id, symbols, configuration));
}

// Adds one channel record for each buffer the DMA stage reads or writes, keyed by channel id. The
// stage must already have the shape of the current stripe, since the regions and sheet size are
// derived from it.
void BuildDmaChannelConfigurations(const PipelineStage* stage, OskCompiledGraph* compiled_graph,
                                   const mapping::PipelineMapping& pipeline_mapping,
                                   StripeConfiguration* configuration) {
  CHECK(stage->IsDmaStage());
  CHECK(stage->image_region().IsValid()) << stage->DebugString();
  const DmaOperation& dma = *stage->dma_operation();
  const std::string& node_name = dma.name;
  const GraphTransferNode* transfer_node = compiled_graph->FindTransferNode(node_name);
  // A stored graph whose mapped transfer has no node of ours cannot say
  // which channels to configure.
  CHECK(transfer_node != nullptr) << "No transfer node for DMA stage " << node_name;
  CHECK_EQ(node_name, transfer_node->pipeline_node_name);

  const std::vector<DmaChannelRegion> channel_regions = ComputeDmaChannelRegions(stage);
  OskAbstractDevice* device = compiled_graph->device;
  CHECK(device != nullptr);
  device->CheckInitialized();
  const hardware::IpuDescription& ipu_desc = device->ipu_desc();

  // A stage with input buffers takes data out of line buffers; otherwise it fills its output
  // buffers.
  const bool moves_out = !stage->input_buffers().empty();
  const std::vector<PipelineBuffer*>& buffers =
      moves_out ? stage->input_buffers() : stage->output_buffers();
  for (const PipelineBuffer* buffer : buffers) {
    CHECK_EQ(buffer->num_slices(), 1) << "LBP spanning not supported for DMA";
    const int32_t slice_id = 0;
    CHECK_AS(IsBufferMapped(pipeline_mapping, buffer->buffer_id(), slice_id),
             "pipeline_mapping.IsBufferMapped(buffer->buffer_id(), slice_id)");
    const auto region_it =
        std::find_if(channel_regions.begin(), channel_regions.end(),
                     [&](const DmaChannelRegion& entry) { return entry.buffer == buffer; });
    CHECK(region_it != channel_regions.end()) << "No channel region for " << buffer->DebugString();
    const base::ImageRegion& channel_region = region_it->region;
    // Guards against a stage whose channel region has lost touch with the image it transfers.
    // ApplyStripeInfo has set that image's origin and size for this stripe if it is an output.
    CHECK_AS(channel_region.DoesIntersect(DmaOperationRegion(dma)),
             "channel_region.DoesIntersect(stage->dma_operation()->GetImageRegion())");

    const mapping::BufferPlacement& placement =
        pipeline_mapping.buffers().at({buffer->buffer_id(), slice_id});
    hardware::LinebufferAddress address;
    address.pool_id = placement.lbp_id;
    address.lb_id = placement.lb_id;
    // A buffer can have several readers, so the pointer is this stage's place among them; the
    // writing side uses 0.
    address.ptr_id = moves_out ? buffer->GetReaderIndex(stage) : 0;
    LinebufferUtils::CheckLinebufferAddress(ipu_desc.lbp_desc, &address);
    CHECK(!stage->IsMipiDmaStage());

    DmaChannelInfo info;
    // The channel is found by line buffer address, so pool, line buffer and pointer must all be
    // filled in before this call.
    info.channel_id = transfer_node->FindDmaChannel(address);
    info.linebuffer_address = address;
    ComputeDmaChannelOffsets(channel_region, transfer_node->parameter_type, &info);
    info.image_region = channel_region;
    info.component_range = buffer->components();
    ComputeDmaSheetDimensions(*stage, transfer_node->direction() == DMA_DIRECTION_TO_IPU,
                              CoordinatePair{compiled_graph->dma_region_width_words,
                                             compiled_graph->dma_sheet_height_rows},
                              &info.sheet_size);
    info.stripe_height = DmaStripeHeight(*stage);
    info.noc_outstanding = 0;
    info.retry_interval = 0;
    info.gather_mode = dma.gather_mode;
    configuration->dma_channel_configurations.emplace(info.channel_id, info);
  }
}

// Takes the sizes from the buffer as shaped for this stripe, but the base addresses from the
// mapping. Stripes thus change the layout of a line buffer without moving it.
void BuildLinebufferConfiguration(const PipelineBuffer& buffer, int32_t slice_id,
                                  const mapping::BufferPlacement& placement,
                                  StripeConfiguration* configuration) {
  CHECK(buffer.image_region().IsValid()) << buffer.DebugString();
  configuration->linebuffer_configurations.emplace(
      LinebufferIdentifier{placement.lbp_id, placement.lb_id},
      LinebufferUtils::ComputeLinebufferConfig(buffer, slice_id, placement.fb_base_address,
                                               placement.sb_base_address));
}

}  // namespace

// Rebuilds all stripe configurations of a graph that is already mapped and whose device is
// initialized. Old configurations are dropped first, and new ones are stored in the order of the
// list. The graph's pipeline ends up in the shape of the last stripe.
void BuildStripeConfigurations(const std::vector<StripeInfo>& stripe_info_list,
                               OskCompiledGraph* compiled_graph) {
  CHECK(!stripe_info_list.empty());
  CHECK(compiled_graph->device != nullptr);
  compiled_graph->device->CheckInitialized();
  const hardware::IpuDescription& ipu_desc = compiled_graph->device->ipu_desc();
  VLOG(2) << "Building stripe configurations";
  compiled_graph->stripe_configurations_.clear();

  Pipeline* pipeline = compiled_graph->pipeline();
  CHECK(pipeline != nullptr) << "Compiled graph " << compiled_graph->name
                             << " has no restored pipeline";
  const mapping::PipelineMapping& pipeline_mapping =
      compiled_graph->mapping_info()->pipeline_mapping;
  for (const StripeInfo& stripe_info : stripe_info_list) {
    // Both calls must come before any stage or buffer is read: the first restores the output image
    // regions, the second the shape saved for this stripe.
    ApplyStripeInfo(stripe_info, pipeline);
    stripe_info.pipeline_shape.ApplyToPipeline(pipeline, true);

    StripeConfiguration configuration;
    configuration.stripe_id = stripe_info.stripe_id;
    for (const PipelineStage* stage : pipeline->stages()) {
      const int32_t stage_id = stage->stage_id();
      if (stage->IsDmaStage()) {
        // Stages that the mapping does not place have no hardware to configure and are passed
        // over, as are unplaced compute stages and buffer slices below.
        if (pipeline_mapping.dma_stages().count(stage_id) == 0) continue;
        BuildDmaChannelConfigurations(stage, compiled_graph, pipeline_mapping, &configuration);
      } else {
        const auto it = pipeline_mapping.compute_stages().find(stage_id);
        if (it == pipeline_mapping.compute_stages().end()) continue;
        BuildStpConfiguration(stage, it->second, *compiled_graph, &configuration);
      }
    }
    for (const PipelineBuffer* buffer : pipeline->buffers()) {
      if (buffer->preferred_mapping().address.slice_id_width ==
          PipelineBuffer::kUnslicedSliceIdWidth) {
        continue;
      }
      for (int64_t slice = 0; slice < buffer->num_slices(); ++slice) {
        const int32_t slice_id = static_cast<int32_t>(slice);
        const auto it = pipeline_mapping.buffers().find({buffer->buffer_id(), slice_id});
        if (it == pipeline_mapping.buffers().end()) continue;
        const int32_t required_size = buffer->LinebufferSizeForSlice(slice_id);
        const int32_t allocated_size = it->second.allocated_size;
        // The allocation belongs to the mapping and is shared by all stripes, so a stripe may need
        // less than it but not more. Each slice is compared on its own.
        CHECK_LE(required_size, allocated_size)
            << "Allocated size is smaller than required size: " << allocated_size << " vs "
            << required_size << ", " << buffer->DebugString() << "\n"
            << stripe_info.pipeline_shape;
        BuildLinebufferConfiguration(*buffer, slice_id, it->second, &configuration);
      }
    }
    // Chaining works on the whole map, so it has to wait until all line buffers of the stripe have
    // been added.
    if (ipu_desc.lbp_desc.DoesSupportLineBufferChaining()) {
      ChainLinebufferConfigs(ipu_desc.lbp_desc, &configuration.linebuffer_configurations);
    }
    VLOG(2) << configuration;
    compiled_graph->stripe_configurations_.push_back(std::move(configuration));
  }
}

// Looks up blobs and locations again in the given application, using the symbols stored in
// stp_symbols. Clearing first drops pointers from an earlier lookup and keeps repeated calls from
// adding records twice. The stored symbols themselves do not change.
void ResolveLateBoundSymbols(const mapping::CompiledApplication& application,
                             StripeConfiguration* configuration) {
  configuration->late_bound_symbols.clear();
  for (const auto& [stp, symbols] : configuration->stp_symbols) {
    AddLateBoundSymbols(application, stp, symbols, configuration);
  }
}

// Puts the settings of one stripe into a job. It returns OSK_FAILURE with nothing changed if the
// stripe names a line buffer the job lacks; after that check no step returns an error.
OskError PatchJobForStripe(const StripeConfiguration& configuration, OskJob* job) {
  VLOG(1) << "Patching job for stripe " << configuration.stripe_id;
  // Stored stripes name their line buffers themselves: one the graph never
  // configured is refused before anything of the job is patched.
  for (const auto& entry : configuration.linebuffer_configurations) {
    if (job->linebuffer_configurations.count(entry.first) == 0) {
      LOG(ERROR) << "job->linebuffer_configs().count(lb_id) > 0: stripe " << configuration.stripe_id
                 << " names line buffer " << entry.first << ", which the job does not configure";
      return OSK_FAILURE;
    }
  }
  VLOG(2) << "Patching STP config";
  for (const auto& entry : configuration.late_bound_symbols) {
    for (const LateBoundSymbol& symbol : entry.second) {
      // Keeps the low 16 bits: -1 is written as -1, while 70000 becomes 4464. The write goes into
      // the blob itself, so the value stays until something overwrites it.
      symbol.blob->UpdateInt16Parameter(static_cast<int16_t>(symbol.value & 0xFFFF),
                                        symbol.parameter_location);
    }
  }
  for (const auto& entry : configuration.linebuffer_configurations) {
    VLOG(2) << "Patching LB config: " << entry.first << ", " << entry.second;
    // The check above has shown that the key exists, so this replaces an entry and never adds one.
    // Line buffers the stripe does not name keep their settings.
    job->linebuffer_configurations[entry.first] = entry.second;
  }
  for (auto& transfer_entry : job->transfers) {
    for (DmaChannelInfo& channel : transfer_entry.second.dma_channels) {
      auto it = configuration.dma_channel_configurations.find(channel.channel_id);
      // Channels that the stripe does not mention keep their present values.
      if (it == configuration.dma_channel_configurations.end()) continue;
      const DmaChannelInfo& stripe = it->second;
      VLOG(2) << "Patching DMA channel:"
              << " channel id " << channel.channel_id << ", lb_offset "
              << stripe.linebuffer_offset.x << ":" << stripe.linebuffer_offset.y
              << ", image_offset " << stripe.image_offset.x << ":" << stripe.image_offset.y
              << ", image_region " << stripe.image_region << ", sheet_size " << stripe.sheet_size.x
              << ":" << stripe.sheet_size.y;
      // Only offsets, image region and sheet size are taken from the stripe; the channel's
      // address, component range and other fields stay those of the job.
      channel.linebuffer_offset = stripe.linebuffer_offset;
      channel.image_offset = stripe.image_offset;
      channel.image_region = stripe.image_region;
      channel.sheet_size = stripe.sheet_size;
    }
  }
  // Symbols and line buffer settings have just changed, so anything loaded for an earlier stripe
  // no longer counts as current.
  job->array_parameters_loaded = false;
  job->linebuffers_loaded = false;
  return OSK_SUCCESS;
}

}  // namespace StripedGraph
