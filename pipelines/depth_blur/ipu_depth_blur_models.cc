#include "pipelines/depth_blur/ipu_depth_blur_models.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "HalideBuffer.h"
#include "pipelines/depth_blur/band_tables.h"
#include "pipelines/depth_blur/buffer_elements.h"
#include "pipelines/depth_blur/depth_blur_reference.h"
#include "pipelines/depth_blur/finish_tables.h"
#include "pipelines/depth_blur/running_sum_blur.h"
#include "pipelines/ipu_twin/parallel_rows.h"

namespace depth_blur {
namespace {

template <typename T>
using Buffer = Halide::Runtime::Buffer<T>;
using ipu_twin::ParallelRows;

// A missing value or buffer is a model that does not fit its program: a
// fatal fault of the test set-up, not an input.
int64_t Value(const ClusterData& data, const std::string& name) {
  auto it = data.values.find(name);
  if (it == data.values.end() || it->second.empty()) {
    fprintf(stderr, "cluster model: no value %s\n", name.c_str());
    abort();
  }
  return it->second.front();
}
// A by-value table; a small const table may come as a one-row buffer
// instead, whose entries are then read as signed values of its type.
std::vector<int64_t> Table(const ClusterData& data, const std::string& name, size_t entries) {
  auto b = data.buffers.find(name);
  if (data.values.count(name) == 0 && b != data.buffers.end() && b->second != nullptr &&
      b->second->host != nullptr && b->second->dimensions == 1 &&
      b->second->dim[0].extent >= static_cast<int32_t>(entries)) {
    const halide_buffer_t* t = b->second;
    std::vector<int64_t> out;
    for (size_t i = 0; i < entries; ++i) {
      const uint8_t* p =
          t->host + int64_t{t->dim[0].stride} * static_cast<int64_t>(i) * t->type.bytes();
      int64_t v = 0;
      if (t->type.bits == 16)
        v = t->type.code == halide_type_int ? *reinterpret_cast<const int16_t*>(p)
                                            : *reinterpret_cast<const uint16_t*>(p);
      if (t->type.bits == 32) {
        v = t->type.code == halide_type_int ? *reinterpret_cast<const int32_t*>(p)
                                            : *reinterpret_cast<const uint32_t*>(p);
      }
      if (t->type.bits == 8)
        v = t->type.code == halide_type_int ? *reinterpret_cast<const int8_t*>(p) : *p;
      out.push_back(v);
    }
    return out;
  }
  auto it = data.values.find(name);
  if (it == data.values.end() || it->second.size() < entries) {
    fprintf(stderr, "cluster model: table %s lacks entries\n", name.c_str());
    abort();
  }
  return it->second;
}
halide_buffer_t* BufferOf(const ClusterData& data, const std::string& name) {
  auto it = data.buffers.find(name);
  if (it == data.buffers.end() || it->second == nullptr || it->second->host == nullptr) {
    fprintf(stderr, "cluster model: no buffer %s\n", name.c_str());
    abort();
  }
  return it->second;
}
uint8_t U8(const ClusterData& data, const char* name) {
  return static_cast<uint8_t>(Value(data, name) & 0xff);
}

// Rows [min, min + extent) of a 2-D loop in parallel blocks, each row's
// columns [x0, x1] in order.
template <typename F>
void ForEachPixel(int x0, int x1, int y_min, int y_extent, F&& f) {
  ParallelRows(y_min, y_extent, [&](int first, int rows) {
    for (int y = first; y < first + rows; ++y) {
      for (int x = x0; x <= x1; ++x) f(x, y);
    }
  });
}
// Rows [y_min, y_min + extent) in parallel blocks, `f(y)` for each.
template <typename F>
void ForEachRow(int y_min, int y_extent, F&& f) {
  ParallelRows(y_min, y_extent, [&](int first, int rows) {
    for (int y = first; y < first + rows; ++y) f(y);
  });
}
template <typename T, typename F>
void ForEachPixel(const Buffer<T>& b, F&& f) {
  ForEachPixel(b.dim(0).min(), b.dim(0).max(), b.dim(1).min(), b.dim(1).extent(), f);
}

// n / d and n % d for every 32-bit n through one multiplier per divisor
// d >= 2 (Lemire, Kaser and Kurz's direct computation), without the
// hardware division that dominated the per-pixel loops.
struct Divider {
  explicit Divider(uint32_t d) : d(d), m(d >= 2 ? UINT64_MAX / d + 1 : 0) {}
  uint32_t Quotient(uint32_t n) const {
    return static_cast<uint32_t>((static_cast<unsigned __int128>(m) * n) >> 64);
  }
  uint32_t Remainder(uint32_t n) const {
    return static_cast<uint32_t>((static_cast<unsigned __int128>(m * n) * d) >> 64);
  }
  uint32_t d;
  uint64_t m;
};

// Band weight, premultiplied planes and radius per pixel.
void BandAcceleratedCluster0(const ClusterData& data) {
  Buffer<const uint8_t> disparity(*BufferOf(data, "__disparity"));
  Buffer<const uint16_t> image(*BufferOf(data, "__image"));
  Buffer<uint16_t> premultiplied(*BufferOf(data, "__premultiplied_image"));
  Buffer<uint16_t> radius_at_xy(*BufferOf(data, "__radius_at_xy"));
  reference::BandScalars s{};
  s.band_falloff_min = U8(data, "__band_falloff_min");
  s.band_min = U8(data, "__band_min");
  s.band_max = U8(data, "__band_max");
  s.band_falloff_max = U8(data, "__band_falloff_max");
  // The disparity's first and last column and row, into which its reads
  // clamp, and the largest disk radius in sixteenths (16 R).
  const int32_t dx0 = static_cast<int32_t>(Value(data, "__disparity.min.0"));
  const int32_t dy0 = static_cast<int32_t>(Value(data, "__disparity.min.1"));
  const int32_t dx1 = static_cast<int32_t>(Value(data, "__t1808"));
  const int32_t dy1 = static_cast<int32_t>(Value(data, "__t1809"));
  const int disk_radius_cap = static_cast<int>(Value(data, "__t1817") & 0xffff);
  const std::vector<int64_t> totals = Table(data, "__discrete_kernel_totals", kTableEntries);
  const std::vector<int64_t> disk_radius = Table(data, "__disk_radius", kTableEntries);
  const std::vector<int64_t> random = Table(data, "__random", 256);
  // What depends on the disparity code alone, once per code.
  uint16_t radius_of[kTableEntries];
  uint32_t weight_of[kTableEntries];
  std::vector<Divider> total_of;
  total_of.reserve(kTableEntries);
  for (int d = 0; d < kTableEntries; ++d) {
    radius_of[d] = static_cast<uint16_t>(
        std::min<int>(static_cast<uint16_t>(disk_radius[static_cast<size_t>(d)]), disk_radius_cap));
    weight_of[d] = reference::BandWeight(static_cast<uint8_t>(d), s);
    total_of.emplace_back(static_cast<uint16_t>(totals[static_cast<size_t>(d)]));
  }
  uint32_t rho_of[256];
  for (int i = 0; i < 256; ++i) rho_of[i] = static_cast<uint16_t>(random[static_cast<size_t>(i)]);
  const Elements<const uint8_t> disparity_at(disparity);
  const Elements<const uint16_t> image_at(image);
  const Elements<uint16_t> premultiplied_at(premultiplied), radius_at(radius_at_xy);
  const int64_t ds = disparity_at.stride(0);
  // The disparity row of y, clamped into the buffer, read at a clamped x.
  auto code_row = [&](int y) { return &disparity_at(dx0, std::min(std::max(y, dy0), dy1)); };
  auto code = [&](const uint8_t* row, int x) {
    return row[int64_t{std::min(std::max(x, dx0), dx1) - dx0} * ds];
  };
  {
    const int x0 = radius_at_xy.dim(0).min(), x1 = radius_at_xy.dim(0).max();
    const int64_t rs = radius_at.stride(0);
    ForEachRow(radius_at_xy.dim(1).min(), radius_at_xy.dim(1).extent(), [&](int y) {
      const uint8_t* row = code_row(y);
      uint16_t* out = &radius_at(x0, y);
      for (int x = x0; x <= x1; ++x) out[int64_t{x - x0} * rs] = radius_of[code(row, x)];
    });
  }
  // A pixel's weight, total and dither serve all its planes.
  const int x0 = premultiplied.dim(0).min(), x1 = premultiplied.dim(0).max();
  const int c0 = premultiplied.dim(2).min(), c1 = premultiplied.dim(2).max();
  ForEachPixel(
      x0, x1, premultiplied.dim(1).min(), premultiplied.dim(1).extent(), [&](int x, int y) {
        const uint8_t d = code(code_row(y), x);
        const uint32_t a = weight_of[d];
        const Divider& t = total_of[d];
        const uint32_t rho = rho_of[(y & 15) * 16 + (x & 15)];
        const uint32_t dither = t.d >= 2 ? t.Remainder(rho) : 0;
        for (int c = c0; c <= c1; ++c) {
          const uint32_t v = c < 3 ? ((uint32_t{image_at(x, y, c)} * a + 16) >> 5) : a * 64;
          uint16_t q = 0;
          if (t.d == 1) {
            q = static_cast<uint16_t>(v);
          } else if (t.d >= 2) {
            q = static_cast<uint16_t>(t.Quotient(v + dither));
          }
          premultiplied_at(x, y, c) = q;
        }
      });
}

// The disk blur of the four planes from running sums, composited over the
// accumulator or the initial value.
void BandAcceleratedCluster1(const ClusterData& data) {
  halide_buffer_t* planes = BufferOf(data, "__premultiplied_image");
  halide_buffer_t* radius = BufferOf(data, "__radius_at_xy");
  Buffer<const uint32_t> previous(*BufferOf(data, "__previous_result"));
  Buffer<uint32_t> result(*BufferOf(data, "__result"));
  const std::vector<int64_t> table = Table(data, "__sqrt_table", kTableEntries);
  int16_t sqrt_table[kTableEntries];
  for (int i = 0; i < kTableEntries; ++i) sqrt_table[i] = static_cast<int16_t>(table[i]);
  const bool initialize = (Value(data, "__initialize_result") & 0xff) != 0;
  const uint32_t initial = static_cast<uint32_t>(Value(data, "__initial_value"));

  // Each output row sums the source rows within a disk's reach of it, so
  // blocks of rows blur on their own, each into rows of its own, and are
  // composited from there. Each element reads only its own previous value:
  // in place works. A pixel's coverage weighs all its channels.
  const Elements<const uint32_t> previous_at(previous);
  const Elements<uint32_t> result_at(result);
  const int x0 = result.dim(0).min(), x1 = result.dim(0).max();
  const int c0 = result.dim(2).min(), c1 = result.dim(2).max();
  ParallelRows(
      result.dim(1).min(), result.dim(1).extent(),
      [&](int first, int rows) {
        Buffer<uint16_t> blurred(result.dim(0).extent(), rows, 4);
        blurred.set_min(x0, first, 0);
        RunningSumDiskBlur(planes, radius, sqrt_table, kTableEntries, blurred.raw_buffer());
        const Elements<const uint16_t> blurred_at(blurred);
        for (int y = first; y < first + rows; ++y) {
          for (int x = x0; x <= x1; ++x) {
            const int coverage = (blurred_at(x, y, 3) + 8) >> 4;
            const uint32_t w = static_cast<uint32_t>(std::min(std::max(1020 - coverage, 0), 1020));
            for (int c = c0; c <= c1; ++c) {
              const uint32_t shift = c < 3 ? 15 : 4;
              const uint32_t base = initialize ? initial : previous_at(x, y, c);
              result_at(x, y, c) =
                  ((uint32_t{blurred_at(x, y, std::min(c, 3))} << shift) + base * w + 512) >> 10;
            }
          }
        }
      },
      64);
}

// Band weight, radius and premultiplied planes over the window's footprint,
// the 8 x 8 window sums and the composite over the accumulator.
void BandBruteForceCluster0(const ClusterData& data) {
  Buffer<const uint8_t> disparity(*BufferOf(data, "__disparity"));
  Buffer<const uint16_t> image(*BufferOf(data, "__image_"));
  Buffer<const uint32_t> previous(*BufferOf(data, "__previous_result"));
  Buffer<uint32_t> result(*BufferOf(data, "__result"));
  reference::BandScalars s{};
  s.band_falloff_min = U8(data, "__band_falloff_min");
  s.band_min = U8(data, "__band_min");
  s.band_max = U8(data, "__band_max");
  s.band_falloff_max = U8(data, "__band_falloff_max");
  const int32_t dx0 = static_cast<int32_t>(Value(data, "__disparity.min.0"));
  const int32_t dy0 = static_cast<int32_t>(Value(data, "__disparity.min.1"));
  // The disparity's last column and row (reads clamp into it), and the
  // disparity's size.
  const int32_t dx1 = static_cast<int32_t>(Value(data, "__t352"));
  const int32_t dy1 = static_cast<int32_t>(Value(data, "__t353"));
  const int32_t w = static_cast<int32_t>(Value(data, "__t366")) + 1;
  const int32_t h = static_cast<int32_t>(Value(data, "__t367")) + 1;
  const bool initialize = (Value(data, "__initialize_result") & 0xff) != 0;
  const uint32_t initial = static_cast<uint32_t>(Value(data, "__initial_value"));
  const std::vector<int64_t> disk_radius = Table(data, "__disk_radius", kTableEntries);
  const std::vector<int64_t> totals = Table(data, "__kernel_totals", kTableEntries);
  const std::vector<int64_t> distance =
      Table(data, "__distance_minus_one.reduced.normalized", kDistanceWidth * kDistanceHeight);
  const Elements<const uint8_t> disparity_at(disparity);
  const Elements<const uint16_t> image_at(image);
  auto code = [&](int x, int y) {
    return disparity_at(std::min(std::max(x, dx0), dx1), std::min(std::max(y, dy0), dy1));
  };
  // The sources the window reaches, all inside the image.
  const int fx0 = std::max(result.dim(0).min() - 4, 0);
  const int fx1 = std::min(result.dim(0).max() + 3, w - 1);
  const int fy0 = std::max(result.dim(1).min() - 4, 0);
  const int fy1 = std::min(result.dim(1).max() + 3, h - 1);
  if (fx0 > fx1 || fy0 > fy1) return;
  // The footprint's buffers are dense planes of its own making, read and
  // written through their data.
  const int64_t footprint_w = fx1 - fx0 + 1;
  const int64_t plane = footprint_w * (fy1 - fy0 + 1);
  Buffer<uint16_t> premultiplied(fx1 - fx0 + 1, fy1 - fy0 + 1, 4);
  Buffer<int16_t> radius(fx1 - fx0 + 1, fy1 - fy0 + 1);
  uint16_t* const planes = premultiplied.data();
  int16_t* const radii = radius.data();
  ForEachPixel(fx0, fx1, fy0, fy1 - fy0 + 1, [&](int x, int y) {
    const uint8_t d = code(x, y);
    const int64_t at = int64_t{x - fx0} + int64_t{y - fy0} * footprint_w;
    radii[at] = static_cast<int16_t>(disk_radius[d]);
    const uint32_t a = reference::BandWeight(d, s);
    const uint32_t t = static_cast<uint16_t>(totals[d]);
    for (int c = 0; c < 4; ++c) {
      const uint32_t v = c < 3 ? a * image_at(x, y, c) * 16 : a * 32768;
      planes[at + c * plane] = static_cast<uint16_t>(t == 0 ? 0 : v / t);
    }
  });
  // The distance table by tap offset (dx, dy), as the window reads it.
  int16_t minus_one[kDistanceHeight][kDistanceWidth];
  for (int j = 0; j < kDistanceHeight; ++j) {
    for (int i = 0; i < kDistanceWidth; ++i) {
      minus_one[j][i] = static_cast<int16_t>(distance[j * kDistanceWidth + i]);
    }
  }
  auto ideal = [&](int dx, int dy, int16_t r) -> uint32_t {
    const int16_t dm = minus_one[dy - kDistanceY0][dx - kDistanceX0];
    return static_cast<uint32_t>(std::min(std::max<int>(static_cast<int16_t>(r - dm), 0), 256));
  };
  // The window's sums of a pixel serve all its channels: one pass over the
  // taps gives the three colour sums and the coverage, which is also the
  // fourth channel's sum. Taps outside the image add 0.
  const Elements<const uint32_t> previous_at(previous);
  const Elements<uint32_t> result_at(result);
  const int x0 = result.dim(0).min(), x1 = result.dim(0).max();
  const int c0 = result.dim(2).min(), c1 = result.dim(2).max();
  ForEachPixel(x0, x1, result.dim(1).min(), result.dim(1).extent(), [&](int x, int y) {
    uint32_t sums[4] = {0, 0, 0, 0};  // colours 0-2, then the coverage
    const int oy0 = std::max(-4, -y), oy1 = std::min(3, h - 1 - y);
    const int ox0 = std::max(-4, -x), ox1 = std::min(3, w - 1 - x);
    for (int oy = oy0; oy <= oy1; ++oy) {
      const int64_t row = int64_t{y + oy - fy0} * footprint_w - fx0;
      for (int ox = ox0; ox <= ox1; ++ox) {
        const int64_t at = row + x + ox;
        const uint32_t wt = ideal(-ox, -oy, radii[at]);
        const uint16_t* p = planes + at;
        sums[0] += p[0] * wt;
        sums[1] += p[plane] * wt;
        sums[2] += p[2 * plane] * wt;
        sums[3] += (p[3 * plane] * wt + 4096) >> 13;
      }
    }
    const int16_t coverage = static_cast<int16_t>(sums[3]);
    const uint32_t f = static_cast<uint32_t>(
        std::min(std::max<int>(static_cast<int16_t>(1020 - coverage), 0), 1020));
    for (int c = c0; c <= c1; ++c) {
      const uint32_t shift = c < 3 ? 6 : 8;
      const uint32_t base = initialize ? initial : previous_at(x, y, c);
      result_at(x, y, c) = ((sums[std::min(c, 3)] << shift) + base * f + 512) >> 10;
    }
  });
}

int Clamp(int v, int lo, int hi) { return std::min(std::max(v, lo), hi); }

// reference::Finish, computed the same way with what depends on fewer
// coordinates than a pixel taken out of the pixel loop: the curve's
// interpolation by its index, the dither by position, the patches' wrapped
// columns along a row. Curves of more entries than 16 bits count, and empty
// patches, take the reference's own loop.
void FinishRows(const Buffer<const uint32_t>& bg, const Buffer<const uint8_t>& image,
                const Buffer<const uint8_t>& mask, const Buffer<const uint32_t>& fg,
                const Buffer<const uint16_t>& preblur_lut,
                const Buffer<const uint16_t>& postblur_lut,
                const Buffer<const uint8_t>& noise_patch_0,
                const Buffer<const uint8_t>& noise_patch_1,
                const Buffer<const uint8_t>& noise_patch_2, const reference::FinishScalars& s,
                Buffer<uint8_t>& noisy_result) {
  const Buffer<const uint8_t>* patches[3] = {&noise_patch_0, &noise_patch_1, &noise_patch_2};
  const int n_lut = postblur_lut.dim(0).extent();
  bool fast = n_lut >= 1 && n_lut <= INT16_MAX && preblur_lut.dim(0).extent() >= 256;
  for (const Buffer<const uint8_t>* p : patches) {
    fast = fast && p->dim(0).extent() > 0 && p->dim(1).extent() > 0;
  }
  if (!fast) {
    reference::Finish(bg, image, mask, fg, preblur_lut, postblur_lut, noise_patch_0, noise_patch_1,
                      noise_patch_2, s, noisy_result);
    return;
  }
  using reference::Avg;
  using reference::FloorHalf;
  const int w2 = bg.dim(0).extent(), h2 = bg.dim(1).extent();
  uint16_t approx[257];
  for (int i = 0; i <= 256; ++i) approx[i] = postblur_lut(std::min((i * n_lut) >> 8, n_lut - 1));
  // The interpolated curve at every index the clamp leaves.
  std::vector<int16_t> curve(static_cast<size_t>(n_lut));
  const int32_t n = n_lut;
  for (int32_t v = 0; v < n_lut; ++v) {
    const int32_t i = FloorDiv(256 * v, n);
    const int32_t r = 256 * v - i * n;
    const int32_t lo = approx[Clamp(i, 0, 256)], hi = approx[Clamp(i + 1, 0, 256)];
    curve[static_cast<size_t>(v)] = static_cast<int16_t>(FloorDiv(r * hi + (n - r) * lo, n));
  }
  int32_t dither[3][16][16];
  for (int c = 0; c < 3; ++c) {
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) dither[c][y][x] = reference::FinishRandom(x, y, c) & 15;
    }
  }
  uint16_t sharp_of[256];
  for (int i = 0; i < 256; ++i) sharp_of[i] = preblur_lut(i);
  const Elements<const uint32_t> bg_at(bg), fg_at(fg);
  const Elements<const uint8_t> image_at(image), mask_at(mask);
  const Elements<uint8_t> out_at(noisy_result);
  const bool fg_init = s.foreground_initialized;
  auto seed = [&](int x, int y, int c, int multiplier) {
    return static_cast<uint8_t>(image_at(x, y, c) * multiplier);
  };
  const uint8_t sx[3] = {seed(w2, h2, 0, 19), seed(0, 0, 1, 109), seed(w2, 2 * h2 - 1, 0, 43)};
  const uint8_t sy[3] = {seed(w2, 2 * h2 - 1, 2, 11), seed(w2, h2, 1, 71), seed(0, 0, 2, 37)};
  const int16_t fxp = NoiseSigmaMaxFxp(s.noise_sigma_max);
  const int32_t strength = (fxp * 4189 + 64) >> 7;
  const int x0 = noisy_result.dim(0).min(), x1 = noisy_result.dim(0).max();
  const int c0 = noisy_result.dim(2).min(), c1 = noisy_result.dim(2).max();
  ParallelRows(noisy_result.dim(1).min(), noisy_result.dim(1).extent(), [&](int first, int rows) {
    for (int y = first; y < first + rows; ++y) {
      const int cy = FloorHalf(y), ny = cy - 1 + 2 * (y & 1);
      const int cyc = Clamp(cy, 0, h2 - 1), nyc = Clamp(ny, 0, h2 - 1);
      const uint8_t* patch_row[3];
      int patch_x[3], patch_x0[3], patch_x_end[3];
      for (int k = 0; k < 3; ++k) {
        const Buffer<const uint8_t>& p = *patches[k];
        const int py = Wrap(y + sy[k], p.dim(1).min(), p.dim(1).extent());
        patch_x0[k] = p.dim(0).min();
        patch_x_end[k] = p.dim(0).min() + p.dim(0).extent();
        patch_x[k] = Wrap(x0 + sx[k], p.dim(0).min(), p.dim(0).extent());
        patch_row[k] = &p(patch_x0[k], py);
      }
      const int64_t patch_stride[3] = {int64_t{noise_patch_0.dim(0).stride()},
                                       int64_t{noise_patch_1.dim(0).stride()},
                                       int64_t{noise_patch_2.dim(0).stride()}};
      for (int x = x0; x <= x1; ++x) {
        int16_t noise = -382;
        for (int k = 0; k < 3; ++k) {
          noise = static_cast<int16_t>(noise +
                                       patch_row[k][(patch_x[k] - patch_x0[k]) * patch_stride[k]]);
          if (++patch_x[k] == patch_x_end[k]) patch_x[k] = patch_x0[k];
        }
        const int cx = FloorHalf(x), nx = cx - 1 + 2 * (x & 1);
        const int cxc = Clamp(cx, 0, w2 - 1), nxc = Clamp(nx, 0, w2 - 1);
        auto up2 = [&](const Elements<const uint32_t>& b, int c) {
          const uint32_t h0 = Avg(b(cxc, cyc, c), Avg(b(cxc, cyc, c), b(nxc, cyc, c)));
          const uint32_t h1 = Avg(b(cxc, nyc, c), Avg(b(cxc, nyc, c), b(nxc, nyc, c)));
          return Avg(h0, Avg(h0, h1));
        };
        const uint32_t m = mask_at(x, y);
        // `a` is the foreground's coverage at (x, y), which every channel's
        // composite and the grain's amplitude share.
        auto composited = [&](int c, uint32_t a) -> uint32_t {
          const uint32_t sharp = c < 3 ? sharp_of[image_at(x, y, c)] : 1;
          const uint32_t b = (up2(bg_at, c) * (255 - m)) / 255;
          const uint32_t u = b + sharp * m;
          const uint32_t k = fg_init ? std::min<uint32_t>(255 - a, 255) : 255;
          const uint32_t front = fg_init ? up2(fg_at, c) : 0;
          return front + (u * k) / 255;
        };
        auto gamma = [&](int c, int32_t d, uint32_t a) -> int32_t {
          const int32_t q = FloorDiv(static_cast<int32_t>(composited(c, a)), d);
          const int32_t e = curve[static_cast<size_t>(Clamp(q, 0, n_lut - 1))];
          return (e + dither[c][y & 15][x & 15]) >> 4;
        };
        const uint32_t inverted = 255 - m;
        const uint32_t cover = fg_init ? up2(fg_at, 3) : 0;
        const uint32_t amp = fg_init ? std::max(inverted, cover) : inverted;
        const int32_t d = static_cast<int16_t>(std::max<uint32_t>(composited(3, cover), 1));
        const int32_t g0 = gamma(0, d, cover), g1 = gamma(1, d, cover), g2 = gamma(2, d, cover);
        const int32_t luma = 54 * g0 + 183 * g1 + 18 * g2;
        const int32_t grain = FinishGrain(luma, s.noise_luma_cutoff, strength, amp, noise);
        for (int c = c0; c <= c1; ++c) {
          const int32_t own = c == 0 ? g0 : (c == 1 ? g1 : g2);
          out_at(x, y, c) = static_cast<uint8_t>(Clamp(WrapAdd(own, grain), 0, 255));
        }
      }
    }
  });
}

