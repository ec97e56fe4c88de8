#include "finish_raw/portrait_mode/rendering/ipu/portrait_depth_blur_extern_stages.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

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
// Largest radius accepted, in sixteenths of a pixel, and the disk rows it can
// reach above and below its centre.
constexpr int kMaxRadius = 16 * 16;
constexpr int kMaxRows = (kMaxRadius + 15) >> 4;
constexpr int kRowSlots = 2 * kMaxRows + 1;
// Output rows whose sources are gathered at a time.
constexpr int kBlockRows = 64;

// The (up to) four channel sums of one pixel, added lane by lane with 16-bit
// wrap-around.
typedef uint16_t Lanes __attribute__((vector_size(8)));

void LogShape(const char* name, const halide_buffer_t* b) {
  LOG(INFO) << name << ": " << b->dimensions << " dimensions";
  for (int i = 0; i < b->dimensions; ++i) {
    LOG(INFO) << "  dim " << i << ":"
              << " stride: " << b->dim[i].stride << " extent: " << b->dim[i].extent
              << " min:" << b->dim[i].min;
  }
}

// A source pixel that can reach the output window with a non-zero value.
struct Source {
  Lanes value;
  int32_t x;
  int32_t radius;
};

// Element address of (x, y, channel offset c) from the window's mins, for any
// strides; two-dimensional buffers ignore c.
template <typename T>
T* At(const Halide::Runtime::Buffer<T>& b, int32_t x, int32_t y, int c) {
  ptrdiff_t offset = ptrdiff_t{x - b.dim(0).min()} * b.dim(0).stride() +
                     ptrdiff_t{y - b.dim(1).min()} * b.dim(1).stride();
  if (b.dimensions() > 2) offset += ptrdiff_t{c} * b.dim(2).stride();
  return b.data() + offset;
}

// The input window the output window reads (the disks that can reach it,
// within the image) and the radius window that goes with it.
void AnswerBoundsQuery(halide_buffer_t* input, int32_t width, int32_t height,
                       halide_buffer_t* radius, const halide_buffer_t* output) {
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
}

// Every radius of the input is checked, also those too far away to reach
// the output window.
void CheckRadii(const Halide::Runtime::Buffer<const uint16_t>& radius_im, int32_t in_x0,
                int32_t in_x1, int32_t in_y0, int32_t in_y1) {
  const ptrdiff_t radius_step = radius_im.dim(0).stride();
  for (int32_t i = in_y0; i <= in_y1 && in_x0 <= in_x1; ++i) {
    const uint16_t* row = At(radius_im, in_x0, i, 0);
    uint16_t largest = 0;
    if (radius_step == 1) {  // the pipeline's dense rows: a vector loop
      for (int32_t j = 0; j <= in_x1 - in_x0; ++j) largest = std::max(largest, row[j]);
    } else {
      for (int32_t j = 0; j <= in_x1 - in_x0; ++j)
        largest = std::max(largest, row[j * radius_step]);
    }
    if (largest <= kMaxRadius) continue;
    for (int32_t j = in_x0; j <= in_x1; ++j) {
      const int32_t r = row[(j - in_x0) * radius_step];
      CHECK_LE(r, 16 * 16) << "@ " << j << " / " << i;
    }
  }
}

// Half width of each disk row, by row offset and radius; -1 where the disk
// has no pixel in that row.
struct HalfWidths {
  int16_t at[kRowSlots][kMaxRadius + 1];
};

void MakeHalfWidths(const Halide::Runtime::Buffer<const int16_t>& chord, HalfWidths* halves) {
  const int32_t last_entry = chord.dim(0).extent() - 1;
  for (int32_t g = 0; g <= kMaxRadius; ++g) {
    const int32_t rows = (g + 15) >> 4;
    for (int32_t k = -kMaxRows; k <= kMaxRows; ++k) {
      int32_t half = -1;
      if (last_entry >= 0 && std::abs(k) <= rows && k * k * 256 <= g * g + 128) {
        const int32_t w = (g * g + 128 - k * k * 256) >> 8;
        half =
            std::min<int32_t>(chord(chord.dim(0).min() + std::min(w, last_entry)), kMaxHalfWidth);
      }
      halves->at[k + kMaxRows][g] = static_cast<int16_t>(std::max(half, -1));
    }
  }
}

