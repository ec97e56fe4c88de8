#include "finish_raw/portrait_mode/rendering/ipu/portrait_depth_blur_extern_stages.h"

#include <algorithm>
#include <cstring>

#include "HalideBuffer.h"
#include "base/logging.h"

namespace lumiform {
namespace depth_blur {
namespace ipu {
namespace {

// How far a disk reaches beyond its centre: 15 pixels for the largest radius.
constexpr int kSplatReach = 15;
// Widest half row of a disk, so a row never spans more than 29 pixels.
constexpr int kMaxHalfWidth = 14;

void LogShape(const char* name, const halide_buffer_t* b) {
  LOG(INFO) << name << ": " << b->dimensions << " dimensions";
  for (int i = 0; i < b->dimensions; ++i) {
    LOG(INFO) << "  dim " << i << ":"
              << " stride: " << b->dim[i].stride << " extent: " << b->dim[i].extent
              << " min:" << b->dim[i].min;
  }
}

}  // namespace

int ExternSplatIpuAcceleratedBlur(halide_buffer_t* input_buf, int32_t width, int32_t height,
                                  halide_buffer_t* radius_buf, halide_buffer_t* table,
                                  halide_buffer_t* output_buf) {
  halide_buffer_t* input = input_buf;
  halide_buffer_t* radius = radius_buf;
  halide_buffer_t* output = output_buf;
  if (input->is_bounds_query() || radius->is_bounds_query() || output->is_bounds_query()) {
    if (input->is_bounds_query()) {
      const int32_t limits[2] = {width, height};
      for (int i = 0; i < 2; ++i) {
        const int32_t lo = std::max(output->dim[i].min - kSplatReach, 0);
        const int32_t hi =
            std::min(output->dim[i].min + output->dim[i].extent + kSplatReach, limits[i]);
        input->dim[i].min = lo;
        input->dim[i].extent = hi - lo;
      }
      if (input->dimensions > 2 && output->dimensions > 2) {
        input->dim[2].min = output->dim[2].min;
        input->dim[2].extent = output->dim[2].extent;
      }
    }
    if (radius->is_bounds_query()) {
      for (int i = 0; i < 2; ++i) {
        radius->dim[i].min = input->dim[i].min;
        radius->dim[i].extent = input->dim[i].extent;
      }
    }
    return 0;
  }

  Halide::Runtime::Buffer<const uint16_t> in(*input_buf);
  Halide::Runtime::Buffer<const uint16_t> radius_im(*radius_buf);
  Halide::Runtime::Buffer<const int16_t> chord(*table);
  Halide::Runtime::Buffer<uint16_t> out(*output);
  LogShape("Splat Input", input);
  LogShape("Splat Radius", radius);
  LogShape("Splat Output", output);
  out.fill(0);
  {
    const Halide::Runtime::Buffer<const uint16_t>& input = in;
    CHECK_LE(input.channels(), 4);
  }
  const int channels = in.channels();
  LOG(INFO) << "Rendering " << in.dim(0).extent() << "x" << in.dim(1).extent() << "x" << channels;

  const int32_t out_x0 = out.dim(0).min(), out_x1 = out.dim(0).max();
  const int32_t out_y0 = out.dim(1).min(), out_y1 = out.dim(1).max();
  const int32_t in_c0 = in.dimensions() > 2 ? in.dim(2).min() : 0;
  const int32_t out_c0 = out.dimensions() > 2 ? out.dim(2).min() : 0;
  const int copy_channels = std::min(channels, out.dimensions() > 2 ? out.dim(2).extent() : 1);
  const int32_t last_entry = chord.dim(0).extent() - 1;
  for (int32_t i = in.dim(1).min(); i <= in.dim(1).max(); ++i) {
    for (int32_t j = in.dim(0).min(); j <= in.dim(0).max(); ++j) {
      const int32_t r = radius_im(j, i);
      CHECK_LE(r, 16 * 16) << "@ " << j << " / " << i;
      const int32_t g = r;
      const int32_t rows = (g + 15) >> 4;
      for (int32_t k = -rows; k <= rows; ++k) {
        if (k * k * 256 > g * g + 128) continue;
        const int32_t w = (g * g + 128 - k * k * 256) >> 8;
        const int32_t half =
            std::min<int32_t>(chord(chord.dim(0).min() + std::min(w, last_entry)), kMaxHalfWidth);
        const int32_t y = i + k;
        if (y < out_y0 || y > out_y1) continue;
        for (int32_t l = -half; l <= half; ++l) {
          const int32_t x = j + l;
          if (x < out_x0 || x > out_x1) continue;
          for (int m = 0; m < copy_channels; ++m) {
            uint16_t* sum = out.dimensions() > 2 ? &out(x, y, out_c0 + m) : &out(x, y);
            const uint16_t v = in.dimensions() > 2 ? in(j, i, in_c0 + m) : in(j, i);
            *sum = static_cast<uint16_t>(*sum + v);
          }
        }
      }
    }
  }
  return 0;
}

}  // namespace ipu
}  // namespace depth_blur
}  // namespace lumiform
