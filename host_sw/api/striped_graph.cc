#include "host_sw/api/striped_graph.h"

#include "base/logging.h"

namespace StripedGraph {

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
