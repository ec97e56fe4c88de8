/*
 * Compares the compiled cluster 5 pipeline with the scalar reference on three small random frames.
 * For each case the host functions build one set of tables and constants, held in `k` for the
 * reference and wrapped as Halide buffers or passed as scalars for the pipeline, so both sides
 * read the same numbers. The output size is chosen apart from the frame size, so some outputs lie
 * beyond the frame edge.
 */
#include <cmath>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "FinishRgbCluster5Halide.h"
#include "HalideBuffer.h"
#include "gtest/gtest.h"
#include "pipelines/finish_raw/cluster_reference.h"
#include "pipelines/finish_raw/finish_raw_tables.h"
#include "pipelines/finish_raw/ipu_finish_raw_rgb.h"

namespace finish_raw {
namespace {

// Cluster 5 against the reference on small random frames with tables from
// the host side (random curves, a random chroma table, suppression on).
TEST(FinishRgbCluster5Test, EqualsTheReferenceBitForBit) {
  const struct {
    int w, h, out_w, out_h;
    int black_point;
    float ca_luma, ca_chroma, ca_strength, highlight, shadow;
  } cases[] = {
      {24, 20, 24, 20, 0, 0.05f, 0.02f, 1.0f, 1.0f, 1.0f},
      {20, 12, 32, 16, 40, 0.01f, 0.0f, 4.0f, 1.5f, 0.5f},
      {9, 7, 12, 6, 288, 2.0f, 2.0f, 0.0f, -1.0f, 8.0f},
  };
  std::mt19937 rng(55);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f), signed_unit(-1.0f, 1.0f);
  std::uniform_int_distribution<int> code(0, 4095);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    Halide::Runtime::Buffer<int16_t> hdr(c.w, c.h, 3);
    reference::Image image(0, 0, c.w, c.h, 3);
    hdr.for_each_element([&](int x, int y, int p) {
      const int v = code(rng);
      hdr(x, y, p) = static_cast<int16_t>(v);
      image.at(x, y, p) = v;
    });
    std::vector<int16_t> full(4096);
    // The square root keeps the full range from 0 to 4095 but gives the tone interpolation uneven
    // steps; entry 1024 becomes 2047.
    for (int i = 0; i < 4096; ++i) full[i] = static_cast<int16_t>(4095.0f * std::sqrt(i / 4095.0f));
    auto sat = DownsampleSatCurve(full.data());
    auto scale = ComputeScaleCurve(c.black_point, 5000.0f);
    reference::Cluster5Constants k{};
    std::vector<int16_t> lines(27);
    for (int j = 0; j < 3; ++j) {
      // The ranges keep the end points in ascending order: the second does not pass 0.3 and the
      // third starts there.
      float x[4] = {0.0f, unit(rng) * 0.3f, 0.3f + unit(rng) * 0.3f, 1.0f};
      float y[4] = {0.0f, unit(rng) * 0.5f, unit(rng), unit(rng) * 1.5f};
      k.curves[j] = ComputeSharpenSegments(x, y);
      for (int s = 0; s < 3; ++s) {
        // The packing matches the generator's 9 j + 3 t + s: slope 2 of curve 1 lands at 9 + 3 + 2
        // = 14.
        lines[9 * j + s] = k.curves[j].end_point[s];
        lines[9 * j + 3 + s] = k.curves[j].slope[s];
        lines[9 * j + 6 + s] = k.curves[j].intercept[s];
      }
    }
    // The noise is drawn while the table is built, and both sides then read that one table, so the
    // order in which entries are filled does not matter.
    auto table = ComputeChromaLut([&](int, int i, int j, int kk) {
      return (kk == 0 ? i : j) / 4.0f + 0.1f * signed_unit(rng);
    });
    k.scale_curve = scale.data();
    k.sat_curve = sat.data();
    k.finish = ComputeFinishConstants(c.ca_luma, c.ca_chroma, c.ca_strength, c.highlight, c.shadow);
    k.chroma_lut = table.data();
    k.dither = ConstantBuffer(2)->host;

    // These buffers borrow the vectors' storage, so the vectors must stay alive and unresized
    // until the pipeline returns.
    Halide::Runtime::Buffer<int16_t> scale_b(scale.data(), 77), sat_b(sat.data(), 256),
        lines_b(lines.data(), 27), lut_b(table.data(), 486);
    Halide::Runtime::Buffer<uint8_t> b2(const_cast<uint8_t*>(k.dither), 16, 16);
    auto out = Halide::Runtime::Buffer<uint8_t>::make_interleaved(c.out_w, c.out_h, 3);
    const FinishConstants& f = k.finish;
    ASSERT_EQ(FinishRgbCluster5Halide(hdr, c.w, c.h, scale_b, sat_b, lines_b, f.ca_luma_threshold,
                                      f.ca_chroma_threshold, f.ca_suppression,
                                      f.interpolation_bits_u, f.interpolation_bits_v,
                                      f.highlight_saturation, f.shadow_saturation, lut_b, b2, out),
              0);
    reference::Image expected(0, 0, c.out_w, c.out_h, 3);
    reference::Cluster5(image, c.w, c.h, k, expected);
    std::set<int> values[3];
    out.for_each_element([&](int x, int y, int p) {
      ASSERT_EQ(out(x, y, p), expected.get(x, y, p)) << x << "," << y << " plane " << p;
      values[p].insert(out(x, y, p));
    });
    // A random frame gives a spread of values in every plane.
    for (int p = 0; p < 3; ++p) EXPECT_GT(values[p].size(), 5u) << p;
  }
}

}  // namespace
}  // namespace finish_raw
