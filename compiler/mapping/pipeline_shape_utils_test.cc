/*
 * Exercises signed division, narrowing to int32 and the even range split against tables of
 * expected results, then drives them into their fatal checks.
 */
#include "compiler/mapping/pipeline_shape_utils.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace mapping {
namespace {

using ::testing::HasSubstr;

TEST(ShapeArithmeticTest, RoundsTowardTheNamedInfinity) {
  struct Case {
    int64_t a, b, floor, ceil;
  };
  // C++ division truncates toward zero, so rows with one negative operand and a remainder tell it
  // from floor: -3 / 2 truncates to -1 but floors to -2. The last row has results beyond 32 bits.
  const Case cases[] = {
      {-3, 2, -2, -1},
      {5, 2, 2, 3},
      {4, 2, 2, 2},
      {-4, 2, -2, -2},
      {3, -2, -2, -1},
      {0, 7, 0, 0},
      {int64_t{1} << 40, 3, 366503875925, 366503875926},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FloorDiv(c.a, c.b), c.floor) << c.a << " / " << c.b;
    EXPECT_EQ(CeilDiv(c.a, c.b), c.ceil) << c.a << " / " << c.b;
  }
  EXPECT_EQ(Floor4(-3), -4);
  EXPECT_EQ(Floor4(7), 4);
}

TEST(ShapeArithmeticDeathTest, RefusesBadDivisorsAndWideValues) {
  EXPECT_DEATH(FloorDiv(1, 0), "b != 0");
  EXPECT_DEATH(CheckedInt32(int64_t{std::numeric_limits<int32_t>::max()} + 1),
               "value fits in int32");
}

TEST(SplitRangeEvenlyTest, CutsIntoAlignedShares) {
  struct Case {
    base::Range range;
    int32_t num_splits;
    int32_t alignment;
    std::vector<base::Range> pieces;
  };
  const Case cases[] = {
      {{0, 95}, 3, 32, {{0, 31}, {32, 63}, {64, 95}}},
      // 22 rounds up to 32: the third piece is pulled back onto the last 16.
      {{0, 63}, 3, 16, {{0, 31}, {32, 63}, {48, 63}}},
      {{0, 4031}, 2, 64, {{0, 2047}, {2048, 4031}}},
      {{0, 4031}, 2, 16, {{0, 2015}, {2016, 4031}}},
      {{-64, 63}, 2, 32, {{-64, -1}, {0, 63}}},
      {{0, 15}, 1, 16, {{0, 15}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitRangeEvenly(c.range, c.num_splits, c.alignment), c.pieces)
        << c.range << " in " << c.num_splits;
  }
}

// A plain string given to EXPECT_DEATH is a regular expression; HasSubstr is used where the
// message contains parentheses, which a pattern would read as grouping.
TEST(SplitRangeEvenlyDeathTest, RefusesWhatItCannotDivide) {
  EXPECT_DEATH(SplitRangeEvenly({0, 95}, 3, 0), "split_alignment > 0");
  EXPECT_DEATH(SplitRangeEvenly({0, 95}, 0, 32), "num_splits > 0");
  EXPECT_DEATH(SplitRangeEvenly({0, 95}, kMaxNumSplits + 1, 32), "num_splits <= kMaxNumSplits");
  EXPECT_DEATH(SplitRangeEvenly({0, 94}, 3, 32),
               HasSubstr("Check failed: range.length() % split_alignment == 0"));
  // The length of 16..47 is 32 and passes, so only the start can fail here.
  EXPECT_DEATH(SplitRangeEvenly({16, 47}, 1, 32),
               HasSubstr("Check failed: range.start() % split_alignment == 0"));
}

}  // namespace
}  // namespace mapping
