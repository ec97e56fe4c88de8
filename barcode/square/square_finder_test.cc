#include "barcode/square/square_finder.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "barcode/square/square4000_reader.h"
#include "barcode/square/square8000_reader.h"
#include "gtest/gtest.h"

namespace barcode {
namespace {

TEST(FinderRatioTest, AcceptsEachSymbologysProportionsWithinATenth) {
  struct Case {
    int32_t widths[5];
    bool is4000, is8000;
  } const cases[] = {
      {{1, 1, 3, 1, 1}, true, false},
      {{2, 2, 6, 2, 2}, true, false},
      // Total 6: too small to measure.
      {{1, 1, 2, 1, 1}, false, false},
      // The core may be off by a tenth of the total (15 / 10 = 1, 16 / 10 = 1).
      {{2, 2, 7, 2, 2}, true, false},
      {{2, 2, 8, 2, 2}, true, false},
      {{2, 2, 9, 2, 2}, false, false},
      // Outer or inner pairs more than a tenth apart.
      {{3, 2, 6, 2, 1}, false, false},
      {{2, 3, 6, 1, 2}, false, false},
      {{1, 3, 3, 3, 1}, false, true},
      {{2, 6, 6, 6, 2}, false, true},
      {{2, 7, 6, 5, 2}, false, true},
      // Core too thin for either.
      {{2, 6, 3, 6, 2}, false, false},
      // Total 10: below the 11 parts of the 0x8000 finder.
      {{1, 3, 2, 3, 1}, false, false},
  };
  for (const Case& c : cases) {
    const int32_t* w = c.widths;
    EXPECT_EQ(IsFinderRatio4000(w), c.is4000) << w[0] << w[1] << w[2] << w[3] << w[4];
    EXPECT_EQ(IsFinderRatio8000(w), c.is8000) << w[0] << w[1] << w[2] << w[3] << w[4];
  }
}

// A 0x4000 finder: rings of `part` pixels (core radius 1.5 parts, light to
// 2.5, dark to 3.5), centred on (cx, cy) in continuous coordinates.
void PaintRingFinder(float cx, float cy, float part, RunLengthImage* image) {
  for (int32_t y = 0; y < image->height; ++y) {
    for (int32_t x = 0; x < image->width; ++x) {
      const float r = std::hypot(x + 0.5f - cx, y + 0.5f - cy) / part;
      if (r <= 1.5f || (r > 2.5f && r <= 3.5f)) image->Set(x, y);
    }
  }
}

struct Finder {
  float x, y, part;
};

std::vector<SquareFinder> FindRingFinders(int32_t width, int32_t height,
                                          const std::vector<Finder>& finders) {
  RunLengthImage image;
  image.Init(width, height);
  for (const Finder& f : finders) PaintRingFinder(f.x, f.y, f.part, &image);
  image.ComputeRowRuns();
  return FindSquareFinders(image, kSquare4000FinderRules);
}

TEST(FindSquareFindersTest, OneCandidatePerFinderAtItsCentre) {
  const std::vector<Finder> painted = {{40, 30, 4}, {100.5f, 70.5f, 5}, {30, 100, 3}};
  const std::vector<SquareFinder> found = FindRingFinders(160, 140, painted);
  ASSERT_EQ(found.size(), 3u);
  // Discovery order is the order of the finders' tops.
  for (int32_t k = 0; k < 3; ++k) {
    const Finder& f = painted[k];
    EXPECT_NEAR(found[k].x, f.x, 0.5f) << k;
    EXPECT_NEAR(found[k].y, f.y, 0.5f) << k;
    EXPECT_NEAR(found[k].size, f.part, 0.5f) << k;
    // Every row through the core that passes the checks votes.
    EXPECT_GT(found[k].hits, 2) << k;
  }
}

TEST(FindSquareFindersTest, FinderWhoseLightRingMeetsTheEdgeIsNotFound) {
  // Outer ring cut off by the top edge: the vertical check ends at line 0
  // during the outer run, which is allowed.
  EXPECT_EQ(FindRingFinders(80, 80, {{40, 13, 4}}).size(), 1u);
  // Light ring reaching line 0: the check runs past the image.
  EXPECT_TRUE(FindRingFinders(80, 80, {{40, 2 * 4, 4}}).empty());
  EXPECT_TRUE(FindRingFinders(80, 80, {{40, 80 - 2 * 4, 4}}).empty());
}

std::vector<Finder> Grid(int32_t count, float part) {
  std::vector<Finder> finders;
  for (int32_t k = 0; k < count; ++k) {
    finders.push_back(Finder{30.0f + 60 * (k % 4), 30.0f + 60 * (k / 4), part});
  }
  return finders;
}

TEST(FindSquareFindersTest, NineOrMoreAreThinnedToEightOfACommonSize) {
  // Eight: returned as found, in discovery order.
  std::vector<SquareFinder> found = FindRingFinders(240, 180, Grid(8, 4));
  ASSERT_EQ(found.size(), 8u);
  for (int32_t k = 0; k < 8; ++k) {
    EXPECT_NEAR(found[k].x, 30.0f + 60 * (k % 4), 0.5f);
    EXPECT_NEAR(found[k].y, 30.0f + 60 * (k / 4), 0.5f);
  }
  // Nine, one of them twice the size: the outlier goes, eight remain.
  std::vector<Finder> painted = Grid(9, 4);
  painted[8].part = 8;
  painted[8].x = 60;
  painted[8].y = 150;
  found = FindRingFinders(240, 200, painted);
  ASSERT_EQ(found.size(), 8u);
  for (const SquareFinder& f : found) EXPECT_NEAR(f.size, 4, 0.5f);
  // Ten of one size: cut to eight.
  found = FindRingFinders(240, 180, Grid(10, 4));
  EXPECT_EQ(found.size(), 8u);
}

TEST(FindSquareFindersTest, ImageTiledWithFindersGivesEightOfThem) {
  // Square finders of one-pixel rings every 8 pixels: 90000 of them, each
  // seen on several rows. Merging every detection against every finder
  // found so far grows with the square of their number (some twenty seconds
  // here, minutes for a camera frame); only finders in a detection's own
  // band of rows can take its vote.
  constexpr int32_t kSide = 2400, kPitch = 8;
  RunLengthImage image;
  image.Init(kSide, kSide);
  for (int32_t y = 0; y < kSide; ++y) {
    for (int32_t x = 0; x < kSide; ++x) {
      const int32_t u = x % kPitch, v = y % kPitch;
      if (u == 7 || v == 7) continue;
      const int32_t ring = std::min(std::min(u, v), std::min(6 - u, 6 - v));
      if (ring != 1) image.Set(x, y);
    }
  }
  image.ComputeRowRuns();
  const std::vector<SquareFinder> found = FindSquareFinders(image, kSquare4000FinderRules);
  ASSERT_EQ(found.size(), 8u);
  for (const SquareFinder& f : found) {
    EXPECT_NEAR(std::fmod(f.x, kPitch), 3.5f, 0.5f);
    EXPECT_NEAR(std::fmod(f.y, kPitch), 3.5f, 0.5f);
    EXPECT_NEAR(f.size, 1, 0.2f);
  }
}

TEST(FindSquareFindersTest, SkipsRowsWithoutRuns) {
  RunLengthImage image;
  image.Init(80, 80);
  PaintRingFinder(40, 40, 4, &image);
  // Runs never computed.
  EXPECT_TRUE(FindSquareFinders(image, kSquare4000FinderRules).empty());
  RunLengthImage empty;
  EXPECT_TRUE(FindSquareFinders(empty, kSquare4000FinderRules).empty());
}

}  // namespace
}  // namespace barcode
