// The per-disparity tables of the band blurs as plain scalar code: what the
// CPU generators compute into their 256-entry Funcs, for the IPU twins that
// compute them on the host and hand them to their clusters, and for the
// cluster models that read them back. One definition, so both forms agree.
#ifndef PIPELINES_DEPTH_BLUR_BAND_TABLES_H_
#define PIPELINES_DEPTH_BLUR_BAND_TABLES_H_

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace depth_blur {

constexpr int kTableEntries = 256;
// A disk reaches at most this many whole pixels from its centre.
constexpr int kMaxDiskRadius = 15;
// The widest half row a disk row takes.
constexpr int kMaxHalfWidth = 14;

// trunc(|radius| * scale) converted the way the generators convert it: a
// value of 2^32 or more saturates, NaN gives 0 (a float-to-integer cast of
// either would be undefined), then its low 16 bits.
inline uint16_t DiskRadius(float radius, float scale) {
  const float scaled = std::fabs(radius) * scale;
  if (std::isnan(scaled)) return 0;
  if (scaled >= 4294967296.0f) return 0xffff;
  return static_cast<uint16_t>(static_cast<uint32_t>(scaled));
}

// The brute-force band's radius in 256ths: |radius| * 256 saturated at
// 4294967040 (the largest float below 2^32) before its conversion, NaN 0,
// then the low 16 bits.
inline uint16_t BruteForceDiskRadius(float radius) {
  const float scaled = std::fabs(radius) * 256.0f;
  if (std::isnan(scaled)) return 0;
  return static_cast<uint16_t>(static_cast<uint32_t>(std::min(scaled, 4294967040.0f)));
}

// The brute-force kernel total of `disk_radius` 256ths over the (2 r + 1)^2
// window: the sum of clamp(int16(radius + 256 - root), 0, 256), modulo 2^16.
inline uint16_t BruteForceKernelTotal(uint16_t disk_radius, int r) {
  uint16_t total = 0;
  for (int dy = -r; dy <= r; ++dy) {
    for (int dx = -r; dx <= r; ++dx) {
      const uint16_t root =
          static_cast<uint16_t>(std::sqrt(static_cast<float>(dx * dx + dy * dy)) * 256.0f);
      const int16_t weight = static_cast<int16_t>(disk_radius + 256 - root);
      total = static_cast<uint16_t>(total + std::min<int>(std::max<int>(weight, 0), 256));
    }
  }
  return total;
}

// int16(trunc(sqrt(dx^2 + dy^2) * 256)) - 256, the brute-force distance table.
inline int16_t DistanceMinusOne(int dx, int dy) {
  return static_cast<int16_t>(
      static_cast<int16_t>(std::sqrt(static_cast<float>(dx * dx + dy * dy)) * 256.0f) - 256);
}
// Its 10 x 8 extent: dx from -4 to 5, dy from -3 to 4, rows of 10.
constexpr int kDistanceX0 = -4, kDistanceWidth = 10, kDistanceY0 = -3, kDistanceHeight = 8;

// int16(sqrt(i)), the half-chord table of the accelerated band.
inline int16_t SqrtEntry(int i) { return static_cast<int16_t>(std::sqrt(static_cast<float>(i))); }

// R = clamp(maximum_disk_radius, 0, 15).
inline int DiskRadiusCap(int16_t maximum_disk_radius) {
  return std::min<int>(std::max<int>(maximum_disk_radius, 0), kMaxDiskRadius);
}

// The pixel count of the disk of `disk_radius` sixteenths (capped at 16 R)
// as the splat paints it: the sum over rows k of 2 sqrt(...) + 1.
inline uint16_t DiscreteKernelTotal(uint16_t disk_radius, int big_r) {
  const int r = std::min<int>(disk_radius, 16 * big_r);
  uint16_t total = 0;
  for (int k = -big_r; k <= big_r; ++k) {
    if (16 * std::abs(k) > r) continue;
    const int w = std::min(std::max((r * r - 256 * k * k + 128) >> 8, 0), 255);
    total = static_cast<uint16_t>(total + 2 * SqrtEntry(w) + 1);
  }
  return total;
}

// The accelerated band's 16 x 16 dither pattern.
inline uint16_t AcceleratedRandom(int x, int y) {
  // In unsigned arithmetic: v is promoted to int, and the products overflow
  // it; only the low 16 bits count.
  auto permute = [](uint16_t v) {
    return static_cast<uint16_t>(0x4be0u * v * v + 0xe589u * v + 0x733du);
  };
  return permute(static_cast<uint16_t>(permute(static_cast<uint16_t>(x + 0x87ff)) + y));
}

// The half width of row k of the disk of `g` sixteenths, or -1 when the
// disk has no pixel in that row: the splat's rows with its cap of 14.
inline int DiskRowHalfWidth(const int16_t* sqrt_table, int entries, int g, int k) {
  if (entries <= 0 || std::abs(k) > ((g + 15) >> 4) || 256 * k * k > g * g + 128) return -1;
  const int w = (g * g + 128 - 256 * k * k) >> 8;
  return std::max(std::min<int>(sqrt_table[std::min(w, entries - 1)], kMaxHalfWidth), -1);
}

}  // namespace depth_blur

#endif  // PIPELINES_DEPTH_BLUR_BAND_TABLES_H_
