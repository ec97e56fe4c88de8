/*
 * Runs the histogram pipeline and the scalar reference on the same random frames and requires
 * equal counts in every entry. The requested width and height are passed apart from the input
 * buffer, so a frame may be larger than `hdr`.
 */
#include <random>
#include <string>
#include <vector>

#include "FinishRgbCluster4Halide.h"
#include "HalideBuffer.h"
#include "gtest/gtest.h"
#include "pipelines/finish_raw/cluster_reference.h"

namespace finish_raw {
namespace {

// The histogram pipeline against the reference, with frames that reach past
// `hdr` (zero padding) and one wider than a tile.
TEST(FinishRgbCluster4Test, EqualsTheReferenceBitForBit) {
  const struct {
    int hdr_w, hdr_h, width, height, hi;
  } cases[] = {
      {16, 8, 16, 8, 4095},
      {40, 30, 44, 33, 300},
      {8200, 2, 8200, 2, 4095},
      {9, 9, 9, 9, 180},
  };
  std::mt19937 rng(4);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    std::uniform_int_distribution<int> code(-5, c.hi);
    Halide::Runtime::Buffer<int16_t> hdr(c.hdr_w, c.hdr_h, 3);
    reference::Image image(0, 0, c.hdr_w, c.hdr_h, 3);
    for (int ch = 0; ch < 3; ++ch)
      for (int y = 0; y < c.hdr_h; ++y)
        for (int x = 0; x < c.hdr_w; ++x)
          image.at(x, y, ch) = hdr(x, y, ch) = static_cast<int16_t>(code(rng));
    // Tile counts round up: a width of 8200 gives 16391 >> 13 = 2 tiles.
    const int tiles_x = (c.width + 8191) >> 13, tiles_y = (c.height + 8191) >> 13;
    Halide::Runtime::Buffer<uint32_t> histogram(tiles_x, tiles_y, 256);
    ASSERT_EQ(FinishRgbCluster4Halide(hdr, c.width, c.height, histogram), 0);
    std::vector<uint32_t> expected;
    reference::Cluster4(image, c.width, c.height, expected);
    ASSERT_EQ(expected.size(), size_t(histogram.number_of_elements()));
    // The two are compared in storage order, so the reference must lay out tile x fastest, then
    // tile y, then entry, as the dense buffer does.
    for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(histogram.data()[i], expected[i]) << i;
  }
}

}  // namespace
}  // namespace finish_raw
