/*
 * Checks each embedded noise patch from its raw bytes to its pixels: first the name and the MD5 of
 * the stored file, then the size and channel count of the decoded view, and last the statistics of
 * the grey values. The blur finish takes the patches by position, so the expected names are
 * compared index by index.
 */
#include "finish_raw/portrait_mode/data/embedded_noise_patches.h"

#include <cmath>
#include <cstring>
#include <string>

#include "base/md5.h"
#include "gtest/gtest.h"
#include "image_io/image_helper.h"

namespace lumiform {
namespace depth_blur {
namespace {

TEST(EmbeddedNoisePatches, ThreeSquareTexturesWithTheGrainStatistics) {
  ASSERT_EQ(embedded_noise_patch_images_size(), kNumNoiseImages);
  const struct {
    const char* name;
    int side;
  } want[] = {{"data/noise_patch_169.ppm", 169},
              {"data/noise_patch_196.ppm", 196},
              {"data/noise_patch_225.ppm", 225}};
  for (size_t i = 0; i < kNumNoiseImages; ++i) {
    const EmbeddedFile& f = embedded_noise_patch_images()[i];
    SCOPED_TRACE(f.name);
    EXPECT_STREQ(f.name, want[i].name);
    uint8_t digest[kMD5DigestSize];
    EXPECT_EQ(memcmp(MD5Digest(f.data, f.size, digest), f.md5, kMD5DigestSize), 0);
    const tavik::InterleavedReadViewU8 view = tavik::ReadPpmFromMemory(f.data, f.size);
    // The pixel loops and the division by n need a non-empty view, so a failed decode ends the
    // test here.
    ASSERT_FALSE(view.empty());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.data), 2), "P5");
    EXPECT_EQ(view.width(), want[i].side);
    EXPECT_EQ(view.height(), want[i].side);
    EXPECT_EQ(view.num_channels(), 1);
    double sum = 0, sum_sq = 0;
    int lo = 255, hi = 0;
    for (int y = 0; y < view.height(); ++y) {
      for (int x = 0; x < view.width(); ++x) {
        const int v = view.at(x, y);
        sum += v;
        sum_sq += double{1} * v * v;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
    }
    const double n = double{1} * view.width() * view.height();
    // Population deviation from a single pass: the root of the mean square minus the squared mean.
    const double mean = sum / n, deviation = std::sqrt(sum_sq / n - mean * mean);
    EXPECT_NEAR(mean, 127.5, 0.1);
    EXPECT_NEAR(deviation, 10.5, 0.1);
    EXPECT_GT(lo, 50);
    EXPECT_LT(hi, 205);
  }
}

}  // namespace
}  // namespace depth_blur
}  // namespace lumiform
