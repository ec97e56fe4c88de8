/*
 * Checks Range arithmetic with tables of cases and with death tests. A table is a local array
 * walked by one loop, which streams the ranges into the failure text so that a failing row can be
 * identified. Malformed ranges, whose end lies more than one below the start, go through
 * EXPECT_DEATH: the length check ends the process, so the statement runs in a child process and
 * the test itself goes on.
 */
#include "base/range.h"

#include <sstream>

#include "gtest/gtest.h"

namespace base {
namespace {

struct UnionCase {
  Range a;
  Range b;
  Range hull;
};

TEST(RangeTest, UnionTable) {
  const UnionCase cases[] = {
      {Range(), Range(3, 5), Range(3, 5)},
      {Range(3, 5), Range(), Range(3, 5)},
      {Range(), Range(), Range()},
      {Range(3, 5), Range(-2, 4), Range(-2, 5)},
      // Disjoint ranges join across the gap.
      {Range(0, 1), Range(10, 12), Range(0, 12)},
      {Range(1, 2), Range(7, 9), Range(1, 9)},
      // An empty range elsewhere than (0, -1) is still empty, not a point.
      {Range(7, 6), Range(1, 2), Range(1, 2)},
      {Range(1, 2), Range(7, 6), Range(1, 2)},
  };
  for (const UnionCase& c : cases) {
    // Union writes the hull into its left operand and the row is const, so the loop works on a
    // copy.
    Range r = c.a;
    r.Union(c.b);
    EXPECT_EQ(r, c.hull) << c.a << " u " << c.b;
  }
}

TEST(RangeTest, Length) {
  EXPECT_EQ(Range().length(), 0);
  EXPECT_TRUE(Range().IsEmpty());
  EXPECT_EQ(Range(4, 4).length(), 1);
  // The full span gives 2147483647 + 2147483648 + 1 = 4294967296, which is right only because
  // length() widens to 64 bits before it subtracts.
  EXPECT_EQ(Range(INT32_MIN, INT32_MAX).length(), int64_t{1} << 32);
}

struct OverlapCase {
  Range a;
  Range b;
  bool overlaps;
};

TEST(RangeTest, OverlapsTableIsSymmetric) {
  const OverlapCase cases[] = {
      {Range(0, 4), Range(4, 9), true},   // a shared end point counts
      {Range(0, 3), Range(4, 9), false},  // adjacent, no shared integer
      {Range(2, 3), Range(0, 9), true},   // contained
      {Range(), Range(-5, 5), false},     // the empty range overlaps nothing
      {Range(5, 4), Range(0, 9), false},  // nor does any other empty range
  };
  for (const OverlapCase& c : cases) {
    EXPECT_EQ(c.a.Overlaps(c.b), c.overlaps) << c.a << " " << c.b;
    // Swapping the operands takes the other branch of the start comparison: (0,4) against (4,9)
    // tests end 4 >= 4, and the reverse tests other.end 4 >= 4.
    EXPECT_EQ(c.b.Overlaps(c.a), c.overlaps) << c.b << " " << c.a;
  }
}

TEST(RangeTest, ContainsTable) {
  struct Case {
    Range outer, inner;
    bool contains;
  };
  const Case cases[] = {
      {Range(0, 9), Range(2, 5), true},  {Range(0, 9), Range(0, 9), true},
      {Range(0, 9), Range(5, 10), false}, {Range(0, 9), Range(-1, 3), false},
      // An empty range contains nothing, not even an empty range; a
      // non-empty one contains every empty range, wherever it lies.
      {Range(), Range(), false},          {Range(), Range(0, 0), false},
      {Range(0, 9), Range(20, 19), true},
  };
  for (const Case& c : cases) EXPECT_EQ(c.outer.Contains(c.inner), c.contains) << c.outer << c.inner;
  // Contains measures both ranges before it compares bounds, so a malformed inner range dies even
  // though the outer one is sound.
  EXPECT_DEATH(Range(0, 9).Contains(Range(5, 2)), "Check failed: length >= 0");
}

TEST(RangeDeathTest, MalformedRangeFailsLengthCheck) {
  // 2 - 5 + 1 = -2 is the value in the message. The parentheses are escaped because the pattern is
  // a regular expression.
  EXPECT_DEATH(Range(5, 2).length(), "Check failed: length >= 0 \\(-2 vs. 0\\)");
  Range r(0, 1);
  EXPECT_DEATH(r.Union(Range(5, 2)), "length >= 0");
}

TEST(RangeDeathTest, LengthMinusOneDiesInEveryOperation) {
  // 3 - 5 + 1 = -1 is the mildest malformed length, one step past the empty range (5,4).
  const Range bad(5, 3);
  EXPECT_DEATH(bad.GetLength(), "Check failed: length >= 0 \\(-1 vs. 0\\)");
  EXPECT_DEATH(bad.Overlaps(Range(0, 9)), "Check failed: length >= 0 \\(-1 vs. 0\\)");
  EXPECT_DEATH(Range(0, 9).Overlaps(bad), "Check failed: length >= 0 \\(-1 vs. 0\\)");
  Range r(0, 9);
  EXPECT_DEATH(r.Union(bad), "Check failed: length >= 0 \\(-1 vs. 0\\)");
  // Union is not const, so the malformed range needs a mutable copy to stand on the left side.
  Range b = bad;
  EXPECT_DEATH(b.Union(Range(0, 9)), "Check failed: length >= 0 \\(-1 vs. 0\\)");
  // One below the start is merely empty.
  EXPECT_EQ(Range(5, 4).GetLength(), 0);
}

TEST(RangeTest, OverlapsTable) {
  struct Case {
    Range a;
    Range b;
    bool overlaps;
  };
  const Case cases[] = {
      {Range(0, 4), Range(4, 9), true},  {Range(0, 3), Range(4, 9), false},
      {Range(), Range(0, 9), false},     {Range(2, 2), Range(0, 9), true},
      {Range(5, 4), Range(0, 9), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a.Overlaps(c.b), c.overlaps) << c.a << " " << c.b;
    EXPECT_EQ(c.b.Overlaps(c.a), c.overlaps) << c.b << " " << c.a;
  }
}

TEST(RangeTest, ClampAndText) {
  EXPECT_EQ(Range(2, 5).Clamp(-3), 2);
  EXPECT_EQ(Range(2, 5).Clamp(4), 4);
  EXPECT_EQ(Range(2, 5).Clamp(9), 5);
  EXPECT_TRUE(Range(3, 3).IsValid());
  EXPECT_FALSE(Range().IsValid());
  std::ostringstream os;
  os << Range(0, -1) << Range(-2, 7);
  EXPECT_EQ(os.str(), "(0:-1)(-2:7)");
}

TEST(RangeDeathTest, ClampOfEmptyRangeAndMalformedOverlap) {
  // An empty range has no value to return; without the check, max(0, min(1, -1)) would yield 0,
  // which is not in the range.
  EXPECT_DEATH(Range().Clamp(1), "Check failed: IsValid\\(\\) ");
  EXPECT_DEATH(Range(5, 3).Overlaps(Range(0, 1)), "length >= 0");
}

}  // namespace
}  // namespace base
