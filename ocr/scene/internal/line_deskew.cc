#include "ocr/scene/internal/line_deskew.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "ocr/scene/internal/leptonica_util.h"

namespace ocr {
namespace scene {
namespace {

// Below this the cut and the templates do not notice a tilt; above it the
// line detector's upright boxes are no longer lines.
constexpr double kMinDegrees = 0.5;
constexpr double kMaxDegrees = 15.0;
constexpr double kMinShortLineDegrees = 3.0;
constexpr double kPi = 3.14159265358979323846;

// The median slope between glyph centres at least `min_dx` apart; false
// with fewer than four such pairs.
bool MedianSlope(const DetectionBox& detection, double min_dx, double* slope) {
  const int n = detection.nuggets_size();
  std::vector<double> slopes;
  for (int i = 0; i < n; ++i) {
    const BoundingBox& a = detection.nuggets(i);
    const double ax = a.left() + a.width() / 2.0, ay = a.top() + a.height() / 2.0;
    for (int j = i + 1; j < n; ++j) {
      const BoundingBox& b = detection.nuggets(j);
      const double dx = b.left() + b.width() / 2.0 - ax;
      if (std::fabs(dx) < min_dx) continue;
      slopes.push_back((b.top() + b.height() / 2.0 - ay) / dx);
    }
  }
  if (slopes.size() < 4) return false;
  std::nth_element(slopes.begin(), slopes.begin() + slopes.size() / 2, slopes.end());
  *slope = slopes[slopes.size() / 2];
  return std::isfinite(*slope);
}

}  // namespace

bool EstimateLineSlope(const DetectionBox& detection, double* slope) {
  const int n = detection.nuggets_size();
  if (n < 4) return false;
  // The median of the slopes between glyph centres a few glyphs apart:
  // apostrophes, descenders and specks pull a least-squares line, not this.
  if (MedianSlope(detection, 2.0 * detection.box().height(), slope)) return true;
  // The upright box of a short tilted line is taller than the line by its
  // rise, and too few glyphs stand two of its heights apart: then four
  // heights of its median glyph (about two heights of a level line's box).
  std::vector<int> heights;
  for (const BoundingBox& g : detection.nuggets()) heights.push_back(g.height());
  std::nth_element(heights.begin(), heights.begin() + n / 2, heights.end());
  const double glyph = heights[n / 2];
  // Over so short a span a level line's glyphs give a slope of a degree or
  // two, and so short a line rises little at that: only a clear tilt counts.
  double short_slope = 0;
  if (!(glyph > 0 && 2.0 * glyph < detection.box().height() &&
        MedianSlope(detection, 4.0 * glyph, &short_slope) &&
        std::fabs(std::atan(short_slope)) * 180.0 / kPi >= kMinShortLineDegrees)) {
    return false;
  }
  *slope = short_slope;
  return true;
}

bool LineNeedsTurn(const DetectionBox& detection, double* slope) {
  double s = 0;
  if (!EstimateLineSlope(detection, &s)) return false;
  const double degrees = std::fabs(std::atan(s)) * 180.0 / kPi;
  if (degrees < kMinDegrees || degrees > kMaxDegrees) return false;
  *slope = s;
  return true;
}

Pix* DeskewLineCrop(Pix* crop, const Box* line_box, const DetectionBox& detection,
                    const BoundingBox& region, float scale, Box** box) {
  double slope = 0;
  if (!LineNeedsTurn(detection, &slope)) return nullptr;
  return DeskewLineCropAtSlope(crop, line_box, detection, region, scale, slope, box);
}

Pix* DeskewLineCropAtSlope(Pix* crop, const Box* line_box, const DetectionBox& detection,
                           const BoundingBox& region, float scale, double slope, Box** box) {
  if (crop == nullptr || line_box == nullptr || pixGetDepth(crop) != 8 || !(scale > 0)) {
    return nullptr;
  }
  const double theta = std::atan(slope);
  const double degrees = std::fabs(theta) * 180.0 / kPi;
  if (!(degrees >= kMinDegrees && degrees <= kMaxDegrees)) return nullptr;

  const double cx = pixGetWidth(crop) / 2.0, cy = pixGetHeight(crop) / 2.0;
  const double c = std::cos(theta), s = std::sin(theta);
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // The glyphs as cut (for the detector's padding) and turned level.
  double cut_top = kInf, cut_left = kInf;
  double top = kInf, bottom = -kInf, left = kInf, right = -kInf;
  for (const BoundingBox& g : detection.nuggets()) {
    const double x = (g.left() - region.left()) * scale, y = (g.top() - region.top()) * scale;
    const double w = g.width() * scale, h = g.height() * scale;
    cut_top = std::min(cut_top, y);
    cut_left = std::min(cut_left, x);
    const double dx = x + w / 2 - cx, dy = y + h / 2 - cy;
    const double tx = cx + dx * c + dy * s, ty = cy - dx * s + dy * c;
    top = std::min(top, ty - h / 2);
    bottom = std::max(bottom, ty + h / 2);
    left = std::min(left, tx - w / 2);
    right = std::max(right, tx + w / 2);
  }
  double cut_height = 0;
  for (const BoundingBox& g : detection.nuggets()) {
    cut_height = std::max(cut_height, (g.top() + g.height() - region.top()) * scale - cut_top);
  }
  if (!(cut_height > 0) || !(bottom > top)) return nullptr;
  // The detector padded the glyphs' box in proportion to its height: the
  // same proportions around the level glyphs.
  const double pad_y = std::clamp((cut_top - line_box->y) / cut_height, 0.0, 1.0);
  const double pad_x = std::clamp((cut_left - line_box->x) / cut_height, 0.0, 2.0);
  const double height = bottom - top;
  const int x0 = std::max(0, static_cast<int>(std::floor(left - pad_x * height)));
  const int y0 = std::max(0, static_cast<int>(std::floor(top - pad_y * height)));
  const int x1 = std::min(pixGetWidth(crop), static_cast<int>(std::ceil(right + pad_x * height)));
  const int y1 = std::min(pixGetHeight(crop), static_cast<int>(std::ceil(bottom + pad_y * height)));
  if (x1 - x0 < 2 || y1 - y0 < 2) return nullptr;

  // Leptonica turns clockwise on screen for positive angles; the line
  // descends to the right for a positive slope, so it turns back by -theta.
  PixPtr level(
      pixRotate(crop, static_cast<float>(-theta), L_ROTATE_AREA_MAP, L_BRING_IN_WHITE, 0, 0));
  if (level == nullptr) return nullptr;
  *box = boxCreate(x0, y0, x1 - x0, y1 - y0);
  if (*box == nullptr) return nullptr;
  return level.release();
}

}  // namespace scene
}  // namespace ocr
