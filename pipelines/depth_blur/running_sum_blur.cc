#include "pipelines/depth_blur/running_sum_blur.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "HalideBuffer.h"
#include "pipelines/depth_blur/band_tables.h"
#include "pipelines/depth_blur/buffer_elements.h"

namespace depth_blur {
namespace {

// Radii above 16 pixels are not painted by the splat either.
constexpr int kMaxSixteenths = 256;
constexpr int kRows = (kMaxSixteenths + 15) >> 4;  // disk rows above and below
constexpr int kRowSlots = 2 * kRows + 1;

typedef uint16_t Lanes __attribute__((vector_size(8)));

}  // namespace

void RunningSumDiskBlur(const halide_buffer_t* planes_buf, const halide_buffer_t* radius_buf,
                        const int16_t* sqrt_table, int entries, halide_buffer_t* out_buf) {
  Halide::Runtime::Buffer<const uint16_t> planes(*planes_buf);
  Halide::Runtime::Buffer<const uint16_t> radius(*radius_buf);
  Halide::Runtime::Buffer<uint16_t> out(*out_buf);
  const int channels = std::min(planes.dimensions() > 2 ? planes.dim(2).extent() : 1, 4);
  const int out_channels = out.dimensions() > 2 ? out.dim(2).extent() : 1;
  const int used = std::min(channels, out_channels);

  // Half width of each disk row, by row offset and radius.
  static thread_local int16_t halves[kRowSlots][kMaxSixteenths + 1];
  for (int g = 0; g <= kMaxSixteenths; ++g) {
    for (int k = -kRows; k <= kRows; ++k) {
      halves[k + kRows][g] = static_cast<int16_t>(DiskRowHalfWidth(sqrt_table, entries, g, k));
    }
  }

  const int in_x0 = planes.dim(0).min(), in_x1 = planes.dim(0).max();
  const int in_y0 = planes.dim(1).min(), in_y1 = planes.dim(1).max();
  const int out_x0 = out.dim(0).min(), out_x1 = out.dim(0).max();
  const int out_y0 = out.dim(1).min(), out_y1 = out.dim(1).max();
  const int out_w = std::max(out_x1 - out_x0 + 1, 0);
  // Sources whose rows can reach the output's columns.
  const int sx0 = static_cast<int>(std::max<int64_t>(in_x0, int64_t{out_x0} - kMaxHalfWidth));
  const int sx1 = static_cast<int>(std::min<int64_t>(in_x1, int64_t{out_x1} + kMaxHalfWidth));
  const int source_w = std::max(sx1 - sx0 + 1, 0);

  // The buffers are read and written through their own strides: the
  // generic accessor walks the dimensions at every element.
  const Elements<const uint16_t> in_view(planes), radius_view(radius);
  const Elements<uint16_t> out_view(out);

  // Each source row's values and radii, gathered once: a row feeds up to
  // 2 * 16 + 1 output rows.
  std::vector<Lanes> values(static_cast<size_t>(source_w));
  std::vector<uint16_t> radii(static_cast<size_t>(source_w));
  const int first_row = std::max<int64_t>(in_y0, int64_t{out_y0} - kRows);
  const int last_row = std::min<int64_t>(in_y1, int64_t{out_y1} + kRows);
  // One difference row per output row that a source row can still reach:
  // while source row i adds, the rows open are i - 16 ... i + 16, so the
  // rows take turns in as many slots, each emitted and cleared once no
  // later source reaches it. A small working set, where a row per output
  // row of the block was fresh memory the size of the output.
  const size_t row_size = static_cast<size_t>(out_w) + 1;
  std::vector<Lanes> ring(row_size * kRowSlots, Lanes{0, 0, 0, 0});
  auto slot = [&](int y) {
    return ring.data() + static_cast<size_t>((y - out_y0) % kRowSlots) * row_size;
  };
  int next_out = out_y0;
  auto emit = [&](int y) {
    Lanes* d = slot(y);
    uint16_t* o[4] = {};
    for (int c = 0; c < out_channels && c < 4; ++c) o[c] = &out_view(out_x0, y, c);
    const int64_t os = out_view.stride(0);
    Lanes sum = {0, 0, 0, 0};
    for (int x = 0; x < out_w; ++x) {
      sum += d[x];
      for (int c = 0; c < used; ++c) o[c][x * os] = sum[c];
    }
    for (int c = used; c < out_channels; ++c) {
      uint16_t* z = &out_view(out_x0, y, c);
      for (int x = 0; x < out_w; ++x) z[x * os] = 0;
    }
    std::fill(d, d + row_size, Lanes{0, 0, 0, 0});
  };

  for (int i = first_row; i <= last_row && source_w > 0; ++i) {
    // Rows above i - 16 take nothing from here on.
    while (next_out <= out_y1 && next_out < i - kRows) emit(next_out++);
    const uint16_t* src[4] = {};
    for (int c = 0; c < used; ++c) src[c] = &in_view(sx0, i, c);
    const uint16_t* r = &radius_view(sx0, i, 0);
    for (int j = 0; j < source_w; ++j) {
      Lanes v = {0, 0, 0, 0};
      for (int c = 0; c < used; ++c) v[c] = src[c][j * in_view.stride(0)];
      values[j] = v;
      radii[j] = std::min<uint16_t>(r[j * radius_view.stride(0)], kMaxSixteenths);
    }
    const int y_first = std::max(out_y0, i - kRows), y_last = std::min(out_y1, i + kRows);
    for (int y = y_first; y <= y_last; ++y) {
      const int16_t* half_of = halves[y - i + kRows];
      Lanes* d = slot(y);
      for (int j = 0; j < source_w; ++j) {
        uint64_t bits;
        std::memcpy(&bits, &values[j], sizeof(bits));
        if (bits == 0) continue;  // adds nothing
        const int half = half_of[radii[j]];
        if (half < 0) continue;
        const int x = sx0 + j;
        const int lo = std::max(x - half, out_x0), hi = std::min(x + half, out_x1);
        if (lo > hi) continue;
        d[lo - out_x0] += values[j];
        d[hi + 1 - out_x0] -= values[j];
      }
    }
  }
  while (next_out <= out_y1) emit(next_out++);
}

}  // namespace depth_blur
