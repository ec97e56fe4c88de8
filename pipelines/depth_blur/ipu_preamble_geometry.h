// The regions of the IPU preamble's intermediates: each covers what its
// consumers read, on multiples of 4, from the outputs' regions. The twin
// allocates them so; the fake IPU driver's models, whose DMA moves only
// parts of them, read and write them whole with the same regions.
#ifndef PIPELINES_DEPTH_BLUR_IPU_PREAMBLE_GEOMETRY_H_
#define PIPELINES_DEPTH_BLUR_IPU_PREAMBLE_GEOMETRY_H_

#include <algorithm>
#include <cstdint>

namespace depth_blur {
namespace preamble_geometry {

inline int32_t FloorDiv(int32_t a, int32_t b) {
  int32_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
inline int32_t Down4(int32_t v) { return FloorDiv(v, 4) * 4; }
inline int32_t Up4(int32_t v) { return -Down4(-v); }

// One axis of a region: its first coordinate and its length.
struct Span {
  int32_t min = 0;
  int32_t extent = 0;
};

// One axis of the outputs: `augmented_mask` over [augmented_min,
// augmented_end), `effective_disparity` over [effective_min, effective_end),
// and half the disparity's extent.
struct Axis {
  int32_t augmented_min, augmented_end;
  int32_t effective_min, effective_end;
  int32_t half_extent;
};

// `disparity_half_res`: its first coordinate and the end its consumers reach.
inline int32_t HalfResMin(const Axis& a) {
  return Down4(std::min({0, a.effective_min, 8 * FloorDiv(a.augmented_min - 18, 16)}));
}
inline int32_t HalfResReach(const Axis& a) {
  return Up4(std::max({a.half_extent, 8 * FloorDiv(a.augmented_end + 33, 16), a.effective_end}));
}
// Its columns also cover whole 64-column halves of the disparity's width `w`.
inline Span HalfResColumns(const Axis& a, int32_t w) {
  const int32_t min = HalfResMin(a);
  return {min, std::max(HalfResReach(a), 64 * FloorDiv(w - 2, 128) + 64) - min};
}
inline Span HalfResRows(const Axis& a) {
  const int32_t min = HalfResMin(a);
  return {min, HalfResReach(a) - min};
}
// `disparity_quarter_res`.
inline Span QuarterRes(const Axis& a) {
  const int32_t lo = a.augmented_min, end = a.augmented_end;
  const int32_t min = Down4(std::min(4 * FloorDiv(lo - 18, 16), 2 * FloorDiv(lo - 10, 8) - 1));
  return {min,
          Down4(std::max(4 * FloorDiv(end + 33, 16) - 1, 2 * FloorDiv(end + 17, 8)) + 4 - min)};
}
// `augment_half_res`.
inline Span AugmentHalfRes(const Axis& a) {
  const int32_t lo = a.augmented_min, end = a.augmented_end;
  const int32_t min = Down4(std::min(4 * FloorDiv(lo - 2, 8), FloorDiv(lo, 2) - 1));
  return {min, Down4(std::max(4 * FloorDiv(end + 9, 8) - 1, FloorDiv(end + 1, 2)) + 4 - min)};
}

// The `augmented_mask` axis as far as `disparity_quarter_res` and
// `augment_half_res` depend on it, from two of cluster 4's scalars:
// `lower` = 8⌊(min − 2) / 8⌋ ("t862", "t863") and `upper` = ⌊(end + 9) / 8⌋
// ("t854", "t852"). Both regions stay the same for every min and end these
// give, so the cluster's own values place its buffers.
inline Axis AxisFromAugmentScalars(int32_t lower, int32_t upper) {
  Axis a{};
  a.augmented_min = lower + 2;
  a.augmented_end = 8 * upper - 9;
  return a;
}

}  // namespace preamble_geometry
}  // namespace depth_blur

#endif  // PIPELINES_DEPTH_BLUR_IPU_PREAMBLE_GEOMETRY_H_
