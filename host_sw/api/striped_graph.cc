#include "host_sw/api/striped_graph.h"

#include <algorithm>
#include <sstream>

#include "base/logging.h"
#include "base/range.h"

std::ostream& operator<<(std::ostream& os, const StripeInfo& info) {
  os << "stripe_info[" << info.stripe_id << "\n";
  for (const auto& [name, region] : info.output_regions) {
    os << "  output name: " << name << ", region " << region << "\n";
  }
  return os << "  " << info.pipeline_shape << "]";
}

namespace StripedGraph {

std::vector<StripeInfo> BuildStripingInformation(Pipeline* pipeline,
                                                 const hardware::IpuDescription& ipu_desc,
                                                 const std::vector<DmaShape>& dma_shapes,
                                                 const TranslatorOptions& options,
                                                 bool use_buffer_size_calculator,
                                                 const mapping::PipelineShape& original) {
  VLOG(2) << "Build striping information";
  std::map<std::string, std::vector<base::ImageRegion>> stripe_regions;
  std::map<std::string, int32_t> stripe_widths;
  base::Range num_stripes_range;
  for (const DmaShape& dma_shape : dma_shapes) {
    if (dma_shape.is_input || dma_shape.stripe_width == 0) continue;
    const int32_t stripe_width = dma_shape.stripe_width;
    CHECK_GT(stripe_width, 0);
    const int64_t width = int64_t{(stripe_width + 3) / 4} * 4;
    const base::ImageRegion& image_region = dma_shape.image_region;
    const int64_t region_width = image_region.right - image_region.left + 1;
    const int64_t num_stripes = region_width <= 0 ? 0 : (region_width + width - 1) / width;
    CHECK_LE(num_stripes, 1 << 20) << "Too many stripes for node " << dma_shape.name;
    std::vector<base::ImageRegion> regions;
    std::string listed;
    for (int64_t k = 0; k < num_stripes; ++k) {
      const int64_t start = image_region.left + k * width;
      CHECK_LE(start, image_region.right);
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
    num_stripes_range.Union(base::Range(static_cast<int32_t>(num_stripes),
                                        static_cast<int32_t>(num_stripes)));
    stripe_regions.emplace(dma_shape.name, std::move(regions));
    stripe_widths.emplace(dma_shape.name, stripe_width);
  }

  int32_t num_stripes = 1;
  if (!num_stripes_range.IsEmpty()) {
    num_stripes = num_stripes_range.end;
    CHECK_LE(num_stripes_range.GetLength(), 2)
        << "Output nodes have different number of stripes (differeice > 1)"
        << "Use QLOG_v=2 for more information.";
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
      const base::ImageRegion extra(last.right - 3, last.right, last.top, last.bottom);
      VLOG(1) << "  Adding extra stripe for " << name
              << " due to inconsistent stripe numbers: " << extra;
      regions.push_back(extra);
    } else {
      CHECK_EQ(size, static_cast<size_t>(num_stripes));
    }
  }
  for (auto& [name, regions] : stripe_regions) {
    mapping::ExtendSplitRegion(stripe_widths.at(name) > 32 ? 32 : 4, &regions);
  }

  std::vector<StripeInfo> stripe_info_list(num_stripes);
  for (int32_t k = 0; k < num_stripes; ++k) {
    stripe_info_list[k].stripe_id = k;
    for (const auto& [name, regions] : stripe_regions) {
      stripe_info_list[k].output_regions.emplace(name, regions[k]);
    }
  }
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

void ApplyStripeInfo(const StripeInfo& stripe_info, Pipeline* pipeline) {
  for (PipelineStage* stage : pipeline->dma_stages()) {
    if (!stage->output_buffers().empty()) continue;
    DmaOperation* dma = stage->dma_operation();
    const auto it = stripe_info.output_regions.find(dma->name);
    if (it == stripe_info.output_regions.end()) continue;
    const base::ImageRegion& region = it->second;
    dma->origin_x = static_cast<int32_t>(region.left);
    dma->origin_y = static_cast<int32_t>(region.top);
    for (hardware::BufferDescription* desc : {dma->buffer_desc, dma->second_buffer_desc}) {
      if (desc == nullptr) continue;
      desc->width_ = region.right - region.left + 1;
      desc->height_ = region.bottom - region.top + 1;
    }
  }
}

void ResolveLateBoundSymbols(const mapping::CompiledApplication& application,
                             StripeConfiguration* configuration) {
  configuration->late_bound_symbols.clear();
  for (const auto& stp_entry : configuration->stp_symbols) {
    const int32_t stp = stp_entry.first;
    mapping::IpuNodeIdentifier node;
    node.node_type = mapping::STP_NODE;
    node.id = stp;
    for (const auto& symbol : stp_entry.second) {
      mapping::DataBlob* blob = application.FindDataBlob(node, symbol.first);
      if (blob == nullptr) continue;
      configuration->late_bound_symbols[stp].push_back(
          LateBoundSymbol{symbol.second, blob, blob->GetDataParameterLocation(symbol.first)});
    }
  }
}

void PatchJobForStripe(const StripeConfiguration& configuration, OskJob* job) {
  VLOG(1) << "Patching job for stripe " << configuration.stripe_id;
  VLOG(2) << "Patching STP config";
  for (const auto& entry : configuration.late_bound_symbols) {
    for (const LateBoundSymbol& symbol : entry.second) {
      symbol.blob->UpdateInt16Parameter(static_cast<int16_t>(symbol.value & 0xFFFF),
                                        symbol.parameter_location);
    }
  }
  for (const auto& entry : configuration.linebuffer_configurations) {
    VLOG(2) << "Patching LB config: " << entry.first << ", " << entry.second;
    CHECK(job->linebuffer_configurations.count(entry.first) > 0)
        << "job->linebuffer_configs().count(lb_id) > 0";
    job->linebuffer_configurations[entry.first] = entry.second;
  }
  for (auto& transfer_entry : job->transfers) {
    for (DmaChannelInfo& channel : transfer_entry.second.dma_channels) {
      auto it = configuration.dma_channel_configurations.find(channel.channel_id);
      if (it == configuration.dma_channel_configurations.end()) continue;
      const DmaChannelInfo& stripe = it->second;
      VLOG(2) << "Patching DMA channel:"
              << " channel id " << channel.channel_id << ", lb_offset "
              << stripe.linebuffer_offset.x << ":" << stripe.linebuffer_offset.y
              << ", image_offset " << stripe.image_offset.x << ":" << stripe.image_offset.y
              << ", image_region " << stripe.image_region << ", sheet_size " << stripe.sheet_size.x
              << ":" << stripe.sheet_size.y;
      channel.linebuffer_offset = stripe.linebuffer_offset;
      channel.image_offset = stripe.image_offset;
      channel.image_region = stripe.image_region;
      channel.sheet_size = stripe.sheet_size;
    }
  }
  job->array_parameters_loaded = false;
  job->linebuffers_loaded = false;
}

}  // namespace StripedGraph
