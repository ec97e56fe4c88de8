// ZavAroredOraZozevi on the emulated IPU (the Halide IPU runtime's device
// memory on the fake IPU driver, the raw HDR stage's IPU road with its
// fusion twins, the cluster models in place of the IPU jobs): a picture
// mosaicked under each pattern code finishes close to what
// IpuFinishRawRgbHalide makes of the picture itself with the same request,
// with and without upsampling: a PSNR of at least 38 dB.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>

#include "HalideBuffer.h"
#include "gtest/gtest.h"
#include "pipelines/finish_raw/bayer_cluster_models.h"
#include "pipelines/finish_raw/bayer_cluster_reference.h"
#include "pipelines/finish_raw/bayer_finish_raw.h"
#include "pipelines/finish_raw/finish_clusters.h"
#include "pipelines/finish_raw/testing/emulated_finish.h"
#include "pipelines/ipu_twin/twin_runtime.h"
#include "platform/fake_mosaro/cluster_model.h"
#include "runtime/ipu/ipu.h"
#include "runtime/ipu/testing/runtime_fake_device.h"

namespace finish_raw {
namespace {

using testing::CheckGainRowsOfCluster3;
using testing::EmulatedTwinRuntime;
using testing::GainRowCheck;
using testing::JobTwinRuntime;
using testing::Request;
template <typename T>
using Buffer = Halide::Runtime::Buffer<T>;

class EmulatedBayerFinishTest : public ipu_testing::AcquiredRuntimeDeviceTest {};

constexpr int kChartWidth = 1024, kChartHeight = 768;

// Colour waves on the left half; on the right a colour chart of six
// patches above a slanted edge between two colours, spread over 2 pixels
// as a lens would.
std::array<int, 3> Picture(int x, int y) {
  const double kPi = 3.14159265358979;
  if (x < kChartWidth / 2) {
    return {static_cast<int>(2000 + 1200 * std::sin(2 * kPi * x / 160.0)),
            static_cast<int>(1800 + 1000 * std::cos(2 * kPi * (x + y) / 200.0)),
            static_cast<int>(1600 + 900 * std::sin(2 * kPi * y / 120.0))};
  }
  if (y < kChartHeight / 2) {
    static const int kPatches[6][3] = {{3000, 1000, 1000}, {3000, 3000, 1000}, {1000, 3000, 1000},
                                       {1000, 3000, 3000}, {1000, 1000, 3000}, {3000, 1000, 3000}};
    const int* c = kPatches[std::min((x - kChartWidth / 2) / 86, 5)];
    return {c[0], c[1], c[2]};
  }
  const double d = (5.0 * (x - 3 * kChartWidth / 4) - (y - kChartHeight / 2)) / std::sqrt(26.0);
  const double t = std::clamp(0.5 + d / 2.0, 0.0, 1.0);
  return {static_cast<int>(std::lround(3200 - 2400 * t)),
          static_cast<int>(std::lround(900 + 1800 * t)),
          static_cast<int>(std::lround(700 + 2600 * t))};
}

Buffer<uint8_t> FinishRgb(bool use_bgu) {
  Request r(kChartWidth, kChartHeight);
  r.raw.for_each_element([&](int x, int y, int c) { r.raw(x, y, c) = Picture(x, y)[c]; });
  EmulatedTwinRuntime runtime;
  EXPECT_EQ(r.RunOnIpu(use_bgu), 0);
  EXPECT_EQ(runtime.finish_runs(), 6);
  EXPECT_EQ(runtime.failures(), 0);
  r.FreeDeviceSides();
  return r.dithered;
}

// The same request for the mosaic: every per-plane argument over four
// planes whose colours (plane 0, the mean of 1 and 2, plane 3) are the
// non-Bayer request's channels.
// A frame larger than the picture repeats it.
void Mosaic(int32_t pattern, Request& r) {
  r.bayer_pattern = pattern;
  r.raw = Buffer<uint16_t>(r.width / 2, r.height / 2, 4);
  for (int y = 0; y < r.height; ++y)
    for (int x = 0; x < r.width; ++x) {
      const int p = reference::BayerPlane(pattern, x, y);
      r.raw(x / 2, y / 2, p) = static_cast<uint16_t>(
          Picture(x % kChartWidth, y % kChartHeight)[p == 0 ? 0 : (p == 3 ? 2 : 1)]);
    }
  r.black = Buffer<uint16_t>(4);
  r.black.fill(0);
  r.gains = Buffer<float>(4);
  r.gains.fill(1.0f);
  r.shot = Buffer<float>(4);
  r.shot.fill(0.0005f);
  r.read = Buffer<float>(4);
  r.read.fill(1.0f);
  r.gain_map = Buffer<float>(r.width / 16 + 1, r.height / 16 + 1, 4);
  r.gain_map.fill(1.0f);
}

Buffer<uint8_t> FinishBayer(int32_t pattern, bool use_bgu) {
  Request r(kChartWidth, kChartHeight);
  Mosaic(pattern, r);
  EmulatedTwinRuntime runtime(Pipeline::kBayer, &RunZavCluster);
  EXPECT_EQ(r.RunOnIpu(use_bgu, &ZavAroredOraZozevi), 0);
  EXPECT_EQ(runtime.finish_runs(), 6);
  EXPECT_EQ(runtime.finish_failures(), 0);
  EXPECT_GT(runtime.runs(), 0) << "the fusion ran on its twins";
  EXPECT_EQ(runtime.failures(), 0);
  r.FreeDeviceSides();
  return r.dithered;
}

// PSNR over Y, Cb and Cr, 4 pixels from the frame's edge left out (there
// the mosaic's repeated cells bend the picture).
double Psnr(const Buffer<uint8_t>& a, const Buffer<uint8_t>& b) {
  const int kBorder = 4;
  double squared = 0;
  int64_t n = 0;
  for (int c = 0; c < 3; ++c)
    for (int y = kBorder; y < kChartHeight - kBorder; ++y)
      for (int x = kBorder; x < kChartWidth - kBorder; ++x) {
        const double d = static_cast<double>(a(x, y, c)) - b(x, y, c);
        squared += d * d;
        ++n;
      }
  return 10 * std::log10(255.0 * 255.0 / std::max(squared / n, 1e-12));
}

TEST_F(EmulatedBayerFinishTest, MosaickedPictureFinishesLikeThePicture) {
  for (bool use_bgu : {false, true}) {
    const Buffer<uint8_t> expected = FinishRgb(use_bgu);
    for (int32_t pattern = 0; pattern < 4; ++pattern) {
      SCOPED_TRACE(std::string(use_bgu ? "use_bgu" : "full size") + " pattern " +
                   std::to_string(pattern));
      // About 42 dB is reached; the demosaic's loss is along the edges.
      EXPECT_GE(Psnr(FinishBayer(pattern, use_bgu), expected), 38.0);
    }
  }
}

// The Bayer pipeline's own clusters as real cluster jobs on the fake IPU
// driver (each program fitted and striped to the frame, the models run on
// the transfers' DRAM images) finish the mosaic exactly as the models at
// the seam do.
class JobBayerFinishTest : public ipu_testing::RuntimeFakeDeviceTest {
 protected:
  void SetUp() override {
    RuntimeFakeDeviceTest::SetUp();
    RegisterZavClusterModels();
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

TEST_F(JobBayerFinishTest, MosaicThroughTheClusterJobsEqualsTheModelsAtTheSeam) {
  const struct {
    int32_t pattern;
    bool use_bgu;
    int width, height;
    // A gain map that changes from row to row: a transfer that moves other
    // gain rows than cluster 3 reads (not only too few) changes the frame.
    bool row_gains = false;
  } cases[] = {{0, false, kChartWidth, kChartHeight},
               {3, true, kChartWidth, kChartHeight},
               {1, false, 4032, 3024},
               // A short frame: the gain map's rows start above row 0.
               {2, false, 160, 64},
               {2, false, 160, 64, true},
               // Heights that end inside a block of 16 rows.
               {0, false, 640, 360},
               {3, false, 320, 180},
               {3, false, 320, 180, true},
               // Wider than cluster 4's rows: counted in slices of 4096 columns.
               {0, false, 8000, 64},
               {1, false, 4100, 3000}};
  int gain_calls = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.use_bgu ? "use_bgu" : "full size") + " pattern " +
                 std::to_string(c.pattern) + ", " + std::to_string(c.width) + " x " +
                 std::to_string(c.height) + (c.row_gains ? ", gains varying by row" : ""));
    Request seam(c.width, c.height), job(c.width, c.height);
    Mosaic(c.pattern, seam);
    Mosaic(c.pattern, job);
    if (c.row_gains) {
      SCOPED_TRACE("gains varying by row");
      for (Request* r : {&seam, &job}) {
        r->gain_map.for_each_element([&](int x, int y, int p) {
          r->gain_map(x, y, p) = 0.5f + 0.08f * (y % 7) + 0.01f * p;
        });
      }
    }
    {
      EmulatedTwinRuntime runtime(Pipeline::kBayer, &RunZavCluster);
      halide_ipu_acquire_hardware();
      ASSERT_EQ(seam.RunOnIpu(c.use_bgu, &ZavAroredOraZozevi), 0);
      halide_ipu_release_hardware();
      EXPECT_EQ(runtime.finish_runs(), 5 + (c.width + 4095) / 4096);
      EXPECT_EQ(runtime.finish_failures(), 0);
    }
    seam.FreeDeviceSides();
    GainRowCheck gain_check;
    if (c.row_gains) CheckGainRowsOfCluster3(Pipeline::kBayer, &gain_check);
    {
      JobTwinRuntime runtime(&ipu_twin::CurrentTwinRuntime(), Pipeline::kBayer);
      halide_ipu_acquire_hardware();
      const int e = job.RunOnIpu(c.use_bgu, &ZavAroredOraZozevi);
      halide_ipu_wait_for_job_queue_empty(nullptr);
      halide_ipu_release_hardware();
      ASSERT_EQ(e, 0);
      EXPECT_EQ(runtime.job_clusters(), 5 + (c.width + 4095) / 4096);
      EXPECT_EQ(runtime.finish_runs(), 0) << "no finish cluster ran at the seam";
      EXPECT_GT(runtime.runs(), 0) << "the fusion ran on its twins";
      EXPECT_EQ(runtime.failures(), 0);
    }
    job.FreeDeviceSides();
    if (c.row_gains) {
      RegisterZavClusterModels();
      EXPECT_EQ(gain_check.wrong_rows, 0) << "cluster 3's gain rows, as transferred";
      gain_calls += gain_check.calls;
    }
    int mismatches = 0;
    seam.dithered.for_each_element([&](int x, int y, int k) {
      if (job.dithered(x, y, k) != seam.dithered(x, y, k) && mismatches++ < 5) {
        ADD_FAILURE() << "at " << x << "," << y << "," << k << ": " << int{job.dithered(x, y, k)}
                      << " vs " << int{seam.dithered(x, y, k)};
      }
    });
    EXPECT_EQ(mismatches, 0);
  }
  EXPECT_GT(gain_calls, 0) << "the gain rows were compared in some frame";
}

}  // namespace
}  // namespace finish_raw
