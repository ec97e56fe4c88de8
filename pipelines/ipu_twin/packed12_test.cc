/*
 * Checks the packed row helpers against hand-written bytes, against the two size formulas, and by
 * packing and unpacking a row that holds each 12-bit value. The sizes are tested along with the
 * bytes because the tests allocate their rows from them.
 */
#include "pipelines/ipu_twin/packed12.h"

#include <cstdint>
#include <vector>

#include "gtest/gtest.h"

namespace {

using ipu_twin::Pack12Row;
using ipu_twin::Packed12RowBytes;
using ipu_twin::Unpack12Row;

TEST(Packed12Test, BytesOfAPairAndAnOddLastSample) {
  const struct {
    std::vector<int16_t> samples;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {{0xabc, 0x123}, {0xbc, 0x3a, 0x12}},
      {{0xfff}, {0xff, 0x0f}},
      {{0x001, 0x800, 0x7ff}, {0x01, 0x00, 0x80, 0xff, 0x07}},
      // Bits above the twelfth are not stored.
      {{int16_t(0xf001), int16_t(0x1002)}, {0x01, 0x20, 0x00}},
  };
  for (const auto& c : cases) {
    const int64_t n = c.samples.size();
    ASSERT_EQ(Packed12RowBytes(n), static_cast<int64_t>(c.bytes.size()));
    // One extra guard byte after the row shows whether packing an odd count spills into a third
    // byte.
    std::vector<uint8_t> row(c.bytes.size() + 1, 0xee);
    Pack12Row(c.samples.data(), n, row.data());
    EXPECT_EQ(std::vector<uint8_t>(row.begin(), row.end() - 1), c.bytes);
    EXPECT_EQ(row.back(), 0xee) << "wrote past the row";
    std::vector<int16_t> back(n);
    Unpack12Row(c.bytes.data(), n, back.data());
    for (int64_t i = 0; i < n; ++i) EXPECT_EQ(back[i], c.samples[i] & 0xfff) << i;
  }
}

TEST(Packed12Test, RowBytesMatchTheRowStrideOfTheUnpackedRow) {
  for (int64_t samples : {1, 2, 3, 4, 1023, 4048 * 3}) {
    int64_t unpacked = 2 * samples;
    EXPECT_EQ(Packed12RowBytes(samples), (3 * unpacked + 3) >> 2) << samples;
  }
}

// The row stride in 16-bit elements: rows 2 * stride bytes apart hold the
// packed row, with at most one spare element.
TEST(Packed12Test, RowStrideInElementsHoldsThePackedRow) {
  const struct {
    int64_t samples;
    int32_t stride;
  } cases[] = {{1, 2}, {2, 2},      {3, 3},       {4, 3},
               {6, 5}, {1024, 768}, {3072, 2304}, {3 * 4031 + 1, 9071}};
  for (const auto& c : cases) {
    EXPECT_EQ(ipu_twin::Packed12RowStride(c.samples), c.stride) << c.samples;
  }
  for (int64_t samples = 1; samples < 200; ++samples) {
    // Five samples round up to six, so the stride is (18 + 3) >> 2 = 5 elements, or 10 bytes, for
    // 8 packed bytes.
    const int64_t bytes = 2 * int64_t{ipu_twin::Packed12RowStride(samples)};
    EXPECT_GE(bytes, Packed12RowBytes(samples)) << samples;
    EXPECT_LE(bytes, Packed12RowBytes(samples) + 3) << samples;
  }
}

TEST(Packed12Test, RoundTripOfEveryValue) {
  std::vector<int16_t> samples(4097);
  // Since 7 is odd, its first 4096 multiples modulo 4096 give each 12-bit value once. The 4097th
  // sample makes the count odd, so the two-byte tail is covered too.
  for (int i = 0; i < 4097; ++i) samples[i] = static_cast<int16_t>((i * 7) & 0xfff);
  std::vector<uint8_t> row(Packed12RowBytes(samples.size()));
  Pack12Row(samples.data(), samples.size(), row.data());
  std::vector<int16_t> back(samples.size());
  Unpack12Row(row.data(), samples.size(), back.data());
  EXPECT_EQ(back, samples);
}

}  // namespace
