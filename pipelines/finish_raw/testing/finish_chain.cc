/*
 * Runs one YUV frame through five generated Halide pipelines in turn, computing on the host, from
 * neutral settings, the tables they take. Cluster 1 yields full-size luma and a half-size
 * three-plane image, cluster 2 makes a second half-size image from that one, and cluster 3
 * combines all three into a colour image. Cluster 4 fills a histogram of it, whose black point
 * shapes the scale curve given to cluster 5 for the 8-bit result.
 */
#include "pipelines/finish_raw/testing/finish_chain.h"

#include <array>
#include <vector>

#include "FinishRgbCluster1Halide.h"
#include "FinishRgbCluster2Halide.h"
#include "FinishRgbCluster3Halide.h"
#include "FinishRgbCluster4Halide.h"
#include "FinishRgbCluster5Halide.h"
#include "gtest/gtest.h"
#include "pipelines/finish_raw/finish_raw_tables.h"
#include "pipelines/finish_raw/gain_map.h"
#include "pipelines/finish_raw/ipu_finish_raw_rgb.h"

namespace finish_raw {
namespace testing {
namespace {

template <typename T>
using Buffer = Halide::Runtime::Buffer<T>;

// The vector owns the table; a Halide buffer built on its data() only points at it, so the vector
// has to outlive the buffer.
std::vector<uint16_t> Lut(int n) {
  std::vector<uint16_t> lut(n);
  for (int i = 0; i < n; ++i) lut[i] = DivLutEntry(i);
  return lut;
}

}  // namespace

// EXPECT_EQ lets the chain go on after a failed cluster, so the first failure reported is the one
// to look at.
Buffer<uint8_t> RunClustersOneToFive(Buffer<int16_t>& yuv, int w, int h) {
  const float gains[3] = {1.0f, 1.0f, 1.0f};
  const float shot[3] = {0.001f, 0.001f, 0.001f}, read[3] = {2.0f, 2.0f, 2.0f};
  const float strength[3] = {1.0f, 1.0f, 1.0f}, revert[3] = {0.1f, 0.1f, 0.1f};
  const NoiseModel noise = ComputeNoiseModel(gains, shot, read, kYuvToRaw, kRawToYuv);
  const DenoiseConstants d = ComputeDenoiseConstants(noise, strength, strength, revert);
  auto lut0 = Lut(10), lut1 = Lut(26), lut2 = Lut(16), lut3 = Lut(50), lut4 = Lut(46);
  Buffer<uint16_t> div0(lut0.data(), 10);
  // Half the frame plus margins of 56 columns and 24 rows on each side: for w = 64 the width is 88
  // and x runs from -28 to 59.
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
  // Both end rows count, hence the + 1; the minimum set below lets rows be addressed from y_first.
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
  // Copies by coordinate, so the interleaved samples land in separate planes.
  hdr.copy_from(corrected);
  Buffer<uint32_t> histogram(1, 1, 256);
  EXPECT_EQ(FinishRgbCluster4Halide(hdr, w, h, histogram), 0);
  // Needs the counts cluster 4 has just written.
  const int black_point = BlackPoint(histogram.data());
  auto scale = ComputeScaleCurve(black_point, 2350.0f);

  std::vector<int16_t> full(4096);
  for (int i = 0; i < 4096; ++i) full[i] = static_cast<int16_t>(i);
  auto sat = DownsampleSatCurve(full.data());
  std::vector<int16_t> lines(27);
  const float x[4] = {0.0f, 0.25f, 0.5f, 1.0f};
  const SharpenSegments seg = ComputeSharpenSegments(x, x);
  // Three equal groups of nine: for j = 1, end points fill 9 to 11, slopes 12 to 14 and intercepts
  // 15 to 17.
  for (int j = 0; j < 3; ++j)
    for (int s = 0; s < 3; ++s) {
      lines[9 * j + s] = seg.end_point[s];
      lines[9 * j + 3 + s] = seg.slope[s];
      lines[9 * j + 6 + s] = seg.intercept[s];
    }
  // With i = 1 and j = 3 this gives 0.25 for k = 0 and 0.75 for any other k.
  auto table = ComputeChromaLut([](int, int i, int j, int k) { return (k == 0 ? i : j) / 4.0f; });
  const FinishConstants f = ComputeFinishConstants(0.1f, 0.05f, 1.0f, 1.0f, 1.0f);
  Buffer<int16_t> scale_b(scale.data(), 77), sat_b(sat.data(), 256), lines_b(lines.data(), 27),
      lut_b(table.data(), 486);
  // Wraps the constant table in place, so a write through this buffer would change the table
  // itself.
  Buffer<uint8_t> dither(const_cast<uint8_t*>(ConstantBuffer(2)->host), 16, 16);
  auto out = Buffer<uint8_t>::make_interleaved(w, h, 3);
  EXPECT_EQ(FinishRgbCluster5Halide(hdr, w, h, scale_b, sat_b, lines_b, f.ca_luma_threshold,
                                    f.ca_chroma_threshold, f.ca_suppression, f.interpolation_bits_u,
                                    f.interpolation_bits_v, f.highlight_saturation,
                                    f.shadow_saturation, lut_b, dither, out),
            0);
  return out;
}

}  // namespace testing
}  // namespace finish_raw
