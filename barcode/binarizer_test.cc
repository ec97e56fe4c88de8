#include "barcode/binarizer.h"

#include <vector>

#include "gtest/gtest.h"

namespace barcode {
namespace {

struct Grey {
  int32_t width, height;
  std::vector<uint8_t> pixels;
  Grey(int32_t w, int32_t h, uint8_t value) : width(w), height(h), pixels(w * h, value) {}
  uint8_t& at(int32_t x, int32_t y) { return pixels[y * width + x]; }
  BarcodeImage View() const { return BarcodeImage{pixels.data(), width, height, width}; }
};

int DarkCount(const RunLengthImage& image) {
  int n = 0;
  for (int32_t y = 0; y < image.height; ++y) {
    for (int32_t x = 0; x < image.width; ++x) n += image.Get(x, y);
  }
  return n;
}

TEST(BlockBinarizerTest, RefusesImagesBelow40) {
  for (auto size : {std::pair<int, int>{39, 100}, {100, 39}}) {
    Grey g(size.first, size.second, 128);
    RunLengthImage image;
    EXPECT_FALSE(BlockBinarizer(g.View(), &image));
    EXPECT_EQ(image.width, 0);
    EXPECT_TRUE(image.bits.empty());
  }
}

TEST(BlockBinarizerTest, UniformImagesStayLight) {
  for (uint8_t v : {uint8_t{255}, uint8_t{0}, uint8_t{128}}) {
    Grey g(64, 48, v);
    RunLengthImage image;
    ASSERT_TRUE(BlockBinarizer(g.View(), &image));
    EXPECT_EQ(DarkCount(image), 0) << int(v);
  }
}

// A 40x40 image has one smoothed value, the mean of all 25 block
// thresholds: here half the blocks are a 0/200 checkerboard (mean 100) and
// the others flat 150 (threshold 138), so pixels of 120 go dark only where
// the global mean is above them.
TEST(BlockBinarizerTest, FortyByFortyUsesOneThreshold) {
  Grey g(40, 40, 150);
  for (int32_t y = 0; y < 40; ++y) {
    for (int32_t x = 0; x < 40; ++x) {
      if (((x / 8) + (y / 8)) % 2 == 0) g.at(x, y) = (x + y) % 2 ? 200 : 0;
    }
  }
  RunLengthImage image;
  ASSERT_TRUE(BlockBinarizer(g.View(), &image));
  // 13 textured blocks of threshold 100 and 12 flat ones of 138: mean 118.
  for (int32_t y = 0; y < 40; ++y) {
    for (int32_t x = 0; x < 40; ++x) {
      const bool want = g.at(x, y) < 118;
      ASSERT_EQ(image.Get(x, y), want) << x << "," << y;
    }
  }
}

// A 45-pixel row has a partial last block column whose bits land in the high
// 5 bits of byte 5; the padding bits stay 0.
TEST(BlockBinarizerTest, PartialBlockColumn) {
  Grey g(45, 40, 220);
  for (int32_t y = 0; y < 40; ++y) {
    for (int32_t x = 0; x < 45; ++x) {
      if (x % 2 == 0) g.at(x, y) = 10;
    }
  }
  RunLengthImage image;
  ASSERT_TRUE(BlockBinarizer(g.View(), &image));
  EXPECT_EQ(image.stride, 6);
  for (int32_t y = 0; y < 40; ++y) {
    EXPECT_EQ(image.bits[y * 6 + 0], 0xAA);
    EXPECT_EQ(image.bits[y * 6 + 5], 0xA8);  // pixels 40, 42, 44 dark
  }
}

TEST(HistogramRowBinarizerTest, ContrastAndValley) {
  // Two-level rows: levels in buckets 10 and 12 (2 apart) stay light; 10 and
  // 13 (3 apart) split at a valley bucket between them.
  struct Case {
    uint8_t dark, light;
    bool splits;
  } cases[] = {{80, 96, false}, {80, 104, true}, {16, 240, true}};
  for (const Case& c : cases) {
    Grey g(30, 2, c.light);
    for (int32_t x = 0; x < 30; x += 3) g.at(x, 0) = g.at(x, 1) = c.dark;
    RunLengthImage image;
    ASSERT_TRUE(HistogramRowBinarizer(g.View(), &image));
    int dark = DarkCount(image);
    if (c.splits) {
      // Every dark pixel except one at the row's first column.
      EXPECT_EQ(dark, 2 * 9);
      EXPECT_FALSE(image.Get(0, 0));
      EXPECT_TRUE(image.Get(3, 0));
    } else {
      EXPECT_EQ(dark, 0);
    }
  }
  // Rows narrower than 3 pixels stay light.
  Grey narrow(2, 5, 0);
  narrow.at(1, 1) = 255;
  RunLengthImage image;
  EXPECT_TRUE(HistogramRowBinarizer(narrow.View(), &image));
  EXPECT_EQ(DarkCount(image), 0);
}

TEST(MidRangeBinarizerTest, HalfwayBetweenTheExtremesAround) {
  for (auto size : {std::pair<int, int>{39, 100}, {100, 39}}) {
    Grey g(size.first, size.second, 128);
    RunLengthImage image;
    EXPECT_FALSE(MidRangeBinarizer(g.View(), &image));
    EXPECT_EQ(image.width, 0);
    EXPECT_TRUE(image.bits.empty());
  }
  // Greys of a blurred light ring (145) and dark ring (109) beside black and
  // white: split at 128 near them. From x = 24 on the greys alternate 120
  // and 130 only; blocks are 8 pixels and the window reaches two blocks
  // either way, so from block 5 on (x >= 40) it sees no contrast and stays
  // light. Width 92 ends in a partial block.
  Grey g(92, 48, 200);
  for (int32_t y = 0; y < g.height; ++y) {
    g.at(0, y) = 0;
    g.at(1, y) = 255;
    for (int32_t x = 2; x < 24; ++x) g.at(x, y) = x % 2 ? 145 : 109;
    for (int32_t x = 24; x < g.width; ++x) g.at(x, y) = x % 2 ? 130 : 120;
  }
  RunLengthImage image;
  ASSERT_TRUE(MidRangeBinarizer(g.View(), &image));
  for (int32_t y : {0, 20, 47}) {
    EXPECT_TRUE(image.Get(0, y));
    EXPECT_FALSE(image.Get(1, y));
    for (int32_t x = 2; x < 24; ++x) EXPECT_EQ(image.Get(x, y), x % 2 == 0) << x;
    for (int32_t x = 40; x < g.width; ++x) EXPECT_FALSE(image.Get(x, y)) << x;
  }
  Grey flat(64, 48, 90);
  ASSERT_TRUE(MidRangeBinarizer(flat.View(), &image));
  EXPECT_EQ(DarkCount(image), 0);
}

TEST(BinarizerTest, StrideLargerThanWidthIsHonoured) {
  // The padding bytes are black; they must never be read as pixels.
  const int32_t w = 48, h = 48, stride = 64;
  std::vector<uint8_t> pixels(stride * h, 0);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) pixels[y * stride + x] = 230;
  }
  const BarcodeImage view{pixels.data(), w, h, stride};
  RunLengthImage a, b, c;
  ASSERT_TRUE(BlockBinarizer(view, &a));
  ASSERT_TRUE(HistogramRowBinarizer(view, &b));
  ASSERT_TRUE(MidRangeBinarizer(view, &c));
  EXPECT_EQ(DarkCount(a), 0);
  EXPECT_EQ(DarkCount(b), 0);
  EXPECT_EQ(DarkCount(c), 0);
}

}  // namespace
}  // namespace barcode
