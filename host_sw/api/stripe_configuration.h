// The records in which a compiled graph keeps what changes from stripe to
// stripe, and in which transfer nodes and jobs keep their DMA channels, with
// their log forms (numbers in decimal, booleans as 0 or 1). Plain values;
// pointers in them do not own.
#ifndef HOST_SW_API_STRIPE_CONFIGURATION_H_
#define HOST_SW_API_STRIPE_CONFIGURATION_H_

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "base/image_region.h"
#include "base/range.h"
#include "compiler/common/linebuffer_config.h"
#include "hardware/interfaces/linebuffer_address.h"

namespace mapping {
class DataBlob;
}  // namespace mapping

// One line buffer of one pool; ordered by pool, then line buffer.
struct LinebufferIdentifier {
  int32_t lbp_id = 0;
  int32_t lb_id = 0;

  bool operator<(const LinebufferIdentifier& o) const {
    return lbp_id != o.lbp_id ? lbp_id < o.lbp_id : lb_id < o.lb_id;
  }
  bool operator==(const LinebufferIdentifier& o) const {
    return lbp_id == o.lbp_id && lb_id == o.lb_id;
  }
};

// An STP symbol whose value is patched into a data blob per stripe.
struct LateBoundSymbol {
  int64_t value = 0;
  // The blob of the STP that holds the symbol; owned by the compiled graph's
  // compiled application.
  mapping::DataBlob* blob = nullptr;
  // Index of the parameter in `blob`.
  int32_t parameter_location = 0;
};

// x, y of an offset; written "x:y".
struct CoordinatePair {
  int32_t x = 0;
  int32_t y = 0;

  bool operator==(const CoordinatePair& o) const { return x == o.x && y == o.y; }
};

// One DMA channel for one stripe.
struct DmaChannelInfo {
  int32_t channel_id = 0;
  hardware::LinebufferAddress linebuffer_address;
  CoordinatePair linebuffer_offset;
  CoordinatePair image_offset;
  base::ImageRegion image_region;
  base::Range component_range;
  // Width (x) and height (y) of a sheet.
  CoordinatePair sheet_size;
  int32_t stripe_height = 0;
  int32_t noc_outstanding = 0;
  int32_t retry_interval = 0;
  bool gather_mode = false;
};

struct StripeConfiguration {
  int32_t stripe_id = 0;
  // STP id -> symbol name -> value.
  std::map<int32_t, std::map<std::string, int64_t>> stp_symbols;
  // STP id -> its late-bound symbols.
  std::map<int32_t, std::vector<LateBoundSymbol>> late_bound_symbols;
  std::map<LinebufferIdentifier, LinebufferConfig> linebuffer_configurations;
  // DMA channel id -> channel.
  std::map<int32_t, DmaChannelInfo> dma_channel_configurations;
};

// "lbp 0,lb 2".
std::ostream& operator<<(std::ostream& os, const LinebufferIdentifier& id);
// "3:4".
std::ostream& operator<<(std::ostream& os, const CoordinatePair& pair);
// "channel_id 3,lb_addr [0:1:0],lb_off 0:0,im_off -4:0,im_reg (0,63:0,31),
// comp (0:0),sheet 64:4,height 16,noc_out 0,retry 0,gather_mode 0".
std::ostream& operator<<(std::ostream& os, const DmaChannelInfo& info);
// "stripe_config[<id>", then one line per line buffer, channel, STP and
// symbol, then "]"; the late-bound symbols are not written.
std::ostream& operator<<(std::ostream& os, const StripeConfiguration& config);

#endif  // HOST_SW_API_STRIPE_CONFIGURATION_H_
