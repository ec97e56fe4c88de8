#include "pipelines/finish_raw/cluster_reference.h"

#include <algorithm>
#include <random>
#include <vector>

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
      {1000, 64, 0, 65535, 936},      // gain 1.0 (the mantissa saturated)
      {1000, 64, 1, 65535, 1872},     // 2.0
      {1000, 64, 1, 49152, 1404},     // 1.5
      {4000, 0, 1, 65535, 4095},      // clipped to 12 bits
      {50, 64, 2, 65535, 0},          // below the black level
      {1000, -1, 0, 65535, 0},        // black level 65535 as 16 bits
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
  EXPECT_EQ(BilateralMean(flat, 0, 1, 1, 1, 1, div_lut, RangeTest{0, 2 * 400 * 400}, 512, 0), 1000);
}

TEST(RevertTest, BlendsTowardsTheNoisyValue) {
  struct Case {
    int32_t mean, noisy;
    uint16_t factor;
    int32_t out;
  } cases[] = {{1000, 1400, 0, 1000},
               {1000, 1400, 65535, 1400},
               {1000, 1400, 32768, 1200},
               {1000, 600, 32768, 800},
               {-50, 50, 16384, -25}};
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

TEST(ScaleCurveGainTest, IdentityFromSixHundredAndZeroBelowTheToe) {
  const auto curve = ComputeScaleCurve(100, 7850.0f);  // toe from 90 to 183
  int16_t s[77];
  std::copy(curve.begin(), curve.end(), s);
  for (int32_t l : {609, 700, 4095}) EXPECT_EQ(ScaleGain(l, s), 16384) << l;
  for (int32_t l : {0, 40, 80}) EXPECT_EQ(ScaleGain(l, s), 0) << l;
  // Between samples the gain is interpolated, monotonic along the toe.
  int32_t previous = 0;
  for (int32_t l = 90; l < 300; ++l) {
    const int32_t g = ScaleGain(l, s);
    EXPECT_GE(g, previous) << l;
    previous = g;
  }
  EXPECT_EQ(ApplyScale(1000, 16384), 1000);
  EXPECT_EQ(ApplyScale(4095, 32767), 4095);
  EXPECT_EQ(ApplyScale(-3, 16384), 0);
}

TEST(ToneCurveTest, InterpolatesTheDownsampledCurve) {
  std::vector<int16_t> full(4096);
  for (int i = 0; i < 4096; ++i) full[i] = static_cast<int16_t>(i);
  const auto identity = DownsampleSatCurve(full.data());
  for (int32_t v : {0, 1, 16, 17, 1000, 4094, 4095}) {
    EXPECT_NEAR(ToneCurve(v, identity.data()), v, 1) << v;
  }
  std::vector<int16_t> negative(256, -100);
  EXPECT_EQ(ToneCurve(500, negative.data()), 0);  // clamped to 12 bits
  EXPECT_EQ(ToneCurve(-9, identity.data()), 0);
}

TEST(OutputSpaceTest, FullRangeBt601) {
  struct Case {
    int32_t r, g, b, y, cb, cr;
  } cases[] = {{0, 0, 0, 0, 0, 0},
               {4095, 4095, 4095, 4095, 0, 0},
               {2048, 2048, 2048, 2048, 0, 0},
               // Saturated primaries reach 2048, kept to 2047.
               {4095, 0, 0, 1225, -691, 2047},
               {0, 0, 4095, 467, 2047, -333}};
  for (const Case& c : cases) {
    const auto ycc = ToOutputSpace(c.r, c.g, c.b);
    EXPECT_EQ(ycc[0], c.y) << c.r << c.g << c.b;
    EXPECT_EQ(ycc[1], c.cb) << c.r << c.g << c.b;
    EXPECT_EQ(ycc[2], c.cr) << c.r << c.g << c.b;
  }
}

TEST(SharpenCurveTest, SegmentsFromTheHostTriples) {
  // 0 up to 0.1 (a coring dead zone), then slope 2 up to 0.5, then 1.
  const float x[4] = {0.0f, 0.1f, 0.5f, 1.0f}, y[4] = {0.0f, 0.0f, 0.8f, 1.3f};
  const SharpenSegments seg = ComputeSharpenSegments(x, y);
  auto at = [&seg](int32_t d) {
    return SignedCurve(d, seg.end_point.data(), seg.slope.data(), seg.intercept.data());
  };
  EXPECT_EQ(at(0), 0);
  EXPECT_EQ(at(200), 0);
  EXPECT_NEAR(at(1000), 2 * (1000 - 410), 3);
  EXPECT_EQ(at(-1000), -at(1000));
  EXPECT_NEAR(at(3000), 3276 + (3000 - 2048), 3);
  EXPECT_NEAR(at(4095), 5324, 3);
}

TEST(SuppressTest, OnlyWhereContrastAndSpreadPassTheirThresholds) {
  struct Case {
    int32_t chroma, contrast, spread;
    int32_t out;
  } cases[] = {
      {1000, 500, 900, 1000},                                    // contrast at the threshold
      {1000, 2000, 100, 1000},                                   // spread below its threshold
      {1000, 1500, 900, 1000 - ((1000 * 16000 + 32768) >> 16)},  // w = 1000 * 16
      {-1000, 1500, 900, -1000 - ((-1000 * 16000 + 32768) >> 16)},
      {1000, 4595, 900, 0},  // w saturates at 1.0
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Suppress(c.chroma, c.contrast, c.spread, 500, 200, 16), c.out) << c.contrast;
  }
}

