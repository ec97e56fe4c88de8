/*
 * Turns a four-plane float gain map into three 16-bit channels, averaging the greens in float so
 * that each channel is rounded once.
 */
#include "pipelines/finish_raw/bayer_gain_map.h"

#include "pipelines/finish_raw/bayer_tables.h"
#include "pipelines/finish_raw/finish_raw_tables.h"

namespace finish_raw {

void QuantizeBayerGainMap(const GainMapView& map, const Planes& out) {
  for (int32_t y = 0; y < map.extent[1]; ++y) {
    for (int32_t x = 0; x < map.extent[0]; ++x) {
      // Widened to 64 bits, so large offsets cannot overflow. `x` and `y` count from 0; only `out`
      // adds the mins.
      const float* g = map.host + int64_t{map.stride[0]} * x + int64_t{map.stride[1]} * y;
      float planes[kBayerPlanes];
      for (int p = 0; p < kBayerPlanes; ++p) planes[p] = g[int64_t{map.stride[2]} * p];
      const std::array<float, 3> colours = BayerColours(planes);
      for (int c = 0; c < 3; ++c) {
        out.at(map.min[0] + x, map.min[1] + y, c) =
            static_cast<uint16_t>(TruncateSaturate(colours[c] * 4096.0f + 0.5f, 0, 65535));
      }
    }
  }
}

}  // namespace finish_raw
