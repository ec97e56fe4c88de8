// The six cluster pipelines chained on the CPU with the host tables between
// them, as the finish pipeline orders them (the raw HDR stage, which has its
// own tests, replaced by the identity): a flat grey frame with unit gains,
// zero black levels, the identity colour matrix, a flat gain map and a
// neutral chroma table comes out flat with neutral chroma.
#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "FinishRgbCluster0Halide.h"
#include "HalideBuffer.h"
#include "gtest/gtest.h"
#include "pipelines/finish_raw/finish_raw_tables.h"
#include "pipelines/finish_raw/gain_map.h"
#include "pipelines/finish_raw/ipu_finish_raw_rgb.h"
#include "pipelines/finish_raw/testing/finish_chain.h"

namespace finish_raw {
namespace {

template <typename T>
using Buffer = Halide::Runtime::Buffer<T>;

// Runs the chain on `raw` (w x h x 3); returns the dithered output.
Buffer<uint8_t> RunChain(Buffer<uint16_t>& raw) {
  const int w = raw.width(), h = raw.height();
  const uint16_t black[3] = {0, 0, 0};
  const float gains[3] = {1.0f, 1.0f, 1.0f};
  GainConstants g = ComputeGainConstants(black, gains);
  Buffer<uint16_t> exponent(g.ceil_log2_gain.data(), 3), mantissa(g.fractional_gain.data(), 3);
  Buffer<int16_t> lambda(g.lambda_0.data(), 3);
  Buffer<int16_t> yuv(w + 112, h + 48, 3);
  yuv.set_min({-56, -24, 0});
  EXPECT_EQ(FinishRgbCluster0Halide(raw, exponent, mantissa, lambda, yuv), 0);
  return testing::RunClustersOneToFive(yuv, w, h);
}

Buffer<uint8_t> RunFlat(int w, int h, uint16_t grey) {
  Buffer<uint16_t> raw(w, h, 3);
  raw.fill(grey);
  return RunChain(raw);
}

TEST(ClusterChainTest, FlatGreyStaysFlatWithNeutralChroma) {
  for (uint16_t grey : {800, 2000, 3500}) {
    SCOPED_TRACE(std::to_string(grey));
    const Buffer<uint8_t> out = RunFlat(64, 48, grey);
    std::set<int> y_values;
    out.for_each_element([&](int x, int y, int c) {
      if (c == 0) {
        y_values.insert(out(x, y, 0));
      } else {
        ASSERT_NEAR(out(x, y, c), 128, 1) << x << "," << y << " plane " << c;
      }
    });
    // Flat: the dither's two neighbouring codes only, near grey / 16.
    ASSERT_LE(y_values.size(), 2u);
    EXPECT_NEAR(*y_values.begin(), grey / 16, 2);
  }
}

TEST(ClusterChainTest, GreyRampStaysMonotonicInLuma) {
  Buffer<uint16_t> raw(64, 48, 3);
  raw.for_each_element(
      [&](int x, int y, int c) { raw(x, y, c) = static_cast<uint16_t>(300 + 55 * x); });
  const Buffer<uint8_t> out = RunChain(raw);
  double previous = -1;
  for (int x = 0; x < 64; ++x) {
    double mean = 0;
    for (int y = 0; y < 48; ++y) mean += out(x, y, 0);
    mean /= 48;
    EXPECT_GE(mean, previous) << x;
    previous = mean;
  }
  EXPECT_GT(previous, 150.0);
}

TEST(ClusterChainTest, ColourChartKeepsTheOrderOfItsHues) {
  // Six patches of 16 columns: red, yellow, green, cyan, blue, magenta.
  const int colours[6][3] = {{3000, 1000, 1000}, {3000, 3000, 1000}, {1000, 3000, 1000},
                             {1000, 3000, 3000}, {1000, 1000, 3000}, {3000, 1000, 3000}};
  Buffer<uint16_t> raw(96, 48, 3);
  raw.for_each_element(
      [&](int x, int y, int c) { raw(x, y, c) = static_cast<uint16_t>(colours[x / 16][c]); });
  const Buffer<uint8_t> out = RunChain(raw);
  const double kPi = 3.14159265358979;
  double in_hue[6], out_hue[6];
  for (int p = 0; p < 6; ++p) {
    const int* rgb = colours[p];
    in_hue[p] = std::atan2(2048.0 * rgb[0] - 1715.0 * rgb[1] - 333.0 * rgb[2],
                           -691.0 * rgb[0] - 1357.0 * rgb[1] + 2048.0 * rgb[2]);
    double cb = 0, cr = 0;
    for (int y = 16; y < 32; ++y)
      for (int x = 16 * p + 4; x < 16 * p + 12; ++x) {
        cb += out(x, y, 1) - 128.0;
        cr += out(x, y, 2) - 128.0;
      }
    out_hue[p] = std::atan2(cr, cb);
  }
  // Walked in the order of the input hues, the output hues go round the
  // circle exactly once: the cyclic order is kept.
  int order[6] = {0, 1, 2, 3, 4, 5};
  std::sort(order, order + 6, [&](int a, int b) { return in_hue[a] < in_hue[b]; });
  double turn = 0;
  for (int i = 0; i < 6; ++i) {
    double step = out_hue[order[(i + 1) % 6]] - out_hue[order[i]];
    while (step <= 0) step += 2 * kPi;
    while (step > 2 * kPi) step -= 2 * kPi;
    turn += step;
  }
  EXPECT_NEAR(turn, 2 * kPi, 1e-9);
  // And each hue stays near its input hue.
  for (int p = 0; p < 6; ++p) {
    double d = std::fabs(out_hue[p] - in_hue[p]);
    if (d > kPi) d = 2 * kPi - d;
    EXPECT_LT(d, 0.35) << p;
  }
}

}  // namespace
}  // namespace finish_raw
