/*
 * Checks the constants, lookup tables and constant names of the finish pipelines against literals
 * worked out by hand or sums recomputed in double. The first test pins the float-to-integer
 * conversions; later ones feed NaN, infinities and out-of-range values into the constants
 * themselves. The tests share only kNan, kInf and the Noise helper and keep no state, so their
 * order does not matter.
 */
#include "pipelines/finish_raw/finish_raw_tables.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "gtest/gtest.h"

namespace finish_raw {
namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// -2.7 tells the two conversions apart: truncation goes toward zero to -2, rounding to the nearest
// integer, -3. 3.0e9 lies past INT32_MAX and has to be clamped before the cast, because an
// out-of-range float-to-integer cast is undefined in C++.
TEST(ConversionTest, NanGivesZeroAndInfinitiesSaturate) {
  struct Case {
    float value;
    int64_t lo, hi, truncated, rounded;
  } cases[] = {
      {kNan, -32768, 32767, 0, 0},
      {kInf, -32768, 32767, 32767, 32767},
      {-kInf, -32768, 32767, -32768, -32768},
      {2.5f, 0, 65535, 2, 2},  // ties to even
      {3.5f, 0, 65535, 3, 4},
      {-2.7f, -32768, 32767, -2, -3},
      {3.0e9f, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MAX},
      {-3.0e9f, INT32_MIN, INT32_MAX, INT32_MIN, INT32_MIN},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TruncateSaturate(c.value, c.lo, c.hi), c.truncated) << c.value;
    EXPECT_EQ(RoundSaturate(c.value, c.lo, c.hi), c.rounded) << c.value;
  }
}

// The exponent is ceil(log2(gain)) and the mantissa is gain / 2^exponent in 16 fractional bits:
// 3.0 gives 2 and 3 / 4 * 65536 = 49152. An exact power of two would give 65536 and saturates to
// 65535.
TEST(GainConstantsTest, ExponentAndMantissa) {
  struct Case {
    float gain;
    uint16_t exponent, mantissa;
  } cases[] = {
      {1.0f, 0, 65535},
      {2.0f, 1, 65535},
      {4.0f, 2, 65535},
      {1.5f, 1, 49152},
      {3.0f, 2, 49152},
      {0.0f, 0, 0},
      {-1.0f, 0, 0},
      {kNan, 0, 0},
      {-kInf, 0, 0},
      // An infinite gain saturates the exponent; its divisor wraps to 0 and
      // the mantissa saturates like an IEEE quotient.
      {kInf, 65535, 65535},
      // From 2^16 on the 16-bit divisor is 0: the mantissa saturates.
      {65536.0f, 16, 65535},
  };
  for (const Case& c : cases) {
    // 65535 has its top bit set, so it tells keeping the bits (-1 as int16_t) from saturating
    // (32767).
    const uint16_t black[3] = {64, 65535, 0};
    const float gains[3] = {c.gain, c.gain, c.gain};
    const GainConstants g = ComputeGainConstants(black, gains);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(g.ceil_log2_gain[i], c.exponent) << c.gain;
      EXPECT_EQ(g.fractional_gain[i], c.mantissa) << c.gain;
    }
    EXPECT_EQ(g.lambda_0[0], 64);
    EXPECT_EQ(g.lambda_0[1], -1);  // The 16 bits unchanged.
    EXPECT_EQ(g.lambda_0[2], 0);
  }
}

// Entry i is 32768 / i rounded to nearest, so 10922.7 becomes 10923 for i = 3. Entry 0 has no
// reciprocal and repeats entry 1.
TEST(DivLutTest, ReciprocalsInQ15) {
  const uint16_t expected[16] = {32768, 32768, 16384, 10923, 8192, 6554, 5461, 4681,
                                 4096,  3641,  3277,  2979,  2731, 2521, 2341, 2185};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(DivLutEntry(i), expected[i]) << i;
  // 32768 / 49 = 668.7 and 32768 / 45 = 728.2: the last entries of the two
  // largest tables.
  EXPECT_EQ(DivLutEntry(49), 669);
  EXPECT_EQ(DivLutEntry(45), 728);
}

