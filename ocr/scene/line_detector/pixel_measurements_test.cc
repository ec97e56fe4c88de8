#include "ocr/scene/line_detector/pixel_measurements.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <random>
#include <vector>

namespace kyro {
namespace {

struct Page {
  Page(int32_t w, int32_t h, std::function<uint8_t(int, int)> f)
      : bytes(static_cast<size_t>(w) * h) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) bytes[static_cast<size_t>(y) * w + x] = f(x, y);
    ByteImage::View(&image, bytes.data(), w, h);
  }
  std::vector<uint8_t> bytes;
  ByteImage image;
};

TEST(HistogramTest, InitHistogram) {
  int32_t storage[6] = {9, 9, 9, 9, 9, 9};
  EXPECT_EQ(InitHistogram(storage, 0), storage);
  EXPECT_EQ(storage[0], 0);
  EXPECT_EQ(storage[1], 9);
  EXPECT_EQ(InitHistogram(storage, 4), storage + 1);
  EXPECT_EQ(storage[0], 4);
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(storage[i], 0);
  EXPECT_EQ(storage[5], 9);
}

TEST(ContourSlopesTest, VotesTheSlantOfSteepEdges) {
  constexpr int kBins = 64;
  struct Case {
    const char* name;
    std::function<uint8_t(int, int)> page;
    Box rect;
    std::vector<std::pair<int, int>> votes;  // bin, count
  };
  const Case cases[] = {
      {"vertical edge, light left",
       [](int x, int) { return x < 4 ? 255 : 0; },
       {0, 0, 8, 3},
       {{kBins / 2, 3}}},
      {"vertical edge, dark left",
       [](int x, int) { return x < 4 ? 0 : 255; },
       {0, 0, 8, 3},
       {{kBins / 2, 3}}},
      // v = 180 - 16 x + 8 y: the 128 iso-line is at x = 3.25 + y / 2, so
      // cell (3, 0) is crossed at 0.25 on top and 0.75 at the bottom.
      {"half a pixel per row",
       [](int x, int y) { return 180 - 16 * x + 8 * y; },
       {0, 0, 8, 1},
       {{3 * kBins / 4, 1}}},
      {"horizontal edge", [](int, int y) { return y < 2 ? 255 : 0; }, {0, 0, 8, 4}, {}},
      {"uniform", [](int, int) { return 90; }, {0, 0, 8, 4}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Page page(8, 4, c.page);
    int32_t storage[kBins + 1];
    InitHistogram(storage, kBins);
    AccumulateContourSlopes(page.image, 128, c.rect, storage);
    std::vector<int32_t> expected(kBins, 0);
    for (auto [bin, n] : c.votes) expected[bin] = n;
    EXPECT_EQ(std::vector<int32_t>(storage + 1, storage + 1 + kBins), expected);
  }
}

TEST(ContourSlopesTest, ARectCutToTheImageReadsNoPixelBeyondIt) {
  // An edge in the last column: reading column `width` would be past the
  // buffer (AddressSanitizer sees it); the clipped walk stops at width - 2.
  const int w = 8, h = 4;
  std::vector<uint8_t> bytes(w * h, 255);
  for (int y = 0; y < h; ++y) bytes[y * w + w - 1] = 0;
  ByteImage image;
  ByteImage::View(&image, bytes.data(), w, h);
  int32_t storage[17];
  InitHistogram(storage, 16);
  AccumulateContourSlopes(image, 128, {0, 0, w, h}, storage);
  EXPECT_EQ(storage[1 + 8], h - 1);  // the cells of rows 0 .. h - 2
  int32_t lo, hi;
  FloatBox box = ContourBounds(image, 128, {0, 0, w, h}, &lo, &hi, false);
  EXPECT_FLOAT_EQ(box.right, 6.0f + 127.0f / 255.0f);  // on the edge of columns 6 and 7
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 255);
}

