// The filters that follow line building: the centre band of crowded
// frames, steep lines, stroke slant, glyph quads and overlapping
// neighbours (LineFinder::RestrictToCentreBand to SeparateAdjacentGlyphs).
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "ocr/scene/line_detector/engine_clock.h"
#include "ocr/scene/line_detector/line_finder.h"
#include "ocr/scene/line_detector/pixel_measurements.h"

namespace kyro {

namespace {

// Both bin counts are odd so that a slope of 0 has a middle bin of its own: 128 of 257, or 64 of
// 129, which MedianSlope turns back into exactly 0.
constexpr int32_t kSteepBins = 257;
constexpr int32_t kSlantBins = 129;
// Compared with the row part of a unit vector, so it is a sine: 0.57 is a tilt of about 35
// degrees.
constexpr float kMaxSlope = 0.57f;

// Removes, keeping the order, every line for which drop(line) holds.
template <typename Drop>
void RemoveLines(ArenaVector<TextLine*>* lines, Drop drop) {
  // kept never passes i, so no unread entry is overwritten. drop runs once per line, in order,
  // which matters because callers also use it to store results in the line and add up totals.
  size_t kept = 0;
  for (size_t i = 0; i < lines->size(); ++i) {
    TextLine* line = (*lines)[i];
    if (!drop(line)) (*lines)[kept++] = line;
  }
  lines->resize(kept);
}

// The slope value of a histogram's median bin, found by walking in from
// both ends (the end with the smaller sum moves, the left one on ties).
float MedianSlope(const int32_t* bins, int32_t count) {
  // For bins {1, 0, 3} the left end moves to 1 and then 2, since its sum of 1 stays below 3, and
  // the result is 1. An empty histogram ties at each step, so l runs to the last bin and the
  // result is also 1, the steepest value.
  int32_t l = 0, r = count - 1;
  int64_t left_sum = bins[l], right_sum = bins[r];
  while (l < r) {
    if (left_sum <= right_sum) {
      left_sum += bins[++l];
    } else {
      right_sum += bins[--r];
    }
  }
  const float s = 2.0f * static_cast<float>(l) / static_cast<float>(count - 1) - 1.0f;
  return std::min(std::max(s, -1.0f), 1.0f);
}

// Lines skipped here get no new direction or normal, yet FitGlyphQuads reads both, so it works
// with what the line already holds.
bool SkippedAsCjk(const LineFinder& finder, const TextLine& line) {
  return finder.is_cjk && line.orientation != 0;
}

float Dot(Point2f a, Point2f b) { return a.x * b.x + a.y * b.y; }

Point2f NormalizeOf(Point2f v) { return Normalize(v, nullptr); }

}  // namespace

void LineFinder::RestrictToCentreBand(OCRResult* result, const OCRResult* previous) {
  result->centre_band = 0.0f;
  result->centre_band_since = 0.0;
  result->text_present = 0.0f;
  // The fields above are already reset, so without an earlier frame or tracking the result reports
  // no band and no text.
  if (previous == nullptr || !track_across_frames) return;
  int64_t sum = 0;
  for (const TextLine* line : result->lines) {
    const size_t c = line->glyphs.size();
    if (c >= 5) sum += static_cast<int64_t>(c);
    if (c >= 8) result->text_present = 1.0f;
  }
  const double now = ElapsedSeconds();
  // Lines under 5 glyphs were left out of the sum, so scattered specks do not make a frame count
  // as crowded.
  if (sum > (is_cjk ? 150 : 250)) {
    result->centre_band = 0.25f;
    result->centre_band_since = now;
  } else if (previous->centre_band > 0.0f && now - previous->centre_band_since <= 2.0) {
    // The band outlives the crowded frame by up to 2 seconds. Its start time is carried over, not
    // renewed, so the hold runs out unless another crowded frame restarts it.
    result->centre_band = previous->centre_band;
    result->centre_band_since = static_cast<float>(previous->centre_band_since);
  }
  const float b = result->centre_band;
  if (!(b > 0.0f)) return;
  const float h = static_cast<float>(gray->height);
  RemoveLines(&result->lines, [&](const TextLine* line) {
    // Keeping an empty line also avoids dividing by its glyph count of 0 below.
    if (line->glyphs.empty()) return false;
    int64_t rows = 0;
    for (const Glyph* g : line->glyphs) rows += g->box.Center().y;
    const float mean = static_cast<float>(rows / static_cast<int64_t>(line->glyphs.size()));
    // With b = 0.25 and a height of 1000, lines with a mean row from 250 to 750 stay.
    return mean < b * h || mean > (1.0f - b) * h;
  });
}

void LineFinder::RejectSteepLines(ArenaVector<TextLine*>* lines) {
  int32_t storage[kSteepBins + 1];
  RemoveLines(lines, [&](TextLine* line) {
    if (SkippedAsCjk(*this, *line)) return false;
    const int32_t c = static_cast<int32_t>(line->glyphs.size());
    if (c <= 1) {
      // No pair to measure: level, and kept.
      line->direction = {1.0f, 0.0f};
      return false;
    }
    // Longer lines compare glyphs further apart, where a one-pixel error in a box edge tilts the
    // pair less. k stays below c in each case, so there is at least one pair: 25 glyphs with k =
    // 10 give 15.
    const int32_t k = c <= 4 ? 1 : c <= 8 ? 2 : c <= 16 ? 3 : c <= 24 ? 4 : 10;
    int32_t* bins = InitHistogram(storage, kSteepBins);
    auto vote = [&](int32_t rows, int32_t cols) {
      // Two equal points have no direction to normalise.
      if (rows == 0 && cols == 0) return;
      Point2f v = NormalizeOf({static_cast<float>(rows), static_cast<float>(cols)});
      // v.x holds rows and v.y columns, so pairs at 45 degrees or steeper do not vote. If no pair
      // votes, MedianSlope returns 1 and the line is dropped.
      if (!(std::fabs(v.y) > std::fabs(v.x))) return;
      // Flipping to positive columns makes the vote independent of which glyph of the pair comes
      // first.
      if (v.y < 0) v = v * -1.0f;
      // 10 rows over 100 columns give v.x = 0.0995 and bin 141, which MedianSlope reads back as
      // 282 / 256 - 1 = 0.102.
      int32_t bin = static_cast<int32_t>((0.5f * v.x + 0.5f) * kSteepBins);
      bin = std::max(std::min(bin, kSteepBins - 1), 0);
      ++bins[bin];
    };
    auto far = line->glyphs.begin();
    std::advance(far, std::min(k, c));
    for (auto near = line->glyphs.begin(); far != line->glyphs.end(); ++near, ++far) {
      const Box& a = (*near)->box;
      const Box& b = (*far)->box;
      const int32_t cols = a.Center().x - b.Center().x;
      // Bottom and top edges vote separately, so a glyph with a tail or a tall stem can spoil one
      // vote and leave the other good.
      vote(a.bottom - b.bottom, cols);
      vote(a.top - b.top, cols);
    }
    const float s = MedianSlope(bins, kSteepBins);
    // s is a sine, so the square root is the matching cosine and the direction has length 1.
    line->direction = {std::sqrt(1.0f - s * s), s};
    return std::fabs(s) >= kMaxSlope;
  });
}

void LineFinder::EstimateLineNormals(OCRResult* result, ArenaVector<TextLine*>* lines) {
  const int32_t threshold = result->contrast_threshold;
  // A line reads the levelled images and writes its own normals only: the
  // lines may be read at once, each the same as alone.
  auto estimate = [&](int32_t index) {
    TextLine* line = (*lines)[static_cast<size_t>(index)];
    if (SkippedAsCjk(*this, *line)) return;
    int32_t first_storage[kSlantBins + 1], second_storage[kSlantBins + 1];
    const int32_t c = static_cast<int32_t>(line->glyphs.size());
    int32_t* first = InitHistogram(first_storage, kSlantBins);
    int32_t* second = InitHistogram(second_storage, kSlantBins);
    // Up to 6 glyphs share one histogram; longer lines are halved so that the slant may change
    // along them. With 7 glyphs, 3 go to the first half and 4 to the second.
    const int32_t split = c <= 6 ? c : c / 2;
    int32_t j = 0;
    for (const Glyph* g : line->glyphs) {
      Box rect = g->box;
      // The 2-pixel margin takes in the contour around the strokes, and the limits keep the
      // rectangle inside the image.
      rect.left = std::max(rect.left - 2, 0);
      rect.top = std::max(rect.top - 2, 0);
      rect.right = std::min(rect.right + 2, gray->width);
      rect.bottom = std::min(rect.bottom + 2, gray->height);
      int32_t* histogram = (j++ < split ? first : second) - 1;  // the storage form
      // Polarity selects the image, and the threshold is mirrored to go with the inverted one: 100
      // becomes 155.
      if (g->polarity) {
        AccumulateContourSlopes(*leveled, threshold, rect, histogram);
      } else {
        AccumulateContourSlopes(*leveled_inverted, 255 - threshold, rect, histogram);
      }
    }
    if (c <= 6) {
      line->normal = NormalizeOf({MedianSlope(first, kSlantBins), 1.0f});
      // Zero end normals are the mark by which FitGlyphQuads knows a line has one slant. Longer
      // lines cannot produce it, as their normals are built with a y of 1.
      line->normal_start = line->normal_end = {0.0f, 0.0f};
    } else {
      line->normal_start = NormalizeOf({MedianSlope(first, kSlantBins), 1.0f});
      line->normal_end = NormalizeOf({MedianSlope(second, kSlantBins), 1.0f});
      line->normal = NormalizeOf(line->normal_start + line->normal_end);
    }
  };
  const int32_t count = static_cast<int32_t>(lines->size());
  // The runner returns after all items are done, so estimate can safely hold references to locals
  // of this call. The histograms are inside estimate, giving each item its own.
  if (run_items != nullptr && count > 1) {
    (*run_items)(count, estimate);
  } else {
    for (int32_t i = 0; i < count; ++i) estimate(i);
  }
}

void LineFinder::FitGlyphQuads(OCRResult* result) {
  result->mean_glyph_aspect = 0.0f;
  float aspect_sum = 0.0f;
  int32_t samples = 0;
  // A 640 x 480 image gives a box from (1, 1) to (638, 478). One glyph corner outside it rejects
  // the whole line.
  const FloatBox inner = {1.0f, 1.0f, static_cast<float>(gray->width - 2),
                          static_cast<float>(gray->height - 2)};
  const int32_t half_width = gray->width / 2;
  RemoveLines(&result->lines, [&](TextLine* line) {
    const Point2f d = NormalizeOf(line->direction);
    const Point2f n = NormalizeOf(line->normal);
    // Both vectors have length 1, so the product is the cosine of the angle between them: above
    // 0.35 they are less than about 70 degrees apart.
    bool bad = Dot(d, n) > 0.35f;
    const int32_t c = static_cast<int32_t>(line->glyphs.size());
    const bool curved = line->normal_start.x != 0.0f || line->normal_start.y != 0.0f;
    int32_t j = 0;
    for (Glyph* g : line->glyphs) {
      // The normal slides from the first glyph's to the last's. EstimateLineNormals sets end
      // normals on lines of 7 or more glyphs, which keeps c - 1 above 0.
      const Point2f gn = curved
                             ? NormalizeOf(Lerp(line->normal_start, line->normal_end,
                                                static_cast<float>(j) / static_cast<float>(c - 1)))
                             : n;
      ++j;
      g->normal = gn;
      // p = along d + across gn, solved by Cramer's rule.
      const float det = d.x * gn.y - d.y * gn.x;
      // Starting from the opposite float extremes lets the first point set all four sides.
      FloatBox box = {3.4028235e38f, 3.4028235e38f, -3.4028235e38f, -3.4028235e38f};
      for (int32_t i = 0; i < g->point_count; ++i) {
        const int32_t e = points[g->first_point + i];
        // A point packs x in the low 16 bits and y in the high 16, both signed: 0x00600026 is (38,
        // 96).
        const float px = static_cast<float>(static_cast<int16_t>(e & 0xFFFF));
        const float py = static_cast<float>(e >> 16);
        // With d = (1, 0) and gn = (0.28, 0.96), the point (38, 96) gives det 0.96, along 10 and
        // across 100.
        const float along = (px * gn.y - py * gn.x) / det;
        const float across = (d.x * py - d.y * px) / det;
        box.left = std::min(box.left, along);
        box.right = std::max(box.right, along);
        box.top = std::min(box.top, across);
        box.bottom = std::max(box.bottom, across);
      }
      Glyph::SetQuadFromBox(g, box, d, gn);
      const Point2f* q = g->quad.corner;
      const float width = Length(q[0] - q[1]);
      const float height = Length(q[2] - q[1]);
      // Wide shapes and short lines are kept out of the mean. Glyphs of a line that ends up
      // rejected still count, as the sum is made before the verdict.
      if (width / height < 1.6f && c >= 5) {
        aspect_sum += width / height;
        ++samples;
      }
      if (!is_cjk && width >= static_cast<float>(half_width)) bad = true;
      for (const Point2f& corner : g->quad.corner) bad |= !inner.Contains(corner);
    }
    return bad;
  });
  // Under 10 samples the mean is replaced by a fixed 0.6, which also avoids dividing by 0.
  result->mean_glyph_aspect = samples >= 10 ? aspect_sum / static_cast<float>(samples) : 0.6f;
}

void LineFinder::SeparateAdjacentGlyphs(ArenaVector<TextLine*>* lines) {
  for (TextLine* line : *lines) {
    const Point2f d = NormalizeOf(line->direction);
    for (auto it = line->glyphs.begin(), next = std::next(it);
         it != line->glyphs.end() && next != line->glyphs.end(); ++it, ++next) {
      Glyph* a = *it;
      Glyph* b = *next;
      Point2f* qa = a->quad.corner;
      Point2f* qb = b->quad.corner;
      // Corners 1 and 2 form a glyph's right edge, 0 and 3 its left; these are the midpoints of
      // the two edges that face each other.
      const Point2f mr = (qa[1] + qa[2]) * 0.5f;
      const Point2f ml = (qb[0] + qb[3]) * 0.5f;
      const Point2f m = NormalizeOf((a->normal + b->normal) * 0.5f);
      // Both midpoints are carried along the shared normal m onto the line through qa[3] in
      // direction d, so that slanted glyphs are compared at the same height. An earlier pair may
      // have moved qa[3], but along d, so the line is the same.
      const float e = Dot(d, IntersectLines(qa[3], d, ml, m));
      const float f = Dot(d, IntersectLines(qa[3], d, mr, m));
      if (!(f > e)) continue;
      // Each glyph gives up half the overlap: with upright edges at f = 52 and e = 48, t is 2 and
      // both edges land at 50.
      const float t = (f - e) / 2.0f;
      qa[1] = qa[1] - d * t;
      qa[2] = qa[2] - d * t;
      qb[0] = qb[0] + d * t;
      qb[3] = qb[3] + d * t;
      for (Glyph* g : {a, b}) {
        const Point2f* q = g->quad.corner;
        // These fields derive from the corners and must follow the move. Each comes out as the
        // vector between the midpoints of two opposite edges.
        g->half_width = ((q[1] + q[2]) - (q[0] + q[3])) * 0.5f;
        g->half_height = ((q[2] - q[1]) + (q[3] - q[0])) * 0.5f;
        g->center = Quad::Center(g->quad);
      }
    }
  }
}

}  // namespace kyro
