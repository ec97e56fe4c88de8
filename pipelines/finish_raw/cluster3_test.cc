/*
 * Checks the compiled cluster 3 pipeline against the scalar reference, sample by sample, for four
 * frame sizes. Fill draws each random value once and stores it in both the Halide buffer and the
 * reference image, so the two sides start from equal inputs; the pipeline then runs over the whole
 * frame while the reference is evaluated pixel by pixel.
 */
#include <random>
#include <string>

#include "FinishRgbCluster3Halide.h"
#include "HalideBuffer.h"
#include "gtest/gtest.h"
#include "pipelines/finish_raw/cluster_reference.h"

namespace finish_raw {
namespace {

template <typename T>
void Fill(Halide::Runtime::Buffer<T>& b, reference::Image& image, std::mt19937& rng, int lo,
          int hi) {
  std::uniform_int_distribution<int> value(lo, hi);
  b.for_each_element([&](const int* pos) {
    const int v = value(rng);
    b(pos) = static_cast<T>(v);
    // The luma buffer has two dimensions and so no pos[2]; its samples go to plane 0.
    image.at(pos[0], pos[1], b.dimensions() > 2 ? pos[2] : 0) = v;
  });
}

// Cluster 3 against the reference: random levels, gain maps from 0 to 4.0
// and colour matrices with negative and saturating entries.
TEST(FinishRgbCluster3Test, EqualsTheReferenceBitForBit) {
  const struct {
    int w, h;
    int16_t ccm[9];
  } cases[] = {
      {8, 16, {512, 0, 0, 0, 512, 0, 0, 0, 512}},
      {37, 40, {700, -150, -38, -90, 620, -18, 10, -300, 802}},
      {64, 33, {32767, -32768, 0, 0, 32767, 0, -32768, 0, 32767}},
      {1, 1, {512, 512, 512, 0, 0, 0, -512, 0, 512}},
  };
  std::mt19937 rng(3);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    // Half-size planes round up so that x >> 1 of the last column exists. The gain map needs row y
    // >> 4 and the row below it: a height of 33 gives 32 / 16 + 2 = 4 rows, and y = 32 reads rows
    // 2 and 3.
    const int hw = (c.w + 1) / 2, hh = (c.h + 1) / 2, rows = (c.h - 1) / 16 + 2;
    Halide::Runtime::Buffer<int16_t> luma(c.w, c.h), down(hw, hh, 3), next(hw, hh, 3);
    Halide::Runtime::Buffer<uint16_t> gain(c.w, rows, 3);
    reference::Image luma_i(0, 0, c.w, c.h, 1), down_i(0, 0, hw, hh, 3), next_i(0, 0, hw, hh, 3),
        gain_i(0, 0, c.w, rows, 3);
    Fill(luma, luma_i, rng, -200, 12400);
    Fill(down, down_i, rng, -3000, 12400);
    Fill(next, next_i, rng, -3000, 12400);
    Fill(gain, gain_i, rng, 0, 16384);
    Halide::Runtime::Buffer<int16_t> ccm(const_cast<int16_t*>(c.ccm), 9);
    auto out = Halide::Runtime::Buffer<int16_t>::make_interleaved(c.w, c.h, 3);
    ASSERT_EQ(FinishRgbCluster3Halide(luma, down, next, gain, ccm, out), 0);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        const auto e = reference::Cluster3Pixel(luma_i, down_i, next_i, gain_i, c.ccm, x, y);
        for (int ch = 0; ch < 3; ++ch) ASSERT_EQ(out(x, y, ch), e[ch]) << x << "," << y;
      }
  }
}

}  // namespace
}  // namespace finish_raw
