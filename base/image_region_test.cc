/*
 * Pins down the arithmetic and the text of ImageRegion with tables of region pairs and with death
 * tests on invalid regions. Bounds are inclusive, so the tables centre on regions that share
 * exactly one column or row, or that miss by one. Failure messages stream the regions in short
 * form, while the death tests also tell which of the two text forms each check prints.
 */
#include "base/image_region.h"

#include <sstream>

#include "gtest/gtest.h"

namespace base {
namespace {

// One pair and the expected answer of DoesIntersect, which must hold in both orders.
struct IntersectCase {
  ImageRegion a;
  ImageRegion b;
  bool intersects;
};

TEST(ImageRegionTest, IntersectTableIsSymmetric) {
  const IntersectCase cases[] = {
      // Sharing only column 63 is enough: both ends are inclusive.
      {ImageRegion(0, 63, 0, 31), ImageRegion(63, 127, 0, 31), true},
      {ImageRegion(0, 63, 0, 31), ImageRegion(64, 127, 0, 31), false},
      {ImageRegion(0, 63, 0, 31), ImageRegion(0, 63, 32, 40), false},
      {ImageRegion(0, 63, 0, 31), ImageRegion(10, 20, 31, 40), true},
  };
  // The second call swaps the operands, so a test that compared only one region's start with the
  // other's end would fail on one of the two.
  for (const IntersectCase& c : cases) {
    EXPECT_EQ(c.a.DoesIntersect(c.b), c.intersects) << c.a << " " << c.b;
    EXPECT_EQ(c.b.DoesIntersect(c.a), c.intersects) << c.b << " " << c.a;
  }
}

TEST(ImageRegionTest, RangesAndTextForms) {
  const ImageRegion r(0, 63, 0, 31);
  EXPECT_EQ(r.XRange(), Range(0, 63));
  EXPECT_EQ(r.YRange(), Range(0, 31));
  EXPECT_EQ(r.ToString(), "left=0, right=63, top=0, bottom=31");
  std::ostringstream os;
  os << r;
  EXPECT_EQ(os.str(), "(0,63:0,31)");
}

TEST(ImageRegionTest, IntersectAndInclude) {
  struct Case {
    ImageRegion a, b, intersection;
    bool a_includes_b;
  };
  // In the first row x runs from max(0, 4) = 4 to min(9, 20) = 9 and y from max(0, 2) = 2 to
  // min(9, 5) = 5. Inclusion is false there because column 20 lies beyond 9.
  const Case cases[] = {
      {ImageRegion(0, 9, 0, 9), ImageRegion(4, 20, 2, 5), ImageRegion(4, 9, 2, 5), false},
      {ImageRegion(0, 9, 0, 9), ImageRegion(2, 3, 0, 9), ImageRegion(2, 3, 0, 9), true},
      // No x overlap: the x range is empty, y still intersects.
      {ImageRegion(0, 9, 0, 9), ImageRegion(10, 20, 3, 4), ImageRegion(0, -1, 3, 4), false},
      {ImageRegion(0, 9, 0, 9), ImageRegion(0, 9, 10, 12), ImageRegion(0, 9, 0, -1), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Intersect(c.a, c.b), c.intersection) << c.a << " " << c.b;
    EXPECT_EQ(Intersect(c.b, c.a), c.intersection) << c.b << " " << c.a;
    // Checked in one direction only, since inclusion is not symmetric: in the second row a
    // includes b, but b does not include a.
    EXPECT_EQ(c.a.DoesInclude(c.b), c.a_includes_b) << c.a << " " << c.b;
  }
}

TEST(ImageRegionDeathTest, IncludeNeedsValidRegions) {
  const ImageRegion good(0, 63, 0, 31);
  const ImageRegion empty;
  // DoesInclude streams the region itself, so the message carries the short form. The pattern is a
  // regular expression, hence the escaped parentheses.
  EXPECT_DEATH(empty.DoesInclude(good), "Check failed: IsValid\\(\\) \\(0,-1:0,-1\\)");
  EXPECT_DEATH(good.DoesInclude(empty), "Check failed: other.IsValid\\(\\) \\(0,-1:0,-1\\)");
}

TEST(ImageRegionDeathTest, InvalidRegionsNameThemselves) {
  const ImageRegion good(0, 63, 0, 31);
  const ImageRegion empty(0, -1, 0, -1);
  // DoesIntersect prints ToString, so the long form is expected here. With one invalid operand per
  // call, the prefix "other." shows which side failed.
  EXPECT_DEATH(empty.DoesIntersect(good),
               "Check failed: IsValid\\(\\) left=0, right=-1, top=0, bottom=-1");
  EXPECT_DEATH(good.DoesIntersect(empty),
               "Check failed: other.IsValid\\(\\) left=0, right=-1, top=0, bottom=-1");
  // Each range method checks just its own axis: here x is reversed while y is valid, and the next
  // case is the other way round. The two compared values come before the region's text.
  EXPECT_DEATH(ImageRegion(5, 3, 0, 1).XRange(),
               "Check failed: left <= right \\(5 vs. 3\\) left=5, right=3, top=0, bottom=1");
  EXPECT_DEATH(ImageRegion(0, 1, 7, 2).YRange(),
               "Check failed: top <= bottom \\(7 vs. 2\\) left=0, right=1, top=7, bottom=2");
}

TEST(ImageRegionTest, AxisRanges) {
  // A negative start must survive the narrowing to 32 bits.
  const ImageRegion region(-4, 63, 8, 31);
  EXPECT_EQ(region.XRange(), Range(-4, 63));
  EXPECT_EQ(region.YRange(), Range(8, 31));
  // One empty axis does not stop the other.
  EXPECT_EQ(ImageRegion(0, 9, 0, -1).XRange(), Range(0, 9));
}

TEST(ImageRegionTest, OverlapsAndIntersectTable) {
  struct Case {
    ImageRegion a;
    ImageRegion b;
    bool overlaps;
    ImageRegion intersection;
  };
  // Each axis is cut on its own. In the third row x still gives 5 to 9, but y would run from 20 to
  // 9, so it stays at the default (0, -1) and the regions do not overlap.
  const Case cases[] = {
      // Sharing only column 63 is an overlap: both ends are inclusive.
      {ImageRegion(0, 63, 0, 31), ImageRegion(63, 127, 0, 31), true, ImageRegion(63, 63, 0, 31)},
      {ImageRegion(0, 63, 0, 31), ImageRegion(64, 127, 0, 31), false, ImageRegion(0, -1, 0, 31)},
      {ImageRegion(0, 9, 0, 9), ImageRegion(5, 20, 20, 30), false, ImageRegion(5, 9, 0, -1)},
      {ImageRegion(-8, 8, -8, 8), ImageRegion(0, 3, 2, 4), true, ImageRegion(0, 3, 2, 4)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ImageRegion::Overlaps(c.a, c.b), c.overlaps) << c.a << " " << c.b;
    EXPECT_EQ(ImageRegion::Overlaps(c.b, c.a), c.overlaps) << c.b << " " << c.a;
    EXPECT_EQ(Intersect(c.a, c.b), c.intersection) << c.a << " " << c.b;
  }
  // Intersect accepts an empty region where DoesIntersect is fatal: min(-1, 9) = -1 lies below 0
  // on both axes, so the result keeps its defaults.
  EXPECT_EQ(Intersect(ImageRegion(), ImageRegion(0, 9, 0, 9)), ImageRegion());
}

TEST(ImageRegionTest, TextForms) {
  std::ostringstream os;
  os << ImageRegion(0, 63, 0, 31);
  EXPECT_EQ(os.str(), "(0,63:0,31)");
  EXPECT_EQ(ImageRegion(0, 63, 0, 31).ToString(), "left=0, right=63, top=0, bottom=31");
}

TEST(ImageRegionDeathTest, EmptyOperands) {
  // An end one below the start is the nearest empty axis; an end equal to the start would still
  // hold one column.
  EXPECT_DEATH(ImageRegion(5, 4, 0, 0).XRange(), "left <= right \\(5 vs. 4\\)");
  EXPECT_DEATH(ImageRegion(0, 0, 2, 1).YRange(), "top <= bottom \\(2 vs. 1\\)");
  EXPECT_DEATH(ImageRegion::Overlaps(ImageRegion(), ImageRegion(0, 1, 0, 1)),
               "Check failed: IsValid\\(\\) left=0, right=-1, top=0, bottom=-1");
  EXPECT_DEATH(ImageRegion(0, 1, 0, 1).DoesIntersect(ImageRegion()),
               "Check failed: other.IsValid\\(\\) ");
}

// Only the columns count: a region starting right after another's right end
// is right of it, whatever its rows.
TEST(ImageRegionTest, IsRightOf) {
  // The end column is 15, so a start at 16 passes and a start at 15, which shares that column,
  // does not.
  const ImageRegion other(0, 15, 0, 3);
  EXPECT_TRUE(ImageRegion(16, 20, 100, 200).IsRightOf(other));
  EXPECT_FALSE(ImageRegion(15, 20, 0, 3).IsRightOf(other));
  EXPECT_FALSE(ImageRegion(-8, -1, 0, 3).IsRightOf(other));
}

}  // namespace
}  // namespace base
