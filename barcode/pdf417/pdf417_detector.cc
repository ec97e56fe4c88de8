/*
 * Scans each line's runs for four shapes: start and stop patterns, each upright or turned by 180
 * degrees. A hit extends a track from earlier lines or opens a new one, so lines must be visited
 * from top to bottom. Once the scan is complete, tracks that are too short or too flat are
 * dropped, and each remaining start is paired with each remaining stop of the same orientation.
 * The edge points of a pair give eight outline points, and the pair is kept if its top-left corner
 * is nearly square.
 */
#include "barcode/pdf417/pdf417_detector.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace barcode {

namespace {

// Start pattern 8 elements of 17 modules: first bar 8, last space 3. Stop
// pattern 9 elements of 18 modules: first bar 7, fourth element 3.
constexpr float kStartSpace = 0.1764706f;
constexpr float kStartBar = 0.47058824f;
constexpr float kStopSpace = 0.16666667f;
constexpr float kStopBar = 0.3888889f;

// Compares proportions, so the module size does not matter. With a total of 34 (two pixels per
// module), a start pattern passes with a first bar of 15 to 17 and a last space of 5 to 7.
bool Within(int32_t run, int32_t total, float ratio, float low, float high) {
  const float r = static_cast<float>(run) / static_cast<float>(total) / ratio;
  return r >= low && r <= high;
}

struct Point {
  int32_t x, y;
};

BarcodePoint Intersect(Point a, Point b, Point c, Point d) {
  return IntersectLines(a.x, a.y, b.x, b.y, c.x, c.y, d.x, d.y);
}

BarcodePoint ToFloat(Point p) {
  return BarcodePoint{static_cast<float>(p.x), static_cast<float>(p.y)};
}

// The eight points from the edge points of a start (a) and a stop (b)
// track; `first_case` when the start track leans left going down.
SymbolOutline BuildOutline(Point a0, Point a1, Point a0i, Point a1i, Point b0, Point b1, Point b0o,
                           Point b1o, bool first_case) {
  // A hit needs the whole pattern on one scan line, so on a leaning symbol the first and last hits
  // touch a true corner on one side only. Leaning left, a0i and b0o lie on the top edge and a1 and
  // b1 on the bottom edge. The other four points are found by extending their own edges to those
  // lines. Leaning the other way, the roles swap.
  SymbolOutline o;
  if (first_case) {
    o.points[0] = Intersect(a0, a1, a0i, b0o);
    o.points[1] = ToFloat(a1);
    o.points[2] = ToFloat(b0o);
    o.points[3] = Intersect(a1, b1, b0o, b1o);
    o.points[4] = ToFloat(a0i);
    o.points[5] = Intersect(a1, b1, a0i, a1i);
    o.points[6] = Intersect(a0i, b0o, b0, b1);
    o.points[7] = ToFloat(b1);
  } else {
    o.points[0] = ToFloat(a0);
    o.points[1] = Intersect(a0, a1, a1i, b1o);
    o.points[2] = Intersect(a0, b0, b0o, b1o);
    o.points[3] = ToFloat(b1o);
    o.points[4] = Intersect(a0, b0, a0i, a1i);
    o.points[5] = ToFloat(a1i);
    o.points[6] = ToFloat(b0);
    o.points[7] = Intersect(a1i, b1o, b0, b1);
  }
  return o;
}

}  // namespace

void AddToTrack(std::vector<PatternTrack>* tracks, int32_t line, int32_t x, int32_t width) {
  for (PatternTrack& t : *tracks) {
    // The hit must be on a later line, so one line never counts twice in a track. The allowed
    // sideways step grows with the gap: up to 3 pixels on the next line, up to 27 after 25 lines.
    if (t.last_line < line && line <= t.last_line + 25 &&
        std::abs(static_cast<int64_t>(t.last_x) - x) < (line - t.last_line) + 3) {
      t.last_x = x;
      t.last_line = line;
      t.last_width = width;
      ++t.line_count;
      return;
    }
  }
  tracks->push_back(PatternTrack{x, line, width, x, line, width, 1});
}

bool IsUsableTrack(const PatternTrack& t) {
  if (t.line_count < 5) return false;
  const int64_t extent =
      std::max<int64_t>(int64_t{t.first_x} + t.first_width, int64_t{t.last_x} + t.last_width) -
      std::min(t.first_x, t.last_x);
  // With all hits on one line the height is zero, and the division below must not run.
  const int64_t lines = int64_t{t.last_line} - t.first_line;
  if (lines <= 0) return false;
  // Whole-number division: over 10 lines an extent of 39 still passes as 3, while 40 fails.
  return extent / lines <= 3;
}

bool IsRectangularOutline(const SymbolOutline& o) {
  const float ux = o.points[2].x - o.points[0].x, uy = o.points[2].y - o.points[0].y;
  const float vx = o.points[1].x - o.points[0].x, vy = o.points[1].y - o.points[0].y;
  const float lu = std::sqrt(ux * ux + uy * uy), lv = std::sqrt(vx * vx + vy * vy);
  // Written as a negated comparison so that NaN is refused along with zero length.
  if (!(lu > 0) || !(lv > 0)) return false;
  // This is the cosine of the corner angle: 81 degrees gives 0.156 and passes, 80 gives 0.174 and
  // fails. Only the corner at point 0 is tested.
  return std::fabs(ux * vx + uy * vy) / lu / lv < 0.17f;
}

