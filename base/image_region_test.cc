#include "base/image_region.h"

#include <sstream>

#include "gtest/gtest.h"

namespace base {
namespace {

TEST(ImageRegionTest, AxisRanges) {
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
  EXPECT_EQ(Intersect(ImageRegion(), ImageRegion(0, 9, 0, 9)), ImageRegion());
}

TEST(ImageRegionTest, TextForms) {
  std::ostringstream os;
  os << ImageRegion(0, 63, 0, 31);
  EXPECT_EQ(os.str(), "(0,63:0,31)");
  EXPECT_EQ(ImageRegion(0, 63, 0, 31).ToString(), "left=0, right=63, top=0, bottom=31");
}

TEST(ImageRegionDeathTest, EmptyOperands) {
  EXPECT_DEATH(ImageRegion(5, 4, 0, 0).XRange(), "left <= right \\(5 vs. 4\\)");
  EXPECT_DEATH(ImageRegion(0, 0, 2, 1).YRange(), "top <= bottom \\(2 vs. 1\\)");
  EXPECT_DEATH(ImageRegion::Overlaps(ImageRegion(), ImageRegion(0, 1, 0, 1)),
               "Check failed: IsValid\\(\\) left=0, right=-1, top=0, bottom=-1");
  EXPECT_DEATH(ImageRegion(0, 1, 0, 1).DoesIntersect(ImageRegion()),
               "Check failed: other.IsValid\\(\\) ");
}

}  // namespace
}  // namespace base