// A wide rect is walked a stretch at a time, skipping cells no piece
// crosses: its votes must be those of its cells taken one by one, on rows
// long enough to end stretches unevenly, with pixels at and beside the
// threshold, and at the ends of the threshold's range.
TEST(ContourSlopesTest, AWideRectVotesAsItsCellsOneByOne) {
  constexpr int kBins = 32;
  const int w = 1100, h = 5;
  for (int t : {1, 2, 128, 255}) {
    SCOPED_TRACE(t);
    uint32_t seed = 12345u + static_cast<uint32_t>(t);
    Page page(w, h, [&](int x, int y) {
      seed = seed * 1103515245u + 12345u;
      // Stretches of plain paper and of strokes, some pixels just off it.
      if ((x / 37 + y) % 3 == 0) return 255;
      const int v =
          t - 1 + static_cast<int>((seed >> 16) % 3) + ((x * 7 + y * 3) % 11 == 0 ? 40 : 0);
      return v < 0 ? 0 : v > 255 ? 255 : v;
    });
    // The wide rect, then rects of every width up to 40 cells inside the
    // image and ending at and near its right edge: runs of cells end at
    // every place against a stretch's end and the image's.
    std::vector<Box> rects = {{3, 0, w - 2, h}, {0, 0, w, h}, {5, 1, w - 1, h}, {1000, 2, 1031, 4}};
    for (int cells = 1; cells <= 40; ++cells) {
      rects.push_back({517, 0, 517 + cells, h});
      rects.push_back({w - 1 - cells, 0, w, h});
      rects.push_back({w - 3 - cells, 1, w - 3, h});
    }
    for (const Box& rect : rects) {
      SCOPED_TRACE(testing::Message() << rect.left << ".." << rect.right);
      int32_t whole[kBins + 1];
      InitHistogram(whole, kBins);
      AccumulateContourSlopes(page.image, t, rect, whole);
      int32_t cells[kBins + 1];
      InitHistogram(cells, kBins);
      for (int y = rect.top; y < rect.bottom && y < h - 1; ++y) {
        for (int x = rect.left; x < rect.right && x < w - 1; ++x) {
          AccumulateContourSlopes(page.image, t, {x, y, x + 1, y + 1}, cells);
        }
      }
      int votes = 0;
      for (int b = 1; b <= kBins; ++b) votes += whole[b];
      if (&rect == &rects[0]) {
        EXPECT_GT(votes, 100);
      }
      EXPECT_EQ(std::vector<int32_t>(whole + 1, whole + 1 + kBins),
                std::vector<int32_t>(cells + 1, cells + 1 + kBins));
    }
  }
  // An edge from t - 1 to t is crossed (three rows vote it upright), one
  // from t to t + 1 is not.
  for (int t : {1, 128, 255}) {
    for (int step : {0, 1}) {
      if (t + step > 255) continue;
      Page edge(8, 4, [&](int x, int) { return x < 4 ? t - 1 + step : t + step; });
      int32_t storage[kBins + 1];
      InitHistogram(storage, kBins);
      AccumulateContourSlopes(edge.image, t, {0, 0, 8, 3}, storage);
      std::vector<int32_t> expected(kBins, 0);
      if (step == 0) expected[kBins / 2] = 3;
      EXPECT_EQ(std::vector<int32_t>(storage + 1, storage + 1 + kBins), expected)
          << "threshold " << t << ", edge from " << t - 1 + step;
    }
  }
  // Outside 1..255 no pixel is on the other side of the threshold.
  Page edges(8, 4, [](int x, int) { return x < 4 ? 255 : 0; });
  for (int t : {-4, 0, 256, 300}) {
    int32_t storage[kBins + 1];
    InitHistogram(storage, kBins);
    AccumulateContourSlopes(edges.image, t, {0, 0, 8, 4}, storage);
    EXPECT_EQ(std::vector<int32_t>(storage + 1, storage + 1 + kBins),
              std::vector<int32_t>(kBins, 0))
        << t;
  }
}