BarcodePoint IntersectLines(int32_t ax, int32_t ay, int32_t bx, int32_t by, int32_t cx, int32_t cy,
                            int32_t dx, int32_t dy) {
  const int32_t all[8] = {ax, ay, bx, by, cx, cy, dx, dy};
  bool small = true;
  // Below 2^20 the differences stay under 2^21 and `ab` and `ef` under 2^41. Each product below is
  // then under 2^62 and their difference under 2^63, which fits int64_t. Raising this limit would
  // break that.
  for (int32_t v : all) small = small && v > -(1 << 20) && v < (1 << 20);
  if (!small) {
    // Far beyond any real image: double precision keeps the products from
    // overflowing.
    const double a = ax, b = ay, c = bx, d = by, e = cx, f = cy, g = dx, h = dy;
    const double denominator = (a - c) * (f - h) - (b - d) * (e - g);
    if (denominator == 0) return BarcodePoint{0, 0};
    const double ab = a * d - b * c, ef = e * h - f * g;
    // Truncates so that both paths round toward zero, as the integer division below does.
    return BarcodePoint{
        static_cast<float>(std::trunc(((e - g) * ab - ef * (a - c)) / denominator)),
        static_cast<float>(std::trunc(((f - h) * ab - ef * (b - d)) / denominator))};
  }
  const int64_t a = ax, b = ay, c = bx, d = by, e = cx, f = cy, g = dx, h = dy;
  const int64_t denominator = (a - c) * (f - h) - (b - d) * (e - g);
  if (denominator == 0) return BarcodePoint{0, 0};
  const int64_t ab = a * d - b * c, ef = e * h - f * g;
  const int64_t x = ((e - g) * ab - ef * (a - c)) / denominator;
  const int64_t y = ((f - h) * ab - ef * (b - d)) / denominator;
  return BarcodePoint{static_cast<float>(x), static_cast<float>(y)};
}

std::vector<SymbolOutline> FindStartStopPatterns(const RunLengthImage& rli) {
  std::vector<PatternTrack> starts, mirrored_starts, stops, mirrored_stops;
  const int32_t lines = rli.LineCount();
  for (int32_t i = 0; i < lines; ++i) {
    const RunList& runs = rli.LineRuns(i);
    if (runs.index < 0) continue;
    const std::vector<int32_t>& w = runs.lengths;
    const std::vector<int32_t>& s = runs.starts;
    const int32_t n = static_cast<int32_t>(w.size());
    // Runs alternate in colour, and the step of 2 keeps j on a space, with bars at odd offsets
    // from it.
    for (int32_t j = 0; j + 8 < n; j += 2) {
      if (j + 9 < n) {
        const int32_t t = s[j + 8] + w[j + 8] - s[j + 1];
        if (Within(w[j + 8], t, kStartSpace, 0.75f, 1.25f) &&
            Within(w[j + 1], t, kStartBar, 0.9f, 1.1f)) {
          AddToTrack(&starts, i, s[j + 1], t);
        }
      }
      {
        // Turned by 180 degrees, the pattern begins with its narrow space at j and ends with its
        // wide bar at j + 7, so x is the inner edge here.
        const int32_t t = s[j + 7] + w[j + 7] - s[j];
        if (t > 0 && Within(w[j], t, kStartSpace, 0.75f, 1.25f) &&
            Within(w[j + 7], t, kStartBar, 0.9f, 1.1f)) {
          AddToTrack(&mirrored_starts, i, s[j], t);
        }
      }
      if (j + 10 < n) {
        const int32_t t = s[j + 9] + w[j + 9] - s[j + 1];
        if (Within(w[j + 4], t, kStopSpace, 0.75f, 1.25f) &&
            Within(w[j + 1], t, kStopBar, 0.9f, 1.1f)) {
          AddToTrack(&stops, i, s[j + 1], t);
        }
        // Read backwards, the stop's first bar is run j + 9 and its fourth element run j + 6.
        if (Within(w[j + 6], t, kStopSpace, 0.75f, 1.25f) &&
            Within(w[j + 9], t, kStopBar, 0.9f, 1.1f)) {
          AddToTrack(&mirrored_stops, i, s[j + 1], t);
        }
      }
    }
  }
  std::vector<SymbolOutline> outlines;
  for (const PatternTrack& st : starts) {
    if (!IsUsableTrack(st)) continue;
    for (const PatternTrack& sp : stops) {
      if (!IsUsableTrack(sp)) continue;
      const SymbolOutline o =
          BuildOutline({st.first_x, st.first_line}, {st.last_x, st.last_line},
                       {st.first_x + st.first_width, st.first_line},
                       {st.last_x + st.last_width, st.last_line}, {sp.first_x, sp.first_line},
                       {sp.last_x, sp.last_line}, {sp.first_x + sp.first_width, sp.first_line},
                       {sp.last_x + sp.last_width, sp.last_line}, st.last_x < st.first_x);
      if (IsRectangularOutline(o)) outlines.push_back(o);
    }
  }
  for (const PatternTrack& q : mirrored_starts) {
    if (!IsUsableTrack(q)) continue;
    for (const PatternTrack& r : mirrored_stops) {
      if (!IsUsableTrack(r)) continue;
      // The symbol's first row is at the bottom of the image here, so last and first trade places,
      // as do left and right edges. A half turn keeps the direction of lean, so the last argument
      // is formed as for upright pairs.
      const SymbolOutline o = BuildOutline(
          {q.last_x + q.last_width, q.last_line}, {q.first_x + q.first_width, q.first_line},
          {q.last_x, q.last_line}, {q.first_x, q.first_line},
          {r.last_x + r.last_width, r.last_line}, {r.first_x + r.first_width, r.first_line},
          {r.last_x, r.last_line}, {r.first_x, r.first_line}, q.last_x < q.first_x);
      if (IsRectangularOutline(o)) outlines.push_back(o);
    }
  }
  return outlines;
}

}  // namespace barcode