// The sources of rows sy0..sy1 in columns sx0..sx1, row by row: row i's
// lie from row_start[i - sy0] up to row_start[i - sy0 + 1]. Zero values add
// nothing, so they are left out (outside its band a pixel's weight is 0).
void GatherSources(const Halide::Runtime::Buffer<const uint16_t>& in,
                   const Halide::Runtime::Buffer<const uint16_t>& radius_im, int copy_channels,
                   int32_t sx0, int32_t sx1, int32_t sy0, int32_t sy1, std::vector<Source>* sources,
                   std::vector<size_t>* row_start) {
  const ptrdiff_t radius_step = radius_im.dim(0).stride();
  sources->clear();
  row_start->assign(1, 0);
  for (int32_t i = sy0; i <= sy1 && sx0 <= sx1; ++i) {
    const uint16_t* planes[4];
    for (int m = 0; m < copy_channels; ++m) planes[m] = At(in, sx0, i, m);
    const uint16_t* radii = At(radius_im, sx0, i, 0);
    const ptrdiff_t step = in.dim(0).stride();
    for (int32_t j = 0; j <= sx1 - sx0; ++j) {
      Lanes v = {0, 0, 0, 0};
      for (int m = 0; m < copy_channels; ++m) v[m] = planes[m][j * step];
      uint64_t bits;
      memcpy(&bits, &v, sizeof(bits));
      if (bits != 0) sources->push_back({v, sx0 + j, radii[j * radius_step]});
    }
    row_start->push_back(sources->size());
  }
  row_start->resize(std::max(sy1 - sy0 + 2, 1), sources->size());
}

// The sources gathered for a block of output rows, from rows sy0..sy1.
struct Block {
  int32_t sy0, sy1;
  const std::vector<Source>& sources;
  const std::vector<size_t>& row_start;
};

