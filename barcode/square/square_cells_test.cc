#include "barcode/square/square_cells.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "barcode/square/testing/square_encoder.h"
#include "gtest/gtest.h"

namespace barcode {
namespace {

BitVector Bits(const std::string& text) {
  BitVector bits;
  for (char c : text) bits.Append(c == '1');
  return bits;
}

std::string Text(const BitVector& bits) {
  std::string text;
  for (int32_t i = 0; i < bits.size; ++i) text.push_back(bits.Get(i) ? '1' : '0');
  return text;
}

TEST(UnpackBitWordsTest, FirstBitOfAWordIsItsLeastSignificant) {
  struct Case {
    std::string bits;
    int32_t count, word_bits;
    std::vector<int32_t> words;
  } const cases[] = {
      {"10000111", 2, 4, {1, 14}},
      {"011111", 1, 6, {62}},
      // A block shorter than the words asked for reads as zeros beyond it.
      {"101", 3, 2, {1, 1, 0}},
      {"", 2, 4, {0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UnpackBitWords(Bits(c.bits), c.count, c.word_bits), c.words) << c.bits;
  }
  // Across the 64-bit word boundary of the block.
  std::vector<int32_t> words;
  for (int32_t k = 0; k < 30; ++k) words.push_back((k * 37 + 5) % 64);
  EXPECT_EQ(UnpackBitWords(testing::PackBitWords(words, 6), 30, 6), words);
}

TEST(SampleCellsTest, ReadsTruncatedMappedPointsAndLightOutside) {
  RunLengthImage image;
  image.Init(10, 10);
  image.Set(0, 0);
  image.Set(5, 3);
  image.Set(9, 9);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const PerspectiveTransform identity(1, 0, 0, 0, 1, 0, 0, 0, 1);
  const std::vector<CellPoint> cells = {{0, 0}, {5, 3}, {3, 5}, {9, 9}, {10, 9}, {9, -1}, {10, 10}};
  struct Case {
    const char* name;
    PerspectiveTransform transform;
    std::string bits;
  } const cases[] = {
      {"identity", identity, "1101000"},
      // Half a pixel back: -0.5 truncates to pixel 0 and (10, 10) lands on (9, 9).
      {"shifted", PerspectiveTransform(1, 0, -0.5f, 0, 1, -0.5f, 0, 0, 1), "1000001"},
      {"scaled by 3", PerspectiveTransform(3, 0, 0, 0, 3, 0, 0, 0, 1), "1000000"},
      // Far beyond int32 (and the float range): light, not a bad conversion.
      {"huge", PerspectiveTransform(1e30f, 0, 0, 0, 1e30f, 0, 0, 0, 1e-30f), "1000000"},
      {"not a number", PerspectiveTransform(nan, 0, 0, 0, 1, 0, 0, 0, 1), "0000000"},
      // w = 0 for every point: the mapping fails and every bit stays 0.
      {"to infinity", PerspectiveTransform(1, 0, 0, 0, 1, 0, 0, 0, 0), "0000000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Text(SampleCells(image, c.transform, cells.data(), 7)), c.bits) << c.name;
  }
}

TEST(MapCornersTest, RefusesPointsThatAreNotFinite) {
  const CellPoint corners[4] = {{0, 0}, {20, 0}, {20, 20}, {0, 20}};
  std::vector<BarcodePoint> points;
  ASSERT_TRUE(MapCorners(PerspectiveTransform(2, 0, 1, 0, 2, 3, 0, 0, 1), corners, &points));
  ASSERT_EQ(points.size(), 4u);
  EXPECT_EQ(points[2].x, 41);
  EXPECT_EQ(points[2].y, 43);
  // Corner (20, 0) maps to w = 0; corner (20, 20) beyond the float range.
  EXPECT_FALSE(MapCorners(PerspectiveTransform(1, 0, 0, 0, 1, 0, -0.05f, 0, 1), corners, &points));
  EXPECT_FALSE(MapCorners(PerspectiveTransform(3e38f, 0, 0, 0, 1, 0, 0, 0, 1), corners, &points));
  EXPECT_EQ(points[2].x, 41);
}

}  // namespace
}  // namespace barcode
