/*
 * Calls BrightenPlane through its C symbol on a patterned plane and checks each output sample
 * against a saturating add.
 */
#include <cstdint>
#include <vector>

#include "gtest/gtest.h"

extern "C" int BrightenPlane(const uint8_t* in, uint8_t* out, int width, int height,
                             uint8_t amount);

namespace {

TEST(HalideSmoke, AheadOfTimePipelineRunsFromSharedLibrary) {
  const int kWidth = 37, kHeight = 5;  // odd width exercises the vector tail
  std::vector<uint8_t> in(kWidth * kHeight), out(in.size(), 0);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 7);
  ASSERT_EQ(BrightenPlane(in.data(), out.data(), kWidth, kHeight, 100), 0);
  for (size_t i = 0; i < in.size(); ++i) {
    // The sum is an int, so it can pass 255 before the clamp: sample 23 holds 161, and 261 becomes
    // 255.
    int want = in[i] + 100 > 255 ? 255 : in[i] + 100;
    ASSERT_EQ(out[i], want) << "sample " << i;
  }
}

}  // namespace