// The fixed read variances 1 and 4 make both ratios exact when read0 is 4: sqrt(4 / 1) = 2 and
// sqrt(4 / 4) = 1.
NoiseModel Noise(float shot, float read0) {
  NoiseModel n{};
  n.shot = shot;
  n.read = {read0, 1.0f, 4.0f};
  return n;
}

// Unit strengths leave the bare factors visible. Adding 0.5 before truncating rounds to nearest,
// so 0.72 becomes 1 while 0.36 drops to 0.
TEST(DenoiseConstantsTest, ShotAndReadTerms) {
  const float ones[3] = {1.0f, 1.0f, 1.0f};
  const float revert[3] = {0.0f, 0.5f, 1.0f};
  const DenoiseConstants d = ComputeDenoiseConstants(Noise(0.01f, 4.0f), ones, ones, revert);
  EXPECT_EQ(d.shot_luma0, 5);    // trunc(0.01 * 512 + 0.5)
  EXPECT_EQ(d.read_luma0, 8);    // trunc(2 * 4 + 0.5)
  EXPECT_EQ(d.shot_luma1, 1);    // trunc(0.72 + 0.5)
  EXPECT_EQ(d.read_luma1, 1);    // trunc(4 * 0.28125 + 0.5)
  EXPECT_EQ(d.shot_chroma1, 0);  // trunc(0.36 + 0.5)
  EXPECT_EQ(d.read_chroma1, 1);  // trunc(0.5625 + 0.5)
  EXPECT_EQ(d.ratio_u, 512);     // sqrt(4 / 1) in Q8
  EXPECT_EQ(d.ratio_v, 256);     // sqrt(4 / 4)
  EXPECT_EQ(d.luma_revert_factor_q16[0], 0);
  // 0.5 * 65535 = 32767.5 is truncated; no half is added as in the terms above.
  EXPECT_EQ(d.luma_revert_factor_q16[1], 32767);
  EXPECT_EQ(d.luma_revert_factor_q16[2], 65535);
}

// Each limit is the first float whose product with its factor reaches 2^31. For 0.140625 the
// product there is 2147483664, which must saturate; one float lower it is 2147483520, which still
// fits and must be computed, not clamped.
TEST(DenoiseConstantsTest, ReadTermLimits) {
  struct Case {
    float factor, limit;
  } cases[] = {{0.140625f, 15270994944.0f},
               {0.28125f, 7635497472.0f},
               {0.019775390625f, 108593741824.0f},
               {0.03955078125f, 54296870912.0f}};
  for (const Case& c : cases) {
    EXPECT_EQ(ReadTerm(1.0f, c.limit, c.factor, c.limit), INT32_MAX) << c.limit;
    const float below = std::nextafter(c.limit, 0.0f);
    const int32_t v = ReadTerm(1.0f, below, c.factor, c.limit);
    EXPECT_GT(v, 2147480000) << c.limit;
    EXPECT_LT(v, INT32_MAX) << c.limit;
    EXPECT_EQ(ReadTerm(1.0f, -5.0f, c.factor, c.limit), 0);
  }
  // Level 0: the product's limit is 2^30, before the factor 2.
  const float one[3] = {1.0f, 1.0f, 1.0f};
  EXPECT_EQ(ComputeDenoiseConstants(Noise(0, 1073741824.0f), one, one, one).read_luma0, INT32_MAX);
  EXPECT_EQ(ComputeDenoiseConstants(Noise(0, 536870912.0f), one, one, one).read_luma0, 1073741824);
}

