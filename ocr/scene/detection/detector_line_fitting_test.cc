// The robust line fits and the line box: the plain and sampling paths, the
// accept and minimum-share rules, the 1.5-pixel floor of the inlier band,
// the folding of the union's frame, and the degenerate inputs a
// configuration can produce (one box, no iteration), which must neither hang
// nor hand a NaN line on.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ocr/scene/detection/detector_line_fitting_util.h"
#include "ocr/scene/internal/box_util.h"

namespace ocr {
namespace scene {
namespace {

BoundingBox Box(int32_t left, int32_t top, int32_t width, int32_t height, float angle = 0) {
  BoundingBox b;
  b.set_left(left);
  b.set_top(top);
  b.set_width(width);
  b.set_height(height);
  b.set_angle(angle);
  return b;
}

std::vector<int32_t> Iota(int32_t n) {
  std::vector<int32_t> v(n);
  for (int32_t i = 0; i < n; ++i) v[i] = i;
  return v;
}

// Ten 20 x 10 boxes with centres on y = 105 (30 px apart), then one far
// below the line.
std::vector<BoundingBox> TenOnALineAndOneOutlier() {
  std::vector<BoundingBox> boxes;
  for (int i = 0; i < 10; ++i) boxes.push_back(Box(30 * i, 100, 20, 10));
  boxes.push_back(Box(150, 300, 20, 10));
  return boxes;
}

struct RansacResult {
  std::vector<int32_t> inliers, outliers;
  float angle = -1000, offset = -1000, mean_height = 0;
  LineAccumulator line;
};

RansacResult Ransac(const std::vector<BoundingBox>& boxes, int32_t min_points, int32_t iterations,
                    float factor, float accept, float min_fraction) {
  RansacResult r;
  r.line.nx = r.line.ny = r.line.rho = -7;
  DetectorLineFitting::FitLineWithRansac(boxes, Iota(boxes.size()), min_points, iterations,
                                         &r.inliers, &r.outliers, &r.angle, &r.offset, factor,
                                         accept, min_fraction, &r.line, &r.mean_height);
  return r;
}

TEST(DetectorBoxCenterTest, TurnsAboutTheTopLeftCorner) {
  struct Case {
    BoundingBox box;
    float cx, cy;
  } cases[] = {
      {Box(10, 20, 40, 10), 30, 25},
      {Box(10, 20, 40, 10, 90), 5, 40},
      {Box(10, 20, 40, 10, 180), -10, 15},
  };
  for (const Case& c : cases) {
    const auto [x, y] = DetectorBoxCenter(c.box);
    EXPECT_NEAR(x, c.cx, 1e-4) << BoundingBoxToString(c.box);
    EXPECT_NEAR(y, c.cy, 1e-4) << BoundingBoxToString(c.box);
  }
}

TEST(FitLineWithRansacTest, FewerBoxesThanTheMinimumTakeThePlainFit) {
  const std::vector<BoundingBox> boxes = {Box(0, 100, 20, 10, 1), Box(40, 104, 20, 14, 2),
                                          Box(80, 108, 20, 12, 3)};
  const RansacResult r = Ransac(boxes, 4, 25, 0.5f, 1.0f, 0.5f);
  EXPECT_FLOAT_EQ(r.angle, 2);
  EXPECT_EQ(r.inliers, Iota(3));
  EXPECT_TRUE(r.outliers.empty());
  EXPECT_FLOAT_EQ(r.mean_height, 12);
  EXPECT_NEAR(r.line.nx, std::cos(92 * M_PI / 180), 1e-6);
  EXPECT_NEAR(r.line.ny, std::sin(92 * M_PI / 180), 1e-6);
  // The line passes through the mean centre.
  float sx = 0, sy = 0;
  for (const BoundingBox& b : boxes) {
    sx += DetectorBoxCenter(b).first;
    sy += DetectorBoxCenter(b).second;
  }
  EXPECT_NEAR(r.line.nx * sx / 3 + r.line.ny * sy / 3, r.line.rho, 1e-3);
  EXPECT_NEAR(r.offset, sy / 3 - std::tan(2 * M_PI / 180) * sx / 3, 1e-3);
}

TEST(FitLineWithRansacTest, AcceptFractionDecidesBetweenBestSampleAndAllInliers) {
  const std::vector<BoundingBox> boxes = TenOnALineAndOneOutlier();
  // 10 of 11 never reaches 0.95: the best sample's line and its outlier.
  RansacResult strict = Ransac(boxes, 4, 25, 0.5f, 0.95f, 0.5f);
  EXPECT_EQ(strict.inliers, Iota(10));
  EXPECT_EQ(strict.outliers, std::vector<int32_t>{10});
  EXPECT_NEAR(strict.angle, 0, 1e-4);
  EXPECT_NEAR(strict.offset, 105, 1e-3);
  EXPECT_NEAR(std::fabs(strict.line.ny), 1, 1e-6);
  EXPECT_NEAR(strict.line.rho / strict.line.ny, 105, 1e-3);
  // 10 of 11 is at least 0.9: the first collinear sample stops the search
  // and every box counts as on the line.
  RansacResult loose = Ransac(boxes, 4, 25, 0.5f, 0.9f, 0.5f);
  EXPECT_EQ(loose.inliers, Iota(11));
  EXPECT_TRUE(loose.outliers.empty());
  EXPECT_NEAR(loose.offset, 105, 1e-3);
}

TEST(FitLineWithRansacTest, TooSmallAShareMakesEveryBoxAnOutlierAndLeavesTheLine) {
  std::vector<BoundingBox> boxes;
  for (int i = 0; i < 5; ++i) boxes.push_back(Box(30 * i, 100, 20, 10));
  const int scattered[5][2] = {{7, 500}, {137, 820}, {290, 310}, {411, 990}, {555, 640}};
  for (const auto& s : scattered) boxes.push_back(Box(s[0], s[1], 20, 10));
  const RansacResult r = Ransac(boxes, 4, 25, 0.5f, 1.0f, 0.6f);
  EXPECT_TRUE(r.inliers.empty());
  EXPECT_EQ(r.outliers, Iota(10));
  EXPECT_EQ(r.angle, -1000);
  EXPECT_EQ(r.offset, -1000);
  EXPECT_EQ(r.line.nx, -7);
  EXPECT_EQ(r.line.rho, -7);
  // With 0.5 the same best sample is fitted.
  const RansacResult half = Ransac(boxes, 4, 25, 0.5f, 1.0f, 0.5f);
  EXPECT_EQ(half.inliers, Iota(5));
  EXPECT_EQ(half.outliers.size(), 5u);
}

TEST(FitLineWithRansacTest, InlierBandNeverNarrowerThanOnePointFivePixels) {
  // Boxes one pixel high whose centres alternate between two rows a pixel
  // apart: half a box height (0.5 px) would split them, the floor keeps them.
  std::vector<BoundingBox> boxes;
  for (int i = 0; i < 10; ++i) boxes.push_back(Box(10 * i, 100 + i % 2, 4, 1));
  const RansacResult r = Ransac(boxes, 4, 25, 0.5f, 1.0f, 0.5f);
  EXPECT_EQ(r.inliers, Iota(10));
  EXPECT_TRUE(r.outliers.empty());

  std::vector<int32_t> inliers, outliers;
  float angle, offset, mean_height;
  DetectorLineFitting::FitLineWithInliers(boxes, Iota(10), true, 4, 25, true, &inliers, &outliers,
                                          0.1f, &angle, &offset, &mean_height, nullptr);
  EXPECT_EQ(inliers.size(), 10u);
}

TEST(FitLineWithRansacTest, DegenerateSettingsNeitherHangNorGiveNaN) {
  const std::vector<BoundingBox> one = {Box(10, 10, 20, 10, 3)};
  // One box with a minimum of 0: no second point to sample.
  const RansacResult single = Ransac(one, 0, 25, 0.5f, 1.0f, 0.5f);
  EXPECT_EQ(single.inliers, std::vector<int32_t>{0});
  EXPECT_FLOAT_EQ(single.angle, 3);
  // No iteration and no minimum share: the plain line, not a fit through
  // no points.
  const std::vector<BoundingBox> boxes = TenOnALineAndOneOutlier();
  const RansacResult none = Ransac(boxes, 4, 0, 0.5f, 1.0f, 0.0f);
  EXPECT_EQ(none.inliers, Iota(11));
  EXPECT_TRUE(std::isfinite(none.offset));
  EXPECT_TRUE(std::isfinite(none.line.rho));
  // No iteration with a minimum share: nothing fits.
  const RansacResult refused = Ransac(boxes, 4, 0, 0.5f, 1.0f, 0.5f);
  EXPECT_EQ(refused.outliers, Iota(11));

  std::vector<int32_t> inliers, outliers;
  float angle = -1000, offset = -1000, mean_height;
  DetectorLineFitting::FitLineWithInliers(one, {0}, true, 0, 25, true, &inliers, &outliers, 1.25f,
                                          &angle, &offset, &mean_height, nullptr);
  EXPECT_EQ(inliers, std::vector<int32_t>{0});
  EXPECT_FLOAT_EQ(angle, 3);
  inliers.clear();
  DetectorLineFitting::FitLineWithInliers(boxes, Iota(11), true, 4, 0, true, &inliers, &outliers,
                                          1.25f, &angle, &offset, &mean_height, nullptr);
  EXPECT_EQ(inliers, Iota(11));
  EXPECT_FLOAT_EQ(angle, 0);
  EXPECT_EQ(offset, -1000);
}

TEST(FitLineWithInliersTest, LeastMedianSeparatesTheOutlier) {
  const std::vector<BoundingBox> boxes = TenOnALineAndOneOutlier();
  for (bool full_sort : {true, false}) {
    std::vector<int32_t> inliers, outliers;
    float angle, offset, mean_height;
    LineAccumulator line;
    DetectorLineFitting::FitLineWithInliers(boxes, Iota(11), true, 5, 25, full_sort, &inliers,
                                            &outliers, 1.25f, &angle, &offset, &mean_height, &line);
    std::sort(inliers.begin(), inliers.end());
    EXPECT_EQ(inliers, Iota(10)) << full_sort;
    EXPECT_EQ(outliers, std::vector<int32_t>{10}) << full_sort;
    EXPECT_NEAR(angle, 0, 1e-4);
    EXPECT_NEAR(offset, 105, 1e-3);
    EXPECT_NEAR(line.rho / line.ny, 105, 1e-3);
  }
}

TEST(FitLineWithInliersTest, TheLayoutCallGivesTheAngleOfTheCentres) {
  // As the layout code calls it: centres, two points, 25 trials, no full
  // sort, factor 1, no line record.
  const std::vector<BoundingBox> boxes = {Box(0, 0, 20, 20), Box(100, 10, 20, 20)};
  std::vector<int32_t> inliers, outliers;
  float angle, offset, mean_height;
  DetectorLineFitting::FitLineWithInliers(boxes, Iota(2), true, 2, 25, false, &inliers, &outliers,
                                          1.0f, &angle, &offset, &mean_height, nullptr);
  EXPECT_NEAR(angle, std::atan(0.1) * 180 / M_PI, 1e-3);
  // Fewer than two boxes: the boxes' own angle.
  const std::vector<BoundingBox> one = {Box(0, 0, 20, 20, -7)};
  DetectorLineFitting::FitLineWithInliers(one, {0}, true, 2, 25, false, &inliers, &outliers, 1.0f,
                                          &angle, &offset, &mean_height, nullptr);
  EXPECT_FLOAT_EQ(angle, -7);
}

TEST(UnionRotatedBoxesTest, FoldsTheTurnToKeepTheReadingDirection) {
  const std::vector<BoundingBox> boxes = {Box(100, 100, 60, 20, -5), Box(160, 95, 60, 20, -5)};
  BoundingBox out;
  DetectorLineFitting::UnionRotatedBoxes(boxes, Iota(2), &out, 170);
  // 170 - (-5) = 175 is folded to -5: the frame turns by -5 to -10.
  EXPECT_NEAR(out.angle(), -10, 1e-4);
  EXPECT_GE(out.width(), 110);
  EXPECT_LE(out.height(), 40);
  // Empty list: unchanged.
  BoundingBox untouched = Box(1, 2, 3, 4, 5);
  DetectorLineFitting::UnionRotatedBoxes(boxes, {}, &untouched, 30);
  EXPECT_EQ(untouched.width(), 3);
  EXPECT_FLOAT_EQ(untouched.angle(), 5);
}

TEST(UnionBoxesAlongLineTest, OneBoxGrowsByTheEndExtension) {
  struct Case {
    BoundingBox box;
    float end_extension, top_extension, bottom_extension;
    int32_t left, top, width, height;
  } cases[] = {
      // length = 100 + min(20, 100) x 0.5; centred on the box.
      {Box(50, 60, 100, 20), 0.5f, 0, 0, 45, 60, 110, 20},
      // A narrow box: min(20, 10) x 0.5.
      {Box(50, 60, 10, 20), 0.5f, 0, 0, 47, 60, 15, 20},
      // Top and bottom extensions in mean heights, the top one above.
      {Box(50, 60, 100, 20), 0, 0.5f, 0.25f, 50, 50, 100, 35},
  };
  for (const Case& c : cases) {
    const std::vector<BoundingBox> boxes = {c.box};
    LineAccumulator line;
    line.nx = 0;
    line.ny = 1;
    line.rho = DetectorBoxCenter(c.box).second;
    BoundingBox out;
    float union_height = 0;
    DetectorLineFitting::UnionBoxesAlongLine(boxes, {0}, line, &out, &union_height, 0,
                                             c.end_extension, c.top_extension, c.bottom_extension);
    EXPECT_EQ(out.left(), c.left) << BoundingBoxToString(out);
    EXPECT_EQ(out.top(), c.top) << BoundingBoxToString(out);
    EXPECT_EQ(out.width(), c.width) << BoundingBoxToString(out);
    EXPECT_EQ(out.height(), c.height) << BoundingBoxToString(out);
    EXPECT_EQ(union_height, 20);
  }
}

TEST(UnionBoxesAlongLineTest, SpansTheOutermostBoxesOfATurnedLine) {
  // Three boxes along a line at 20 degrees, given out of order.
  const float a = 20 * kDetectorDegToRad;
  std::vector<BoundingBox> boxes;
  for (int k : {1, 0, 2}) {
    boxes.push_back(Box(static_cast<int32_t>(std::lround(100 + 60 * k * std::cos(a))),
                        static_cast<int32_t>(std::lround(100 + 60 * k * std::sin(a))), 50, 20, 20));
  }
  std::vector<int32_t> inliers, outliers;
  float angle, offset, mean_height;
  LineAccumulator line;
  DetectorLineFitting::FitLineWithRansac(boxes, Iota(3), 2, 25, &inliers, &outliers, &angle,
                                         &offset, 0.5f, 1.0f, 0.5f, &line, &mean_height);
  ASSERT_EQ(inliers.size(), 3u);
  BoundingBox out;
  float union_height;
  DetectorLineFitting::UnionBoxesAlongLine(boxes, inliers, line, &out, &union_height, angle, 0, 0,
                                           0);
  EXPECT_NEAR(out.angle(), 20, 0.5);
  // Two 60-px steps plus half a box width at each end.
  EXPECT_NEAR(out.width(), 170, 2);
  EXPECT_EQ(out.height(), 20);
  EXPECT_NEAR(out.left(), 100, 2);
  EXPECT_NEAR(out.top(), 100, 2);
}

TEST(UnionBoxesAlongLineTest, NaNLineSaturatesInsteadOfConvertingUndefined) {
  const std::vector<BoundingBox> boxes = {Box(50, 60, 100, 20)};
  LineAccumulator line;
  line.nx = line.ny = line.rho = std::nanf("");
  BoundingBox out;
  float union_height;
  DetectorLineFitting::UnionBoxesAlongLine(boxes, {0}, line, &out, &union_height, 0, 0, 0, 0);
  // NaN positions and length convert to 0; the height needs no line.
  EXPECT_EQ(out.left(), 0);
  EXPECT_EQ(out.top(), 0);
  EXPECT_EQ(out.width(), 0);
  EXPECT_EQ(out.height(), 20);
}

TEST(LineAccumulatorTest, RefitsOnlyPastTheMinimumAndKeepsTheNormalsSide) {
  LineAccumulator line;
  line.nx = 0;
  line.ny = -1;
  line.rho = -100;
  std::vector<std::pair<float, float>> points;
  for (int i = 0; i < 5; ++i) points.push_back({10.0f * i, 100 + 1.0f * i});
  line.AddPointsAndRefit(points, 5);
  EXPECT_EQ(line.count, 5);
  EXPECT_EQ(line.nx, 0);
  EXPECT_EQ(line.ny, -1);
  EXPECT_EQ(line.rho, -100);
  line.AddPointsAndRefit({{50, 105}}, 5);
  EXPECT_EQ(line.count, 6);
  // The line y = 0.1 x + 100, its normal on the old side (ny < 0).
  EXPECT_NEAR(line.nx, 0.1 / std::sqrt(1.01), 1e-3);
  EXPECT_NEAR(line.ny, -1 / std::sqrt(1.01), 1e-3);
  EXPECT_NEAR(line.rho, -100 / std::sqrt(1.01), 0.05);
}

TEST(DetectorLineFittingDeathTest, ProgrammingErrorsAreFatal) {
  const std::vector<BoundingBox> boxes = {Box(0, 0, 10, 10)};
  std::vector<int32_t> list;
  float angle, offset, mean_height, union_height;
  LineAccumulator line;
  BoundingBox out;
  EXPECT_DEATH(DetectorLineFitting::FitLineWithRansac(boxes, {0}, 1, 1, nullptr, &list, &angle,
                                                      &offset, 1, 1, 1, &line, &mean_height),
               "Check failed: inlier_output_list != nullptr ");
  EXPECT_DEATH(DetectorLineFitting::FitLineWithRansac(boxes, {0}, 1, 1, &list, nullptr, &angle,
                                                      &offset, 1, 1, 1, &line, &mean_height),
               "Check failed: outlier_output_list != nullptr ");
  EXPECT_DEATH(DetectorLineFitting::FitLineWithInliers(boxes, {3}, true, 1, 1, true, &list, &list,
                                                       1, &angle, &offset, &mean_height, nullptr),
               "Check failed");
  EXPECT_DEATH(
      DetectorLineFitting::UnionBoxesAlongLine(boxes, {}, line, &out, &union_height, 0, 0, 0, 0),
      "Check failed");
}

}  // namespace
}  // namespace scene
}  // namespace ocr
