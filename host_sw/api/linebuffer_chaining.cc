/*
 * Spreads line buffer configurations with too many rows or readers over an even/odd id pair,
 * editing the caller's map in place. The two public functions share one helper and differ in the
 * count member and the limit they hand it. The helper trims oversized entries during one walk and
 * inserts their partners after it.
 */
#include "host_sw/api/linebuffer_chaining.h"

#include <utility>
#include <vector>

#include "base/logging.h"

namespace {

// The one chaining rule: a configuration whose `count` exceeds `limit` is
// spread over its (even) line buffer, which keeps the limit, and the next
// one, which takes the rest; both are marked chained.
void ChainOverLimit(const hardware::LbpDescription& lbp_desc, int32_t limit,
                    int32_t LinebufferConfig::*count,
                    std::map<LinebufferIdentifier, LinebufferConfig>* linebuffer_config_map) {
  // Partners wait here until the walk ends. Inserted at once, an odd id would sort right after its
  // even neighbour, so the loop would reach it and, with a rest still above the limit, die on the
  // parity check.
  std::vector<std::pair<LinebufferIdentifier, LinebufferConfig>> chained;
  for (auto& [id, config] : *linebuffer_config_map) {
    if (config.*count <= limit) continue;
    const int32_t lb_id = id.lb_id;
    CHECK_EQ(lb_id % 2, 0);
    const int32_t chained_lb_id = lb_id + 1;
    CHECK_LT(chained_lb_id, lbp_desc.max_num_line_buffers);
    CHECK(!config.enable_chaining);
    LinebufferConfig partner = config;
    // Taken before the original's own count is cut below: with limit 8 and count 10, the partner
    // gets 2 and the original keeps 8.
    partner.*count = config.*count - limit;
    partner.enable_chaining = true;
    chained.emplace_back(LinebufferIdentifier{id.lbp_id, chained_lb_id}, partner);
    config.*count = limit;
    config.enable_chaining = true;
  }
  for (const auto& pair : chained) {
    // Inserting on a taken id would leave the old entry in place and lose the partner's share
    // without notice.
    CHECK_EQ(linebuffer_config_map->count(pair.first), 0);
    linebuffer_config_map->insert(pair);
  }
}

}  // namespace

void ChainLineBuffers(const hardware::LbpDescription& lbp_desc,
                      std::map<LinebufferIdentifier, LinebufferConfig>* linebuffer_config_map) {
  ChainOverLimit(lbp_desc, lbp_desc.max_num_line_buffer_fb_rows, &LinebufferConfig::fb_rows,
                 linebuffer_config_map);
}

void ChainLinebufferConfigs(
    const hardware::LbpDescription& lbp_desc,
    std::map<LinebufferIdentifier, LinebufferConfig>* linebuffer_config_map) {
  ChainOverLimit(lbp_desc, lbp_desc.max_num_line_buffer_consumers, &LinebufferConfig::num_consumers,
                 linebuffer_config_map);
}
