/*
 * Scores found text lines against truth lines by how much their rotated boxes overlap. MatchLines
 * walks the found lines in order and asks IntersectionArea for the overlap with each truth line
 * still free; its result then yields recall, precision and a one-line summary. The overlap comes
 * from clipping one rectangle by the edges of the other, which relies on both having their corners
 * in the same turning direction.
 */
#include "ocr/scene/testing/line_match.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace ocr {
namespace scene {
namespace testing {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Twice the signed area of triangle o, a, b. Its sign tells on which side of the line o-a the
// point b lies, and it is 0 on the line: for (0,0), (1,0), (0,1) it is 1.
double Cross(Point2d o, Point2d a, Point2d b) {
  return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

// Shoelace formula; the sign follows the corner order. A box from FromBox(0, 0, 10, 10) gives (0 +
// 100 + 100 + 0) / 2 = 100. An empty polygon gives 0.
double PolygonArea(const std::vector<Point2d>& p) {
  double twice = 0.0;
  for (size_t i = 0; i < p.size(); ++i) {
    const Point2d& a = p[i];
    const Point2d& b = p[(i + 1) % p.size()];
    twice += a.x * b.y - b.x * a.y;
  }
  return twice / 2.0;
}

// The corners with a positive signed area (counter-clockwise in these
// formulas), so that the clipping below keeps the inside.
std::vector<Point2d> Oriented(const RotatedRect& r) {
  std::vector<Point2d> p(r.corner, r.corner + 4);
  // Swapping the second and fourth corners reverses the direction round the rectangle and keeps
  // the first corner in place.
  if (PolygonArea(p) < 0) std::swap(p[1], p[3]);
  return p;
}

// Where segment a-b crosses the line through c and d.
Point2d Crossing(Point2d a, Point2d b, Point2d c, Point2d d) {
  const double da = Cross(c, d, a), db = Cross(c, d, b);
  // The ends must lie on different sides of the line, as in the one caller, or the divisor could
  // be 0. With da = 50 and db = -50, t is 0.5, the middle of the segment.
  const double t = da / (da - db);
  return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
}

}  // namespace

RotatedRect RotatedRect::FromBox(double x, double y, double w, double h) {
  RotatedRect r;
  r.corner[0] = {x, y};
  r.corner[1] = {x + w, y};
  r.corner[2] = {x + w, y + h};
  r.corner[3] = {x, y + h};
  return r;
}

RotatedRect RotatedRect::FromTopLeft(double left, double top, double width, double height,
                                     double angle_degrees) {
  const double a = angle_degrees * kPi / 180.0;
  // Unit vectors along the width and the height. At 90 degrees u is (0, 1) and v is (-1, 0), so a
  // 40 x 10 box at (10, 20) has its second corner at (10, 60) and its fourth at (0, 20).
  const Point2d u{std::cos(a), std::sin(a)}, v{-std::sin(a), std::cos(a)};
  RotatedRect r;
  r.corner[0] = {left, top};
  r.corner[1] = {left + u.x * width, top + u.y * width};
  r.corner[2] = {left + u.x * width + v.x * height, top + u.y * width + v.y * height};
  r.corner[3] = {left + v.x * height, top + v.y * height};
  return r;
}

RotatedRect RotatedRect::Turned(double angle_degrees, Point2d centre) const {
  const double a = angle_degrees * kPi / 180.0;
  const double c = std::cos(a), s = std::sin(a);
  RotatedRect r;
  for (int i = 0; i < 4; ++i) {
    const double dx = corner[i].x - centre.x, dy = corner[i].y - centre.y;
    // Corner order is kept, so Width and Height stay the same and only the angle changes.
    r.corner[i] = {centre.x + dx * c - dy * s, centre.y + dx * s + dy * c};
  }
  return r;
}

Point2d RotatedRect::Centre() const {
  Point2d c;
  for (const Point2d& p : corner) c.x += p.x / 4, c.y += p.y / 4;
  return c;
}

double RotatedRect::Area() const {
  return std::fabs(PolygonArea(std::vector<Point2d>(corner, corner + 4)));
}

double RotatedRect::Width() const {
  return std::hypot(corner[1].x - corner[0].x, corner[1].y - corner[0].y);
}

double RotatedRect::Height() const {
  return std::hypot(corner[3].x - corner[0].x, corner[3].y - corner[0].y);
}

double RotatedRect::AngleDegrees() const {
  return std::atan2(corner[1].y - corner[0].y, corner[1].x - corner[0].x) * 180.0 / kPi;
}

double IntersectionArea(const RotatedRect& a, const RotatedRect& b) {
  // Has to come first: a rectangle shrunk to a point has edges of no length, for which Cross is 0
  // everywhere, so clipping by it would keep all of the other.
  if (a.Area() <= 0.0 || b.Area() <= 0.0) return 0.0;
  // Sutherland-Hodgman: clip a by each edge of the convex b.
  std::vector<Point2d> poly = Oriented(a);
  const std::vector<Point2d> clip = Oriented(b);
  for (size_t e = 0; e < clip.size() && !poly.empty(); ++e) {
    const Point2d c = clip[e], d = clip[(e + 1) % clip.size()];
    std::vector<Point2d> out;
    for (size_t i = 0; i < poly.size(); ++i) {
      const Point2d p = poly[i], q = poly[(i + 1) % poly.size()];
      // Points on the edge count as inside. Boxes that only touch may leave a sliver, but its area
      // is 0.
      const bool p_in = Cross(c, d, p) >= 0, q_in = Cross(c, d, q) >= 0;
      // The kept corner goes in before the crossing, so the new outline stays in order. Clipping
      // 0..10 by a box 5..15 of the same height replaces the left corners by crossings at x = 5
      // and leaves 5 x 10 = 50.
      if (p_in) out.push_back(p);
      if (p_in != q_in) out.push_back(Crossing(p, q, c, d));
    }
    poly.swap(out);
  }
  return poly.size() < 3 ? 0.0 : std::fabs(PolygonArea(poly));
}

double LineMatchResult::Recall() const {
  return truth_count == 0 ? 1.0 : static_cast<double>(matched) / truth_count;
}

double LineMatchResult::Precision() const {
  return found_count == 0 ? 1.0 : static_cast<double>(matched) / found_count;
}

std::string LineMatchResult::Summary() const {
  char text[128];
  std::snprintf(text, sizeof(text), "recall %.3f precision %.3f (matched %d of %d truth, %d found)",
                Recall(), Precision(), matched, truth_count, found_count);
  return text;
}

LineMatchResult MatchLines(const std::vector<RotatedRect>& truth,
                           const std::vector<RotatedRect>& found, const LineMatchRule& rule) {
  LineMatchResult r;
  r.truth_count = static_cast<int32_t>(truth.size());
  r.found_count = static_cast<int32_t>(found.size());
  r.truth_of_found.assign(found.size(), -1);
  r.found_of_truth.assign(truth.size(), -1);
  for (size_t f = 0; f < found.size(); ++f) {
    const double found_area = found[f].Area();
    for (size_t t = 0; t < truth.size(); ++t) {
      // A truth line already taken is skipped, so a second found line on the same place stays at
      // -1 and lowers precision.
      if (r.found_of_truth[t] >= 0) continue;
      const double overlap = IntersectionArea(truth[t], found[f]);
      // Both covers must hold. With the default rule, a found line of 75 x 20 on a truth line of
      // 100 x 20 fails the first at 0.75, and one of 100 x 50 over two such lines fails the second
      // at 2000 / 5000 = 0.4.
      if (overlap >= rule.min_truth_cover * truth[t].Area() &&
          overlap >= rule.min_found_cover * found_area && found_area > 0.0) {
        r.found_of_truth[t] = static_cast<int32_t>(f);
        r.truth_of_found[f] = static_cast<int32_t>(t);
        ++r.matched;
        // The first fitting truth line is taken, not the best one, and each found line matches at
        // most one.
        break;
      }
    }
  }
  return r;
}

}  // namespace testing
}  // namespace scene
}  // namespace ocr