// The composite, the post-blur curve and the grain: the CPU definitions,
// with the curve rebuilt from the 257 samples the cluster receives (every
// entry the samples are taken from holds its sample, so the samples taken
// again are the same) and the strength from its fixed-point form.
void FinishCluster0(const ClusterData& data) {
  Buffer<const uint32_t> background(*BufferOf(data, "__downsampled_background"));
  Buffer<const uint32_t> foreground(*BufferOf(data, "__downsampled_foreground"));
  Buffer<const uint8_t> image(*BufferOf(data, "__image"));
  Buffer<const uint8_t> mask(*BufferOf(data, "__mask"));
  Buffer<const uint8_t> patch_0(*BufferOf(data, "__noise_patch_0"));
  Buffer<const uint8_t> patch_1(*BufferOf(data, "__noise_patch_1"));
  Buffer<const uint8_t> patch_2(*BufferOf(data, "__noise_patch_2"));
  Buffer<uint8_t> noisy_result(*BufferOf(data, "__noisy_result"));
  const std::vector<int64_t> preblur = Table(data, "__preblur_lut", kTableEntries);
  const std::vector<int64_t> samples = Table(data, "__postblur_lut_im_approx", 257);
  // The length of the caller's post-blur table (the program holds it less one).
  const int32_t entries = static_cast<int32_t>(Value(data, "__t776")) + 1;
  Buffer<uint16_t> preblur_lut(kTableEntries), postblur_lut(std::max(entries, 1));
  for (int i = 0; i < kTableEntries; ++i) preblur_lut(i) = static_cast<uint16_t>(preblur[i]);
  postblur_lut.fill(0);
  for (int i = 0; i <= 256; ++i) {
    postblur_lut(std::min(static_cast<int32_t>((int64_t{i} * entries) >> 8), entries - 1)) =
        static_cast<uint16_t>(samples[i]);
  }
  reference::FinishScalars s{};
  s.noise_sigma_max = static_cast<int16_t>(Table(data, "__noise_sigma_max_fxp", 1)[0]) / 256.0f;
  s.noise_luma_cutoff = U8(data, "__noise_luma_cutoff");
  s.foreground_initialized = (Table(data, "__fg_init", 1)[0] & 0xff) != 0;
  FinishRows(background, image, mask, foreground, preblur_lut, postblur_lut, patch_0, patch_1,
             patch_2, s, noisy_result);
}

