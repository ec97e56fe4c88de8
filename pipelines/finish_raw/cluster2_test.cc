/*
 * Compares the compiled two-level filter with the reference on random three-plane levels.
 * Constants for the first case come from a computed noise model and must exist before the case
 * table is built; the other cases use literals. Each case fills both inputs with the same samples,
 * passes the same tables and constants to both sides, and compares all three planes.
 */
#include <random>
#include <string>
#include <vector>

#include "FinishRgbCluster2Halide.h"
#include "HalideBuffer.h"
#include "gtest/gtest.h"
#include "pipelines/finish_raw/cluster_reference.h"
#include "pipelines/finish_raw/finish_raw_tables.h"

namespace finish_raw {
namespace {

// Builds entries 0 to n - 1, so n is the largest tap count plus one: 26 for a 5 x 5 window.
std::vector<uint16_t> Lut(int n) {
  std::vector<uint16_t> lut(n);
  for (int i = 0; i < n; ++i) lut[i] = DivLutEntry(i);
  return lut;
}

// Cluster 2 against the reference on small random levels, with constants
// from a real noise model and from the ends of their ranges.
TEST(FinishRgbCluster2Test, EqualsTheReferenceBitForBit) {
  const float gains[3] = {2.0f, 1.0f, 1.6f}, shot[3] = {0.002f, 0.002f, 0.002f},
              read[3] = {4.0f, 4.0f, 4.0f}, strength[3] = {1.0f, 2.0f, 3.0f},
              revert[3] = {0.1f, 0.2f, 0.3f};
  const NoiseModel noise = ComputeNoiseModel(gains, shot, read, kYuvToRaw, kRawToYuv);
  const DenoiseConstants d = ComputeDenoiseConstants(noise, strength, strength, revert);
  // The second case has a negative origin and odd sizes, which exercises the halving of
  // coordinates; the third, 3 x 1, is smaller than every filter window, so most taps read padding.
  const struct {
    int w, h, x0, y0;
    reference::RangeTest luma1, chroma1, luma2, chroma2;
    int32_t ratio_u, ratio_v;
    uint16_t revert1, revert2;
  } cases[] = {
      {20,
       12,
       0,
       0,
       {d.shot_luma1, d.read_luma1},
       {d.shot_chroma1, d.read_chroma1},
       {d.shot_luma2, d.read_luma2},
       {d.shot_chroma2, d.read_chroma2},
       d.ratio_u,
       d.ratio_v,
       d.luma_revert_factor_q16[1],
       d.luma_revert_factor_q16[2]},
      {33,
       17,
       -28,
       -12,
       {30000, 2000000},
       {1000, 500000},
       {32767, 2147483647},
       {0, 0},
       300,
       65535,
       65535,
       0},
      {3, 1, 0, 0, {0, 0}, {0, 0}, {0, 0}, {0, 0}, 256, 256, 0, 0},
  };
  auto lut1 = Lut(26), lut2 = Lut(16), lut3 = Lut(50), lut4 = Lut(46);
  std::mt19937 rng(22);
  std::uniform_int_distribution<int> value(-4096, 12285);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    Halide::Runtime::Buffer<int16_t> in(c.w, c.h, 3), out(c.w, c.h, 3);
    // Input and output need the same origin, because the filter takes its rectangle from the input
    // and gives no level 1 value outside it.
    in.set_min({c.x0, c.y0, 0});
    out.set_min({c.x0, c.y0, 0});
    reference::Image image(c.x0, c.y0, c.w, c.h, 3), expected(c.x0, c.y0, c.w, c.h, 3);
    in.for_each_element([&](int x, int y, int p) {
      const int v = value(rng);
      in(x, y, p) = static_cast<int16_t>(v);
      image.at(x, y, p) = v;
    });
    // These buffers only wrap the vectors, which therefore have to stay alive and unresized during
    // the call.
    Halide::Runtime::Buffer<uint16_t> b1(lut1.data(), 26), b2(lut2.data(), 16), b3(lut3.data(), 50),
        b4(lut4.data(), 46);
    // Arguments follow the declaration order in the generator, output last. Many are plain
    // integers, so a swapped pair would still compile.
    ASSERT_EQ(
        FinishRgbCluster2Halide(in, b1, b2, b3, b4, c.luma1.shot, c.luma1.read, c.chroma1.shot,
                                c.chroma1.read, c.luma2.shot, c.luma2.read, c.chroma2.shot,
                                c.chroma2.read, c.ratio_u, c.ratio_v, c.revert1, c.revert2, out),
        0);
    const reference::Cluster2Constants k{lut1.data(), lut2.data(), lut3.data(), lut4.data(),
                                         c.luma1,     c.chroma1,   c.luma2,     c.chroma2,
                                         c.ratio_u,   c.ratio_v,   c.revert1,   c.revert2};
    reference::Cluster2(image, k, expected);
    out.for_each_element([&](int x, int y, int p) {
      ASSERT_EQ(out(x, y, p), expected.get(x, y, p)) << x << "," << y << " plane " << p;
    });
  }
}

}  // namespace
}  // namespace finish_raw
