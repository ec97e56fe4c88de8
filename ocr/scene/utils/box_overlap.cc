/*
 * Makes one pass over the box array and keeps the index of the box whose own area the query box
 * covers most, with the caller's threshold as the first score to beat.
 */
#include "ocr/scene/utils/box_overlap.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <cstdint>

#include "ocr/scene/internal/leptonica_util.h"

namespace ocr {
namespace scene {

int FindBestOverlappingBox(const Box* box, const Boxa* boxes, float threshold) {
  if (box == nullptr || boxes == nullptr) return -1;
  const BoxGeometry a = GetBoxGeometry(box);
  int best = -1;
  float best_fraction = threshold;
  const int n = BoxaCount(boxes);
  for (int i = 0; i < n; ++i) {
    // Cloning adds a reference instead of copying the box, and BoxPtr gives it back at the end of
    // the iteration.
    BoxPtr other(boxaGetBox(const_cast<Boxa*>(boxes), i, L_CLONE));
    if (other == nullptr) continue;
    const BoxGeometry b = GetBoxGeometry(other.get());
    // 64-bit edges: boxes near the int32 limits must not wrap.
    const int64_t left = std::max<int64_t>(a.x, b.x);
    const int64_t top = std::max<int64_t>(a.y, b.y);
    const int64_t right = std::min<int64_t>(int64_t{a.x} + a.w, int64_t{b.x} + b.w);
    const int64_t bottom = std::min<int64_t>(int64_t{a.y} + a.h, int64_t{b.y} + b.h);
    const int64_t area = int64_t{b.w} * b.h;
    // A box that does not meet the query keeps 0, which still wins when the threshold is negative.
    float fraction = 0;
    if (right > left && bottom > top && area > 0) {
      // For {0, 0, 10, 10} against {5, 0, 10, 10} this is 5 * 10 / 100 = 0.5.
      fraction = static_cast<float>(static_cast<double>((right - left) * (bottom - top)) /
                                    static_cast<double>(area));
    }
    if (fraction > best_fraction) {
      best_fraction = fraction;
      best = i;
    }
  }
  return best;
}

}  // namespace scene
}  // namespace ocr
