/*
 * Tests the lookup tables at three levels: the luma and chroma fillers alone, the full table that
 * Generate lays out, and the size calculation. Luma and Chroma wrap the fillers so that whole
 * tables can be compared in one expression. ShiftRecord supplies statistics that leave a
 * recognisable shift in each tile's entry, which exposes tiles written to the wrong place.
 */
#include "tone_mapper/mean_variance_tone_mapper_generator.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/android/log.h"

namespace clipframe_tone_mapper {
namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// The 0xEE prefill lets an entry that the filler skipped show up as a mismatch in whole-table
// comparisons.
std::vector<uint8_t> Luma(float source_mean, float target_mean) {
  std::vector<uint8_t> lut(256, 0xEE);
  FillLumaLut(lut.data(), source_mean, target_mean);
  return lut;
}

std::vector<uint8_t> Chroma(float source_mean, float source_std, float target_mean,
                            float target_std) {
  std::vector<uint8_t> lut(256, 0xEE);
  FillMeanVarianceLut(lut.data(), source_mean, source_std, target_mean, target_std);
  return lut;
}

std::vector<uint8_t> Identity() {
  std::vector<uint8_t> lut(256);
  for (int k = 0; k < 256; ++k) lut[k] = static_cast<uint8_t>(k);
  return lut;
}

// Equal means give the exponent 1, so this also checks that truncation does not drop any entry by
// one.
TEST(FillLumaLutTest, EqualMeansGiveTheIdentity) {
  for (float mean : {0.5f, 1.0f, 37.25f, 128.0f, 200.0f, 254.0f}) {
    EXPECT_EQ(Luma(mean, mean), Identity()) << mean;
  }
}

TEST(FillLumaLutTest, CurvePassesThroughTheMeansWithEndsFixed) {
  struct Case {
    float source, target;
  };
  // The source means are whole numbers, so each is itself a table index and can be looked up
  // directly.
  const Case kCases[] = {{100, 150}, {150, 100}, {20, 230}, {240, 16}};
  for (const Case& k : kCases) {
    std::vector<uint8_t> lut = Luma(k.source, k.target);
    // A positive exponent leaves 0 and 1 fixed, hence black and white stay put whichever way the
    // curve bends.
    EXPECT_EQ(lut[0], 0) << k.source;
    EXPECT_EQ(lut[255], 255) << k.source;
    int at_mean = lut[static_cast<int>(k.source)];
    // The curve meets the target only up to rounding, and truncation may then give the value one
    // below.
    EXPECT_TRUE(at_mean == k.target || at_mean == k.target - 1) << k.source << " -> " << at_mean;
    for (int i = 1; i < 256; ++i) ASSERT_GE(lut[i], lut[i - 1]) << "not monotonic at " << i;
  }
}

// For a source mean of 0 the logarithm is minus infinity, so the exponent is 0. pow gives 1 for a
// zero exponent even at base 0, which is why entry 0 is 255 as well.
TEST(FillLumaLutTest, DegenerateMeansGiveClampedTables) {
  // Source mean 0: exponent 0, every entry 255.
  EXPECT_EQ(Luma(0.0f, 128.0f), std::vector<uint8_t>(256, 255));
  // Source and target 255: an undefined exponent, 0 except 1^e = 1 at the top.
  std::vector<uint8_t> undefined(256, 0);
  // pow returns 1 for base 1 even when the exponent is NaN, so the top entry survives while the
  // others become 0.
  undefined[255] = 255;
  EXPECT_EQ(Luma(255.0f, 255.0f), undefined);
  // Statistics that are not numbers: no undefined conversion, entries 0.
  EXPECT_EQ(Luma(kNaN, 128.0f), undefined);
  EXPECT_EQ(Luma(128.0f, kNaN), undefined);
  // An infinite source mean: exponent 0 again.
  EXPECT_EQ(Luma(kInf, 100.0f), std::vector<uint8_t>(256, 255));
}

TEST(FillMeanVarianceLutTest, MatchesMeanAndDeviation) {
  // The target deviation is twice the source's, so distances from 128 double: 118 is 10 below and
  // lands 20 below, at 108. Entry 0 would reach -128 and entry 255 would reach 382, hence the
  // clamping.
  std::vector<uint8_t> lut = Chroma(128, 10, 128, 20);
  EXPECT_EQ(lut[118], 108);
  EXPECT_EQ(lut[138], 148);
  EXPECT_EQ(lut[128], 128);
  EXPECT_EQ(lut[0], 0);      // clamped below
  EXPECT_EQ(lut[255], 255);  // clamped above
}

TEST(FillMeanVarianceLutTest, TinyDeviationShiftsOnly) {
  struct Case {
    float source_mean, source_std, target_mean;
  };
  // The last case sits exactly on the threshold, which still counts as too small to stretch. Its
  // half-step shift is lost to truncation, so 10 becomes 10.5 and then 10.
  const Case kCases[] = {
      {100.0f, 0.0005f, 140.0f}, {140.0f, 0.0f, 100.0f}, {128.0f, 0.001f, 128.5f}};
  for (const Case& k : kCases) {
    // The target deviation of 50 must have no influence; stretching by it would push most entries
    // to the limits.
    std::vector<uint8_t> lut = Chroma(k.source_mean, k.source_std, k.target_mean, 50.0f);
    for (int i = 0; i < 256; ++i) {
      float v = i - k.source_mean + k.target_mean;
      int want = v < 0 ? 0 : v > 255 ? 255 : static_cast<int>(v);
      ASSERT_EQ(lut[i], want) << "mean " << k.source_mean << " at " << i;
    }
  }
}

TEST(FillMeanVarianceLutTest, NonFiniteStatisticsAreClamped) {
  EXPECT_EQ(Chroma(kNaN, 10, 128, 20), std::vector<uint8_t>(256, 0));
  EXPECT_EQ(Chroma(128, 10, kInf, 20), std::vector<uint8_t>(256, 255));
  EXPECT_EQ(Chroma(128, 10, -kInf, 20), std::vector<uint8_t>(256, 0));
  // One step from the mean gives 1 / 0.01 x 1e38, beyond the float range. At the mean the distance
  // is 0 and stays 0, so entry 128 remains finite.
  std::vector<uint8_t> stretched = Chroma(128, 1e-2f, 128, 1e38f);  // overflows to inf
  EXPECT_EQ(stretched[0], 0);
  EXPECT_EQ(stretched[128], 128);
  EXPECT_EQ(stretched[255], 255);
}

// A 3 x 4 record whose tile (r, c) shifts U by r and V by -c, with equal
// luma means, so each entry tells which tile it was built from.
ToneMapParameters ShiftRecord() {
  ToneMapParameters p(3, 4);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 4; ++c) {
      // The means differ by column but match between source and target, so the luma curve is the
      // identity in each tile.
      p.source_y_mean[r][c] = p.target_y_mean[r][c] = 60.0f + 10 * c;
      p.source_u_mean[r][c] = 100;
      p.target_u_mean[r][c] = 100.0f + r;
      p.source_v_mean[r][c] = 100;
      p.target_v_mean[r][c] = 100.0f - c;
      // Zero source deviations select the shift-only path, so the target deviation of 3 has no
      // effect and the shifts stay whole steps.
      p.source_u_std[r][c] = p.source_v_std[r][c] = 0;
      p.target_u_std[r][c] = p.target_v_std[r][c] = 3;
    }
  }
  return p;
}

