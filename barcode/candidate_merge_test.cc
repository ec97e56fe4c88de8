/*
 * Checks merging, sorting, corner points and float truncation on hand-made candidates. The merge
 * and sort tests compare rawValue strings in list order, so a value acts as a label that shows
 * which candidate survived and where. The table tests name the failing case through SCOPED_TRACE
 * or print the input that failed.
 */
#include "barcode/candidate_merge.h"

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "barcode/corner_points.h"
#include "barcode/testing/make_candidate.h"
#include "gtest/gtest.h"

namespace barcode {
namespace {

using testing::MakeCandidate;

// A square symbol with corners at (x, y) and (x + size, y + size).
BarcodeCandidate Square(int32_t format, const std::string& value, float x, float y, float size) {
  // The corners run from the top left through the top right, the same order that the corner-point
  // table expects back for an upright symbol.
  return MakeCandidate(format, value, {{x, y}, {x + size, y}, {x + size, y + size}, {x, y + size}});
}

// A horizontal 1D hit on the line y from x0 to x1.
BarcodeCandidate Line(const std::string& value, float x0, float x1, float y,
                      int32_t confirmations) {
  // The first two points run along x, which makes the scan horizontal. The second pair, 10 lower,
  // gives the box a height of 10, so equal lines one pixel apart share 9 of 10 rows and pass the
  // 0.7 limit.
  return MakeCandidate(kFormatEan13, value, {{x0, y}, {x1, y}, {x0, y + 10}, {x1, y + 10}},
                       confirmations);
}

std::vector<std::string> Values(const std::vector<BarcodeCandidate>& list) {
  std::vector<std::string> v;
  for (const BarcodeCandidate& c : list) v.push_back(c.rawValue);
  return v;
}

// Squares of side 100 shifted by 2 on both axes share 98 * 98 / 10000 = 0.96 of their area, while
// a shift of 50 on one axis leaves 0.5. In the re-checked case "a" and "b" share 95 * 9 = 855 of
// 1000, so "b" wins with 2 confirmations. "b" and "c" then share 810 of 900 and "c" wins, although
// "a" and "c" share only 320 of 900. Without the restart "b" and "c" would both remain.
TEST(MergeCandidatesTest, Table) {
  const struct {
    const char* what;
    std::vector<BarcodeCandidate> in;
    std::vector<std::string> out;
  } kCases[] = {
      {"same QR twice, overlapping",
       {Square(kFormatQrCode, "a", 10, 10, 100), Square(kFormatQrCode, "a", 12, 12, 100)},
       {"a"}},
      {"different QR codes overlapping by more than 0.7",
       {Square(kFormatQrCode, "a", 10, 10, 100), Square(kFormatQrCode, "b", 12, 12, 100)},
       {"a", "b"}},
      {"same QR, overlap of exactly half",
       {Square(kFormatQrCode, "a", 0, 0, 100), Square(kFormatQrCode, "a", 50, 0, 100)},
       {"a", "a"}},
      {"same value, other 2D format",
       {Square(kFormatQrCode, "a", 10, 10, 100), Square(kFormatAztec, "a", 10, 10, 100)},
       {"a", "a"}},
      {"1D inside a 2D symbol",
       {Square(kFormatQrCode, "q", 0, 0, 100), Line("1", 10, 90, 40, 9)},
       {"q", "1"}},
      {"1D pair: more confirmations wins",
       {Line("three", 0, 100, 10, 3), Line("five", 0, 100, 11, 5)},
       {"five"}},
      {"1D pair: the earlier wins with more",
       {Line("five", 0, 100, 10, 5), Line("three", 0, 100, 11, 3)},
       {"five"}},
      {"1D pair: the later wins a tie",
       {Line("first", 0, 100, 10, 4), Line("second", 0, 100, 11, 4)},
       {"second"}},
      {"1D far apart", {Line("a", 0, 100, 10, 4), Line("b", 0, 100, 200, 9)}, {"a", "b"}},
      // The winner takes the loser's place and is compared again with what
      // follows: "c" overlaps only "b".
      {"1D winner re-checked",
       {Line("a", 0, 100, 10, 1), Line("b", 5, 150, 11, 2), Line("c", 60, 150, 12, 3)},
       {"c"}},
      {"order of survivors kept",
       {Square(kFormatQrCode, "x", 0, 0, 10), Line("dup", 0, 100, 300, 1),
        Square(kFormatQrCode, "y", 500, 500, 10), Line("win", 0, 100, 301, 2)},
       {"x", "win", "y"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // The table is const and the merge works in place, so each case runs on a copy.
    std::vector<BarcodeCandidate> list = c.in;
    MergeCandidates(&list);
    EXPECT_EQ(Values(list), c.out);
  }
}

TEST(MergeCandidatesTest, WinnerKeepsItsOwnPointsAndCount) {
  std::vector<BarcodeCandidate> list = {Line("a", 0, 100, 10, 2), Line("b", 1, 101, 11, 7)};
  MergeCandidates(&list);
  ASSERT_EQ(list.size(), 1u);
  // The count is 7 and not 9: unlike AddCandidate, the merge replaces the loser without adding up
  // confirmations or joining points.
  EXPECT_EQ(list[0].confirmations, 7);
  EXPECT_EQ(list[0].points[0].x, 1);
}

TEST(SortCandidatesTest, QrFirstThenNearestTheCentre) {
  // Image 400 x 400, centre (200, 200).
  std::vector<BarcodeCandidate> list = {
      Square(kFormatDataMatrix, "near", 180, 180, 40),
      Square(kFormatQrCode, "qr far", 0, 0, 20),
      Square(kFormatAztec, "far", 350, 350, 40),
      Square(kFormatQrCode, "qr near", 190, 150, 20),
      Line("middle", 100, 200, 100, 3),
  };
  // The keys are 80 * 80 = 6400 for "qr near", 2 * 380 * 380 = 288800 for "qr far", 0 for "near",
  // 100 * 100 + 190 * 190 = 46100 for "middle" and 2 * 340 * 340 = 231200 for "far". "qr far" has
  // the largest key and still comes second, because the format is compared before the distance.
  SortCandidates(&list, 400, 400);
  EXPECT_EQ(Values(list), (std::vector<std::string>{"qr near", "qr far", "near", "middle", "far"}));
}

TEST(SortCandidatesTest, CentreOffsetKey) {
  // Box (10, 20)-(30, 60) in 100 x 100: X = 100 - 30 - 10, Y = 100 - 60 - 20.
  BarcodeCandidate box = MakeCandidate(kFormatQrCode, "", {{10, 20}, {30, 60}});
  EXPECT_EQ(CentreOffsetKey(100, 100, box), 60 * 60 + 20 * 20);
  // Far outside the image: each axis clamps to int32 and the sum still fits.
  // Far outside the image: each axis clamps to int32 and the sum of the
  // squares still fits, also at the negative end of the range.
  const uint64_t m = std::numeric_limits<int32_t>::max();
  // Box maxima start at 0, so with only negative points they stay there. Each axis becomes 100 +
  // 1e30 and clamps to 2^31 - 1.
  BarcodeCandidate above = MakeCandidate(kFormatQrCode, "", {{-1e30f, -1e30f}, {-5e29f, -5e29f}});
  EXPECT_EQ(CentreOffsetKey(100, 100, above), 2 * m * m);
  // Each axis is about -3e30 and clamps to -2^31, whose magnitude is m + 1. The two squares sum to
  // 2^63, which fits only because the key is unsigned.
  BarcodeCandidate below = MakeCandidate(kFormatQrCode, "", {{1e30f, 1e30f}, {2e30f, 2e30f}});
  EXPECT_EQ(CentreOffsetKey(100, 100, below), 2 * (m + 1) * (m + 1));
  // A far box still sorts after a near one.
  std::vector<BarcodeCandidate> list = {below, box};
  // The far box is put in first so that the sort has to move it. Read as a signed number its key
  // of 2^63 would be negative and would sort ahead of the near box.
  SortCandidates(&list, 100, 100);
  EXPECT_EQ(list[0].points[0].x, 10);
}

// Corners are expected clockwise in image coordinates, whichever way the scan ran. A single 1D
// line gains 3 pixels on either side across its direction, so y = 50 becomes 47 and 53, and a line
// at x = 40 becomes 37 and 43. With several lines the first and last supply the corners and the
// middle one has no effect. A 2D candidate uses four points, so the fifth at (500, 500) must not
// show.
TEST(CornerPointsTest, Table) {
  const struct {
    const char* what;
    BarcodeCandidate c;
    std::vector<std::pair<float, float>> corners;
  } kCases[] = {
      {"1D single line",
       MakeCandidate(kFormatEan13, "", {{10, 50}, {110, 50}}),
       {{10, 47}, {110, 47}, {110, 53}, {10, 53}}},
      {"1D single line read right to left",
       MakeCandidate(kFormatEan13, "", {{110, 50}, {10, 50}}),
       {{10, 47}, {110, 47}, {110, 53}, {10, 53}}},
      {"1D vertical line",
       MakeCandidate(kFormatCode128, "", {{40, 10}, {40, 100}}),
       {{37, 10}, {43, 10}, {43, 100}, {37, 100}}},
      {"1D on one point",
       MakeCandidate(kFormatEan13, "", {{5, 5}, {5, 5}}),
       {{5, 5}, {5, 5}, {5, 5}, {5, 5}}},
      {"1D confirmed on three lines",
       MakeCandidate(kFormatEan13, "",
                     {{10, 40}, {90, 40}, {12, 50}, {92, 50}, {11, 60}, {91, 60}}),
       {{10, 40}, {90, 40}, {91, 60}, {11, 60}}},
      {"2D upright",
       Square(kFormatQrCode, "", 10, 20, 30),
       {{10, 20}, {40, 20}, {40, 50}, {10, 50}}},
      {"2D listed bottom-left first",
       MakeCandidate(kFormatDataMatrix, "", {{10, 50}, {10, 20}, {40, 20}, {40, 50}}),
       {{10, 20}, {40, 20}, {40, 50}, {10, 50}}},
      {"2D turned 45 degrees",
       MakeCandidate(kFormatAztec, "", {{50, 0}, {100, 50}, {50, 100}, {0, 50}}),
       {{50, 0}, {100, 50}, {50, 100}, {0, 50}}},
      {"2D with extra points",
       MakeCandidate(kFormatQrCode, "", {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {500, 500}}),
       {{0, 0}, {10, 0}, {10, 10}, {0, 10}}},
      {"2D short of points",
       MakeCandidate(kFormatQrCode, "", {{3, 4}}),
       {{3, 4}, {3, 4}, {3, 4}, {3, 4}}},
      {"no points", MakeCandidate(kFormatQrCode, "", {}), {{0, 0}, {0, 0}, {0, 0}, {0, 0}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::vector<BarcodePoint> got = ComputeCornerPoints(c.c);
    // ASSERT stops the test here, since the loop below would index past the end of a shorter
    // result.
    ASSERT_EQ(got.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_NEAR(got[i].x, c.corners[i].first, 1e-4) << i;
      EXPECT_NEAR(got[i].y, c.corners[i].second, 1e-4) << i;
    }
  }
}

// Floats just below 2^31 are 128 apart, so 2147483520 is the largest one that still fits an int32.
// The next value, 2^31 itself, has to clamp, and NaN is expected to give 0.
TEST(CornerPointsTest, TruncateToInt32) {
  const struct {
    float in;
    int32_t out;
  } kCases[] = {
      {1.9f, 1},
      {-1.9f, -1},
      {0.0f, 0},
      {2147483520.0f, 2147483520},
      {2147483648.0f, std::numeric_limits<int32_t>::max()},
      {1e30f, std::numeric_limits<int32_t>::max()},
      {-1e30f, std::numeric_limits<int32_t>::min()},
      {std::numeric_limits<float>::infinity(), std::numeric_limits<int32_t>::max()},
      {-std::numeric_limits<float>::infinity(), std::numeric_limits<int32_t>::min()},
      {std::nanf(""), 0},
  };
  for (const auto& c : kCases) EXPECT_EQ(TruncateToInt32(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace barcode
