#include "pipelines/depth_blur/ipu_depth_blur_models.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "HalideBuffer.h"
#include "pipelines/depth_blur/band_tables.h"
#include "pipelines/depth_blur/depth_blur_reference.h"
#include "pipelines/depth_blur/running_sum_blur.h"
#include "pipelines/ipu_twin/parallel_rows.h"

namespace depth_blur {
namespace {

template <typename T>
using Buffer = Halide::Runtime::Buffer<T>;
using ipu_twin::ForEachElementInParallel;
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
  const int32_t dx0 = static_cast<int32_t>(Value(data, "__disparity.min.0"));
  const int32_t dy0 = static_cast<int32_t>(Value(data, "__disparity.min.1"));
  const int32_t dx1 = static_cast<int32_t>(Value(data, "__t1808"));
  const int32_t dy1 = static_cast<int32_t>(Value(data, "__t1809"));
  const int cap = static_cast<int>(Value(data, "__t1817") & 0xffff);
  const std::vector<int64_t> totals = Table(data, "__discrete_kernel_totals", kTableEntries);
  const std::vector<int64_t> disk_radius = Table(data, "__disk_radius", kTableEntries);
  const std::vector<int64_t> random = Table(data, "__random", 256);
  auto code = [&](int x, int y) {
    return disparity(std::min(std::max(x, dx0), dx1), std::min(std::max(y, dy0), dy1));
  };
  ForEachElementInParallel(radius_at_xy, [&](int x, int y) {
    const uint16_t g = static_cast<uint16_t>(disk_radius[code(x, y)]);
    radius_at_xy(x, y) = static_cast<uint16_t>(std::min<int>(g, cap));
  });
  // A pixel's weight, total and dither serve all its planes.
  const int x0 = premultiplied.dim(0).min(), x1 = premultiplied.dim(0).max();
  const int c0 = premultiplied.dim(2).min(), c1 = premultiplied.dim(2).max();
  ParallelRows(premultiplied.dim(1).min(), premultiplied.dim(1).extent(), [&](int first, int rows) {
    for (int y = first; y < first + rows; ++y) {
      for (int x = x0; x <= x1; ++x) {
        const uint8_t d = code(x, y);
        const uint32_t a = reference::BandWeight(d, s);
        const uint32_t t = static_cast<uint16_t>(totals[d]);
        const uint32_t rho = static_cast<uint16_t>(random[(y & 15) * 16 + (x & 15)]);
        for (int c = c0; c <= c1; ++c) {
          const uint32_t v = c < 3 ? ((uint32_t{image(x, y, c)} * a + 16) >> 5) : a * 64;
          premultiplied(x, y, c) = static_cast<uint16_t>(t == 0 ? 0 : (v + rho % t) / t);
        }
      }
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

  Buffer<uint16_t> blurred(result.dim(0).extent(), result.dim(1).extent(), 4);
  blurred.set_min(result.dim(0).min(), result.dim(1).min(), 0);
  // Each output row sums the source rows within a disk's reach of it, so
  // blocks of rows blur on their own.
  ParallelRows(
      blurred.dim(1).min(), blurred.dim(1).extent(),
      [&](int first, int rows) {
        Buffer<uint16_t> part = blurred.cropped(1, first, rows);
        RunningSumDiskBlur(planes, radius, sqrt_table, kTableEntries, part.raw_buffer());
      },
      64);
  // Each element reads only its own previous value: in place works. A
  // pixel's coverage weighs all its channels.
  const int x0 = result.dim(0).min(), x1 = result.dim(0).max();
  const int c0 = result.dim(2).min(), c1 = result.dim(2).max();
  ParallelRows(result.dim(1).min(), result.dim(1).extent(), [&](int first, int rows) {
    for (int y = first; y < first + rows; ++y) {
      for (int x = x0; x <= x1; ++x) {
        const int coverage = (blurred(x, y, 3) + 8) >> 4;
        const uint32_t w = static_cast<uint32_t>(std::min(std::max(1020 - coverage, 0), 1020));
        for (int c = c0; c <= c1; ++c) {
          const uint32_t shift = c < 3 ? 15 : 4;
          const uint32_t base = initialize ? initial : previous(x, y, c);
          result(x, y, c) =
              ((uint32_t{blurred(x, y, std::min(c, 3))} << shift) + base * w + 512) >> 10;
        }
      }
    }
  });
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
  auto code = [&](int x, int y) {
    return disparity(std::min(std::max(x, dx0), dx1), std::min(std::max(y, dy0), dy1));
  };
  // The sources the window reaches, all inside the image.
  const int fx0 = std::max(result.dim(0).min() - 4, 0);
  const int fx1 = std::min(result.dim(0).max() + 3, w - 1);
  const int fy0 = std::max(result.dim(1).min() - 4, 0);
  const int fy1 = std::min(result.dim(1).max() + 3, h - 1);
  if (fx0 > fx1 || fy0 > fy1) return;
  Buffer<uint16_t> premultiplied(fx1 - fx0 + 1, fy1 - fy0 + 1, 4);
  Buffer<int16_t> radius(fx1 - fx0 + 1, fy1 - fy0 + 1);
  premultiplied.set_min(fx0, fy0, 0);
  radius.set_min(fx0, fy0);
  ForEachElementInParallel(radius, [&](int x, int y) {
    const uint8_t d = code(x, y);
    radius(x, y) = static_cast<int16_t>(disk_radius[d]);
    const uint32_t a = reference::BandWeight(d, s);
    const uint32_t t = static_cast<uint16_t>(totals[d]);
    for (int c = 0; c < 4; ++c) {
      const uint32_t v = c < 3 ? a * image(x, y, c) * 16 : a * 32768;
      premultiplied(x, y, c) = static_cast<uint16_t>(t == 0 ? 0 : v / t);
    }
  });
  auto ideal = [&](int dx, int dy, int16_t r) -> uint32_t {
    const int16_t dm =
        static_cast<int16_t>(distance[(dy - kDistanceY0) * kDistanceWidth + (dx - kDistanceX0)]);
    return static_cast<uint32_t>(std::min(std::max<int>(static_cast<int16_t>(r - dm), 0), 256));
  };
  // The window's sums of a pixel serve all its channels: one pass over the
  // taps gives the three colour sums and the coverage, which is also the
  // fourth channel's sum. The footprint's buffers are dense planes of its
  // own making, read through their data.
  const int64_t footprint_w = fx1 - fx0 + 1;
  const int64_t plane = footprint_w * (fy1 - fy0 + 1);
  const uint16_t* planes = premultiplied.data();
  const int16_t* radii = radius.data();
  const int x0 = result.dim(0).min(), x1 = result.dim(0).max();
  const int c0 = result.dim(2).min(), c1 = result.dim(2).max();
  ParallelRows(result.dim(1).min(), result.dim(1).extent(), [&](int first, int rows) {
    for (int y = first; y < first + rows; ++y) {
      for (int x = x0; x <= x1; ++x) {
        uint32_t sums[4] = {0, 0, 0, 0};  // colours 0-2, then the coverage
        for (int oy = -4; oy < 4; ++oy) {
          const int sy = y + oy;
          if (sy < 0 || sy >= h) continue;  // adds 0
          for (int ox = -4; ox < 4; ++ox) {
            const int sx = x + ox;
            if (sx < 0 || sx >= w) continue;
            const int64_t at = int64_t{sx - fx0} + int64_t{sy - fy0} * footprint_w;
            const uint32_t wt = ideal(-ox, -oy, radii[at]);
            const uint16_t* p = planes + at;
            for (int c = 0; c < 3; ++c) sums[c] += p[c * plane] * wt;
            sums[3] += (p[3 * plane] * wt + 4096) >> 13;
          }
        }
        const int16_t coverage = static_cast<int16_t>(sums[3]);
        const uint32_t f = static_cast<uint32_t>(
            std::min(std::max<int>(static_cast<int16_t>(1020 - coverage), 0), 1020));
        for (int c = c0; c <= c1; ++c) {
          const uint32_t shift = c < 3 ? 6 : 8;
          const uint32_t base = initialize ? initial : previous(x, y, c);
          result(x, y, c) = ((sums[std::min(c, 3)] << shift) + base * f + 512) >> 10;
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
  reference::Finish(background, image, mask, foreground, preblur_lut, postblur_lut, patch_0,
                    patch_1, patch_2, s, noisy_result);
}

// A plane read at absolute coordinates, clamped into its buffer: the
// programs' buffers are sized for what their consumers read, and a read past
// them feeds nothing that is kept.
template <typename T>
uint32_t ReadClamped(const Buffer<T>& b, int x, int y) {
  return b(std::min(std::max(x, b.dim(0).min()), b.dim(0).max()),
           std::min(std::max(y, b.dim(1).min()), b.dim(1).max()));
}

void PreambleCluster0(const ClusterData& data) {
  Buffer<const uint8_t> image(*BufferOf(data, "__image"));
  Buffer<uint16_t> out(*BufferOf(data, "__downsampled_linear_image"));
  const std::vector<int64_t> lut = Table(data, "__preblur_lut", kTableEntries);
  ForEachElementInParallel(out, [&](int x, int y, int c) {
    auto plane = [&](int i, int j) { return uint32_t{image(i, j, c)}; };
    out(x, y, c) = static_cast<uint16_t>(lut[reference::Down2(plane, x, y)]);
  });
}

void PreambleCluster1(const ClusterData& data) {
  Buffer<const uint8_t> disparity(*BufferOf(data, "__disparity"));
  Buffer<uint8_t> out(*BufferOf(data, "__disparity_half_res"));
  const int32_t x0 = static_cast<int32_t>(Value(data, "__disparity.min.0"));
  const int32_t y0 = static_cast<int32_t>(Value(data, "__disparity.min.1"));
  const int32_t x1 = static_cast<int32_t>(Value(data, "__t840"));
  const int32_t y1 = static_cast<int32_t>(Value(data, "__t841"));
  auto d = [&](int x, int y) {
    return uint32_t{disparity(std::min(std::max(x, x0), x1), std::min(std::max(y, y0), y1))};
  };
  ForEachElementInParallel(
      out, [&](int x, int y) { out(x, y) = static_cast<uint8_t>(reference::Down2(d, x, y)); });
}

void PreambleCluster2(const ClusterData& data) {
  Buffer<const uint8_t> half(*BufferOf(data, "__disparity_half_res"));
  Buffer<const uint8_t> mask(*BufferOf(data, "__mask"));
  Buffer<uint8_t> out(*BufferOf(data, "__effective_disparity"));
  const uint32_t mid = U8(data, "__t846");
  ForEachElementInParallel(out, [&](int x, int y) {
    auto m_at = [&](int i, int j) { return uint32_t{mask(i, j)}; };
    const uint32_t m = reference::Down2(m_at, x, y);
    const uint32_t v = (255 - m) * half(x, y) + m * mid + 128;
    out(x, y) = static_cast<uint8_t>((v + (v >> 8)) >> 8);
  });
}

void PreambleCluster3(const ClusterData& data) {
  Buffer<const uint8_t> half(*BufferOf(data, "__disparity_half_res"));
  Buffer<uint8_t> out(*BufferOf(data, "__disparity_quarter_res"));
  auto h = [&](int x, int y) { return ReadClamped(half, x, y); };
  ForEachElementInParallel(
      out, [&](int x, int y) { out(x, y) = static_cast<uint8_t>(reference::Down2(h, x, y)); });
}

void PreambleCluster4(const ClusterData& data) {
  Buffer<const uint8_t> quarter(*BufferOf(data, "__disparity_quarter_res"));
  Buffer<uint8_t> out(*BufferOf(data, "__augment_half_res"));
  const int32_t slope_max = static_cast<int32_t>(Table(data, "__augment_slope_max_side_fxp", 1)[0]);
  const int32_t slope_min = static_cast<int32_t>(Table(data, "__augment_slope_min_side_fxp", 1)[0]);
  const int32_t augment_max = static_cast<int16_t>(Table(data, "__mask_augment_max_ipu", 1)[0]);
  const int32_t augment_min = static_cast<int16_t>(Table(data, "__mask_augment_min_ipu", 1)[0]);
  auto q = [&](int x, int y) { return ReadClamped(quarter, x, y); };
  auto blurred_half = [&](int x, int y) { return reference::Up2(q, x, y); };
  auto blurred = [&](int x, int y) { return reference::Up2(blurred_half, x, y); };
  auto augment = [&](int x, int y) {
    const int32_t v = static_cast<int32_t>(blurred(x, y));
    const int32_t t = std::min(slope_max * (augment_max - v), slope_min * (v - augment_min));
    return static_cast<uint32_t>((std::min(std::max(t + 65280, 0), 65280) + 128) >> 8);
  };
  ForEachElementInParallel(out, [&](int x, int y) {
    out(x, y) = static_cast<uint8_t>(reference::Down2(augment, x, y));
  });
}

void PreambleCluster5(const ClusterData& data) {
  Buffer<const uint8_t> augment_half(*BufferOf(data, "__augment_half_res"));
  Buffer<const uint8_t> mask(*BufferOf(data, "__mask"));
  Buffer<uint8_t> out(*BufferOf(data, "__augmented_mask"));
  auto a = [&](int x, int y) { return ReadClamped(augment_half, x, y); };
  ForEachElementInParallel(out, [&](int x, int y) {
    out(x, y) = static_cast<uint8_t>(std::max<uint32_t>(mask(x, y), reference::Up2(a, x, y)));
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