// A plane read at absolute coordinates, clamped into its buffer: the
// programs' buffers are sized for what their consumers read, and a read past
// them feeds nothing that is kept.
template <typename T>
class Clamped {
 public:
  explicit Clamped(const Buffer<T>& b)
      : at_(b),
        x0_(b.dim(0).min()),
        x1_(b.dim(0).max()),
        y0_(b.dim(1).min()),
        y1_(b.dim(1).max()) {}
  uint32_t operator()(int x, int y) const {
    return at_(std::min(std::max(x, x0_), x1_), std::min(std::max(y, y0_), y1_));
  }

 private:
  Elements<T> at_;
  int x0_, x1_, y0_, y1_;
};

// Down2 and Up2 of a plane a row of outputs at a time, the plane's reads
// clamped into [x_lo, x_hi] x [y_lo, y_hi] (the buffer's own extent where
// the cluster reads it unclamped): each column's taps are found once, not
// at every pixel of every row. Outputs x0 ... x1 go to out[0 ...].
template <typename T>
class Resampled {
 public:
  enum Kind { kDown2, kUp2 };
  Resampled(Kind kind, const Elements<T>& at, int x_lo, int x_hi, int y_lo, int y_hi, int x0,
            int x1)
      : kind_(kind), at_(at), x_lo_(x_lo), x_hi_(x_hi), y_lo_(y_lo), y_hi_(y_hi) {
    for (int x = x0; x <= x1; ++x) {
      int a, b;
      Taps(x, &a, &b);
      first_.push_back(int64_t{Clamp(a, x_lo, x_hi) - x_lo} * at.stride(0));
      second_.push_back(int64_t{Clamp(b, x_lo, x_hi) - x_lo} * at.stride(0));
    }
  }
  void Row(int y, int c, uint32_t* out) const {
    int a, b;
    Taps(y, &a, &b);
    const T* r0 = &at_(x_lo_, Clamp(a, y_lo_, y_hi_), c);
    const T* r1 = &at_(x_lo_, Clamp(b, y_lo_, y_hi_), c);
    const size_t n = first_.size();
    using reference::Avg;
    if (kind_ == kDown2) {
      for (size_t i = 0; i < n; ++i) {
        const int64_t p = first_[i], q = second_[i];
        out[i] = Avg(Avg(r0[p], r0[q]), Avg(r1[p], r1[q]));
      }
    } else {
      // a is the centre tap, b its neighbour (reference::Up2).
      for (size_t i = 0; i < n; ++i) {
        const int64_t p = first_[i], q = second_[i];
        const uint32_t h0 = Avg(r0[p], Avg(r0[p], r0[q]));
        const uint32_t h1 = Avg(r1[p], Avg(r1[p], r1[q]));
        out[i] = Avg(h0, Avg(h0, h1));
      }
    }
  }

