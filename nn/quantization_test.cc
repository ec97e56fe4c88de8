/*
 * Checks codes and decoded values of known inputs, for a single range and for slices with ranges
 * of their own, then the rounding helper at halves, out-of-range values, infinities and NaN.
 */
#include "nn/quantization.h"

#include <cmath>
#include <limits>
#include <vector>

#include "gtest/gtest.h"

namespace norvane {
namespace tessel {
namespace {

TEST(QuantizationTest, RangeCodesOfMinusOneToOne) {
  const std::vector<float> in = {-1, 1, 0, -2, 2, 0.5f};
  std::vector<uint8_t> out(in.size());
  QuantizeRange(out.data(), in.data(), in.size(), 256, -1, 1);
  // 0 -> round(127.5) = 128 with zero point -128; values outside are clamped.
  EXPECT_EQ(out, (std::vector<uint8_t>{0, 255, 128, 0, 255, 192}));
  const std::vector<uint8_t> codes = {0, 255, 128};
  std::vector<float> back(codes.size());
  DequantizeRange(back.data(), codes.data(), codes.size(), 256, -1, 1);
  EXPECT_FLOAT_EQ(back[0], -1.0f);
  EXPECT_FLOAT_EQ(back[1], 1.0f);
  // 0.0 lies halfway between codes 127 and 128, so code 128 decodes to 128 * 2/255 - 1, about
  // 0.0039.
  EXPECT_NEAR(back[2], 0.0f, 0.004f);  // one step of 2/255
}

TEST(QuantizationTest, SlicesUseTheirOwnRanges) {
  const std::vector<float> in = {0, 1, 0, 10, 99};  // two slices of two; the fifth is left alone
  // The fill of 42 shows that the element past the last full slice is not written.
  std::vector<uint8_t> out(in.size(), 42);
  QuantizeSlices(out.data(), in.data(), in.size(), {0, 0}, {1, 10}, 256);
  EXPECT_EQ(out, (std::vector<uint8_t>{0, 255, 0, 255, 42}));
  // Dequantising slices: rows of channels, channel fastest.
  const std::vector<uint8_t> codes = {0, 255, 255, 0};
  std::vector<float> back(codes.size());
  // The rows are (0, 255) and (255, 0); channel 0 spans [0, 1] and channel 1 spans [-2, 2].
  DequantizeSlices(back.data(), codes.data(), codes.size(), {0, -2}, {1, 2}, 256);
  EXPECT_FLOAT_EQ(back[0], 0.0f);
  EXPECT_FLOAT_EQ(back[1], 2.0f);
  EXPECT_FLOAT_EQ(back[2], 1.0f);
  EXPECT_FLOAT_EQ(back[3], -2.0f);
}

TEST(QuantizationTest, RoundingSaturatesInsteadOfOverflowing) {
  struct Case {
    float in;
    int32_t out;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // 2.5 tells rounding away from zero, 3, from rounding to even, which would give 2.
  const Case cases[] = {{2.5f, 3},           {-2.5f, -3},
                        {127.5f, 128},       {-127.5f, -128},
                        {1e10f, 2147483647}, {-1e10f, -2147483647 - 1},
                        {inf, 2147483647},   {-inf, -2147483647 - 1},
                        {std::nanf(""), 0}};
  for (const Case& c : cases) EXPECT_EQ(internal::RoundToInt32(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tessel
}  // namespace norvane
