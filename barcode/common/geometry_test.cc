/*
 * Exercises the step from image geometry to bits: perspective transforms between quadrilaterals,
 * sampling a module grid through such a transform, and reading values out of bit sequences.
 * Transforms are checked by mapping known corners and by a round trip through the inverse, the
 * sampler on a small checkerboard, and the bit readers at byte, word and end-of-data boundaries.
 */
#include <gtest/gtest.h>

#include "barcode/common/bit_stream_reader.h"
#include "barcode/common/module_grid_sampler.h"
#include "barcode/common/perspective_transform.h"

namespace barcode {
namespace {

TEST(PerspectiveTransformTest, ParallelogramIsAffine) {
  PerspectiveTransform t;
  // Corners run (0,0), (1,0), (1,1), (0,1). Opposite corners have equal sums (10 + 40 = 30 + 20,
  // 20 + 50 = 20 + 50), so the perspective terms vanish and the centre maps to the average, (25,
  // 35).
  ASSERT_TRUE(PerspectiveTransform::FromUnitSquare(10, 20, 30, 20, 40, 50, 20, 50, &t));
  EXPECT_EQ(t.m[6], 0);
  EXPECT_EQ(t.m[7], 0);
  std::vector<float> p = {0, 0, 1, 0, 1, 1, 0, 1, 0.5f, 0.5f};
  ASSERT_TRUE(t.MapPoints(&p));
  const float want[] = {10, 20, 30, 20, 40, 50, 20, 50, 25, 35};
  for (int i = 0; i < 10; ++i) EXPECT_NEAR(p[i], want[i], 1e-4) << i;
}

TEST(PerspectiveTransformTest, QuadrilateralsMapCornersAndInvert) {
  const float src[8] = {3.5f, 3.5f, 21.5f, 3.5f, 21.5f, 21.5f, 3.5f, 21.5f};
  const float dst[8] = {100, 80, 300, 95, 320, 310, 90, 280};
  PerspectiveTransform t;
  ASSERT_TRUE(PerspectiveTransform::FromQuadrilaterals(src, dst, &t));
  std::vector<float> p(src, src + 8);
  ASSERT_TRUE(t.MapPoints(&p));
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(p[i], dst[i], 1e-2) << i;
  PerspectiveTransform inverse;
  ASSERT_TRUE(t.Invert(&inverse));
  // MapPoints works in place, so p holds the mapped corners here and the inverse must bring back
  // src.
  ASSERT_TRUE(inverse.MapPoints(&p));
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(p[i], src[i], 1e-2) << i;
  EXPECT_FALSE(PerspectiveTransform().Invert(&inverse));
}

TEST(PerspectiveTransformTest, DegenerateQuadrilateralFails) {
  // Corners 1, 2 and 3 on one line with dx3 != 0.
  const float line[8] = {0, 0, 10, 10, 20, 20, 30, 30};
  const float ok[8] = {0, 0, 1, 0, 1, 1, 0, 1};
  PerspectiveTransform t;
  EXPECT_FALSE(PerspectiveTransform::FromQuadrilaterals(ok, line, &t));
  const float line2[8] = {0, 0, 10, 0, 20, 0, 30, 0};
  EXPECT_FALSE(PerspectiveTransform::FromQuadrilaterals(line2, ok, &t));
}

TEST(PerspectiveTransformTest, PointAtInfinityStopsMapping) {
  // Dividing by w = x turns (2, 4) into (1, 2). The second point has w = 0 and stops the loop,
  // leaving the first point already mapped.
  const PerspectiveTransform t(1, 0, 0, 0, 1, 0, 1, 0, 0);  // w = x
  std::vector<float> p = {2, 4, 0, 5, 7, 7};
  EXPECT_FALSE(t.MapPoints(&p));
  EXPECT_FLOAT_EQ(p[0], 1);
  EXPECT_FLOAT_EQ(p[1], 2);
  EXPECT_FLOAT_EQ(p[4], 7);  // untouched after the failure
}

TEST(ModuleGridSamplerTest, SamplesInsideAndReadsOutsideAsLight) {
  RunLengthImage image;
  image.Init(12, 6);
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 12; ++x) {
      if ((x / 2 + y / 2) % 2 == 0) image.Set(x, y);
    }
  }
  // Modules of 2 pixels starting at (-2, -2): the first row and column lie
  // outside.
  const PerspectiveTransform t(2, 0, -2, 0, 2, -2, 0, 0, 1);
  std::vector<uint8_t> grid;
  ASSERT_TRUE(ModuleGridSampler::Sample(image, 8, 5, t, &grid));
  ASSERT_EQ(grid.size(), 40u);
  for (int r = 0; r < 5; ++r) {
    for (int c = 0; c < 8; ++c) {
      const bool inside = r >= 1 && c >= 1 && r <= 3 && c <= 6;
      const int want = inside && ((c - 1) + (r - 1)) % 2 == 0 ? 1 : 0;
      EXPECT_EQ(grid[r * 8 + c], want) << r << "," << c;
    }
  }
  // Transposed images exchange the axes.
  image.transposed = true;
  ASSERT_TRUE(ModuleGridSampler::Sample(image, 3, 6,
                                        PerspectiveTransform(0, 2, 0, 2, 0, 0, 0, 0, 1), &grid));
  image.transposed = false;
  EXPECT_EQ(grid[0], 1);
  EXPECT_FALSE(ModuleGridSampler::Sample(image, 0, 5, t, &grid));
}