 private:
  static int Clamp(int v, int lo, int hi) { return std::min(std::max(v, lo), hi); }
  void Taps(int v, int* a, int* b) const {
    if (kind_ == kDown2) {
      *a = 2 * v;
      *b = 2 * v + 1;
    } else {
      *a = reference::FloorHalf(v);
      *b = *a - 1 + 2 * (v & 1);
    }
  }
  Kind kind_;
  Elements<T> at_;
  int x_lo_, x_hi_, y_lo_, y_hi_;
  std::vector<int64_t> first_, second_;
};

// `finish(x, y, row)` for each output row of `out`, with `row` the
// resampled values of that row's pixels from x = out's min.
template <typename T, typename U, typename F>
void ForEachResampledRow(const Resampled<T>& resampled, const Buffer<U>& out, int c, F&& finish) {
  const int x0 = out.dim(0).min(), n = out.dim(0).extent();
  ParallelRows(out.dim(1).min(), out.dim(1).extent(), [&](int first, int rows) {
    std::vector<uint32_t> row(static_cast<size_t>(std::max(n, 0)));
    for (int y = first; y < first + rows; ++y) {
      resampled.Row(y, c, row.data());
      finish(x0, y, row.data());
    }
  });
}

// Down2 of a plane that the cluster reads unclamped: the bounds are the
// reads themselves, so that clamping changes none of them.
template <typename T, typename U>
Resampled<T> Unclamped(const Elements<T>& at, const Buffer<U>& out) {
  return Resampled<T>(Resampled<T>::kDown2, at, 2 * out.dim(0).min(), 2 * out.dim(0).max() + 1,
                      2 * out.dim(1).min(), 2 * out.dim(1).max() + 1, out.dim(0).min(),
                      out.dim(0).max());
}

