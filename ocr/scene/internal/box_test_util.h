// Test and benchmark support for the box and layout utilities: box builders
// and a pair-by-pair statement of the grouping rules used as a reference.
#ifndef OCR_SCENE_INTERNAL_BOX_TEST_UTIL_H_
#define OCR_SCENE_INTERNAL_BOX_TEST_UTIL_H_

#include <math.h>

#include <algorithm>

#include "ocr/scene/proto/detector_settings.pb.h"
#include "ocr/scene/proto/image_portable.pb.h"

namespace ocr {
namespace scene {
namespace box_testing {

inline BoundingBox MakeBox(int left, int top, int width, int height, float angle = 0) {
  BoundingBox b;
  b.set_left(left);
  b.set_top(top);
  b.set_width(width);
  b.set_height(height);
  if (angle != 0) b.set_angle(angle);
  return b;
}

// Whether grouping must link a and b directly, for settings that use only
// the search window, max_height_ratio, max_horizontal_gap and
// reject_contains: either box's window holds the other's centre and the
// rules pass. Written out per pair, for all-pairs partitions.
class ReferenceGrouping {
 public:
  explicit ReferenceGrouping(const GroupingSettings& settings) : s_(settings) {}

  bool Linked(const BoundingBox& a, const BoundingBox& b) const {
    return Valid(a) && Valid(b) && (InWindow(a, b) || InWindow(b, a)) && Link(a, b);
  }

 private:
  static bool Valid(const BoundingBox& b) {
    return b.left() >= 0 && b.top() >= 0 && b.width() >= 1 && b.height() >= 1;
  }
  static float CenterRow(const BoundingBox& b) {
    return static_cast<float>(b.top() + b.height() / 2);
  }
  bool InWindow(const BoundingBox& visited, const BoundingBox& candidate) const {
    const float half = s_.vertical_window_factor() * visited.height();
    const float lo = std::max(CenterRow(visited) - half - 1, 0.0f);
    const float hi = CenterRow(visited) + half + 1;
    return CenterRow(candidate) >= floorf(lo) && CenterRow(candidate) <= hi;
  }
  bool Link(const BoundingBox& a, const BoundingBox& b) const {
    const float ha = a.height(), hb = b.height();
    if (s_.max_height_ratio() > 0 && std::max(ha / hb, hb / ha) > s_.max_height_ratio()) {
      return false;
    }
    const int l = std::max(a.left(), b.left()), t = std::max(a.top(), b.top());
    const int r = std::min(a.left() + a.width(), b.left() + b.width());
    const int bottom = std::min(a.top() + a.height(), b.top() + b.height());
    if (s_.max_horizontal_gap() > 0) {
      const int gap = l - r;
      if (gap < 0 || gap > s_.max_horizontal_gap() * std::min(ha, hb)) return false;
    }
    auto is = [&](const BoundingBox& x) {
      return l == x.left() && t == x.top() && r - l == x.width() && bottom - t == x.height();
    };
    return !s_.reject_contains() || (!is(a) && !is(b));
  }

  const GroupingSettings& s_;
};

}  // namespace box_testing
}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_INTERNAL_BOX_TEST_UTIL_H_
