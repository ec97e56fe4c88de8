// IpuFinishRawRgbHalide's clusters as real cluster jobs on frames whose
// stripes differ from the programs' compile sizes: each runs (the host API
// never aborts on a frame size from the phone) and equals the same request
// with the cluster models at the seam.
#include <string>

#include "HalideBuffer.h"
#include "gtest/gtest.h"
#include "pipelines/finish_raw/finish_rgb_cluster_models.h"
#include "pipelines/finish_raw/ipu_finish_raw_rgb.h"
#include "pipelines/finish_raw/testing/emulated_finish.h"
#include "pipelines/ipu_twin/twin_runtime.h"
#include "runtime/ipu/ipu.h"
#include "runtime/ipu/testing/runtime_fake_device.h"

namespace finish_raw {
namespace {

template <typename T>
using Buffer = Halide::Runtime::Buffer<T>;

using testing::EmulatedTwinRuntime;
using testing::JobTwinRuntime;
using testing::Mismatches;
using testing::Request;

class FrameSizeJobTest : public ipu_testing::RuntimeFakeDeviceTest {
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

void Fill(Request& r) {
  r.raw.for_each_element([&](int x, int y, int c) {
    r.raw(x, y, c) = static_cast<uint16_t>((200 + 3 * x + 5 * y + 700 * c) % 4000);
  });
}

// The same request with the cluster models at the seam.
Buffer<uint8_t> RunAtTheSeam(int w, int h, bool use_bgu, int raw_w, int raw_h) {
  Request r(w, h);
  if (raw_w != 0) r.raw = Buffer<uint16_t>(raw_w, raw_h, 3);
  Fill(r);
  EmulatedTwinRuntime runtime;
  EXPECT_EQ(r.RunOnIpu(use_bgu), 0);
  EXPECT_EQ(runtime.finish_failures(), 0);
  r.FreeDeviceSides();
  return r.dithered;
}

TEST_F(FrameSizeJobTest, StripesOtherThanTheCompileSizeRunOrAreRefused) {
  const struct {
    int width, height;
    bool use_bgu;
    int raw_width = 0, raw_height = 0;  // the output's size when 0
  } frames[] = {
      // After frames of the compile sizes and larger: the programs are
      // fitted again from what they were compiled for.
      {4032, 3024, false},
      {1024, 768, false},
      // One stripe narrower than the compile width of cluster 0.
      {480, 256, false},
      {480, 256, true},
      // Cluster 2 cut into stripes other than its compile width.
      {1024, 256, false},
      {1024, 256, true},
      {2048, 512, false},
      {2048, 512, true},
      // A raw frame larger than the output: only the output's rows and
      // columns (and the margins) are read, each plane from its own rows,
      // whether the raw is wider, only taller, or both.
      {480, 256, false, 4032, 3024},
      {1024, 256, false, 1100, 300},
      {480, 256, false, 480, 320},
      {480, 256, true, 480, 3024},
      {1024, 768, false, 1024, 840},
      {480, 256, false, 512, 272},
      // Wider than cluster 4's rows: the histogram is counted in slices of
      // 4096 columns, through views of `hdr` from inside its packed rows.
      {4100, 64, false},
      {8000, 64, false},
      {4100, 3000, false},
      // More than one histogram tile of 8192 columns: the black point reads
      // the first.
      {8200, 64, false},
  };
  for (const auto& f : frames) {
    SCOPED_TRACE(std::to_string(f.width) + " x " + std::to_string(f.height) +
                 (f.use_bgu ? ", use_bgu" : ""));
    Request r(f.width, f.height);
    if (f.raw_width != 0) r.raw = Buffer<uint16_t>(f.raw_width, f.raw_height, 3);
    Fill(r);
    int e;
    {
      JobTwinRuntime runtime(&ipu_twin::CurrentTwinRuntime());
      halide_ipu_acquire_hardware();
      e = r.RunOnIpu(f.use_bgu);
      halide_ipu_wait_for_job_queue_empty(nullptr);
      halide_ipu_release_hardware();
      // Cluster 4 once per slice.
      EXPECT_EQ(runtime.job_clusters(), 5 + (f.width + 4095) / 4096);
      EXPECT_EQ(runtime.failures(), 0);
    }
    r.FreeDeviceSides();
    ASSERT_EQ(e, 0);
    EXPECT_EQ(Mismatches(r.dithered,
                         RunAtTheSeam(f.width, f.height, f.use_bgu, f.raw_width, f.raw_height)),
              0);
  }
}

}  // namespace
}  // namespace finish_raw