void PreambleCluster0(const ClusterData& data) {
  Buffer<const uint8_t> image(*BufferOf(data, "__image"));
  Buffer<uint16_t> out(*BufferOf(data, "__downsampled_linear_image"));
  const std::vector<int64_t> lut = Table(data, "__preblur_lut", kTableEntries);
  uint16_t lut_of[kTableEntries];
  for (int i = 0; i < kTableEntries; ++i) lut_of[i] = static_cast<uint16_t>(lut[i]);
  const Elements<const uint8_t> image_at(image);
  const Elements<uint16_t> out_at(out);
  const int c0 = out.dimensions() > 2 ? out.dim(2).min() : 0;
  const int c1 = out.dimensions() > 2 ? out.dim(2).max() : 0;
  const Resampled<const uint8_t> down = Unclamped(image_at, out);
  const int64_t s0 = out_at.stride(0);
  for (int c = c0; c <= c1; ++c) {
    ForEachResampledRow(down, out, c, [&](int x0, int y, const uint32_t* row) {
      uint16_t* o = &out_at(x0, y, c);
      for (int i = 0; i < out.dim(0).extent(); ++i) o[i * s0] = lut_of[row[i]];
    });
  }
}

void PreambleCluster1(const ClusterData& data) {
  Buffer<const uint8_t> disparity(*BufferOf(data, "__disparity"));
  Buffer<uint8_t> out(*BufferOf(data, "__disparity_half_res"));
  const int32_t x0 = static_cast<int32_t>(Value(data, "__disparity.min.0"));
  const int32_t y0 = static_cast<int32_t>(Value(data, "__disparity.min.1"));
  const int32_t x1 = static_cast<int32_t>(Value(data, "__t840"));
  const int32_t y1 = static_cast<int32_t>(Value(data, "__t841"));
  const Elements<const uint8_t> disparity_at(disparity);
  const Elements<uint8_t> out_at(out);
  const Resampled<const uint8_t> down(Resampled<const uint8_t>::kDown2, disparity_at, x0, x1, y0,
                                      y1, out.dim(0).min(), out.dim(0).max());
  const int64_t s0 = out_at.stride(0);
  ForEachResampledRow(down, out, 0, [&](int ox, int y, const uint32_t* row) {
    uint8_t* o = &out_at(ox, y);
    for (int i = 0; i < out.dim(0).extent(); ++i) o[i * s0] = static_cast<uint8_t>(row[i]);
  });
}

