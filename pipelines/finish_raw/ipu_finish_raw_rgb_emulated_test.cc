// IpuFinishRawRgbHalide on the emulated IPU: the Halide IPU runtime's
// device memory on the fake IPU driver (zero-copy allocations, the packed
// layout of `corrected` and `hdr`), the raw HDR stage's IPU road with its
// fusion twins, and the cluster models in place of the IPU jobs. The result
// equals the six cluster pipelines (each equal to its plain C++ reference)
// chained on the CPU around the raw HDR stage's CPU road, with `hdr` kept to
// the 12 bits of its packed rows, with and without upsampling; a flat grey
// frame stays flat and neutral, a grey ramp stays monotonic and a colour
// chart keeps the order of its hues. The same pipeline also runs its six
// clusters as real cluster jobs (fitted, striped and run on the fake IPU
// driver with the models), equal to the same CPU chain.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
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
#include "finish_raw/finish_raw/finish_raw_externs.h"
#include "gtest/gtest.h"
#include "pipelines/exposure_fusion/testing/model_twin_runtime.h"
#include "pipelines/finish_raw/finish_clusters.h"
#include "pipelines/finish_raw/finish_raw_tables.h"
#include "pipelines/finish_raw/finish_rgb_cluster_models.h"
#include "pipelines/finish_raw/gain_map.h"
#include "pipelines/finish_raw/ipu_finish_raw_rgb.h"
#include "pipelines/finish_raw/testing/emulated_finish.h"
#include "pipelines/halide_error_handler.h"
#include "pipelines/ipu_twin/packed12.h"
#include "platform/fake_mosaro/cluster_model.h"
#include "runtime/ipu/ipu.h"
#include "runtime/ipu/ipu_device.h"
#include "runtime/ipu/testing/runtime_fake_device.h"

