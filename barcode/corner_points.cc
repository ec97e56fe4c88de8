#include "barcode/corner_points.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace barcode {

namespace {

BarcodePoint PointAt(const std::vector<BarcodePoint>& points, size_t i) {
  if (points.empty()) return BarcodePoint();
  return points[std::min(i, points.size() - 1)];
}

}  // namespace

std::vector<BarcodePoint> ComputeCornerPoints(const BarcodeCandidate& c) {
  const std::vector<BarcodePoint>& pts = c.points;
  BarcodePoint p[4];
  if (IsOneDFormat(c.format) && pts.size() == 2) {
    const BarcodePoint a = pts[0], b = pts[1];
    const float dx = b.x - a.x, dy = b.y - a.y;
    const float length = std::sqrt(dx * dx + dy * dy);
    // The direction scaled to 3 pixels; a segment without length has none.
    float u = 0, v = 0;
    if (length > 0) {
      u = dx / (length / 3);
      v = dy / (length / 3);
    }
    p[0] = {a.x + v, a.y - u};
    p[1] = {b.x + v, b.y - u};
    p[2] = {a.x - v, a.y + u};
    p[3] = {b.x - v, b.y + u};
  } else if (IsOneDFormat(c.format) && pts.size() > 2) {
    p[0] = pts[0];
    p[1] = pts[1];
    p[2] = pts[pts.size() - 2];
    p[3] = pts[pts.size() - 1];
  } else {
    for (size_t i = 0; i < 4; ++i) p[i] = PointAt(pts, i);
  }
  // By x, with a bounded insertion sort: coordinates that do not compare
  // (NaN) cannot make it leave the array.
  for (int i = 1; i < 4; ++i) {
    for (int k = i; k > 0 && p[k].x < p[k - 1].x; --k) std::swap(p[k], p[k - 1]);
  }
  // The two left points, then the two right ones: the upper of each pair is
  // a top corner.
  const bool left_swap = p[1].y < p[0].y;
  const bool right_swap = p[3].y < p[2].y;
  const BarcodePoint top_left = left_swap ? p[1] : p[0];
  const BarcodePoint bottom_left = left_swap ? p[0] : p[1];
  const BarcodePoint top_right = right_swap ? p[3] : p[2];
  const BarcodePoint bottom_right = right_swap ? p[2] : p[3];
  return {top_left, top_right, bottom_right, bottom_left};
}

int32_t TruncateToInt32(float v) {
  if (std::isnan(v)) return 0;
  // 2^31 is exact in float; every float below it and above -2^31 fits.
  if (v >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

}  // namespace barcode