void PreambleCluster2(const ClusterData& data) {
  Buffer<const uint8_t> half(*BufferOf(data, "__disparity_half_res"));
  Buffer<const uint8_t> mask(*BufferOf(data, "__mask"));
  Buffer<uint8_t> out(*BufferOf(data, "__effective_disparity"));
  const uint32_t mid = U8(data, "__t846");
  const Elements<const uint8_t> half_at(half), mask_at(mask);
  const Elements<uint8_t> out_at(out);
  const Resampled<const uint8_t> down = Unclamped(mask_at, out);
  const int64_t s0 = out_at.stride(0), h0 = half_at.stride(0);
  ForEachResampledRow(down, out, 0, [&](int ox, int y, const uint32_t* row) {
    uint8_t* o = &out_at(ox, y);
    const uint8_t* h = &half_at(ox, y);
    for (int i = 0; i < out.dim(0).extent(); ++i) {
      const uint32_t m = row[i];
      const uint32_t v = (255 - m) * h[i * h0] + m * mid + 128;
      o[i * s0] = static_cast<uint8_t>((v + (v >> 8)) >> 8);
    }
  });
}

void PreambleCluster3(const ClusterData& data) {
  Buffer<const uint8_t> half(*BufferOf(data, "__disparity_half_res"));
  Buffer<uint8_t> out(*BufferOf(data, "__disparity_quarter_res"));
  const Elements<const uint8_t> half_at(half);
  const Elements<uint8_t> out_at(out);
  const Resampled<const uint8_t> down(Resampled<const uint8_t>::kDown2, half_at, half.dim(0).min(),
                                      half.dim(0).max(), half.dim(1).min(), half.dim(1).max(),
                                      out.dim(0).min(), out.dim(0).max());
  const int64_t s0 = out_at.stride(0);
  ForEachResampledRow(down, out, 0, [&](int ox, int y, const uint32_t* row) {
    uint8_t* o = &out_at(ox, y);
    for (int i = 0; i < out.dim(0).extent(); ++i) o[i * s0] = static_cast<uint8_t>(row[i]);
  });
}

