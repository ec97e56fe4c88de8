// The gain map's road to cluster 3: quantised to uint16 (1.0 = 4096),
// resampled in 16.16 fixed point to one sample per 16 frame columns and rows,
// then upsampled sixteen-fold along x on the Halide thread pool. Cluster 3
// interpolates the rows (16 frame rows apart) itself.
//
// The frame is given by its last column and row, x_max and y_max (the output
// width and height minus one).
#ifndef PIPELINES_FINISH_RAW_GAIN_MAP_H_
#define PIPELINES_FINISH_RAW_GAIN_MAP_H_

#include <cstdint>

namespace finish_raw {

// A float gain map: x, y and channel (channels 0..2 read), any strides.
struct GainMapView {
  const float* host;  // Element (min[0], min[1], min[2]).
  int32_t min[3];
  int32_t extent[3];  // extent[0], extent[1] at least 1; extent[2] at least 3.
  int32_t stride[3];
};

// Three dense uint16 planes over [x_min, x_min + x_extent) × [y_min, y_min +
// y_extent): element (x, y, c) at (x - x_min) + x_extent * ((y - y_min) +
// y_extent * c). Not owned.
struct Planes {
  uint16_t* data;
  int32_t x_min, x_extent;
  int32_t y_min, y_extent;
  int64_t size() const { return int64_t{x_extent} * y_extent * 3; }
  uint16_t& at(int32_t x, int32_t y, int c) const {
    return data[(x - x_min) + int64_t{x_extent} * ((y - y_min) + int64_t{y_extent} * c)];
  }
};

// The coarse grid the chain works on, for a frame of (x_max + 1) × (y_max +
// 1): columns and rows of `intermediate_resampled`, and the shape of
// `gain_map_resampled_x`.
struct GainMapGeometry {
  int32_t x_first, x_last;  // min(0, (x_max - 32) >> 4) … (x_max >> 4) + 1
  int32_t y_first, y_last;  // min(0, (y_max - 224) >> 4) … (y_max >> 4) + 1
  int32_t out_width;        // 16 × ((x_max >> 4) + 1)
  int32_t row_stride;       // (x_max + 64) rounded down to a multiple of 64
  int32_t tasks;            // (y_max + 272) >> 8: strips of 16 rows
};
GainMapGeometry GainMapGeometryFor(int32_t x_max, int32_t y_max);

// The 16.16 step per coarse sample: ((extent - 1) / output_extent) × 2^20 as
// uint32, clamped below at 0, 0xFFFFFFFF from a ratio of 4096 on; a NaN ratio
// (0 / 0: a map one sample wide for an output of width 0) gives 0.
uint32_t ResampleStep(int32_t gain_map_extent, int32_t output_extent);

// `gain_map_q` over the whole map (x, y as in `map`): trunc(clamp(g × 4096 +
// 0.5, 0, 65535)), NaN 0. `out` spans the map's x and y, 3 channels.
void QuantizeGainMap(const GainMapView& map, const Planes& out);

// `intermediate_resampled_x`: each row of `q` (the quantised map) resampled
// along x at columns out.x_min … out.x_min + out.x_extent - 1; out rows are
// q's rows. Source columns are clamped into q.
void ResampleGainMapX(const Planes& q, uint32_t step_x, const Planes& out);
// `intermediate_resampled`: the same along y; out columns are in's columns.
void ResampleGainMapY(const Planes& in, uint32_t step_y, const Planes& out);

// Fills `gain_map_resampled_x` (host memory `dest`, x from 0 with the
// geometry's row stride, rows y_first … y_last, channel stride `dest_channel_stride`)
// from `intermediate_resampled` through halide_do_par_for, one task per strip
// of 16 rows. Returns halide_do_par_for's result (the tasks return 0).
int UpsampleGainMapX(void* user_context, const Planes& source, int32_t x_max, int32_t y_max,
                     uint16_t* dest, int64_t dest_channel_stride);

// The row task itself, as halide_do_par_for calls it; `closure` is the
// chain's own record.
int GainMapRowUpsampleTask(void* user_context, int task, uint8_t* closure);

}  // namespace finish_raw

#endif  // PIPELINES_FINISH_RAW_GAIN_MAP_H_