namespace finish_raw {
namespace {

using testing::CheckGainRowsOfCluster3;
using testing::GainRowCheck;

template <typename T>
using Buffer = Halide::Runtime::Buffer<T>;

using testing::EmulatedTwinRuntime;
using testing::JobTwinRuntime;
using testing::Mismatches;
using testing::Request;

class EmulatedFinishTest : public ipu_testing::AcquiredRuntimeDeviceTest {};

std::vector<uint16_t> Lut(int n) {
  std::vector<uint16_t> lut(n);
  for (int i = 0; i < n; ++i) lut[i] = DivLutEntry(i);
  return lut;
}

// The same request through the cluster pipelines on the CPU, with the raw
// HDR stage's CPU road between clusters 3 and 4.
Buffer<uint8_t> RunOnCpu(Request& r, bool use_bgu) {
  const int w = r.width, h = r.height;
  const GainConstants g = ComputeGainConstants(r.black.data(), r.gains.data());
  Buffer<uint16_t> exponent(const_cast<uint16_t*>(g.ceil_log2_gain.data()), 3);
  Buffer<uint16_t> mantissa(const_cast<uint16_t*>(g.fractional_gain.data()), 3);
  Buffer<int16_t> lambda(const_cast<int16_t*>(g.lambda_0.data()), 3);
  const FinishGeometry geo = GeometryFor({0, w}, {0, h}, w, h, {0, w}, {0, h});
  Buffer<int16_t> yuv(geo.yuv_x.extent, geo.yuv_y.extent, 3);
  yuv.set_min({geo.yuv_x.min, geo.yuv_y.min, 0});
  EXPECT_EQ(FinishRgbCluster0Halide(r.raw, exponent, mantissa, lambda, yuv), 0);

  const NoiseModel noise =
      ComputeNoiseModel(r.gains.data(), r.shot.data(), r.read.data(), kYuvToRaw, kRawToYuv);
  const DenoiseConstants d =
      ComputeDenoiseConstants(noise, r.luma.data(), r.chroma.data(), r.revert.data());
  auto lut0 = Lut(10), lut1 = Lut(26), lut2 = Lut(16), lut3 = Lut(50), lut4 = Lut(46);
  Buffer<uint16_t> div0(lut0.data(), 10);
  Buffer<int16_t> luma(w, h), down(geo.down_x.extent, geo.down_y.extent, 3);
  down.set_min({geo.down_x.min, geo.down_y.min, 0});
  EXPECT_EQ(FinishRgbCluster1Halide(yuv, div0, d.shot_luma0, d.read_luma0,
                                    d.luma_revert_factor_q16[0], luma, down),
            0);
  Buffer<uint16_t> b1(lut1.data(), 26), b2(lut2.data(), 16), b3(lut3.data(), 50),
      b4(lut4.data(), 46);
  Buffer<int16_t> next(down.width(), down.height(), 3);
  next.set_min({geo.down_x.min, geo.down_y.min, 0});
  EXPECT_EQ(FinishRgbCluster2Halide(down, b1, b2, b3, b4, d.shot_luma1, d.read_luma1,
                                    d.shot_chroma1, d.read_chroma1, d.shot_luma2, d.read_luma2,
                                    d.shot_chroma2, d.read_chroma2, d.ratio_u, d.ratio_v,
                                    d.luma_revert_factor_q16[1], d.luma_revert_factor_q16[2], next),
            0);
  // The flat gain map of 1.0.
  const GainMapGeometry gm = GainMapGeometryFor(w - 1, h - 1);
  Buffer<uint16_t> gain_rows(gm.row_stride, gm.y_last - gm.y_first + 1, 3);
  gain_rows.fill(4096);
  gain_rows.set_min({0, gm.y_first, 0});
  std::array<int16_t, 9> ccm_q = ComputeCcm(r.ccm.data());
  Buffer<int16_t> ccm_b(ccm_q.data(), 9);
  auto corrected = Buffer<int16_t>::make_interleaved(w, h, 3);
  EXPECT_EQ(FinishRgbCluster3Halide(luma, down, next, gain_rows, ccm_b, corrected), 0);

  Buffer<int16_t> planar(w, h, 3), hdr(w, h, 3);
  planar.copy_from(corrected);
  EXPECT_EQ(tavik::ApplyRawHDR(nullptr, 0, use_bgu, planar, w, h, 3, r.tone, r.weight,
                               r.sat_inverse, r.lerp, 9, 7, hdr),
            0);
  // What the 12-bit rows keep.
  hdr.for_each_value([](int16_t& v) { v = static_cast<int16_t>(v & 0xfff); });
  Buffer<uint32_t> histogram(1, 1, 256);
  EXPECT_EQ(FinishRgbCluster4Halide(hdr, w, h, histogram), 0);
  const auto scale = ComputeScaleCurve(BlackPoint(histogram.data()), 5000.0f);
  auto sat = DownsampleSatCurve(r.sat.data());
  std::vector<int16_t> lines(27);
  for (int j = 0; j < 3; ++j) {
    float x[4], y[4];
    for (int k = 0; k < 4; ++k) x[k] = r.sharpen(k, j, 0), y[k] = r.sharpen(k, j, 1);
    const SharpenSegments seg = ComputeSharpenSegments(x, y);
    for (int s = 0; s < 3; ++s) {
      lines[9 * j + s] = seg.end_point[s];
      lines[9 * j + 3 + s] = seg.slope[s];
      lines[9 * j + 6 + s] = seg.intercept[s];
    }
  }
  auto table = ComputeChromaLut([&](int l, int i, int j, int k) { return r.lut(l, i, j, k); });
  const FinishConstants f = ComputeFinishConstants(0.1f, 0.05f, 1.0f, 1.0f, 1.0f);
  Buffer<int16_t> scale_b(const_cast<int16_t*>(scale.data()), 77), sat_b(sat.data(), 256),
      lines_b(lines.data(), 27), lut_b(table.data(), 486);
  Buffer<uint8_t> dither(const_cast<uint8_t*>(ConstantBuffer(2)->host), 16, 16);
  auto out = Buffer<uint8_t>::make_interleaved(w, h, 3);
  EXPECT_EQ(FinishRgbCluster5Halide(hdr, w, h, scale_b, sat_b, lines_b, f.ca_luma_threshold,
                                    f.ca_chroma_threshold, f.ca_suppression, f.interpolation_bits_u,
                                    f.interpolation_bits_v, f.highlight_saturation,
                                    f.shadow_saturation, lut_b, dither, out),
            0);
  return out;
}

constexpr int kWidth = 1024, kHeight = 768;

Buffer<uint8_t> RunOnIpu(Request& r, bool use_bgu) {
  EmulatedTwinRuntime runtime;
  EXPECT_EQ(r.RunOnIpu(use_bgu), 0);
  EXPECT_EQ(runtime.finish_runs(), 6);
  EXPECT_EQ(runtime.finish_failures(), 0);
  EXPECT_GT(runtime.runs(), 0) << "the fusion ran on its twins";
  EXPECT_EQ(runtime.failures(), 0);
  r.FreeDeviceSides();
  return r.dithered;
}

TEST_F(EmulatedFinishTest, FlatGreyStaysFlatAndNeutral) {
  for (bool use_bgu : {false, true}) {
    SCOPED_TRACE(use_bgu ? "use_bgu" : "full size");
    Request r(kWidth, kHeight);
    r.raw.fill(1500);
    const Buffer<uint8_t> out = RunOnIpu(r, use_bgu);
    std::set<int> y_values;
    int off = 0;
    out.for_each_element([&](int x, int y, int c) {
      if (c == 0) {
        y_values.insert(out(x, y, 0));
      } else if (std::abs(out(x, y, c) - 128) > 1 && off++ < 5) {
        ADD_FAILURE() << x << "," << y << " plane " << c << ": " << int{out(x, y, c)};
      }
    });
    EXPECT_LE(y_values.size(), 2u) << "flat: the dither's two codes";
    EXPECT_EQ(Mismatches(out, RunOnCpu(r, use_bgu)), 0);
  }
}

TEST_F(EmulatedFinishTest, GreyRampStaysMonotonicAndEqualsTheCpu) {
  for (bool use_bgu : {false, true}) {
    SCOPED_TRACE(use_bgu ? "use_bgu" : "full size");
    Request r(kWidth, kHeight);
    r.raw.for_each_element(
        [&](int x, int y, int c) { r.raw(x, y, c) = static_cast<uint16_t>(200 + 3 * x); });
    const Buffer<uint8_t> out = RunOnIpu(r, use_bgu);
    double previous = -1;
    for (int x = 0; x < kWidth; x += 16) {
      double mean = 0;
      for (int xx = x; xx < x + 16; ++xx)
        for (int y = 0; y < kHeight; ++y) mean += out(xx, y, 0);
      mean /= 16.0 * kHeight;
      EXPECT_GE(mean, previous) << x;
      previous = mean;
    }
    EXPECT_GT(previous, 100.0) << "the ramp reaches the bright codes";
    EXPECT_EQ(Mismatches(out, RunOnCpu(r, use_bgu)), 0);
  }
}

TEST_F(EmulatedFinishTest, ColourChartKeepsTheOrderOfItsHues) {
  // Six patches of 160 columns: red, yellow, green, cyan, blue, magenta.
  const int colours[6][3] = {{3000, 1000, 1000}, {3000, 3000, 1000}, {1000, 3000, 1000},
                             {1000, 3000, 3000}, {1000, 1000, 3000}, {3000, 1000, 3000}};
  for (bool use_bgu : {false, true}) {
    SCOPED_TRACE(use_bgu ? "use_bgu" : "full size");
    Request r(kWidth, kHeight);
    r.raw.for_each_element([&](int x, int y, int c) {
      r.raw(x, y, c) = static_cast<uint16_t>(colours[std::min(x / 160, 5)][c]);
    });
    const Buffer<uint8_t> out = RunOnIpu(r, use_bgu);
    const double kPi = 3.14159265358979;
    double in_hue[6], out_hue[6];
    for (int p = 0; p < 6; ++p) {
      const int* rgb = colours[p];
      in_hue[p] = std::atan2(2048.0 * rgb[0] - 1715.0 * rgb[1] - 333.0 * rgb[2],
                             -691.0 * rgb[0] - 1357.0 * rgb[1] + 2048.0 * rgb[2]);
      double cb = 0, cr = 0;
      for (int y = 300; y < 460; ++y)
        for (int x = 160 * p + 40; x < 160 * p + 120; ++x) {
          cb += out(x, y, 1) - 128.0;
          cr += out(x, y, 2) - 128.0;
        }
      out_hue[p] = std::atan2(cr, cb);
    }
    int order[6] = {0, 1, 2, 3, 4, 5};
    std::sort(order, order + 6, [&](int a, int b) { return in_hue[a] < in_hue[b]; });
    double turn = 0;
    for (int i = 0; i < 6; ++i) {
      double step = out_hue[order[(i + 1) % 6]] - out_hue[order[i]];
      while (step <= 0) step += 2 * kPi;
      while (step > 2 * kPi) step -= 2 * kPi;
      turn += step;
    }
    EXPECT_NEAR(turn, 2 * kPi, 1e-9) << "the cyclic order of the hues is kept";
    EXPECT_EQ(Mismatches(out, RunOnCpu(r, use_bgu)), 0);
  }
}

class JobFinishTest : public ipu_testing::RuntimeFakeDeviceTest {
 protected:
  void SetUp() override {
    RuntimeFakeDeviceTest::SetUp();
    RegisterFinishRgbClusterModels();
    halide_ipu_set_default_timeout_ms(60000);
    halide_ipu_set_async_execution(0);
    halide_ipu_preload_precompiled_graphs();
  }
  void TearDown() override {
    halide_ipu_acquire_hardware();
    halide_ipu_release_hardware();
    halide_ipu_free_precompiled_graphs();
    halide_ipu_set_default_timeout_ms(0);
    RuntimeFakeDeviceTest::TearDown();
  }
};

TEST_F(JobFinishTest, FramesThroughTheClusterJobsEqualTheCpu) {
  const struct {
    int width, height;
    bool use_bgu;
    bool refused;  // by the raw HDR stage, which has no plan for the coarse frame
    // The CPU pipeline takes even heights only: an odd one is compared with
    // the same request with the cluster models at the seam, which read the
    // gain rows from the host buffer whole.
    bool odd = false;
    // A gain map that changes from row to row (the CPU road here has a flat
    // one, so the frame is compared with the models at the seam too): a
    // transfer that moves other gain rows than cluster 3 reads, not only too
    // few, changes the frame.
    bool row_gains = false;
  } frames[] = {{1024, 768, false, false},
                {1024, 768, true, false},
                {4032, 3024, false, false},
                // Short frames: the gain map's rows start above row 0.
                {160, 64, false, false},
                {160, 64, false, false, false, true},
                {160, 64, true, true},
                // Heights that end inside a block of 16 rows; a width that
                // ends inside one too.
                {640, 360, false, false},
                {320, 180, false, false},
                {328, 184, false, false},
                // A full-height frame and heights that end inside a block of
                // 16 rows: cluster 3 needs the gain row after the one its
                // last row falls in, and the fake driver's model reads only
                // the rows that the transfer moved.
                {320, 3024, false, false},
                {320, 3022, false, false},
                {320, 3002, false, false},
                {320, 3002, false, false, false, true},
                {320, 3023, false, false, true},
                {320, 3001, false, false, true},
                // Wider than cluster 4's rows: its histogram is counted in
                // slices of 4096 columns, the CPU's in one pass.
                {8000, 64, false, false},
                {4100, 3000, false, false}};
  int gain_calls = 0;
  for (const auto& f : frames) {
    SCOPED_TRACE(std::to_string(f.width) + " x " + std::to_string(f.height) +
                 (f.use_bgu ? ", use_bgu" : "") + (f.row_gains ? ", gains varying by row" : ""));
    Request r(f.width, f.height);
    r.raw.for_each_element([&](int x, int y, int c) {
      r.raw(x, y, c) = static_cast<uint16_t>((200 + 3 * x + 5 * y + 700 * c) % 4000);
    });
    const auto row_gains = [](Request* q) {
      q->gain_map.for_each_element(
          [&](int x, int y, int c) { q->gain_map(x, y, c) = 0.5f + 0.08f * (y % 7) + 0.01f * c; });
    };
    if (f.row_gains) row_gains(&r);
    GainRowCheck gain_check;
    if (f.row_gains) CheckGainRowsOfCluster3(Pipeline::kRgb, &gain_check);
    {
      JobTwinRuntime runtime(&ipu_twin::CurrentTwinRuntime());
      halide_ipu_acquire_hardware();
      const int e = r.RunOnIpu(f.use_bgu);
      halide_ipu_wait_for_job_queue_empty(nullptr);
      halide_ipu_release_hardware();
      if (f.refused) {
        EXPECT_NE(e, 0);
        EXPECT_EQ(runtime.job_clusters(), 4) << "stopped at the raw HDR stage";
        r.FreeDeviceSides();
        continue;
      }
      ASSERT_EQ(e, 0);
      EXPECT_EQ(runtime.job_clusters(), 5 + (f.width + 4095) / 4096);
      EXPECT_EQ(runtime.finish_runs(), 0) << "no finish cluster ran at the seam";
      EXPECT_GT(runtime.runs(), 0) << "the fusion ran on its twins";
      EXPECT_EQ(runtime.failures(), 0);
    }
    r.FreeDeviceSides();
    if (f.row_gains) {
      RegisterFinishRgbClusterModels();
      EXPECT_EQ(gain_check.wrong_rows, 0) << "cluster 3's gain rows, as transferred";
      gain_calls += gain_check.calls;
    }
    if (f.odd || f.row_gains) {
      Request seam(f.width, f.height);
      seam.raw.copy_from(r.raw);
      if (f.row_gains) row_gains(&seam);
      EXPECT_EQ(Mismatches(r.dithered, RunOnIpu(seam, f.use_bgu)), 0);
    } else {
      EXPECT_EQ(Mismatches(r.dithered, RunOnCpu(r, f.use_bgu)), 0);
    }
  }
  EXPECT_GT(gain_calls, 0) << "the gain rows were compared in some frame";
}

// A model that cannot compute fails its cluster job, and the pipeline
// answers that failure instead of an image whose cluster never ran. (Cluster
// 4's histogram covers no whole rows of its memory, so a failure of its
// model is still only logged at the end of the launch.)
TEST_F(JobFinishTest, AFailedModelFailsItsJobAndThePipeline) {
  // As in the server: the runtime's report of the failed job is logged and
  // the pipeline returns, instead of Halide's default handler stopping here.
  pipelines::InstallHalideErrorHandler();
  for (int cluster : {0, 1, 2, 3, 5}) {
    SCOPED_TRACE("cluster " + std::to_string(cluster));
    RegisterFinishRgbClusterModels();
    const std::string name = SymbolsOf(Pipeline::kRgb).cluster_name[cluster];
    platform::RegisterClusterModel(name, [](const platform::ClusterCall& call) { call.Fail(-4); });
    Request r(1024, 768);
    int e = 0, clusters = 0;
    {
      JobTwinRuntime runtime(&ipu_twin::CurrentTwinRuntime());
      halide_ipu_acquire_hardware();
      e = r.RunOnIpu(false);
      halide_ipu_wait_for_job_queue_empty(nullptr);
      halide_ipu_release_hardware();
      clusters = runtime.job_clusters();
    }
    r.FreeDeviceSides();
    EXPECT_EQ(e, halide_error_code_device_run_failed);
    EXPECT_EQ(clusters, cluster + 1) << "nothing runs after the failed job";
  }
  RegisterFinishRgbClusterModels();
}

}  // namespace
}  // namespace finish_raw