// The votes of one cell as first written: 64-bit products of every
// crossing, whatever the case.
void ReferenceCellVotes(int TL, int TR, int BR, int BL, int t, int64_t B, int32_t* bins) {
  auto reciprocal = [](int d) -> int64_t { return d == 0 ? 0 : 65536 / d; };
  auto add = [&](int64_t bin) {
    if (bin >= 0 && bin < B) ++bins[bin];
  };
  auto vote = [&](int64_t dx, int64_t dy) {
    if (std::llabs(dy) < 25000 || std::llabs(dx) >= std::llabs(dy)) return;
    add(B / 2 + (B / 2) * dx / dy);
  };
  const int c = (TL < t) | (TR < t) << 1 | (BR < t) << 2 | (BL < t) << 3;
  const int64_t one = 65536;
  const int64_t xT = int64_t{TL - t} * reciprocal(TL - TR);
  const int64_t yL = int64_t{TL - t} * reciprocal(TL - BL);
  const int64_t yR = int64_t{TR - t} * reciprocal(TR - BR);
  const int64_t xB = int64_t{BL - t} * reciprocal(BL - BR);
  if (c == 1 || c == 14 || c == 5) vote(-xT, yL);
  if (c == 2 || c == 13 || c == 10) vote(one - xT, yR);
  if (c == 4 || c == 11 || c == 5) vote(xB - one, one - yR);
  if (c == 8 || c == 7 || c == 10) vote(xB, one - yL);
  if (c == 6) add(B * ((xB - xT) / 256) / 512 + B / 2);
  if (c == 9) add(B / 2 - B * ((xT - xB) / 256) / 512);
}

// Random pages at thresholds across the range, with the line filters' bin
// count, small and odd ones and counts too large for 32-bit votes: the
// histogram is the reference's, cell by cell.
TEST(ContourSlopesTest, VotesAsFirstWrittenOnRandomPages) {
  std::mt19937 rng(29);
  const int w = 83, h = 29;
  for (int round = 0; round < 24; ++round) {
    const int t = round == 0 ? 1 : round == 1 ? 255 : 1 + static_cast<int>(rng() % 255);
    const int spread = 4 << (round % 6);  // pixels near t, then anywhere
    Page page(w, h, [&](int, int) {
      const int v = t - spread / 2 + static_cast<int>(rng() % static_cast<uint32_t>(spread + 1));
      return v < 0 ? 0 : v > 255 ? 255 : v;
    });
    for (int32_t bins : {16, 129, 7, 65535, 65536, 1 << 20}) {
      SCOPED_TRACE(testing::Message() << "t " << t << " spread " << spread << " bins " << bins);
      std::vector<int32_t> storage(static_cast<size_t>(bins) + 1), want(bins, 0);
      InitHistogram(storage.data(), bins);
      AccumulateContourSlopes(page.image, t, {0, 0, w, h}, storage.data());
      for (int y = 0; y + 1 < h; ++y) {
        for (int x = 0; x + 1 < w; ++x) {
          auto at = [&](int px, int py) { return static_cast<int>(page.bytes[py * w + px]); };
          ReferenceCellVotes(at(x, y), at(x + 1, y), at(x + 1, y + 1), at(x, y + 1), t, bins,
                             want.data());
        }
      }
      ASSERT_EQ(std::vector<int32_t>(storage.begin() + 1, storage.end()), want);
    }
  }
}

TEST(ContourBoundsTest, BoxOfTheCrossings) {
  Page uniform(8, 8, [](int, int) { return 77; });
  int32_t lo = -1, hi = -1;
  FloatBox box = ContourBounds(uniform.image, 128, {0, 0, 8, 8}, &lo, &hi, false);
  EXPECT_FALSE(box.IsValid());
  EXPECT_EQ(lo, 77);
  EXPECT_EQ(hi, 77);

  // A dark square (0) from (2, 3) to (5, 5) on 200: crossings half way
  // between the square's pixels and their neighbours at threshold 100.
  Page square(10, 10, [](int x, int y) { return x >= 2 && x <= 5 && y >= 3 && y <= 5 ? 0 : 200; });
  box = ContourBounds(square.image, 100, {0, 0, 10, 10}, &lo, &hi, false);
  EXPECT_EQ(box.left, 1.5f);
  EXPECT_EQ(box.right, 5.5f);
  EXPECT_EQ(box.top, 2.5f);
  EXPECT_EQ(box.bottom, 5.5f);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 200);
  // Only the first and last cell rows: rows 0 and 8 hold no crossing.
  box = ContourBounds(square.image, 100, {0, 0, 10, 9}, &lo, &hi, true);
  EXPECT_FALSE(box.IsValid());
  box = ContourBounds(square.image, 100, {0, 2, 10, 6}, &lo, &hi, true);
  EXPECT_EQ(box.top, 2.5f);
  EXPECT_EQ(box.bottom, 5.5f);
}

