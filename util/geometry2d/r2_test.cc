/*
 * Checks area, polygon clipping and polyline clipping on small axis-aligned shapes whose results
 * can be worked out by hand. Coordinates are chosen so that cut points come out exact, which lets
 * whole point lists be compared with plain equality.
 */
#include "util/geometry2d/r2.h"

#include <memory>

#include "gtest/gtest.h"

namespace {

// Counter-clockwise from the lower left corner, so its area is positive.
R2Polyline Square(double lo, double hi) { return {{lo, lo}, {hi, lo}, {hi, hi}, {lo, hi}}; }

TEST(R2Test, Area) {
  EXPECT_DOUBLE_EQ(R2Polygon(Square(0, 1)).Area(), 1);
  R2Polyline cw = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
  EXPECT_DOUBLE_EQ(R2Polygon(cw).Area(), -1);
  R2Polygon holed(Square(0, 1));
  holed.AddHole(Square(0.25, 0.75));
  // The hole has side 0.5, leaving 1 - 0.25.
  EXPECT_DOUBLE_EQ(holed.Area(), 0.75);
  R2Polyline closed = Square(0, 1);
  closed.push_back(closed.front());
  EXPECT_EQ(R2Polygon(closed).outer().size(), 4u);
  // The copy must bring its holes along; without them the area would be 1.
  R2Polygon copy(holed);
  EXPECT_DOUBLE_EQ(copy.Area(), 0.75);
}

TEST(R2Test, ClipPolygon) {
  R2Polygon sq(Square(0, 4));
  // The overlap is the square from (2,2) to (4,4). Ownership passes to the unique_ptr.
  std::unique_ptr<R2Polygon> in(ClipPolygonToBox(sq, {{2, 2}, {6, 6}}));
  ASSERT_NE(in, nullptr);
  EXPECT_DOUBLE_EQ(in->Area(), 4);
  EXPECT_EQ(in->bounding_box().lo, (R2Point{2, 2}));
  EXPECT_EQ(in->bounding_box().hi, (R2Point{4, 4}));
  EXPECT_EQ(ClipPolygonToBox(sq, {{5, 5}, {6, 6}}), nullptr);
  std::unique_ptr<R2Polygon> all(ClipPolygonToBox(sq, {{-1, -1}, {5, 5}}));
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(all->outer(), sq.outer());
  // Two points make no ring, so the result is null although the box overlaps them.
  R2Polygon thin(R2Polyline{{0, 0}, {1, 1}});
  EXPECT_EQ(ClipPolygonToBox(thin, {{0, 0}, {0.5, 0.5}}), nullptr);
  // A hole crossing the box edge is clipped too.
  R2Polygon holed(Square(0, 4));
  holed.AddHole(Square(1, 3));
  std::unique_ptr<R2Polygon> h(ClipPolygonToBox(holed, {{2, 0}, {6, 6}}));
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(h->holes().size(), 1u);
  // Right of x = 2 the outer ring keeps 2 by 4 and the hole 1 by 2.
  EXPECT_DOUBLE_EQ(h->Area(), 8 - 2);
}

TEST(R2Test, ClipPolyline) {
  const R2Box box{{1, 0}, {3, 2}};
  const R2Polyline line = {{0, 1}, {4, 1}};
  std::vector<R2Polyline> out;
  R2PolylineClipper::ClipPolyline(R2PolylineClipper::kInside, line, box, &out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], (R2Polyline{{1, 1}, {3, 1}}));
  // The same vector is reused, so leftovers from the previous call would show up here.
  R2PolylineClipper::ClipPolyline(R2PolylineClipper::kOutside, line, box, &out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], (R2Polyline{{0, 1}, {1, 1}}));
  EXPECT_EQ(out[1], (R2Polyline{{3, 1}, {4, 1}}));
  // Wholly inside / outside.
  R2PolylineClipper::ClipPolyline(R2PolylineClipper::kOutside, {{1.5, 1}, {2, 1}}, box, &out);
  EXPECT_TRUE(out.empty());
  R2PolylineClipper::ClipPolyline(R2PolylineClipper::kInside, {{5, 5}, {6, 6}}, box, &out);
  EXPECT_TRUE(out.empty());
}

}  // namespace
