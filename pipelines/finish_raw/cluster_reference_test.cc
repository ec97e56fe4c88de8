#include "pipelines/finish_raw/cluster_reference.h"

#include <random>

#include "gtest/gtest.h"
#include "pipelines/finish_raw/finish_raw_tables.h"
#include "pipelines/finish_raw/ipu_finish_raw_rgb.h"

namespace finish_raw {
namespace reference {
namespace {

TEST(GainedSampleTest, BlackLevelThenMantissaAndExponent) {
  struct Case {
    uint16_t raw;
    int16_t black;
    uint16_t exponent, mantissa;
    int32_t gained;
  } cases[] = {
      {1000, 64, 0, 65535, 936},   // gain 1.0 (the mantissa saturated)
      {1000, 64, 1, 65535, 1872},  // 2.0
      {1000, 64, 1, 49152, 1404},  // 1.5
      {4000, 0, 1, 65535, 4095},   // clipped to 12 bits
      {50, 64, 2, 65535, 0},       // below the black level
      {1000, -1, 0, 65535, 0},     // black level 65535 as 16 bits
      {4095, 0, 65535, 65535, 4095},  // a huge exponent stays defined
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GainedSample(c.raw, c.black, c.exponent, c.mantissa), c.gained) << c.raw;
  }
}

TEST(DenoiseSpaceTest, ForwardAndBackWithinTwoCodes) {
  std::mt19937 rng(58);
  std::uniform_int_distribution<int32_t> code(0, 4095);
  for (int i = 0; i < 2000; ++i) {
    const int32_t c[3] = {code(rng), code(rng), code(rng)};
    const auto yuv = ToDenoiseSpace(c[0], c[1], c[2]);
    for (int p = 0; p < 3; ++p) {
      EXPECT_GE(yuv[p], -32768);
      EXPECT_LE(yuv[p], 32767);
    }
    const auto back = FromDenoiseSpace(yuv[0], yuv[1], yuv[2]);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(back[k], c[k], 6) << c[0] << " " << c[1] << " " << c[2];
  }
}

TEST(BilateralMeanTest, TapCountIndexesTheReciprocals) {
  uint16_t div_lut[10];
  for (int i = 0; i < 10; ++i) div_lut[i] = DivLutEntry(i);
  Image flat(0, 0, 5, 5, 1);
  for (int32_t& v : flat.data) v = 1000;
  flat.at(2, 2, 0) = 1400;  // a spike in a flat patch
  const RangeTest tight{0, 100}, loose{0, 1 << 30};
  struct Case {
    int32_t x, y;
    RangeTest range;
    int32_t mean;
  } cases[] = {
      {2, 2, tight, 1400},  // only the centre passes: n = 1
      {1, 1, tight, 1000},  // the spike is left out: n = 8
      {2, 2, loose, (int32_t)((int64_t{8 * 1000 + 1400} * 3641 + 16384) >> 15)},  // n = 9
      {0, 0, tight, 1000},  // zeros outside fail the test: n = 4
      {0, 0, loose, (int32_t)((int64_t{4 * 1000} * 3641 + 16384) >> 15)},  // zeros count: n = 9
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BilateralMean(flat, 0, c.x, c.y, 1, 1, div_lut, c.range, 256, flat.get(c.x, c.y, 0)),
              c.mean)
        << c.x << "," << c.y;
  }
  // The shot term grows the threshold with the reference value.
  const RangeTest shot{256 * 400, 0};  // threshold 400 * ref
  EXPECT_EQ(BilateralMean(flat, 0, 1, 1, 1, 1, div_lut, shot, 256, 1000),
            (int32_t)((int64_t{8 * 1000 + 1400} * 3641 + 16384) >> 15));
  EXPECT_EQ(BilateralMean(flat, 0, 1, 1, 1, 1, div_lut, shot, 256, 0), 1000);
  // The Q8 ratio scales chroma differences: 2.0 turns a passing step into a
  // failing one.
  EXPECT_EQ(BilateralMean(flat, 0, 1, 1, 1, 1, div_lut, RangeTest{0, 2 * 400 * 400}, 256, 0),
            (int32_t)((int64_t{8 * 1000 + 1400} * 3641 + 16384) >> 15));
  EXPECT_EQ(BilateralMean(flat, 0, 1, 1, 1, 1, div_lut, RangeTest{0, 2 * 400 * 400}, 512, 0),
            1000);
}

TEST(RevertTest, BlendsTowardsTheNoisyValue) {
  struct Case {
    int32_t mean, noisy;
    uint16_t factor;
    int32_t out;
  } cases[] = {{1000, 1400, 0, 1000}, {1000, 1400, 65535, 1400}, {1000, 1400, 32768, 1200},
               {1000, 600, 32768, 800}, {-50, 50, 16384, -25}};
  for (const Case& c : cases) EXPECT_EQ(Revert(c.mean, c.noisy, c.factor), c.out) << c.factor;
}

TEST(HistogramTest, BlackPointIsTheCodeBelowTheFirstPopulatedLuma) {
  // A flat frame of luma l: the black point is l - 1 up to 170, then 169.
  for (int32_t l = 0; l <= 400; l += (l < 180 ? 1 : 37)) {
    Image hdr(0, 0, 16, 8, 3);
    for (int32_t& v : hdr.data) v = l;
    std::vector<uint32_t> histogram;
    Cluster4(hdr, 16, 8, histogram);
    ASSERT_EQ(histogram.size(), 256u);
    const int expected = l == 0 ? 0 : std::min(l - 1, 169);
    EXPECT_EQ(BlackPoint(histogram.data()), expected) << l;
  }
  // One tile per started 8192 columns: 8193 columns give two.
  Image wide(0, 0, 8193, 1, 3);
  std::vector<uint32_t> histogram;
  Cluster4(wide, 8193, 1, histogram);
  EXPECT_EQ(histogram.size(), 2u * 256);
  EXPECT_EQ(histogram[0], 8192u);
  EXPECT_EQ(histogram[1], 1u);
}

TEST(DitherTest, FlatValueGivesSixteenFPixelsOfQPlusOne) {
  const uint8_t* b2 = ConstantBuffer(2)->host;
  struct Case {
    int32_t q, f;
  } cases[] = {{0, 0}, {0, 1}, {10, 7}, {128, 15}, {200, 8}, {254, 15}};
  for (const Case& c : cases) {
    const int32_t value = 16 * c.q + c.f;
    // Every aligned 16 x 16 tile of a 48 x 32 frame.
    for (int ty = 0; ty < 2; ++ty) {
      for (int tx = 0; tx < 3; ++tx) {
        int above = 0, at = 0;
        for (int y = 16 * ty; y < 16 * ty + 16; ++y) {
          for (int x = 16 * tx; x < 16 * tx + 16; ++x) {
            const uint8_t d = Dither(value, b2[(x & 15) + 16 * (y & 15)]);
            above += d == c.q + 1;
            at += d == c.q;
          }
        }
        EXPECT_EQ(above, 16 * c.f) << c.q << " " << c.f;
        EXPECT_EQ(at, 256 - 16 * c.f) << c.q << " " << c.f;
      }
    }
  }
  // The top stays 8-bit; values outside 12 bits clamp first.
  EXPECT_EQ(Dither(4095, 0), 255);
  EXPECT_EQ(Dither(5000, 0), 255);
  EXPECT_EQ(Dither(-7, 15), 0);
}

}  // namespace
}  // namespace reference
}  // namespace finish_raw
