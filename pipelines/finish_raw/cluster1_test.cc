/*
 * Checks both outputs of the compiled cluster, the filtered luma and the halved planes, against
 * two separate reference functions fed from one random image. The input carries margins around the
 * frame, while the outputs start at 0, 0.
 */
#include <random>
#include <string>

#include "FinishRgbCluster1Halide.h"
#include "HalideBuffer.h"
#include "gtest/gtest.h"
#include "pipelines/finish_raw/cluster_reference.h"
#include "pipelines/finish_raw/finish_raw_tables.h"

namespace finish_raw {
namespace {

// Cluster 1 against the reference: `yuv` from x -56, y -24 as cluster 0
// writes it, both outputs over the frame.
TEST(FinishRgbCluster1Test, EqualsTheReferenceBitForBit) {
  const struct {
    int w, h;
    int32_t shot, read, revert;
  } cases[] = {{16, 8, 512, 8, 0}, {37, 23, 30000, 90000, 20000}, {2, 2, 0, 0, 65535}};
  uint16_t lut[10];
  for (int i = 0; i < 10; ++i) lut[i] = DivLutEntry(i);
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> value(-4096, 12285);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    // Filter taps one pixel past the frame edge land in these margins and read random samples, not
    // the zero padding.
    const int yw = c.w + 112, yh = c.h + 48;
    Halide::Runtime::Buffer<int16_t> yuv(yw, yh, 3);
    yuv.set_min({-56, -24, 0});
    reference::Image image(-56, -24, yw, yh, 3);
    yuv.for_each_element([&](int x, int y, int p) {
      const int v = value(rng);
      yuv(x, y, p) = static_cast<int16_t>(v);
      image.at(x, y, p) = v;
    });
    Halide::Runtime::Buffer<uint16_t> div_lut(lut, 10);
    // Odd sizes round up: 37 x 23 gives 19 x 12, and the last column averages columns 36 and 37,
    // the latter from the margin.
    const int hw = (c.w + 1) / 2, hh = (c.h + 1) / 2;
    Halide::Runtime::Buffer<int16_t> luma(c.w, c.h), down(hw, hh, 3);
    ASSERT_EQ(FinishRgbCluster1Halide(yuv, div_lut, c.shot, c.read, c.revert, luma, down), 0);
    reference::Image expected_luma(0, 0, c.w, c.h, 1), expected_down(0, 0, hw, hh, 3);
    reference::Cluster1Luma(image, lut, reference::RangeTest{c.shot, c.read},
                            static_cast<uint16_t>(c.revert), expected_luma);
    reference::BoxDownsample(image, expected_down);
    // ASSERT_EQ leaves just the lambda, so the sweep goes on after a mismatch.
    luma.for_each_element([&](int x, int y) { ASSERT_EQ(luma(x, y), expected_luma.get(x, y, 0)); });
    down.for_each_element(
        [&](int x, int y, int p) { ASSERT_EQ(down(x, y, p), expected_down.get(x, y, p)); });
  }
}

}  // namespace
}  // namespace finish_raw
