/*
 * Pins the Bayer table functions to worked numbers, then compares whole table lists between the
 * two pipelines. The single-value tests feed gains, noise factors and exposures, NaN and
 * infinities among them, straight to the conversions. The list tests build a request with
 * TablesRequest(), pass it to ConstantTables() and match the results by position or by name. The
 * pairing by position relies on the order of both lists, so adding or moving a table in one of
 * them shifts it.
 */
#include "pipelines/finish_raw/bayer_tables.h"

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace finish_raw {
namespace {

constexpr float kTableNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kTableInf = std::numeric_limits<float>::infinity();

// Gain 3 has log2 1.58, so e is 2 and f is 3 / 4 * 65536 = 49152. Gain 0.75 has a negative log2,
// which the floor at 0 turns into e = 0, leaving f = 0.75 * 65536. For 100000 e is 17 and f is
// 100000 / 131072 * 65536 = 50000.
TEST(BayerGainTest, ExponentAndMantissa) {
  const struct {
    float gain;
    uint16_t exponent, mantissa;
  } cases[] = {
      {1.0f, 0, 65535},  // 65536 saturates
      {2.0f, 1, 65535},
      {3.0f, 2, 49152},
      {0.75f, 0, 49152},
      {0.0f, 0, 0},
      {-1.0f, 0, 0},
      {kTableNan, 0, 0},
      {-kTableInf, 0, 0},
      // 2^e itself is the divisor: large gains keep their mantissa.
      {100000.0f, 17, 50000},
      {kTableInf, 65535, 0},
  };
  for (const auto& c : cases) {
    // Both start at 1 so that an expected 0 has to be written by BayerGain() and cannot be left
    // over.
    uint16_t e = 1, f = 1;
    BayerGain(c.gain, &e, &f);
    EXPECT_EQ(e, c.exponent) << c.gain;
    EXPECT_EQ(f, c.mantissa) << c.gain;
  }
}

TEST(BayerGainTest, FourPlanesWithThePatternAndBlackLevels) {
  const uint16_t black[4] = {64, 65535, 0, 4095};
  const float gains[4] = {2.0f, 1.0f, 1.0f, 3.0f};
  const float shot[4] = {kTableNan, 0.5f, 0.5f, kTableNan};  // planes 0 and 3 are not read
  const float read[4] = {-1e30f, 10.0f, 10.0f, kTableNan};
  const BayerGainConstants k = ComputeBayerGainConstants(7, black, gains, 0.01f, shot, read);
  EXPECT_EQ(k.late_bayer_pattern, 7);
  EXPECT_THAT(k.lambda_0, ::testing::ElementsAre(64, -1, 0, 4095));
  EXPECT_THAT(k.ceil_log2_gain, ::testing::ElementsAre(1, 0, 0, 2));
  EXPECT_THAT(k.fractional_gain, ::testing::ElementsAre(65535, 65535, 65535, 49152));
  // A NaN that reached the threshold would make it 0, so 51 also shows that the NaN entries stay
  // out of the sum.
  EXPECT_EQ(k.green_imbalance, 51);
}

TEST(GreenImbalanceTest, ThresholdAndItsConversions) {
  // In the negative read noise case the sum is -5 + 1 = -4, whose root is NaN, and the result is 0
  // even though the factor alone would give 41. Infinities and large factors saturate at the int16
  // limits instead.
  const struct {
    const char* what;
    float factor, s1, r1, s2, r2;
    int16_t threshold;
  } cases[] = {
      // 40.95 + 0.353 * sqrt(368.55 + 10 + 368.55 + 10) = 40.95 + 9.713
      {"worked set", 0.01f, 0.5f, 10.0f, 0.5f, 10.0f, 51},
      {"noise only", 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 10},    // 0.353 * 27.15 = 9.58
      {"factor only", 0.02f, 0.0f, 0.0f, 0.0f, 0.0f, 82},  // 81.9
      {"negative read noise inside the root", 0.01f, 0.0f, -5.0f, 0.0f, 1.0f, 0},
      {"negative shot noise inside the root", 0.01f, -1.0f, 0.0f, 0.0f, 0.0f, 0},
      {"NaN factor", kTableNan, 0.5f, 10.0f, 0.5f, 10.0f, 0},
      {"NaN shot noise", 0.01f, kTableNan, 10.0f, 0.5f, 10.0f, 0},
      {"infinite factor", kTableInf, 0.5f, 10.0f, 0.5f, 10.0f, 32767},
      {"minus infinite factor", -kTableInf, 0.5f, 10.0f, 0.5f, 10.0f, -32768},
      {"infinite read noise", 0.01f, 0.5f, kTableInf, 0.5f, 10.0f, 32767},
      {"large factor", 100.0f, 0.0f, 0.0f, 0.0f, 0.0f, 32767},
      {"negative factor", -0.01f, 0.0f, 0.0f, 0.0f, 0.0f, -41},  // -40.95
  };
  for (const auto& c : cases) {
    const float shot[4] = {0.0f, c.s1, c.s2, 0.0f};
    const float read[4] = {0.0f, c.r1, c.r2, 0.0f};
    EXPECT_EQ(GreenImbalanceThreshold(c.factor, shot, read), c.threshold) << c.what;
  }
}

// A request whose Bayer planes reduce to the non-Bayer channels.
TableRequest TablesRequest(Pipeline pipeline) {
  TableRequest r;
  r.bayer_pattern = 2;
  r.green_imbalance_factor = 0.01f;
  const uint16_t black[4] = {64, 60, 68, 70};
  const float gains[4] = {2.1f, 1.0f, 1.5f, 1.7f};
  const float shot[4] = {0.002f, 0.001f, 0.003f, 0.004f};
  const float read[4] = {2.0f, 3.0f, 5.0f, 1.5f};
  for (int p = 0; p < 4; ++p) {
    r.black_levels[p] = black[p];
    r.gains[p] = gains[p];
    r.shot_noise[p] = shot[p];
    r.read_noise[p] = read[p];
  }
  // Channel 1 takes the mean of planes 1 and 2, channel 2 takes plane 3: gain (1.0 + 1.5) / 2 =
  // 1.25, read noise (3 + 5) / 2 = 4. Changing a gain or noise value above means recomputing
  // these, or the shared tables stop matching.
  if (pipeline == Pipeline::kRgb) {
    // Channels R, (G1 + G2) / 2, B.
    r.black_levels[1] = 64;  // not derived: cluster 0 constants may differ
    r.black_levels[2] = 70;
    r.gains[1] = 1.25f, r.gains[2] = 1.7f;
    r.shot_noise[1] = 0.002f, r.shot_noise[2] = 0.004f;
    r.read_noise[1] = 4.0f, r.read_noise[2] = 1.5f;
  }
  const float luma[3] = {1.0f, 2.0f, 3.0f}, chroma[3] = {0.0f, 1.5f, 2.5f};
  for (int i = 0; i < 3; ++i) {
    r.luma_strength[i] = luma[i];
    r.chroma_strength[i] = chroma[i];
    r.revert[i] = 0.25f * i;
  }
  r.ca_luma_threshold = 0.05f;
  r.ca_chroma_threshold = 20.0f;  // beyond 16 bits: the low 16 bits remain
  r.ca_suppression = 0.5f;
  r.highlight_saturation = 1.1f;
  r.shadow_saturation = 0.9f;
  return r;
}

TEST(ConstantTablesTest, TheTwoNameMapsDifferOnlyInTheNamesAndClusterZero) {
  const std::vector<NamedTable> rgb = ConstantTables(Pipeline::kRgb, TablesRequest(Pipeline::kRgb));
  const std::vector<NamedTable> bayer =
      ConstantTables(Pipeline::kBayer, TablesRequest(Pipeline::kBayer));
  std::vector<std::string> bayer_names;
  for (const NamedTable& t : bayer) bayer_names.push_back(t.name);
  EXPECT_THAT(
      bayer_names,
      ::testing::ElementsAre(
          "ceil_log2_gain", "computer_rooter", "fractional_gain", "lambda_0", "late_bayer_pattern",
          "computer_rooter$1", "computer_rooter$2", "computer_rooter$3", "computer_rooter$4",
          "computer_rooter$7", "computer_rooter$8", "computer_rooter$9", "computer_rooter$10",
          "computer_rooter$11", "computer_rooter$12", "computer_rooter$13", "computer_rooter$14",
          "div_lut", "div_lut$1", "div_lut$2", "div_lut$3", "div_lut$4", "luma_revert_factor_q16",
          "computer_rooter$15", "computer_rooter$16", "computer_rooter$17", "computer_rooter$18",
          "computer_rooter$19", "computer_rooter$20", "computer_rooter$21"));
  // After cluster 0 (five Bayer tables, three non-Bayer ones) the lists
  // pair up: the same values, each name one higher where it is numbered.
  ASSERT_EQ(bayer.size(), rgb.size() + 2);
  // Pairing is by position: rgb entry i meets bayer entry i + 2, which the size check above keeps
  // in range. A name that never occurs yields an empty string from operator[], so its expectation
  // fails instead of crashing.
  std::map<std::string, std::string> renamed;
  for (size_t i = 3; i < rgb.size(); ++i) {
    SCOPED_TRACE(rgb[i].name);
    EXPECT_EQ(bayer[i + 2].values, rgb[i].values);
    renamed[rgb[i].name] = bayer[i + 2].name;
  }
  EXPECT_EQ(renamed["computer_rooter"], "computer_rooter$1");
  EXPECT_EQ(renamed["computer_rooter$2"], "computer_rooter$3");
  EXPECT_EQ(renamed["computer_rooter$6"], "computer_rooter$7");
  EXPECT_EQ(renamed["computer_rooter$13"], "computer_rooter$14");
  EXPECT_EQ(renamed["computer_rooter$20"], "computer_rooter$21");
  EXPECT_EQ(renamed["div_lut$3"], "div_lut$3");
  // Cluster 0: four planes against three channels.
  EXPECT_EQ(bayer[0].values, (std::vector<int64_t>{2, 0, 1, 1}));
  // These are the exponents: 2.1 needs 2, while 1.25 and 1.7 need 1. The unaveraged plane gains
  // 1.0 and 1.5 give 0 and 1 in the Bayer list.
  EXPECT_EQ(rgb[0].values, (std::vector<int64_t>{2, 1, 1}));
  EXPECT_EQ(bayer[4].values, (std::vector<int64_t>{2}));
}

TEST(ConstantTablesTest, EdgeValues) {
  // A missing name records a failure and yields an empty vector. Both returns must have the same
  // type, because the lambda's return type is deduced.
  auto table = [](const std::vector<NamedTable>& tables, const std::string& name) {
    for (const NamedTable& t : tables)
      if (t.name == name) return t.values;
    ADD_FAILURE() << name;
    return std::vector<int64_t>{};
  };
  {
    const auto t = ConstantTables(Pipeline::kBayer, TablesRequest(Pipeline::kBayer));
    for (const char* name : {"div_lut", "div_lut$1", "div_lut$2", "div_lut$3", "div_lut$4"}) {
      const auto lut = table(t, name);
      ASSERT_GE(lut.size(), 2u) << name;
      EXPECT_EQ(lut[0], 32768) << name;
      EXPECT_EQ(lut[1], 32768) << name;
    }
    // Entry i from 1 on is 32768 / i rounded to nearest, so 10922.67 becomes 10923 for i = 3.
    // Entry 0 has no reciprocal and repeats entry 1.
    EXPECT_EQ(table(t, "div_lut$2"),
              (std::vector<int64_t>{32768, 32768, 16384, 10923, 8192, 6554, 5461, 4681, 4096, 3641,
                                    3277, 2979, 2731, 2521, 2341, 2185}));
    // 20 * 4095 = 81900 keeps its low 16 bits.
    EXPECT_EQ(table(t, "computer_rooter$16"), (std::vector<int64_t>{81900 - 65536}));
  }
  // A strength product at or above an int32 constant's limit.
  const struct {
    const char* what;
    float luma0, luma1, chroma1, luma2, chroma2;
    const char* name;
  } limits[] = {
      {"level 0 luma", 3.0e4f, 1, 1, 1, 1, "computer_rooter$4"},
      {"level 1 luma", 1, 1.0e5f, 1, 1, 1, "computer_rooter$8"},
      {"level 1 chroma", 1, 1, 1.0e5f, 1, 1, "computer_rooter$10"},
      {"level 2 luma", 1, 1, 1, 3.0e5f, 1, "computer_rooter$12"},
      {"level 2 chroma", 1, 1, 1, 1, 3.0e5f, "computer_rooter$14"},
  };
  for (const auto& c : limits) {
    // A fresh request per case leaves the other strengths small, so one product alone reaches the
    // limit and must come out as the largest int32 instead of wrapping.
    TableRequest r = TablesRequest(Pipeline::kBayer);
    const float luma[3] = {c.luma0, c.luma1, c.luma2}, chroma[3] = {0, c.chroma1, c.chroma2};
    for (int i = 0; i < 3; ++i) r.luma_strength[i] = luma[i], r.chroma_strength[i] = chroma[i];
    EXPECT_EQ(table(ConstantTables(Pipeline::kBayer, r), c.name),
              (std::vector<int64_t>{2147483647}))
        << c.what;
  }
  // Every conversion of the shared tables is defined on NaN noise factors.
  TableRequest r = TablesRequest(Pipeline::kBayer);
  for (float& s : r.shot_noise) s = kTableNan;
  for (float& v : r.read_noise) v = -1.0f;
  for (const NamedTable& t : ConstantTables(Pipeline::kBayer, r)) {
    // The prefix with its dollar sign is 16 characters long, so substr(16) is the number that stoi
    // parses. Tables numbered 15 and up, and those with other names, are not compared.
    if (t.name == "computer_rooter" ||
        (t.name.rfind("computer_rooter$", 0) == 0 && std::stoi(t.name.substr(16)) <= 14)) {
      EXPECT_EQ(t.values, (std::vector<int64_t>{0})) << t.name;
    }
  }
}

TEST(BayerSharedTablesTest, HistogramExposureAndCurve) {
  uint32_t tile[256] = {};
  tile[HistogramEntry(0)] = 5000;
  EXPECT_EQ(BlackPoint(tile), 0);
  tile[HistogramEntry(0)] = 0;
  tile[HistogramEntry(255)] = 5000;
  EXPECT_EQ(BlackPoint(tile), 169);  // k = 254, floor(509 / 3)
  for (float e : {-1e9f, 0.0f, 2000.0f, 2350.0f, kTableNan, -kTableInf})
    EXPECT_EQ(BayerScaleCurveExposure(e), 0.0f) << e;
  for (float e : {7850.0f, 9000.0f, 1e9f, kTableInf})
    EXPECT_EQ(BayerScaleCurveExposure(e), 1.0f) << e;
  EXPECT_GT(BayerScaleCurveExposure(2351.0f), 0.0f);
  EXPECT_LT(BayerScaleCurveExposure(7849.0f), 1.0f);
  // With black point 0 and t 0 entry 0 is the saturated q(400 k, 16384).
  EXPECT_EQ(ComputeBayerScaleCurve(0, 2350.0f)[0], 32767);
  // Exposure 2350 gives a term of 0, so the Bayer curve has to equal the shared curve computed
  // from a term of 0.
  EXPECT_EQ(ComputeBayerScaleCurve(0, 2350.0f), ComputeScaleCurveFromExposure(0, 0.0f));
  int16_t curve[4096];
  // The ramp rises strictly from -7000 to 5285, so it fits int16 and each value identifies its
  // index.
  for (int i = 0; i < 4096; ++i) curve[i] = static_cast<int16_t>(3 * i - 7000);
  const auto down = DownsampleSatCurve(curve);
  // 4095 / 255 equals 273 / 17, so entries 255 and 17 fall on the whole indices 4095 and 273. A
  // plain step of 16 would read 4080 and 272 instead.
  EXPECT_EQ(down[255], curve[4095]);
  EXPECT_EQ(down[17], curve[273]);
}

}  // namespace
}  // namespace finish_raw
