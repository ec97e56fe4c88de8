/*
 * Pins table entries at the ends and near the middle, requires that neither table ever falls, and
 * probes the curve around its knee.
 */
#include "finish_raw/portrait_mode/rendering/ipu/transfer_curves.h"

#include <cmath>

#include "gtest/gtest.h"

namespace lumiform {
namespace depth_blur {
namespace {

TEST(TransferCurves, TableEntries) {
  uint16_t pre[kPreblurLutSize], post[kPostblurLutSize];
  MakePreblurLut(pre);
  MakePostblurLut(post);
  const struct {
    const uint16_t* lut;
    int index, value;
  } cases[] = {{pre, 0, 0},   {pre, 128, 885},    {pre, 255, 4095},  {post, 0, 8},
               {post, 1, 20}, {post, 2048, 3007}, {post, 4095, 4088}};
  for (const auto& c : cases) EXPECT_EQ(c.lut[c.index], c.value) << c.index;
  for (int i = 1; i < kPreblurLutSize; ++i) EXPECT_GE(pre[i], pre[i - 1]) << i;
  for (int i = 1; i < kPostblurLutSize; ++i) EXPECT_GE(post[i], post[i - 1]) << i;
}

// Both segments meet with equal value and slope, and decode inverts encode.
TEST(TransferCurves, SmoothAtTheKneeAndInverse) {
  const double knee = 0.0031308, h = 1e-9;
  // The points lie 2e-9 apart; at a slope of about 12.7 that alone makes 2.5e-8, within the
  // tolerance.
  EXPECT_NEAR(EncodeGamma(knee - h), EncodeGamma(knee + h), 1e-7);
  // Each difference stays on its own side of the knee, so it measures one segment's slope.
  const double below = (EncodeGamma(knee - h) - EncodeGamma(knee - 2 * h)) / h;
  const double above = (EncodeGamma(knee + 2 * h) - EncodeGamma(knee + h)) / h;
  EXPECT_NEAR(below, above, 1e-2);
  // The knee itself takes the power segment, since the comparison in EncodeGamma is strict.
  for (double x : {0.0, 0.001, 0.0031308, 0.2, 0.5, 1.0}) {
    EXPECT_NEAR(DecodeGamma(EncodeGamma(x)), x, 1e-9) << x;
  }
}

}  // namespace
}  // namespace depth_blur
}  // namespace lumiform
