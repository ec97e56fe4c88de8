// The first step of the gain map's road for a Bayer frame: the four planes'
// gains become the three colours' (R, the mean of the two greens, B) as
// they are quantised. The rest of the road is gain_map.h's.
#ifndef PIPELINES_FINISH_RAW_BAYER_GAIN_MAP_H_
#define PIPELINES_FINISH_RAW_BAYER_GAIN_MAP_H_

#include "pipelines/finish_raw/gain_map.h"

namespace finish_raw {

// `gain_map_q` from a four-plane map (`map.host` at plane 0, planes
// `map.stride[2]` apart): channel 0 from plane 0, channel 1 from (plane 1 +
// plane 2) * 0.5, channel 2 from plane 3, each trunc(clamp(g * 4096 + 0.5,
// 0, 65535)) with NaN 0. `out` spans the map's x and y, 3 channels.
void QuantizeBayerGainMap(const GainMapView& map, const Planes& out);

}  // namespace finish_raw

#endif  // PIPELINES_FINISH_RAW_BAYER_GAIN_MAP_H_