void PreambleCluster4(const ClusterData& data) {
  Buffer<const uint8_t> quarter(*BufferOf(data, "__disparity_quarter_res"));
  Buffer<uint8_t> out(*BufferOf(data, "__augment_half_res"));
  const int32_t slope_max = static_cast<int32_t>(Table(data, "__augment_slope_max_side_fxp", 1)[0]);
  const int32_t slope_min = static_cast<int32_t>(Table(data, "__augment_slope_min_side_fxp", 1)[0]);
  const int32_t augment_max = static_cast<int16_t>(Table(data, "__mask_augment_max_ipu", 1)[0]);
  const int32_t augment_min = static_cast<int16_t>(Table(data, "__mask_augment_min_ipu", 1)[0]);
  if (out.dim(0).extent() <= 0 || out.dim(1).extent() <= 0) return;
  const Clamped<const uint8_t> q(quarter);
  auto blurred_half = [&](int x, int y) { return reference::Up2(q, x, y); };
  // An output pixel reads the upsampled quarter, blurred_half, at its own
  // coordinates give or take one: each block of rows computes that region
  // once into a plane of its own, and upsamples again from there.
  const int x0 = out.dim(0).min(), x1 = out.dim(0).max();
  const Elements<uint8_t> out_at(out);
  ParallelRows(out.dim(1).min(), out.dim(1).extent(), [&](int first, int rows) {
    const int bx0 = x0 - 1, by0 = first - 1;
    const int64_t bw = int64_t{x1 - x0} + 3, bh = int64_t{rows} + 2;
    std::vector<uint32_t> half(static_cast<size_t>(bw * bh));
    for (int64_t j = 0; j < bh; ++j) {
      for (int64_t i = 0; i < bw; ++i) {
        half[j * bw + i] = blurred_half(bx0 + static_cast<int>(i), by0 + static_cast<int>(j));
      }
    }
    auto half_at = [&](int x, int y) { return half[int64_t{y - by0} * bw + (x - bx0)]; };
    auto blurred = [&](int x, int y) { return reference::Up2(half_at, x, y); };
    auto augment = [&](int x, int y) {
      const int32_t v = static_cast<int32_t>(blurred(x, y));
      const int32_t t = std::min(slope_max * (augment_max - v), slope_min * (v - augment_min));
      return static_cast<uint32_t>((std::min(std::max(t + 65280, 0), 65280) + 128) >> 8);
    };
    for (int y = first; y < first + rows; ++y) {
      for (int x = x0; x <= x1; ++x) {
        out_at(x, y) = static_cast<uint8_t>(reference::Down2(augment, x, y));
      }
    }
  });
}

