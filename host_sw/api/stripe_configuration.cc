/*
 * Streams the stripe records as text for log lines. The forms nest: a stripe writes its
 * line-buffer keys, its line buffers and its channels through their own operators, and a channel
 * writes its offsets and sheet size through the coordinate one. A change to a small form therefore
 * shows in every larger form built on it.
 */
#include "host_sw/api/stripe_configuration.h"

std::ostream& operator<<(std::ostream& os, const LinebufferIdentifier& id) {
  return os << "lbp " << id.lbp_id << ",lb " << id.lb_id;
}

std::ostream& operator<<(std::ostream& os, const CoordinatePair& pair) {
  return os << pair.x << ":" << pair.y;
}

std::ostream& operator<<(std::ostream& os, const DmaChannelInfo& info) {
  return os << "channel_id " << info.channel_id << ",lb_addr " << info.linebuffer_address
            << ",lb_off " << info.linebuffer_offset << ",im_off " << info.image_offset << ",im_reg "
            << info.image_region << ",comp (" << info.component_range.start << ":"
            << info.component_range.end << ")"
            << ",sheet " << info.sheet_size << ",height " << info.stripe_height << ",noc_out "
            << info.noc_outstanding << ",retry " << info.retry_interval << ",gather_mode "
            << info.gather_mode;
}

std::ostream& operator<<(std::ostream& os, const StripeConfiguration& config) {
  // The bracket is closed only after the last line, so a stripe 0 with empty maps gives
  // "stripe_config[0", a newline and "]".
  os << "stripe_config[" << config.stripe_id << "\n";
  for (const auto& [id, linebuffer] : config.linebuffer_configurations) {
    os << "  " << id << ": " << linebuffer << "\n";
  }
  for (const auto& [id, channel] : config.dma_channel_configurations) {
    os << "  channel " << id << ": " << channel << "\n";
  }
  for (const auto& [stp_id, symbols] : config.stp_symbols) {
    os << "  stp id: " << stp_id << "\n";
    for (const auto& [name, value] : symbols) {
      os << "    name: " << name << ", value: " << value << "\n";
    }
  }
  return os << "]";
}