TEST(BitStreamReaderTest, ReadsAcrossBytesAndExhausts) {
  const std::vector<uint8_t> bytes = {0xA5, 0x3C};
  BitStreamReader r(bytes);
  EXPECT_EQ(r.ReadBits(4), 0xA);
  // Straddles the bytes: the low half of 0xA5 and the high half of 0x3C.
  EXPECT_EQ(r.ReadBits(8), 0x53);
  EXPECT_EQ(r.BitsLeft(), 4);
  EXPECT_EQ(r.ReadBits(4), 0xC);
  EXPECT_EQ(r.BitsLeft(), 0);
  EXPECT_EQ(r.ReadBits(1), 0);
  EXPECT_LT(r.BitsLeft(), 0);

  BitStreamReader over(bytes);
  // One bit more than the 16 available fails as a whole, and the next read fails too although
  // nothing was consumed.
  EXPECT_EQ(over.ReadBits(17), 0);
  EXPECT_LT(over.BitsLeft(), 0);
  EXPECT_EQ(over.ReadBits(1), 0);

  const std::vector<uint8_t> four = {0x12, 0x34, 0x56, 0x78, 0x9A};
  BitStreamReader wide(four);
  EXPECT_EQ(wide.ReadBits(3), 0);
  // Takes five bits of the first byte, three whole bytes and three bits of the fifth. The top bit
  // is set, so the int32 is negative and is compared as unsigned.
  EXPECT_EQ(static_cast<uint32_t>(wide.ReadBits(32)), 0x91A2B3C4u);
}

TEST(BitRoutinesTest, PopCountReverseAndBitVector) {
  EXPECT_EQ(PopCount32(0), 0);
  EXPECT_EQ(PopCount32(0xFFFFFFFFu), 32);
  EXPECT_EQ(PopCount32(0x80000001u), 2);
  EXPECT_EQ(HammingDistance(0x5412, 0x5413), 1);
  EXPECT_EQ(Reverse15Bits(1), 0x4000u);
  // Bit 15 is outside the reversed range and is dropped.
  EXPECT_EQ(Reverse15Bits(0x8000), 0u);
  EXPECT_EQ(Reverse15Bits(0x4001), 0x4001u);
  BitVector v;
  for (int i = 0; i < 70; ++i) v.Append(i % 3 == 0);
  EXPECT_EQ(ReadBitsFromBitVector(v, 0, 6), 0b100100);
  // Bits 62 to 65 are read, of which only 63 is a multiple of 3.
  EXPECT_EQ(ReadBitsFromBitVector(v, 62, 4), 0b0100);  // across the word boundary
  int32_t cursor = 66, value = -1;
  EXPECT_TRUE(ReadBitsFromBitVector(v, &cursor, 4, &value));
  EXPECT_EQ(cursor, 70);
  // The cursor already equals the size, so the read is refused and the cursor stays at 70.
  EXPECT_FALSE(ReadBitsFromBitVector(v, &cursor, 1, &value));
  EXPECT_EQ(cursor, 70);
}

}  // namespace
}  // namespace barcode