// Bad values enter first through the strengths, then through the noise model, with the other side
// finite each time. Minus infinity in the noise gives 0, not the type's minimum, because the terms
// are bounded below by 0.
TEST(DenoiseConstantsTest, NanAndInfinityInEveryInput) {
  for (float bad : {kNan, kInf, -kInf}) {
    const float strength[3] = {bad, bad, bad};
    const float one[3] = {1.0f, 1.0f, 1.0f};
    const DenoiseConstants s =
        ComputeDenoiseConstants(Noise(0.01f, 4.0f), strength, strength, strength);
    const bool nan = std::isnan(bad);
    // k * k is +inf for both infinities.
    EXPECT_EQ(s.shot_luma0, nan ? 0 : 32767) << bad;
    EXPECT_EQ(s.read_luma0, nan ? 0 : INT32_MAX) << bad;
    EXPECT_EQ(s.shot_chroma2, nan ? 0 : 32767) << bad;
    EXPECT_EQ(s.read_luma2, nan ? 0 : INT32_MAX) << bad;
    // The revert factor is not squared, so here the sign of an infinity counts.
    EXPECT_EQ(s.luma_revert_factor_q16[0], bad > 0 ? 65535 : 0) << bad;

    NoiseModel noise = Noise(bad, bad);
    // Noise() takes only the first read variance, and the ratios divide by the other two, so those
    // are made bad as well.
    noise.read = {bad, bad, bad};
    const DenoiseConstants n = ComputeDenoiseConstants(noise, one, one, one);
    EXPECT_EQ(n.shot_luma1, bad > 0 ? 32767 : 0) << bad;
    EXPECT_EQ(n.read_chroma1, bad > 0 ? INT32_MAX : 0) << bad;
    // inf / inf and NaN: no ratio.
    EXPECT_EQ(n.ratio_u, 0) << bad;
  }
}

// A gain g scales a variance by g * g, which is how the read noise enters. Shot variance is
// proportional to the signal, itself scaled by g, so one factor cancels and the shot sum carries
// the gain once.
TEST(NoiseModelTest, WhiteBalancedVariances) {
  const float gains[3] = {2.0f, 1.0f, 1.5f};
  const float shot[3] = {0.001f, 0.002f, 0.003f};
  const float read[3] = {0.5f, 0.25f, 0.125f};
  const NoiseModel n = ComputeNoiseModel(gains, shot, read, kYuvToRaw, kRawToYuv);
  double s = 0;
  for (int c = 0; c < 3; ++c)
    s += double(kYuvToRaw[3 * c]) * kYuvToRaw[3 * c] * gains[c] * shot[c] * kRawToYuv[c];
  EXPECT_NEAR(n.shot, s, 1e-6 * s);
  for (int k = 0; k < 3; ++k) {
    double r = 0;
    for (int c = 0; c < 3; ++c) {
      const double w = double(kYuvToRaw[k + 3 * c]) * gains[c];
      r += w * w * read[c];
    }
    EXPECT_NEAR(n.read[k], r, 1e-6 * r) << k;
  }
}

// Q9 is a scale of 512: 2.5 becomes 1280, while 100 would be 51200 and is held at 32767.
TEST(ColourMatrixTest, Q9AndSaturation) {
  const float ccm[9] = {1.0f, 0.0f, -1.0f, 2.5f, 100.0f, -100.0f, kNan, kInf, -kInf};
  const std::array<int16_t, 9> q = ComputeCcm(ccm);
  const int16_t expected[9] = {512, 0, -512, 1280, 32767, -32768, 0, 32767, -32768};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(q[i], expected[i]) << i;
}

