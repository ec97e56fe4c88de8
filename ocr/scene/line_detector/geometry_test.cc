/*
 * Checks the geometry functions against small cases worked out by hand, with tables where one
 * function has several kinds of input. Most comparisons are exact, since the chosen inputs give
 * results that floats hold exactly. The interpolation and length test works differently: it sweeps
 * many inputs and asserts only where fused and plain arithmetic disagree, then demands that such
 * inputs did turn up. The tests share no state beyond the Same helper for boxes.
 */
#include "ocr/scene/line_detector/geometry.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kyro {
namespace {

bool Same(const Box& a, const Box& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST(BoxTest, UnionIntersectAndContainment) {
  struct Case {
    const char* name;
    Box a, b;
    Box union_box, intersection;
  };
  // The default box is the empty one, so it serves both as an input and as the expected result of
  // a failed intersection.
  const Box empty;
  const Case cases[] = {
      {"empty with a box", empty, {2, 3, 5, 7}, {2, 3, 5, 7}, empty},
      {"touching corners", {0, 0, 4, 4}, {4, 4, 9, 9}, {0, 0, 9, 9}, {4, 4, 4, 4}},
      {"apart", {0, 0, 4, 4}, {5, 5, 9, 9}, {0, 0, 9, 9}, empty},
      {"nested", {0, 0, 10, 10}, {2, 3, 4, 5}, {0, 0, 10, 10}, {2, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Box u = c.a;
    u.Union(c.b);
    EXPECT_TRUE(Same(u, c.union_box));
    Box i = c.a;
    i.Intersect(c.b);
    EXPECT_TRUE(Same(i, c.intersection));
  }
  const Box b{1, 2, 3, 4};
  EXPECT_TRUE(b.Contains(b));
  EXPECT_FALSE(b.StrictlyContains(b));
  EXPECT_TRUE(Box({0, 0, 9, 9}).StrictlyContains({1, 1, 8, 8}));
  // One shared edge, here left = 0, is enough to fail strict containment although the other three
  // sides are clear.
  EXPECT_FALSE(Box({0, 0, 9, 9}).StrictlyContains({0, 1, 8, 8}));
}

TEST(BoxTest, CenterExtendAndExpand) {
  EXPECT_EQ(Box({-3, 0, 0, 1}).Center().x, -1);  // -3 / 2 truncates toward zero
  EXPECT_EQ(Box({-3, 0, 0, 1}).Center().y, 0);
  Box b;
  b.Extend({4, 5});
  EXPECT_TRUE(Same(b, {4, 5, 4, 5}));
  b.Extend({-1, 9});
  EXPECT_TRUE(Same(b, {-1, 5, 4, 9}));
  b.Expand({-1, -2}, {3, 4});
  EXPECT_TRUE(Same(b, {-2, 3, 7, 13}));
}

TEST(FloatBoxTest, ClampExtendContainsAndCorners) {
  const FloatBox page{0, 0, 100, 50};
  FloatBox s = page.ClampSegment({-2, 5, 300, 5});
  EXPECT_EQ(s.left, 0);
  EXPECT_EQ(s.top, 5);
  EXPECT_EQ(s.right, 100);
  EXPECT_EQ(s.bottom, 5);
  EXPECT_TRUE(page.Contains({100, 50}));
  // A comparison with NaN is false, so the chained range test rejects the point without a separate
  // check.
  EXPECT_FALSE(page.Contains({NAN, 1}));
  FloatBox e;
  EXPECT_FALSE(e.IsValid());
  // The first point replaces the invalid box outright; only the second one goes through the min
  // and max steps.
  e.Extend({3, 4});
  e.Extend({1, 6});
  EXPECT_EQ(e.left, 1);
  EXPECT_EQ(e.right, 3);
  EXPECT_EQ(e.bottom, 6);
  Point2f out[4];
  // With unit axes the corners are the box's own coordinates, so out[2] must be (right, bottom)
  // and out[3] (left, bottom).
  EXPECT_EQ(FloatBox({1, 2, 3, 4}).Corners({1, 0}, {0, 1}, {0, 1}, out), 4);
  EXPECT_EQ(out[2].x, 3);
  EXPECT_EQ(out[2].y, 4);
  EXPECT_EQ(out[3].x, 1);
  EXPECT_EQ(out[3].y, 4);
}

TEST(PointTest, SignedDistanceToLine) {
  struct Case {
    Point2f p, q, r;
    float distance;
  };
  // In the first case D is (10, 0) and P lies one unit off, giving 10 * 1 / 10 = 1. The second
  // swaps the two line points, which turns D round and with it the sign.
  const Case cases[] = {
      {{0, 1}, {10, 0}, {0, 0}, 1.0f},
      {{0, 1}, {0, 0}, {10, 0}, -1.0f},
      {{0, 1}, {0.05f, 0}, {0, 0}, 0.0f},  // the two points closer than 0.1
  };
  for (const Case& c : cases) EXPECT_EQ(SignedDistanceToLine(c.p, c.q, c.r), c.distance);
}

// The fused forms round once. Each check uses an input where the plain and
// the fused evaluation differ, so that it tells the two apart.
TEST(PointTest, LerpMixAndLengthFuseTheirProducts) {
  volatile float one = 1.0f;  // keeps the plain forms from being folded
  // Counts the inputs on which the two evaluations really differed; without them a sweep that
  // never reached an assertion would pass.
  int lerp_checked = 0, mix_checked = 0, length_checked = 0;
  for (int i = 1; i < 2000; ++i) {
    const float t = static_cast<float>(i) / 2001.0f * one;
    const Point2f a{1.0f / 3.0f * one, 0.0f}, b{static_cast<float>(i) / 7.0f * one, 0.0f};
    const float d = b.x - a.x;
    const float plain = d * t;
    if (plain + a.x != std::fma(d, t, a.x)) {
      EXPECT_EQ(Lerp(a, b, t).x, std::fma(d, t, a.x));
      ++lerp_checked;
    }
    const float s = 1.0f - t, bt = b.x * t;
    const float as = a.x * s;
    if (as + bt != std::fma(a.x, s, bt)) {
      EXPECT_EQ(Mix(a, b, t).x, std::fma(a.x, s, bt));
      ++mix_checked;
    }
    const Point2f v{b.x, t};
    // Only the x product is fused in Length; the y product is rounded first, and the expected
    // value has to repeat that order.
    const float xx = v.x * v.x, yy = v.y * v.y;
    if (std::sqrt(xx + yy) != std::sqrt(std::fma(v.x, v.x, yy))) {
      EXPECT_EQ(Length(v), std::sqrt(std::fma(v.x, v.x, yy)));
      ++length_checked;
    }
  }
  // Fails if the sweep found no telling input, for instance when the compiler fuses the plain
  // forms as well.
  EXPECT_GT(lerp_checked, 0);
  EXPECT_GT(mix_checked, 0);
  EXPECT_GT(length_checked, 0);
  float len = 0;
  Point2f n = Normalize({3, 4}, &len);
  EXPECT_EQ(len, 5);
  EXPECT_FLOAT_EQ(n.x, 0.6f);
  Point2f z = Normalize({0, 0}, nullptr);
  EXPECT_TRUE(std::isnan(z.x));
  // Here t = (-2 * 1 - 0) / (1 * -1 - 1 * 1) = 1, one full step along (1, 1).
  Point2f hit = IntersectLines({0, 0}, {1, 1}, {0, 2}, {1, -1});
  EXPECT_EQ(hit.x, 1);
  EXPECT_EQ(hit.y, 1);
  // Parallel directions make the divisor 0 while the numerator is -1, so x becomes infinite.
  Point2f parallel = IntersectLines({0, 0}, {1, 0}, {0, 1}, {1, 0});
  EXPECT_FALSE(std::isfinite(parallel.x));
}

TEST(PointTest, IntegerDistancesAffineAndQuad) {
  EXPECT_EQ(DistanceSquaredInt({0, 0}, {3, 4}), 25);
  EXPECT_EQ(DistanceInt({0, 0}, {3, 4}), 5);
  EXPECT_EQ(DistanceInt({0, 0}, {2, 2}), 2);  // 2.83 truncated
  // The largest case that still fits: 2 * 32767^2 lies just below the int32 limit of 2147483647.
  EXPECT_EQ(DistanceSquaredInt({0, 0}, {32767, 32767}), 2147352578);
  // A quarter turn with a shift: (x, y) goes to (10 - y, 20 + x), so (2, 3) lands on (7, 22).
  Affine2f m;
  m.m[0] = 0;
  m.m[1] = 1;
  m.m[2] = -1;
  m.m[3] = 0;
  m.m[4] = 10;
  m.m[5] = 20;
  Point2f r = Affine2f::Apply(m, {2, 3});
  EXPECT_EQ(r.x, 7);
  EXPECT_EQ(r.y, 22);
  Quad quad{{{0, 0}, {4, 0}, {4, 2}, {0, 2}}};
  EXPECT_EQ(Quad::Center(quad).x, 2);
  EXPECT_EQ(Quad::Center(quad).y, 1);
}

TEST(SizeTest, FloorLog2AndNextPowerOfTwo) {
  // Covers zero, exact powers, a value one below a power and the top bit.
  const struct {
    uint32_t n;
    int32_t log2;
  } logs[] = {{0, 0}, {1, 0}, {2, 1}, {1023, 9}, {1024, 10}, {0xFFFFFFFFu, 31}};
  for (const auto& c : logs) EXPECT_EQ(FloorLog2(c.n), c.log2) << c.n;
  const struct {
    uint64_t n, p;
  } powers[] = {{0, 0}, {1, 1}, {3, 4}, {1000, 1024}, {1024, 1024}, {(1ull << 40) + 1, 1ull << 41}};
  // The value just above 2^40 shows that the search works beyond 32 bits.
  for (const auto& c : powers) EXPECT_EQ(NextPowerOfTwo(c.n), c.p) << c.n;
}

}  // namespace
}  // namespace kyro