// Output row y: every disk row landing on it adds its value at its first
// pixel and takes it off after its last (clipped to the window), and running
// sums along the row give each pixel the sum of the disks covering it. The
// additions wrap, so the sums are exactly those of adding into every pixel
// one at a time.
void SplatRow(int32_t y, const Block& block, const HalfWidths& halves, int copy_channels,
              int out_channels, const Halide::Runtime::Buffer<uint16_t>& out,
              std::vector<Lanes>* edges) {
  const int32_t out_x0 = out.dim(0).min(), out_x1 = out.dim(0).max();
  const int32_t out_w = std::max(out_x1 - out_x0 + 1, 0);
  const ptrdiff_t out_step = out.dim(0).stride();
  std::fill(edges->begin(), edges->end(), Lanes{0, 0, 0, 0});
  const int32_t first = static_cast<int32_t>(std::max<int64_t>(block.sy0, int64_t{y} - kMaxRows));
  const int32_t last = static_cast<int32_t>(std::min<int64_t>(block.sy1, int64_t{y} + kMaxRows));
  for (int32_t i = first; i <= last; ++i) {
    const int16_t* half_of = halves.at[y - i + kMaxRows];
    const Source* s = block.sources.data() + block.row_start[i - block.sy0];
    const Source* end = block.sources.data() + block.row_start[i - block.sy0 + 1];
    for (; s < end; ++s) {
      const int32_t half = half_of[s->radius];
      if (half < 0) continue;
      const int32_t lo = std::max(s->x - half, out_x0);
      const int32_t hi = std::min(s->x + half, out_x1);
      if (lo > hi) continue;
      (*edges)[lo - out_x0] += s->value;
      (*edges)[hi + 1 - out_x0] -= s->value;
    }
  }
  Lanes sum = {0, 0, 0, 0};
  uint16_t* rows[4];
  for (int m = 0; m < copy_channels; ++m) rows[m] = At(out, out_x0, y, m);
  if (copy_channels == 4) {
    for (int32_t x = 0; x < out_w; ++x) {
      sum += (*edges)[x];
      rows[0][x * out_step] = sum[0];
      rows[1][x * out_step] = sum[1];
      rows[2][x * out_step] = sum[2];
      rows[3][x * out_step] = sum[3];
    }
  } else {
    for (int32_t x = 0; x < out_w; ++x) {
      sum += (*edges)[x];
      for (int m = 0; m < copy_channels; ++m) rows[m][x * out_step] = sum[m];
    }
  }
  // Output channels the input lacks stay 0.
  for (int m = copy_channels; m < out_channels; ++m) {
    uint16_t* row = At(out, out_x0, y, m);
    for (int32_t x = 0; x < out_w; ++x) row[x * out_step] = 0;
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
    AnswerBoundsQuery(input, width, height, radius, output);
    return 0;
  }

  Halide::Runtime::Buffer<const uint16_t> in(*input_buf);
  Halide::Runtime::Buffer<const uint16_t> radius_im(*radius_buf);
  Halide::Runtime::Buffer<const int16_t> chord(*table);
  Halide::Runtime::Buffer<uint16_t> out(*output);
  LogShape("Splat Input", input);
  LogShape("Splat Radius", radius);
  LogShape("Splat Output", output);
  {
    const Halide::Runtime::Buffer<const uint16_t>& input = in;
    CHECK_LE(input.channels(), 4);
  }
  const int channels = in.channels();
  LOG(INFO) << "Rendering " << in.dim(0).extent() << "x" << in.dim(1).extent() << "x" << channels;

  const int32_t in_x0 = in.dim(0).min(), in_x1 = in.dim(0).max();
  const int32_t in_y0 = in.dim(1).min(), in_y1 = in.dim(1).max();
  const int32_t out_x0 = out.dim(0).min(), out_x1 = out.dim(0).max();
  const int32_t out_y0 = out.dim(1).min(), out_y1 = out.dim(1).max();
  const int out_channels = out.dimensions() > 2 ? out.dim(2).extent() : 1;
  const int copy_channels = std::min(channels, out_channels);

  CheckRadii(radius_im, in_x0, in_x1, in_y0, in_y1);
  HalfWidths halves;
  MakeHalfWidths(chord, &halves);

  // Columns of the sources that can reach the window (64-bit: the window may
  // sit at either end of the coordinate range).
  const int32_t sx0 =
      static_cast<int32_t>(std::max<int64_t>(in_x0, int64_t{out_x0} - kMaxHalfWidth));
  const int32_t sx1 =
      static_cast<int32_t>(std::min<int64_t>(in_x1, int64_t{out_x1} + kMaxHalfWidth));
  const int32_t out_w = std::max(out_x1 - out_x0 + 1, 0);
  std::vector<Source> sources;
  std::vector<size_t> row_start;
  std::vector<Lanes> edges(static_cast<size_t>(out_w) + 1);
  // Blocks of output rows keep the source lists small whatever the window.
  for (int64_t start = out_y0; start <= out_y1; start += kBlockRows) {
    const int32_t y0 = static_cast<int32_t>(start);
    const int32_t y1 = static_cast<int32_t>(std::min<int64_t>(out_y1, start + kBlockRows - 1));
    const int32_t sy0 = static_cast<int32_t>(std::max<int64_t>(in_y0, int64_t{y0} - kMaxRows));
    const int32_t sy1 = static_cast<int32_t>(std::min<int64_t>(in_y1, int64_t{y1} + kMaxRows));
    GatherSources(in, radius_im, copy_channels, sx0, sx1, sy0, sy1, &sources, &row_start);
    const Block block{sy0, sy1, sources, row_start};
    for (int32_t y = y0; y <= y1; ++y) {
      SplatRow(y, block, halves, copy_channels, out_channels, out, &edges);
    }
  }
  return 0;
}

}  // namespace ipu
}  // namespace depth_blur
}  // namespace lumiform
