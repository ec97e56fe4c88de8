#include "ocr/scene/testing/line_match.h"

#include <gtest/gtest.h>

#include <cmath>

namespace ocr {
namespace scene {
namespace testing {
namespace {

TEST(RotatedRectTest, IntersectionAreas) {
  const RotatedRect unit10 = RotatedRect::FromBox(0, 0, 10, 10);
  const struct {
    const char* name;
    RotatedRect a, b;
    double area;
  } cases[] = {
      {"same box", unit10, unit10, 100},
      {"apart", unit10, RotatedRect::FromBox(20, 0, 10, 10), 0},
      {"touching edges", unit10, RotatedRect::FromBox(10, 0, 10, 10), 0},
      {"half over", unit10, RotatedRect::FromBox(5, 0, 10, 10), 50},
      {"inside", RotatedRect::FromBox(2, 2, 3, 4), unit10, 12},
      // A diamond of diagonal 10 centred in the square lies inside it.
      {"turned 45 degrees inside", RotatedRect::FromBox(2.5, 2.5, 5, 5).Turned(45, {5, 5}), unit10,
       25},
      // The same square turned 45 degrees about its centre loses its four
      // corner triangles of legs 10 - 5 sqrt 2 ... computed: 100 * (2 sqrt 2 - 2).
      {"square and itself turned 45", unit10, unit10.Turned(45, {5, 5}),
       100 * (2 * std::sqrt(2.0) - 2)},
      {"degenerate", RotatedRect::FromBox(0, 0, 0, 10), unit10, 0},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(IntersectionArea(c.a, c.b), c.area, 1e-6) << c.name;
    EXPECT_NEAR(IntersectionArea(c.b, c.a), c.area, 1e-6) << c.name;
  }
}

TEST(RotatedRectTest, TopLeftFormAndMeasures) {
  const RotatedRect r = RotatedRect::FromTopLeft(10, 20, 40, 10, 90);
  // Turned clockwise on screen: the width runs down, the height to the left.
  EXPECT_NEAR(r.corner[1].x, 10, 1e-9);
  EXPECT_NEAR(r.corner[1].y, 60, 1e-9);
  EXPECT_NEAR(r.corner[3].x, 0, 1e-9);
  EXPECT_NEAR(r.Width(), 40, 1e-9);
  EXPECT_NEAR(r.Height(), 10, 1e-9);
  EXPECT_NEAR(r.AngleDegrees(), 90, 1e-9);
  EXPECT_NEAR(r.Area(), 400, 1e-9);
  const Point2d c = RotatedRect::FromBox(0, 0, 4, 2).Centre();
  EXPECT_EQ(c.x, 2);
  EXPECT_EQ(c.y, 1);
}

TEST(MatchLinesTest, CoverRules) {
  const std::vector<RotatedRect> truth = {RotatedRect::FromBox(0, 0, 100, 20),
                                          RotatedRect::FromBox(0, 30, 100, 20)};
  const struct {
    const char* name;
    std::vector<RotatedRect> found;
    std::vector<int32_t> truth_of_found;
  } cases[] = {
      {"exact", {truth[1], truth[0]}, {1, 0}},
      {"a little larger", {RotatedRect::FromBox(-2, -2, 104, 24)}, {0}},
      // 0.75 of the truth box: too little of it.
      {"short", {RotatedRect::FromBox(0, 0, 75, 20)}, {-1}},
      // Spanning both lines covers each fully but is less than half in either.
      {"spanning two lines", {RotatedRect::FromBox(0, 0, 100, 50)}, {-1}},
      // Each truth line is matched at most once.
      {"duplicate", {truth[0], truth[0]}, {0, -1}},
      {"turned 5 degrees", {truth[0].Turned(5, truth[0].Centre())}, {0}},
      {"turned 40 degrees", {truth[0].Turned(40, truth[0].Centre())}, {-1}},
  };
  for (const auto& c : cases) {
    const LineMatchResult r = MatchLines(truth, c.found);
    EXPECT_EQ(r.truth_of_found, c.truth_of_found) << c.name;
    int matched = 0;
    for (int32_t t : c.truth_of_found) matched += t >= 0;
    EXPECT_EQ(r.matched, matched) << c.name;
    EXPECT_DOUBLE_EQ(r.Recall(), matched / 2.0) << c.name;
    EXPECT_DOUBLE_EQ(r.Precision(), static_cast<double>(matched) / c.found.size()) << c.name;
  }
  const LineMatchResult none = MatchLines({}, {});
  EXPECT_EQ(none.Recall(), 1.0);
  EXPECT_EQ(none.Precision(), 1.0);
  EXPECT_EQ(MatchLines(truth, {}).Summary(),
            "recall 0.000 precision 1.000 (matched 0 of 2 truth, 0 found)");
}

}  // namespace
}  // namespace testing
}  // namespace scene
}  // namespace ocr