TEST(PolarityTest, SegmentsAndRowSpans) {
  // Bright everywhere except the pixels listed per case.
  struct Case {
    const char* name;
    int x0, x1, y0, y1;
    std::pair<int, int> dark;
    bool bright;
  };
  const Case cases[] = {
      {"visits (3, 1) at the end", 0, 3, 0, 1, {3, 1}, false},
      {"skips (1, 1): y = 1/3 truncates to 0", 0, 3, 0, 1, {1, 1}, true},
      {"visits (2, 0): y = 2/3 truncates to 0", 0, 3, 0, 1, {2, 0}, false},
      {"reversed ends walk the same pixels", 3, 0, 1, 0, {1, 1}, true},
      {"steep segment by rows", 2, 3, 0, 6, {2, 2}, false},
      {"steep segment misses (3, 2)", 2, 3, 0, 6, {3, 2}, true},
      {"one pixel", 4, 4, 4, 4, {4, 4}, false},
      {"outside the image is not visited", -5, 3, 0, 0, {0, 5}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Page page(8, 8,
              [&](int x, int y) { return x == c.dark.first && y == c.dark.second ? 20 : 220; });
    EXPECT_EQ(SegmentHasPolarity(page.image, c.x0, c.x1, c.y0, c.y1, 1), c.bright);
  }
  Page page(8, 8, [](int x, int) { return x == 5 ? 20 : 220; });
  EXPECT_TRUE(RowSpanHasPolarity(page.image, 5, 4, 0, 0));  // empty span
  EXPECT_TRUE(RowSpanHasPolarity(page.image, 0, 4, 2, 1));
  EXPECT_FALSE(RowSpanHasPolarity(page.image, 0, 5, 2, 1));
  EXPECT_TRUE(RowSpanHasPolarity(page.image, 5, 5, 2, 0));
  EXPECT_TRUE(RowSpanHasPolarity(page.image, 6, 100, 2, 1));  // clipped to the image
}

TEST(SegmentMinMaxTest, RunningExtremesAndInitialWords) {
  struct Case {
    const char* name;
    std::vector<uint8_t> row;
    Point2f a, b;
    uint32_t min, max;
  };
  const Case cases[] = {
      {"10, 200, 40", {10, 200, 40}, {0, 0}, {2, 0}, 10, 200},
      {"all 255", {255, 255, 255}, {0, 0}, {2, 0}, 0xFFFFFFFFu, 255},
      {"all 0", {0, 0, 0}, {0, 0}, {2, 0}, 0, 0xFF000000u},
      {"outside", {10, 200, 40}, {-50, -50}, {-40, -60}, 0xFFFFFFFFu, 0xFF000000u},
      {"one point", {10, 200, 40}, {1.5f, 0}, {1.5f, 0}, 200, 200},
      {"from outside in", {10, 200, 40}, {-3, 0}, {1, 0}, 10, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Page page(static_cast<int32_t>(c.row.size()), 1, [&](int x, int) { return c.row[x]; });
    uint32_t lo = 1, hi = 1;
    SegmentMinMax(page.image, &lo, &hi, c.a, c.b);
    EXPECT_EQ(lo, c.min);
    EXPECT_EQ(hi, c.max);
  }
}

// SegmentMinMax as it was first written (Lerp per sample, the extremes
// written through as they move): the sampling must stay bit for bit this.
// `fused` false rounds each sample's product apart, the way a form without
// fused products would place its samples.
void SegmentMinMaxByLerp(const ByteImage& image, uint32_t* out_min, uint32_t* out_max, Point2f a,
                         Point2f b, bool fused = true) {
  *out_min = 0xFFFFFFFFu;
  *out_max = 0xFF000000u;
  const float len = Length(b - a);
  if (!(len < 16777216.0f) && !std::isnan(len)) return;
  const float step = 1.0f / len;
  int32_t lo = 255, hi = 0;
  for (int64_t k = 0;; ++k) {
    const float t = k == 0 ? 0.0f : static_cast<float>(k) * step;
    if (!(t <= 1.0f)) break;
    Point2f p = Lerp(a, b, t);
    if (!fused) {
      const float dx = b.x - a.x, dy = b.y - a.y;
      const float mx = dx * t, my = dy * t;
      p = {mx + a.x, my + a.y};
    }
    if (!(p.x > -1.0f && p.y > -1.0f && p.x < static_cast<float>(image.width) &&
          p.y < static_cast<float>(image.height))) {
      continue;
    }
    const int32_t v = image.data[static_cast<int64_t>(static_cast<int32_t>(p.y)) * image.width +
                                 static_cast<int32_t>(p.x)];
    if (v > hi) hi = v, *out_max = static_cast<uint32_t>(v);
    if (v < lo) lo = v, *out_min = static_cast<uint32_t>(v);
  }
}

TEST(SegmentMinMaxTest, SameSamplesAsLerpEverywhere) {
  // Noise whose neighbours differ, so that a sample one pixel off changes
  // the extremes of most segments.
  std::mt19937 rng(17);
  std::vector<uint8_t> noise(97 * 61);
  for (uint8_t& v : noise) v = static_cast<uint8_t>(20 + rng() % 200);
  Page page(97, 61, [&](int x, int y) { return noise[static_cast<size_t>(y) * 97 + x]; });
  std::uniform_real_distribution<float> coord(-30.0f, 130.0f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<std::pair<Point2f, Point2f>> segments = {
      {{3, 3}, {3, 3}},   {{0, 0}, {96, 60}},        {{96.9f, 60.9f}, {-0.9f, -0.9f}},
      {{-1, 5}, {0, 5}},  {{5.5f, -40}, {5.5f, 90}}, {{nan, 2}, {4, 4}},
      {{2, 2}, {inf, 2}}, {{1e7f, 0}, {-1e7f, 0}},   {{10.25f, 7.75f}, {10.25f, 7.75f}},
  };
  for (int i = 0; i < 3000; ++i) {
    segments.push_back({{coord(rng), coord(rng)}, {coord(rng), coord(rng)}});
  }
  int moved = 0;
  for (const auto& [a, b] : segments) {
    SCOPED_TRACE(testing::Message() << a.x << "," << a.y << " - " << b.x << "," << b.y);
    uint32_t lo = 1, hi = 1, want_lo = 2, want_hi = 2;
    SegmentMinMax(page.image, &lo, &hi, a, b);
    SegmentMinMaxByLerp(page.image, &want_lo, &want_hi, a, b);
    ASSERT_EQ(lo, want_lo);
    ASSERT_EQ(hi, want_hi);
    moved += want_hi != 0xFF000000u;
  }
  EXPECT_GT(moved, 1000);  // most segments cross the page

  // Segments one of whose samples lands in another pixel when its product
  // is rounded apart, on a page where that pixel alone is dark: found by
  // search, since such samples are rare.
  int found = 0;
  std::uniform_real_distribution<float> near(1.0f, 60.0f);
  for (int i = 0; i < 2000000 && found < 3; ++i) {
    const Point2f a{near(rng), near(rng)}, b{near(rng), near(rng)};
    const float len = Length(b - a);
    for (int64_t k = 1; static_cast<float>(k) * (1.0f / len) <= 1.0f; ++k) {
      const float t = static_cast<float>(k) * (1.0f / len);
      const Point2f f = Lerp(a, b, t);
      const float mx = (b.x - a.x) * t, my = (b.y - a.y) * t;
      const Point2f u{mx + a.x, my + a.y};
      const int32_t fx = static_cast<int32_t>(f.x), fy = static_cast<int32_t>(f.y);
      if (fx == static_cast<int32_t>(u.x) && fy == static_cast<int32_t>(u.y)) continue;
      Page dark_spot(64, 64, [&](int x, int y) { return x == fx && y == fy ? 10 : 128; });
      uint32_t lo_fused, hi_fused, lo_apart, hi_apart, lo, hi;
      SegmentMinMaxByLerp(dark_spot.image, &lo_fused, &hi_fused, a, b);
      SegmentMinMaxByLerp(dark_spot.image, &lo_apart, &hi_apart, a, b, false);
      if (lo_fused == lo_apart) break;
      SegmentMinMax(dark_spot.image, &lo, &hi, a, b);
      SCOPED_TRACE(testing::Message() << a.x << "," << a.y << " - " << b.x << "," << b.y);
      EXPECT_EQ(lo, lo_fused);
      EXPECT_EQ(hi, hi_fused);
      ++found;
      break;
    }
  }
  EXPECT_EQ(found, 3);
}

// A run of dark (40) columns on light ground (230) with bright gaps at the
// given columns; dark text is measured with `dark` set.
Page GlyphRun(int32_t w, int32_t h, std::vector<std::pair<int, int>> gaps) {
  return Page(w, h, [gaps](int x, int) {
    for (auto [g0, g1] : gaps)
      if (x >= g0 && x <= g1) return 230;
    return 40;
  });
}

TEST(SplitPositionsTest, CutsAtBrightGaps) {
  MemStack arena(1 << 16);
  MemStackRef ref{&arena, 1};
  // A run 60 wide and 20 high with a gap at 29-31: one cut near 30.
  Page run = GlyphRun(64, 24, {{29, 31}});
  float out[13] = {};
  const Point2f p0{0, 20}, p1{60, 20}, p2{0, 0};
  int32_t n = FindSplitPositions(run.image, out, true, &ref, false, p0, p1, p2, 1.0f);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(out[0], 29.0f);                        // the first sample fully inside the gap
  EXPECT_EQ(arena.high_mark(), arena.capacity());  // the profile is given back

  // Light text on dark ground reads the same run inverted: the gap is the
  // darkest column then, and the cut moves off it.
  n = FindSplitPositions(run.image, out, false, &ref, false, p0, p1, p2, 1.0f);
  ASSERT_EQ(n, 1);
  EXPECT_TRUE(out[0] < 28.5f || out[0] > 31.5f) << out[0];

  // A run too short for two pieces of min_gap (5.7 pixels at height 20)
  // has no admissible cut.
  float untouched[13] = {-1};
  Page narrow = GlyphRun(64, 24, {{4, 5}});
  n = FindSplitPositions(narrow.image, untouched, true, &ref, false, {0, 20}, {8, 20}, {0, 0},
                         0.1f);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(untouched[0], -1);
}

TEST(SplitPositionsTest, LongBaseLinesAreProfiledWhole) {
  // 1200 pixels: 2401 samples, beyond a fixed array of 1024.
  MemStack arena(1 << 16);
  MemStackRef ref{&arena, 0};
  std::vector<std::pair<int, int>> gaps;
  for (int x = 100; x < 1200; x += 100) gaps.push_back({x - 1, x + 1});
  Page run = GlyphRun(1216, 24, gaps);
  float out[13] = {};
  // Pieces longer than 2 heights are cut, then longer than 6: every gap
  // but none of the 5-height pieces between them.
  int32_t n =
      FindSplitPositions(run.image, out, true, &ref, false, {0, 20}, {1200, 20}, {0, 0}, 2.0f);
  ASSERT_EQ(n, 11);
  for (int i = 0; i < n; ++i) EXPECT_EQ(out[i], 99.0f + 100.0f * i) << i;
  // More than 13 cuts (threshold 1: 6-height pieces) give none.
  EXPECT_EQ(
      FindSplitPositions(run.image, out, true, &ref, false, {0, 20}, {1200, 20}, {0, 0}, 1.0f), 0);
  EXPECT_EQ(arena.low_mark(), 0u);
  // Without an arena there is no profile: no cut.
  EXPECT_EQ(
      FindSplitPositions(run.image, out, true, nullptr, false, {0, 20}, {1200, 20}, {0, 0}, 1.0f),
      0);
}

}  // namespace
}  // namespace kyro
