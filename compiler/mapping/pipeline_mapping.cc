/*
 * Prints a PipelineMapping as a heading followed by compute stages, DMA stages and buffers; the
 * ordered maps make the text the same whatever order the entries were added in.
 */
#include "compiler/mapping/pipeline_mapping.h"

namespace mapping {

std::ostream& operator<<(std::ostream& os, const PipelineMapping& mapping) {
  os << "PipelineMapping: " << std::endl;
  for (const auto& [stage_id, stp_id] : mapping.compute_stages()) {
    os << "  stage" << stage_id << " -> stp" << stp_id << std::endl;
  }
  for (const auto& [stage_id, channels] : mapping.dma_stages()) {
    os << "  stage" << stage_id << " -> dma channels";
    // The space goes before the channel, so an empty list leaves no trailing space.
    for (int32_t channel : channels) os << " " << channel;
    os << std::endl;
  }
  for (const auto& [key, placement] : mapping.buffers()) {
    os << "  buffer" << key.first << "." << key.second << " -> "
       << "[" << placement.lbp_id << ":" << placement.lb_id << ":" << placement.fb_base_address
       << ":" << placement.sb_base_address << ":" << placement.allocated_size << "]" << std::endl;
  }
  return os;
}

}  // namespace mapping