void PreambleCluster5(const ClusterData& data) {
  Buffer<const uint8_t> augment_half(*BufferOf(data, "__augment_half_res"));
  Buffer<const uint8_t> mask(*BufferOf(data, "__mask"));
  Buffer<uint8_t> out(*BufferOf(data, "__augmented_mask"));
  const Elements<const uint8_t> a_at(augment_half), mask_at(mask);
  const Elements<uint8_t> out_at(out);
  const Resampled<const uint8_t> up(Resampled<const uint8_t>::kUp2, a_at, augment_half.dim(0).min(),
                                    augment_half.dim(0).max(), augment_half.dim(1).min(),
                                    augment_half.dim(1).max(), out.dim(0).min(), out.dim(0).max());
  const int64_t s0 = out_at.stride(0), m0 = mask_at.stride(0);
  ForEachResampledRow(up, out, 0, [&](int ox, int y, const uint32_t* row) {
    uint8_t* o = &out_at(ox, y);
    const uint8_t* m = &mask_at(ox, y);
    for (int i = 0; i < out.dim(0).extent(); ++i) {
      o[i * s0] = static_cast<uint8_t>(std::max<uint32_t>(m[i * m0], row[i]));
    }
  });
}

}  // namespace

const std::map<std::string, ClusterModelFunction>& DepthBlurClusterModels() {
  static const auto* models = new std::map<std::string, ClusterModelFunction>{
      {"ipu_DepthBlurBandAcceleratedHalideFxp_cluster0", &BandAcceleratedCluster0},
      {"ipu_DepthBlurBandAcceleratedHalideFxp_cluster1", &BandAcceleratedCluster1},
      {"ipu_DepthBlurBandBruteForceHalideFxp_cluster0", &BandBruteForceCluster0},
      {"ipu_DepthBlurFinishHalideFxp_cluster0", &FinishCluster0},
      {"ipu_DepthBlurPreambleHalideFxp_cluster0", &PreambleCluster0},
      {"ipu_DepthBlurPreambleHalideFxp_cluster1", &PreambleCluster1},
      {"ipu_DepthBlurPreambleHalideFxp_cluster2", &PreambleCluster2},
      {"ipu_DepthBlurPreambleHalideFxp_cluster3", &PreambleCluster3},
      {"ipu_DepthBlurPreambleHalideFxp_cluster4", &PreambleCluster4},
      {"ipu_DepthBlurPreambleHalideFxp_cluster5", &PreambleCluster5},
  };
  return *models;
}

}  // namespace depth_blur