TEST(ChromaTableTest, NeutralTableKeepsTheChromaWithinOneCode) {
  int16_t lut[486];
  for (int k = 0; k < 2; ++k)
    for (int j = -4; j <= 4; ++j)
      for (int i = -4; i <= 4; ++i)
        for (int l = 1; l <= 3; ++l)
          lut[(l - 1) + 3 * (i + 4) + 27 * (j + 4) + 243 * k] =
              Quantize16((k == 0 ? i : j) / 4.0f, 4095.0f);
  for (int32_t y : {0, 1000, 2047, 2048, 4095}) {
    for (int32_t cb = -2048; cb <= 2047; cb += 13) {
      for (int32_t cr : {-2048, -777, 0, 5, 2047}) {
        const auto out = ChromaTable(y, cb, cr, lut, 10, 10);
        ASSERT_NEAR(out[0], cb, 1) << y << " " << cb << " " << cr;
        ASSERT_NEAR(out[1], cr, 1) << y << " " << cb << " " << cr;
      }
    }
  }
  // A table that drops all chroma in row 1 (dark) and keeps it in rows 2, 3
  // halves it halfway between rows 1 and 2.
  for (int j = 0; j < 486; j += 3) lut[j] = 0;
  const auto out = ChromaTable(1024, 1024, 0, lut, 10, 10);
  EXPECT_NEAR(out[0], 512, 1);
  EXPECT_NEAR(ChromaTable(2048, 1024, 0, lut, 10, 10)[0], 1024, 1);
}

TEST(SaturationTest, ShadowsToHighlights) {
  EXPECT_EQ(Saturation(0, 8192, 2048), 2048);
  EXPECT_EQ(Saturation(4095, 8192, 2048), 8192);
  EXPECT_EQ(Saturation(2048, 4096, 4096), 4096);
  EXPECT_EQ(Saturation(0, 0, -4096), -4096);
  EXPECT_EQ(ApplySaturation(1000, 4096), 1000);
  EXPECT_EQ(ApplySaturation(1000, 2048), 500);
  EXPECT_EQ(ApplySaturation(-1000, 0), 0);
}