// Points are quantised by 4095 first and slopes, in Q8, come from the quantised points. In the
// second case y = 0.01 becomes 41, so over the divisor 1 the slope is 41 * 256 = 10496, and the
// intercept 0 - 41 * 2048 saturates to -32768.
TEST(SharpenSegmentsTest, EndPointsSlopesIntercepts) {
  struct Case {
    float x[4], y[4];
    int16_t end[3], slope[3], intercept[3];
  } cases[] = {
      // The identity: slope 1.0 (256), intercept 0.
      {{0.0f, 0.25f, 0.5f, 1.0f},
       {0.0f, 0.25f, 0.5f, 1.0f},
       {1024, 2048, 4095},
       {256, 256, 256},
       {0, 0, 0}},
      // Equal x points: the divisor is 1, not 0.
      {{0.5f, 0.5f, 0.5f, 1.0f},
       {0.0f, 0.01f, 0.02f, 0.02f},
       {2048, 2048, 4095},
       {10496, 10496, 0},
       {-32768, -32768, 82}},
      // NaN and infinite control points quantise to 0 and to the 16-bit ends.
      {{kNan, kInf, -kInf, 0.0f},
       {0.0f, 0.0f, 0.0f, kNan},
       {32767, -32768, 0},
       {0, 0, 0},
       {0, 0, 0}},
  };
  for (const Case& c : cases) {
    const SharpenSegments s = ComputeSharpenSegments(c.x, c.y);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(s.end_point[i], c.end[i]) << i;
      EXPECT_EQ(s.slope[i], c.slope[i]) << i;
      EXPECT_EQ(s.intercept[i], c.intercept[i]) << i;
    }
  }
}

// Entry i reads index i * 4095 / 255 rounded down: entry 17 falls exactly on 273, entry 100 on
// 1605.9 and takes 1605. The curve rises strictly, so a sample one index off is noticed.
TEST(SatCurveTest, SampledEvery4095Over255) {
  std::vector<int16_t> curve(4096);
  for (int i = 0; i < 4096; ++i) curve[i] = static_cast<int16_t>(i * 3 - 6000);
  const std::array<int16_t, 256> d = DownsampleSatCurve(curve.data());
  EXPECT_EQ(d[0], curve[0]);
  EXPECT_EQ(d[17], curve[273]);
  EXPECT_EQ(d[100], curve[1605]);
  EXPECT_EQ(d[255], curve[4095]);
}

// The black point is (2 * p + 1) / 3 in integers, p being the last bin up to which the running
// count stays within 0.1 % of the total. Counts in bin 100 alone give p = 99 and 199 / 3 = 66.
TEST(BlackPointTest, FromTileZero) {
  // All counts in one bin b, written at the entry that holds bin b.
  struct Case {
    int bin;
    int black_point;
  } cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {100, 66}, {255, 169}};
  for (const Case& c : cases) {
    uint32_t tile[256] = {};
    tile[HistogramEntry(c.bin)] = 100000;
    EXPECT_EQ(BlackPoint(tile), c.black_point) << c.bin;
    // The same count in the entry of the permuted index is another bin,
    // unless the index is its own image.
    if (HistogramEntry(c.bin) != c.bin) {
      // Of the bins listed, 4 and 100 get here. Index 100 without the permutation is the entry of
      // bin 88, which gives 58 instead of 66.
      uint32_t raw[256] = {};
      raw[c.bin] = 100000;
      EXPECT_NE(BlackPoint(raw), c.black_point) << c.bin;
    }
  }
  // 0.1 %: 999 counts in bin 10 below 10^6 in bin 200 leave p = 199.
  uint32_t tile[256] = {};
  // Both pairs of counts add up to 10^6, so the threshold is 1000: 999 counts let bin 10 pass,
  // 1001 stop p at bin 9.
  tile[HistogramEntry(10)] = 999;
  tile[HistogramEntry(200)] = 999001;
  EXPECT_EQ(BlackPoint(tile), (2 * 199 + 1) / 3);
  tile[HistogramEntry(10)] = 1001;
  tile[HistogramEntry(200)] = 998999;
  EXPECT_EQ(BlackPoint(tile), (2 * 9 + 1) / 3);
  // An empty tile: no counts, threshold 0, every bin passes.
  uint32_t empty[256] = {};
  EXPECT_EQ(BlackPoint(empty), 170);
}