TEST(MeanVarianceToneMapperGeneratorTest, EntriesInRowMajorTileOrder) {
  ToneMapParameters p = ShiftRecord();
  std::vector<uint8_t> table(ToneMapTableBytes(3, 4), 0xEE);
  // 3 x 4 tiles of 768 bytes.
  ASSERT_EQ(table.size(), 9216u);
  ASSERT_TRUE(MeanVarianceToneMapperGenerator::Generate(p, table.data(), table.size()));
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 4; ++c) {
      const uint8_t* entry = table.data() + (c + r * 4) * kToneMapEntryBytes;
      SCOPED_TRACE("tile " + std::to_string(r) + "," + std::to_string(c));
      EXPECT_EQ(std::vector<uint8_t>(entry, entry + 256), Identity());
      EXPECT_EQ(entry[256 + 100], 100 + r);
      EXPECT_EQ(entry[512 + 100], 100 - c);
    }
  }
  // The last tile's entry starts at 11 x 768.
  EXPECT_EQ(table[8448 + 256 + 50], 52);
  // Tile (2, 3) raises U by 2 and lowers V by 3, so entry 50 gives 52 above and 47 here.
  EXPECT_EQ(table[8448 + 512 + 50], 47);
}

TEST(MeanVarianceToneMapperGeneratorTest, RefusesEmptyRecordsAndShortTables) {
  android_log::SetEcho(false);
  std::vector<uint8_t> table(9216, 0xEE);
  struct Case {
    const char* what;
    ToneMapParameters parameters;
    size_t table_bytes;
    const char* message;
  };
  ToneMapParameters moved = ShiftRecord();
  // Taking the arrays away leaves `moved` with its row and column counts but no storage, which the
  // third case needs.
  ToneMapParameters taker = std::move(moved);
  Case cases[] = {
      {"empty record", ToneMapParameters(), 9216, "Input tone map parameter is empty"},
      {"table a byte short", ShiftRecord(), 9215, "The tone map table holds 9215 bytes"},
      {"moved-from record", std::move(moved), 9216, "Input tone map parameter is empty"},
  };
  for (Case& k : cases) {
    // Clearing per case ensures that the last record checked below was logged by this case.
    android_log::Clear();
    EXPECT_FALSE(
        MeanVarianceToneMapperGenerator::Generate(k.parameters, table.data(), k.table_bytes))
        << k.what;
    // The untouched prefill shows that a refusal happens before the first write, also when the
    // table is just one byte short.
    EXPECT_EQ(table, std::vector<uint8_t>(9216, 0xEE)) << k.what;
    std::vector<android_log::Record> records = android_log::Records();
    ASSERT_FALSE(records.empty()) << k.what;
    EXPECT_NE(records.back().text.find(k.message), std::string::npos) << records.back().text;
    EXPECT_EQ(records.back().priority, ANDROID_LOG_ERROR);
  }
}

TEST(ToneMapTableBytesTest, RefusesSizesThatOverflow) {
  EXPECT_EQ(ToneMapTableBytes(3, 4), 9216u);
  EXPECT_EQ(ToneMapTableBytes(0, 4), 0u);
  // The grid would have 2^80 tiles, more than a 64-bit count can hold. The result 0 stands for
  // both an empty grid and one that is too large.
  EXPECT_EQ(ToneMapTableBytes(uint64_t{1} << 40, uint64_t{1} << 40), 0u);
}

}  // namespace
}  // namespace clipframe_tone_mapper
