// Line-buffer chaining: a configuration over a pool limit is spread over
// its (even) line buffer, which keeps the limit, and the next one, which
// takes the rest; both are chained. A rest above the limit is not split
// again. Fatal for an odd id ("lb_id % 2 == 0"), a next id outside the pool,
// an already chained configuration, or a next id already configured.
#ifndef HOST_SW_API_LINEBUFFER_CHAINING_H_
#define HOST_SW_API_LINEBUFFER_CHAINING_H_

#include <map>

#include "compiler/common/linebuffer_config.h"
#include "hardware/interfaces/ipu_description.h"
#include "host_sw/api/stripe_configuration.h"

// One rule, two counts. ChainLineBuffers limits the full-buffer rows one
// line buffer holds (`max_num_line_buffer_fb_rows`).
void ChainLineBuffers(const hardware::LbpDescription& lbp_desc,
                      std::map<LinebufferIdentifier, LinebufferConfig>* linebuffer_config_map);
// ChainLinebufferConfigs limits the readers (`max_num_line_buffer_consumers`):
// the striped graph's stripes use it, since a reader pointer beyond that
// limit is the one the line-buffer address check moves to the odd partner.
void ChainLinebufferConfigs(
    const hardware::LbpDescription& lbp_desc,
    std::map<LinebufferIdentifier, LinebufferConfig>* linebuffer_config_map);

#endif  // HOST_SW_API_LINEBUFFER_CHAINING_H_