// Bits 2-3 trade places with bits 4-5 and the outer pairs stay. Being its own inverse, the
// function maps bins to entries and entries to bins alike.
TEST(HistogramEntryTest, SwapsBitPairsAndIsItsOwnInverse) {
  EXPECT_EQ(HistogramEntry(0b00011011), 0b00100111);
  EXPECT_EQ(HistogramEntry(0b00000100), 0b00010000);
  EXPECT_EQ(HistogramEntry(0b11110011), 0b11001111);
  EXPECT_EQ(HistogramEntry(0b11010111), 0b11010111);
  for (int b = 0; b < 256; ++b) EXPECT_EQ(HistogramEntry(HistogramEntry(b)), b);
}

// The term is 0 up to about 2350 and 1 from 7850 on; midway, 5100 gives (5100 - 2350) / 5500 =
// 0.5.
TEST(ScaleCurveTest, ExposureTermAndToe) {
  struct Case {
    float exposure;
    float term;
  } cases[] = {{2349.0f, 0.0f}, {0.0f, 0.0f}, {7850.0f, 1.0f}, {1.0e6f, 1.0f},
               {kNan, 0.0f},    {kInf, 1.0f}, {-kInf, 0.0f}};
  for (const Case& c : cases) {
    EXPECT_EQ(10.0f * ScaleCurveExposure(c.exposure), 10.0f * c.term) << c.exposure;
  }
  // The single-precision constants leave 2350 a hair above the toe's start
  // (about 1e-8); its curve is that of the exposure term 0.
  EXPECT_LT(ScaleCurveExposure(2350.0f), 1e-7f);
  EXPECT_EQ(ComputeScaleCurve(0, 2350.0f), ComputeScaleCurve(0, 2000.0f));
  EXPECT_EQ(ComputeScaleCurve(37, 2350.0f), ComputeScaleCurve(37, 2000.0f));
  EXPECT_NEAR(ScaleCurveExposure(5100.0f), 0.5f, 1e-4);

  // Black point 0, exposure term 0: k = 600 / 106671, entry 0 is q(400 k,
  // 16384), which saturates.
  const auto curve = ComputeScaleCurve(0, 2350.0f);
  EXPECT_EQ(curve[0], 32767);
  // From x = 600 on the curve is the identity: 1.0 in Q14.
  EXPECT_EQ(curve[75], 16384);  // x = 601
  EXPECT_EQ(curve[76], 16384);  // x = 609
  // With a black point the toe starts at zero gain.
  const auto dark = ComputeScaleCurve(100, 7850.0f);
  EXPECT_EQ(dark[0], 0);
  EXPECT_EQ(dark[11], 0);  // x = 88 < 110 - 20
  EXPECT_GT(dark[20], 0);  // x = 160
  // A NaN exposure is the exposure term 0.
  EXPECT_EQ(ComputeScaleCurve(5, kNan), ComputeScaleCurve(5, 0.0f));
}

TEST(ChromaLutTest, StridesOneThreeTwentySevenTwoHundredFortyThree) {
  // The coordinates become decimal digits (l, i + 4, j + 4, k), so a wrong stride shows as a wrong
  // digit: (3, 4, 4, 0) reads 3880. Dividing by 4095 cancels the scale of the quantiser.
  auto lut = [](int l, int i, int j, int k) {
    if (l == 2 && i == -4 && j == 4 && k == 1) return kNan;
    if (l == 3 && i == 4 && j == 4 && k == 1) return kInf;
    if (l == 1 && i == 0 && j == 0 && k == 0) return -kInf;
    return (l * 1000 + (i + 4) * 100 + (j + 4) * 10 + k) / 4095.0f;
  };
  const auto q = ComputeChromaLut(lut);
  EXPECT_EQ(q[0], 1000);                   // (1, -4, -4, 0)
  EXPECT_EQ(q[1], 2000);                   // l = 2
  EXPECT_EQ(q[3], 1100);                   // i = -3
  EXPECT_EQ(q[27], 1010);                  // j = -3
  EXPECT_EQ(q[243], 1001);                 // k = 1
  EXPECT_EQ(q[1 + 0 + 27 * 8 + 243], 0);   // NaN
  EXPECT_EQ(q[485], 32767);                // infinity saturates
  EXPECT_EQ(q[3 * 4 + 27 * 4], -32768);    // and minus infinity
  EXPECT_EQ(q[2 + 3 * 8 + 27 * 8], 3880);  // (3, 4, 4, 0)
}