// Neutral cluster 5 constants: the identity tone curve, a scale curve with
// black point 0, sharpening curves through 0, a neutral chroma table, no
// aberration suppression and saturation 1.0.
struct NeutralCluster5 {
  NeutralCluster5() {
    std::vector<int16_t> full(4096);
    for (int i = 0; i < 4096; ++i) full[i] = static_cast<int16_t>(i);
    sat = DownsampleSatCurve(full.data());
    scale = ComputeScaleCurve(0, 2000.0f);
    const float x[4] = {0.0f, 0.25f, 0.5f, 1.0f}, y[4] = {0.0f, 0.25f, 0.5f, 1.0f};
    for (auto& c : k.curves) c = ComputeSharpenSegments(x, y);
    for (int kk = 0; kk < 2; ++kk)
      for (int j = -4; j <= 4; ++j)
        for (int i = -4; i <= 4; ++i)
          for (int l = 1; l <= 3; ++l)
            lut[(l - 1) + 3 * (i + 4) + 27 * (j + 4) + 243 * kk] =
                Quantize16((kk == 0 ? i : j) / 4.0f, 4095.0f);
    k.scale_curve = scale.data();
    k.sat_curve = sat.data();
    k.finish = ComputeFinishConstants(1.0f, 1.0f, 0.0f, 1.0f, 1.0f);
    k.chroma_lut = lut;
    k.dither = ConstantBuffer(2)->host;
  }
  std::array<int16_t, 256> sat;
  std::array<int16_t, 77> scale;
  int16_t lut[486];
  Cluster5Constants k;
};

TEST(Cluster5Test, FlatGreyGivesFlatLumaAndNeutralChroma) {
  NeutralCluster5 neutral;
  for (int32_t grey : {700, 1234, 2000, 3999}) {
    Image hdr(0, 0, 32, 32, 3);
    for (int32_t& v : hdr.data) v = grey;
    Image out(0, 0, 32, 32, 3);
    Cluster5(hdr, 32, 32, neutral.k, out);
    // From 600 on the scale curve is 1.0 and the tone curve the identity
    // to within its sampling: Y is the grey, flat, dithered; Cb and Cr are
    // 0, that is 128.
    const int32_t toned =
        ToneCurve(ApplyScale(grey, ScaleGain(grey, neutral.k.scale_curve)), neutral.k.sat_curve);
    const int32_t luma = ToOutputSpace(toned, toned, toned)[0];
    EXPECT_NEAR(luma, grey, 2);
    const int32_t q = luma >> 4, f = luma & 15;
    int above = 0;
    for (int32_t y = 0; y < 32; ++y)
      for (int32_t x = 0; x < 32; ++x) {
        ASSERT_TRUE(out.get(x, y, 0) == q || out.get(x, y, 0) == q + 1) << grey;
        above += out.get(x, y, 0) == q + 1;
        ASSERT_EQ(out.get(x, y, 1), 128) << grey;
        ASSERT_EQ(out.get(x, y, 2), 128) << grey;
      }
    EXPECT_EQ(above, 4 * 16 * f) << grey;
  }
}

TEST(Cluster5Test, ColourPatchesKeepTheirChromaSigns) {
  NeutralCluster5 neutral;
  const struct {
    int32_t r, g, b;
    int cb_sign, cr_sign;
  } patches[] = {{3000, 1000, 1000, -1, 1},
                 {1000, 1000, 3000, 1, -1},
                 {1000, 3000, 1000, -1, -1},
                 {3000, 3000, 1000, -1, 1}};
  for (const auto& p : patches) {
    Image hdr(0, 0, 16, 16, 3);
    for (int32_t y = 0; y < 16; ++y)
      for (int32_t x = 0; x < 16; ++x) {
        hdr.at(x, y, 0) = p.r;
        hdr.at(x, y, 1) = p.g;
        hdr.at(x, y, 2) = p.b;
      }
    Image out(0, 0, 16, 16, 3);
    Cluster5(hdr, 16, 16, neutral.k, out);
    const int cb = out.get(8, 8, 1) - 128, cr = out.get(8, 8, 2) - 128;
    EXPECT_EQ(cb > 0 ? 1 : -1, p.cb_sign) << p.r << " " << p.g << " " << p.b;
    EXPECT_EQ(cr > 0 ? 1 : -1, p.cr_sign) << p.r << " " << p.g << " " << p.b;
  }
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
