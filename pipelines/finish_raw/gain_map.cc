/*
 * Turns a float gain map into 16-bit fixed-point gains and enlarges them towards the frame by
 * linear interpolation. Quantised samples are resampled along x and then y to a grid with one
 * sample per 16 pixels, using steps from ResampleStep. The last stage widens each row 16 times
 * across parallel strips of 16 rows, leaving the rows at the coarse spacing. GainMapGeometryFor
 * supplies the first row, row stride and strip count of that stage, so its ranges and the strip
 * arithmetic must change together.
 */
#include "pipelines/finish_raw/gain_map.h"

#include <cmath>

#include "HalideRuntime.h"
#include "pipelines/finish_raw/finish_raw_tables.h"

namespace finish_raw {

// The maxima are inclusive pixel coordinates. Small frames extend the ranges below zero so that at
// least 4 columns and 16 rows, one full strip, exist: y_max = 100 gives rows -8 to 7.
GainMapGeometry GainMapGeometryFor(int32_t x_max, int32_t y_max) {
  GainMapGeometry g{};
  const int32_t x_low = (x_max - 32) >> 4;
  const int32_t y_low = (y_max - 224) >> 4;
  g.x_first = x_low < 0 ? x_low : 0;
  g.x_last = (x_max >> 4) + 1;
  g.y_first = y_low < 0 ? y_low : 0;
  g.y_last = (y_max >> 4) + 1;
  g.out_width = 16 * ((x_max >> 4) + 1);
  g.row_stride = (x_max + 64) & ~63;
  // Rows 0 to y_last in strips of 16, rounded up: y_max = 1079 has 69 rows and gives 5 strips.
  g.tasks = (y_max + 272) >> 8;
  return g;
}

// The step is 16.16 fixed point per 16 output pixels, hence the factor 2^20: extents 17 and 1920
// give 8738. NaN comes from 0 / 0, and a ratio of 4096 would already reach 2^32.
uint32_t ResampleStep(int32_t gain_map_extent, int32_t output_extent) {
  const float ratio = static_cast<float>(gain_map_extent - 1) / static_cast<float>(output_extent);
  if (std::isnan(ratio)) return 0;
  if (ratio >= 4096.0f) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(TruncateSaturate(ratio * 1048576.0f, 0, UINT32_MAX));
}

namespace {

int32_t Clamp(int64_t v, int32_t lo, int32_t hi) {
  return static_cast<int32_t>(v < lo ? lo : (v > hi ? hi : v));
}

// Linear interpolation with weights that sum to 65535, rounded.
uint16_t Lerp16(uint32_t a, uint32_t b, uint32_t f) {
  // The largest sum, 65535 * 65535 + 32768, still fits 32 bits. Adding v >> 16 makes the final
  // shift divide by 65535, so equal inputs come back unchanged.
  const uint32_t v = f * b + (65535 - f) * a + 32768;
  return static_cast<uint16_t>((v + (v >> 16)) >> 16);
}

}  // namespace

void QuantizeGainMap(const GainMapView& map, const Planes& out) {
  for (int c = 0; c < 3; ++c) {
    for (int32_t y = 0; y < map.extent[1]; ++y) {
      for (int32_t x = 0; x < map.extent[0]; ++x) {
        const float g = map.host[int64_t{map.stride[0]} * x + int64_t{map.stride[1]} * y +
                                 int64_t{map.stride[2]} * c];
        // A gain of 1.0 becomes 4096, and gains near 16 and above stop at 65535.
        out.at(map.min[0] + x, map.min[1] + y, c) =
            static_cast<uint16_t>(TruncateSaturate(g * 4096.0f + 0.5f, 0, 65535));
      }
    }
  }
}

void ResampleGainMapX(const Planes& q, uint32_t step_x, const Planes& out) {
  const int32_t lo = q.x_min, hi = q.x_min + q.x_extent - 1;
  for (int c = 0; c < 3; ++c) {
    for (int32_t y = q.y_min; y < q.y_min + q.y_extent; ++y) {
      for (int32_t j = out.x_min; j < out.x_min + out.x_extent; ++j) {
        // Positions in 64 bits: a step of 0xFFFFFFFF times a few hundred
        // samples is far beyond 32 bits, and the clamp brings it back.
        const int64_t p = int64_t{j} * step_x;
        // The shift floors and the mask keeps the fraction non-negative, so negative positions
        // interpolate correctly before the clamp repeats the edge sample.
        const int64_t i = p >> 16;
        const uint32_t f = static_cast<uint32_t>(p & 0xFFFF);
        out.at(j, y, c) = Lerp16(q.at(Clamp(i, lo, hi), y, c), q.at(Clamp(i + 1, lo, hi), y, c), f);
      }
    }
  }
}

void ResampleGainMapY(const Planes& in, uint32_t step_y, const Planes& out) {
  const int32_t lo = in.y_min, hi = in.y_min + in.y_extent - 1;
  for (int c = 0; c < 3; ++c) {
    for (int32_t r = out.y_min; r < out.y_min + out.y_extent; ++r) {
      const int64_t p = int64_t{r} * step_y;
      const int32_t i0 = Clamp(p >> 16, lo, hi);
      const int32_t i1 = Clamp((p >> 16) + 1, lo, hi);
      const uint32_t f = static_cast<uint32_t>(p & 0xFFFF);
      for (int32_t j = out.x_min; j < out.x_min + out.x_extent; ++j) {
        out.at(j, r, c) = Lerp16(in.at(j, i0, c), in.at(j, i1, c), f);
      }
    }
  }
}

namespace {

struct UpsampleClosure {
  int32_t groups;          // (x_max >> 4) + 1 groups of 16 columns
  int32_t y_first;         // first row of source and destination
  // Negative on short frames, where it equals y_first.
  int32_t last_strip_row;  // (y_max >> 4) - 14: where the last strip starts
  const uint16_t* source;  // element (0, y_first, 0)
  int64_t source_row_stride, source_channel_stride;
  uint16_t* dest;  // element (0, y_first, 0)
  int64_t dest_row_stride, dest_channel_stride;
};

}  // namespace

int GainMapRowUpsampleTask(void* /*user_context*/, int task, uint8_t* closure) {
  const UpsampleClosure& k = *reinterpret_cast<const UpsampleClosure*>(closure);
  if (k.groups <= 0) return 0;
  // The last strip moves up so that it ends on the last row; it rewrites
  // rows of its neighbour with the same values.
  int32_t start = 16 * task;
  if (start > k.last_strip_row) start = k.last_strip_row;
  for (int32_t y = start; y < start + 16; ++y) {
    const int64_t row = y - k.y_first;
    for (int c = 0; c < 3; ++c) {
      const uint16_t* in = k.source + row * k.source_row_stride + c * k.source_channel_stride;
      uint16_t* out = k.dest + row * k.dest_row_stride + c * k.dest_channel_stride;
      for (int32_t t = 0; t < k.groups; ++t) {
        // Reads one column past the last group, so the source needs groups + 1 columns from column
        // 0.
        const uint32_t a = in[t], b = in[t + 1];
        uint16_t* group = out + 16 * t;
        for (uint32_t j = 0; j < 16; ++j) {
          // Column j = 0 reproduces a exactly; a = 4096, b = 4112 gives 4100 at j = 4.
          group[j] = static_cast<uint16_t>(((16 - j) * a + j * b + 8) >> 4);
        }
      }
    }
  }
  return 0;
}

int UpsampleGainMapX(void* user_context, const Planes& source, int32_t x_max, int32_t y_max,
                     uint16_t* dest, int64_t dest_channel_stride) {
  const GainMapGeometry g = GainMapGeometryFor(x_max, y_max);
  // The closure may live on the stack because halide_do_par_for returns only after its tasks
  // finish.
  UpsampleClosure closure{};
  closure.groups = x_max < 0 ? 0 : (x_max >> 4) + 1;
  closure.y_first = g.y_first;
  closure.last_strip_row = (y_max >> 4) - 14;
  closure.source = closure.groups > 0 ? &source.at(0, g.y_first, 0) : source.data;
  // Strides count elements, and the source must be densely packed, channel after channel.
  closure.source_row_stride = source.x_extent;
  closure.source_channel_stride = int64_t{source.x_extent} * source.y_extent;
  closure.dest = dest;  // Row y_first.
  closure.dest_row_stride = g.row_stride;
  closure.dest_channel_stride = dest_channel_stride;
  if (g.tasks <= 0) return 0;
  return halide_do_par_for(user_context, GainMapRowUpsampleTask, 0, g.tasks,
                           reinterpret_cast<uint8_t*>(&closure));
}

}  // namespace finish_raw
