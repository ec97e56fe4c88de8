/*
 * Runs the compiled 3 x 3 luma filter and a plain reference on the same random frame and demands
 * equal pixels. Each case writes one frame into both inputs and hands both sides the same
 * reciprocal table; the first differing pixel ends the test.
 */
#include <random>
#include <vector>

#include "FinishRgbBlfLumaHalide.h"
#include "HalideBuffer.h"
#include "gtest/gtest.h"
#include "pipelines/finish_raw/cluster_reference.h"
#include "pipelines/finish_raw/finish_raw_tables.h"

namespace finish_raw {
namespace {

// The pipeline against the plain reference on small random frames with
// thresholds from nothing passing to everything passing.
TEST(FinishRgbBlfLumaTest, EqualsTheReferenceBitForBit) {
  // With shot 0 and read 2147483647, a difference of 32767 still passes (2 * 32767^2 = 2147352578)
  // and 32768 fails by one (2147483648), so the full int16 range of the last row spans both sides
  // of the limit.
  const struct {
    int w, h;
    int32_t shot, read;
    int32_t revert;
    int lo, hi;
  } cases[] = {
      {1, 1, 0, 0, 0, 0, 12285},
      {17, 5, 512, 8, 0, 0, 12285},
      {64, 48, 5000, 20000, 16384, 0, 12285},
      {33, 31, 32767, 2147483647, 65535, -4096, 12285},
      {40, 9, 100, 400, 30000, 900, 1100},
      {130, 66, 0, 2147483647, 0, -32768, 32767},
  };
  uint16_t lut[10];
  // The pipeline fixes the table at ten entries from index 0, one for each possible count up to 9.
  for (int i = 0; i < 10; ++i) lut[i] = DivLutEntry(i);
  std::mt19937 rng(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    std::uniform_int_distribution<int> value(c.lo, c.hi);
    Halide::Runtime::Buffer<int16_t> luma(c.w, c.h), out(c.w, c.h);
    reference::Image image(0, 0, c.w, c.h, 1), expected(0, 0, c.w, c.h, 1);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x)
        image.at(x, y, 0) = luma(x, y) = static_cast<int16_t>(value(rng));
    Halide::Runtime::Buffer<uint16_t> div_lut(lut, 10);
    ASSERT_EQ(FinishRgbBlfLumaHalide(luma, div_lut, c.shot, c.read, c.revert, out), 0);
    reference::Cluster1Luma(image, lut, reference::RangeTest{c.shot, c.read},
                            static_cast<uint16_t>(c.revert), expected);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) ASSERT_EQ(out(x, y), expected.get(x, y, 0)) << x << "," << y;
  }
}

}  // namespace
}  // namespace finish_raw
