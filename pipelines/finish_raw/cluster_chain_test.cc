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
#include "FinishRgbCluster1Halide.h"
#include "FinishRgbCluster2Halide.h"
#include "FinishRgbCluster3Halide.h"
#include "FinishRgbCluster4Halide.h"
#include "FinishRgbCluster5Halide.h"
#include "HalideBuffer.h"
#include "gtest/gtest.h"
#include "pipelines/finish_raw/finish_raw_tables.h"
#include "pipelines/finish_raw/gain_map.h"
#include "pipelines/finish_raw/ipu_finish_raw_rgb.h"

namespace finish_raw {
namespace {

template <typename T>
using Buffer = Halide::Runtime::Buffer<T>;

std::vector<uint16_t> Lut(int n) {
  std::vector<uint16_t> lut(n);
  for (int i = 0; i < n; ++i) lut[i] = DivLutEntry(i);
  return lut;
}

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

  const float shot[3] = {0.001f, 0.001f, 0.001f}, read[3] = {2.0f, 2.0f, 2.0f};
  const float strength[3] = {1.0f, 1.0f, 1.0f}, revert[3] = {0.1f, 0.1f, 0.1f};
  const NoiseModel noise = ComputeNoiseModel(gains, shot, read, kYuvToRaw, kRawToYuv);
  const DenoiseConstants d = ComputeDenoiseConstants(noise, strength, strength, revert);
  auto lut0 = Lut(10), lut1 = Lut(26), lut2 = Lut(16), lut3 = Lut(50), lut4 = Lut(46);
  Buffer<uint16_t> div0(lut0.data(), 10);
  Buffer<int16_t> luma(w, h), down((w + 112) / 2, (h + 48) / 2, 3);
  down.set_min({-28, -12, 0});
  EXPECT_EQ(FinishRgbCluster1Halide(yuv, div0, d.shot_luma0, d.read_luma0,
                                    d.luma_revert_factor_q16[0], luma, down),
            0);
  Buffer<uint16_t> b1(lut1.data(), 26), b2(lut2.data(), 16), b3(lut3.data(), 50),
      b4(lut4.data(), 46);
  Buffer<int16_t> next(down.width(), down.height(), 3);
  next.set_min({-28, -12, 0});
  EXPECT_EQ(FinishRgbCluster2Halide(down, b1, b2, b3, b4, d.shot_luma1, d.read_luma1,
                                    d.shot_chroma1, d.read_chroma1, d.shot_luma2, d.read_luma2,
                                    d.shot_chroma2, d.read_chroma2, d.ratio_u, d.ratio_v,
                                    d.luma_revert_factor_q16[1], d.luma_revert_factor_q16[2], next),
            0);

  // A flat gain map of 1.0 through the host chain.
  const GainMapGeometry geometry = GainMapGeometryFor(w - 1, h - 1);
  const int32_t rows = geometry.y_last - geometry.y_first + 1;
  Buffer<uint16_t> gain_rows(geometry.row_stride, rows, 3);
  gain_rows.fill(4096);
  gain_rows.set_min({0, geometry.y_first, 0});
  const float ccm[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::array<int16_t, 9> ccm_q = ComputeCcm(ccm);
  Buffer<int16_t> ccm_b(ccm_q.data(), 9);
  auto corrected = Buffer<int16_t>::make_interleaved(w, h, 3);
  EXPECT_EQ(FinishRgbCluster3Halide(luma, down, next, gain_rows, ccm_b, corrected), 0);

  Buffer<int16_t> hdr(w, h, 3);
  hdr.copy_from(corrected);
  Buffer<uint32_t> histogram(1, 1, 256);
  EXPECT_EQ(FinishRgbCluster4Halide(hdr, w, h, histogram), 0);
  const int black_point = BlackPoint(histogram.data());
  auto scale = ComputeScaleCurve(black_point, 2350.0f);

  std::vector<int16_t> full(4096);
  for (int i = 0; i < 4096; ++i) full[i] = static_cast<int16_t>(i);
  auto sat = DownsampleSatCurve(full.data());
  std::vector<int16_t> lines(27);
  const float x[4] = {0.0f, 0.25f, 0.5f, 1.0f};
  const SharpenSegments seg = ComputeSharpenSegments(x, x);
  for (int j = 0; j < 3; ++j)
    for (int s = 0; s < 3; ++s) {
      lines[9 * j + s] = seg.end_point[s];
      lines[9 * j + 3 + s] = seg.slope[s];
      lines[9 * j + 6 + s] = seg.intercept[s];
    }
  auto table = ComputeChromaLut([](int, int i, int j, int k) { return (k == 0 ? i : j) / 4.0f; });
  const FinishConstants f = ComputeFinishConstants(0.1f, 0.05f, 1.0f, 1.0f, 1.0f);
  Buffer<int16_t> scale_b(scale.data(), 77), sat_b(sat.data(), 256), lines_b(lines.data(), 27),
      lut_b(table.data(), 486);
  Buffer<uint8_t> dither(const_cast<uint8_t*>(ConstantBuffer(2)->host), 16, 16);
  auto out = Buffer<uint8_t>::make_interleaved(w, h, 3);
  EXPECT_EQ(FinishRgbCluster5Halide(hdr, w, h, scale_b, sat_b, lines_b, f.ca_luma_threshold,
                                    f.ca_chroma_threshold, f.ca_suppression, f.interpolation_bits_u,
                                    f.interpolation_bits_v, f.highlight_saturation,
                                    f.shadow_saturation, lut_b, dither, out),
            0);
  return out;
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
