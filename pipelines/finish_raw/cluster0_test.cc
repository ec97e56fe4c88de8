/*
 * Feeds one random three-channel frame to the compiled black level, gain and colour transform and
 * to the reference, then compares every output pixel. The constants are computed once per case and
 * shared by both sides. The output is larger than the input, so the comparison also covers the
 * pixels made from repeated edge samples.
 */
#include <random>
#include <string>

#include "FinishRgbCluster0Halide.h"
#include "HalideBuffer.h"
#include "gtest/gtest.h"
#include "pipelines/finish_raw/cluster_reference.h"
#include "pipelines/finish_raw/finish_raw_tables.h"

namespace finish_raw {
namespace {

// The cluster 0 pipeline against the reference over `yuv`'s margins (from
// x -56, y -24, where the raw frame is read clamped to its edge), with
// gains from below 1 to beyond 12 bits and black levels up to 65535.
TEST(FinishRgbCluster0Test, EqualsTheReferenceBitForBit) {
  const struct {
    int w, h;
    float gains[3];
    uint16_t black[3];
  } cases[] = {
      {8, 4, {1.0f, 1.0f, 1.0f}, {0, 0, 0}},
      {37, 21, {2.1f, 1.0f, 1.7f}, {64, 64, 64}},
      {64, 30, {0.5f, 3.9f, 1.5f}, {1023, 0, 200}},
      {16, 16, {40000.0f, 0.0f, -1.0f}, {65535, 10, 4095}},
      {5, 3, {1.25f, 1.25f, 8.0f}, {0, 4000, 1}},
  };
  std::mt19937 rng(9);
  std::uniform_int_distribution<int> sample(0, 65535), code(0, 4200);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const GainConstants g = ComputeGainConstants(c.black, c.gains);
    Halide::Runtime::Buffer<uint16_t> raw(c.w, c.h, 3);
    reference::Image image(0, 0, c.w, c.h, 3);
    for (int ch = 0; ch < 3; ++ch)
      for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
          // Pixels on every seventh diagonal span all 16 bits; the others stay near the 12-bit
          // range, so that not everything clips at 4095.
          const int v = (x + y) % 7 == 0 ? sample(rng) : code(rng);
          image.at(x, y, ch) = raw(x, y, ch) = static_cast<uint16_t>(v);
        }
    // The constants are const, while the buffers below need mutable pointers. They wrap these
    // copies without owning them, so the copies must outlive the call.
    std::array<uint16_t, 3> e = g.ceil_log2_gain, f = g.fractional_gain;
    std::array<int16_t, 3> l = g.lambda_0;
    Halide::Runtime::Buffer<uint16_t> exponent(e.data(), 3), mantissa(f.data(), 3);
    Halide::Runtime::Buffer<int16_t> black(l.data(), 3);
    Halide::Runtime::Buffer<int16_t> yuv(c.w + 112, c.h + 48, 3);
    // The origin must move before the call, because the pipeline computes whatever region the
    // output buffer describes: here 56 columns and 24 rows beyond each edge.
    yuv.set_min({-56, -24, 0});
    ASSERT_EQ(FinishRgbCluster0Halide(raw, exponent, mantissa, black, yuv), 0);
    reference::Image expected(-56, -24, c.w + 112, c.h + 48, 3);
    reference::Cluster0(image, l.data(), e.data(), f.data(), expected);
    for (int p = 0; p < 3; ++p)
      for (int y = -24; y < c.h + 24; ++y)
        for (int x = -56; x < c.w + 56; ++x)
          ASSERT_EQ(yuv(x, y, p), expected.get(x, y, p)) << x << "," << y << " plane " << p;
  }
}

}  // namespace
}  // namespace finish_raw