TEST(FinishConstantsTest, ThresholdsWrapSuppressionSaturates) {
  struct Case {
    float luma, chroma, suppression, highlight, shadow;
    int16_t luma_q, chroma_q;
    uint16_t suppression_q;
    int16_t highlight_q, shadow_q;
  } cases[] = {
      {0.5f, 0.25f, 1.0f, 1.0f, 0.5f, 2048, 1024, 16, 4096, 2048},
      // 20 * 4095 = 81900 keeps its low 16 bits: 16364.
      {20.0f, -20.0f, 5000.0f, 8.0f, -8.0f, 16364, -16364, 65535, 32767, -32768},
      // Beyond 32 bits the value first saturates to the 32-bit range.
      {1.0e12f, -1.0e12f, -1.0f, 1.0e9f, -1.0e9f, -1, 0, 0, 32767, -32768},
      {kNan, kNan, kNan, kNan, kNan, 0, 0, 0, 0, 0},
      {kInf, -kInf, kInf, kInf, -kInf, -1, 0, 65535, 32767, -32768},
  };
  for (const Case& c : cases) {
    const FinishConstants f =
        ComputeFinishConstants(c.luma, c.chroma, c.suppression, c.highlight, c.shadow);
    EXPECT_EQ(f.ca_luma_threshold, c.luma_q) << c.luma;
    EXPECT_EQ(f.ca_chroma_threshold, c.chroma_q) << c.chroma;
    EXPECT_EQ(f.ca_suppression, c.suppression_q) << c.suppression;
    EXPECT_EQ(f.highlight_saturation, c.highlight_q) << c.highlight;
    EXPECT_EQ(f.shadow_saturation, c.shadow_q) << c.shadow;
    EXPECT_EQ(f.interpolation_bits_u, 10);
    EXPECT_EQ(f.interpolation_bits_v, 10);
  }
}

// The RGB pipeline has no green imbalance constant, so its numbering starts one constant later. A
// name therefore means something only together with its pipeline: the unnumbered one is kRatioU
// for RGB and kGreenImbalance for Bayer.
TEST(ConstantNameTest, BayerNumbersOneHigher) {
  struct Case {
    Constant constant;
    const char* rgb;
    const char* bayer;
  } cases[] = {
      {Constant::kGreenImbalance, nullptr, "computer_rooter"},
      {Constant::kRatioU, "computer_rooter", "computer_rooter$1"},
      {Constant::kReadLuma0, "computer_rooter$3", "computer_rooter$4"},
      {Constant::kShotLuma1, "computer_rooter$6", "computer_rooter$7"},
      {Constant::kReadChroma2, "computer_rooter$13", "computer_rooter$14"},
      {Constant::kCaSuppression, "computer_rooter$16", "computer_rooter$17"},
      {Constant::kShadowSaturation, "computer_rooter$20", "computer_rooter$21"},
  };
  for (const Case& c : cases) {
    const char* rgb = ConstantName(Pipeline::kRgb, c.constant);
    if (c.rgb == nullptr) {
      EXPECT_EQ(rgb, nullptr);
    } else {
      EXPECT_STREQ(rgb, c.rgb);
    }
    EXPECT_STREQ(ConstantName(Pipeline::kBayer, c.constant), c.bayer);
  }
}

}  // namespace
}  // namespace finish_raw
