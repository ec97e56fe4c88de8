#include "barcode/oned/pattern_match.h"

#include <vector>

#include "gtest/gtest.h"

namespace barcode {
namespace oned {
namespace {

TEST(PatternMatchTest, IsFormatRequested) {
  const struct {
    int32_t formats, format;
    bool requested;
  } cases[] = {
      {0, kFormatEan13, true},
      {0, kFormatInHouse4000, false},
      {0, kFormatInHouse8000, false},
      {0, 0, false},
      {kFormatEan13, kFormatUpcA, false},
      {kFormatEan13 | kFormatUpcA, kFormatUpcA, true},
      {kFormatInHouse4000, kFormatInHouse4000, true},
  };
  for (const auto& c : cases) {
    RecognitionOptions options;
    options.barcode_formats = c.formats;
    EXPECT_EQ(IsFormatRequested(options, c.format), c.requested) << c.formats << " " << c.format;
  }
}

TEST(PatternMatchTest, EmitLineCandidatePoints) {
  RunList line;
  line.index = 17;
  line.lengths = {5, 2, 3, 4};
  line.starts = {0, 5, 7, 10};
  BarcodeCandidate hit;
  EmitLineCandidate("v", kFormatItf, 1, 3, line, &hit);
  ASSERT_EQ(hit.points.size(), 2u);
  EXPECT_EQ(hit.points[0].x, 5);
  EXPECT_EQ(hit.points[1].x, 10);
  EXPECT_EQ(hit.points[1].y, 17);
  EXPECT_EQ(hit.confirmations, 1);
  EXPECT_EQ(hit.format, kFormatItf);
  hit.points.clear();
  EmitLineCandidate("v", kFormatItf, 1, 4, line, &hit);
  EXPECT_EQ(hit.points[1].x, 14);  // past the last run: the end of the line
}

TEST(PatternMatchTest, PatternVarianceTable) {
  const int32_t pattern[4] = {3, 2, 1, 1};
  const struct {
    const char* name;
    std::vector<int32_t> runs;
    int32_t at;
    bool match;
    int32_t score;  // checked when >= 0
  } cases[] = {
      {"exact", {6, 4, 2, 2}, 0, true, 0},
      {"offset", {9, 6, 4, 2, 2}, 1, true, 0},
      {"past_the_end", {6, 4, 2}, 0, false, -1},
      {"fewer_pixels_than_modules", {1, 1, 1, 1}, 0, false, -1},
      {"one_element_too_far_off", {6, 4, 4, 2}, 0, false, -1},
      {"slightly_off", {7, 4, 2, 2}, 0, true, -1},
  };
  for (const auto& c : cases) {
    const int32_t v = PatternVariance(c.runs, c.at, pattern, 4, kTolerance70);
    EXPECT_EQ(v != kNoMatch, c.match) << c.name;
    if (c.score >= 0) {
      EXPECT_EQ(v, c.score) << c.name;
    }
    if (c.match) {
      EXPECT_LT(v, kLooseAverage) << c.name;
    }
  }
  // Elements 0 and 2 are both meant 2 modules wide: 5 and 3 pixels at 2
  // px/module differ by a whole module, although each alone is within 0.7.
  const int32_t partners[4] = {2, 1, 2, 1};
  EXPECT_EQ(PatternVariance({4, 2, 4, 2}, 0, partners, 4, kTolerance70), 0);
  EXPECT_EQ(PatternVariance({5, 2, 3, 2}, 0, partners, 4, kTolerance70), kNoMatch);
  EXPECT_NE(PatternVariance({5, 2, 4, 2}, 0, partners, 4, kTolerance70), kNoMatch);
}

TEST(PatternMatchTest, QuietZones) {
  RunList line;
  line.lengths = {10, 2, 2, 2, 5};
  line.starts = {0, 10, 12, 14, 16};
  EXPECT_TRUE(QuietZoneBefore(line, 1, 3));  // position < 2: no check
  EXPECT_TRUE(QuietZoneAfter(line, 1, 3));   // run 4 reaches the line's end
  line.lengths.push_back(1);                 // now a bar follows run 4 (5 < 6 px)
  line.starts.push_back(21);
  EXPECT_FALSE(QuietZoneAfter(line, 1, 3));
  line.lengths[4] = 6;
  EXPECT_TRUE(QuietZoneAfter(line, 1, 3));
  EXPECT_TRUE(QuietZoneBefore(line, 5, 1));                  // run 4 (6) >= 1/2
  EXPECT_FALSE(QuietZoneBefore(line, 5, 3));                 // runs missing
  EXPECT_FALSE(QuietZoneBefore(line, 3, 3, /*full=*/true));  // 2 < 2+6+1
}

// The skip every reader takes over bars without a quiet zone lands where
// stepping two runs at a time with QuietZoneBefore lands, on lines of every
// run count, from every start and end, for the counts the readers use.
TEST(PatternMatchTest, NextQuietZoneMatchesStepping) {
  uint32_t seed = 7;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 16;
  };
  for (int trial = 0; trial < 200; ++trial) {
    RunList line;
    // Up to 70 runs: long enough for the four-bar steps and their ends.
    const int32_t runs = static_cast<int32_t>(next() % 70);
    int32_t at = 0;
    for (int32_t k = 0; k < runs; ++k) {
      // Mostly narrow runs with a wide one now and then, and an empty first.
      const int32_t length = k == 0 && trial % 5 == 0 ? 0
                             : next() % 6 == 0        ? 1 + next() % 40
                                                      : 1 + next() % 4;
      line.starts.push_back(at);
      line.lengths.push_back(length);
      at += length;
    }
    for (const int32_t count : {3, 6, 7, 8, 10}) {
      for (const bool full : {false, true}) {
        for (int32_t end = -2; end <= runs + 1; ++end) {
          for (int32_t i = 1; i <= runs + 2; ++i) {
            int32_t expected = i;
            while (expected < end && !QuietZoneBefore(line, expected, count, full)) expected += 2;
            ASSERT_EQ(NextQuietZone(line, i, end, count, full), expected)
                << "trial " << trial << " count " << count << " full " << full << " from " << i
                << " below " << end;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace oned
}  // namespace barcode
