/*
 * Checks element counts, the origin and size seen through a shape, and the log text, including the
 * fatal overflow cases.
 */
#include "host_sw/api/osk_shape.h"

#include <cstdint>
#include <sstream>
#include <vector>

#include "gtest/gtest.h"
#include "host_sw/api/testing/osk_shape.h"

namespace {

using osk_testing::Shape;

TEST(ShapeTest, ElementCountOriginAndText) {
  EXPECT_EQ(ShapeElementCount(Shape({})), 1);
  EXPECT_EQ(ShapeElementCount(Shape({64, 32, 3})), 64 * 32 * 3);
  // Extents of 2^16 each: the product is formed in 64 bits and checked.
  EXPECT_DEATH(ShapeElementCount(Shape({65536, 65536})), "shape element count overflows");
  // This extent fails the check on a single extent, before any multiplication, while the case
  // above fails on the product.
  EXPECT_DEATH(ShapeElementCount(Shape({1ULL << 40})), "shape element count overflows");

  OskShape shape = Shape({64, 32});
  shape.dim[0].min = 4;
  // A negative min moves the origin back and enlarges the size, so 50 becomes 52.
  shape.dim[1].min = -2;
  const ShapeOrigin o = ShapeOriginAndSize(100, 50, shape);
  EXPECT_EQ(o.x, 4);
  EXPECT_EQ(o.width, 96);
  EXPECT_EQ(o.y, -2);
  EXPECT_EQ(o.height, 52);
  const ShapeOrigin none = ShapeOriginAndSize(100, 50, Shape({}));
  EXPECT_EQ(none.x, 0);
  EXPECT_EQ(none.width, 100);

  std::ostringstream os;
  OskParameterType type{shape, OSK_UINT16};
  os << type;
  EXPECT_EQ(os.str(), "(2)[4:64][-2:32],uint16");
}

}  // namespace
