// The twins as the server runs them, on the fake IPU driver with the
// clusters' CPU models: the start-up preload of the registered programs,
// then per call the acquisition, the twin, the wait and the release; the
// outputs, copied back, equal the CPU pipelines'.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>

#include "BeginExposureFusionHalide.h"
#include "HalideBuffer.h"
#include "apps/halide/common/buffer_utils.h"
#include "base/vlog_is_on.h"
#include "gtest/gtest.h"
#include "host_sw/api/precompiled_graph_loader.h"
#include "pipelines/exposure_fusion/cluster_models.h"
#include "pipelines/exposure_fusion/ipu_exposure_fusion.h"
#include "pipelines/ipu_twin/testing/expect_same_elements.h"
#include "runtime/ipu/ipu.h"
#include "runtime/ipu/ipu_device.h"
#include "runtime/ipu/ipu_internal.h"
#include "runtime/ipu/testing/runtime_fake_device.h"

namespace {

using ipu_twin::testing::ExpectSameElements;

template <typename T>
using Buffer = Halide::Runtime::Buffer<T>;

class EmulatedTwinTest : public ipu_testing::RuntimeFakeDeviceTest {
 protected:
  void SetUp() override {
    RuntimeFakeDeviceTest::SetUp();
    exposure_fusion::RegisterExposureFusionClusterModels();
    if (getenv("EMULATED_TWIN_VERBOSE") != nullptr) base_logging::SetVerboseLevel(2);
    setenv("HL_IPU_SAVE_LOAD_PRECOMPILED_GRAPH", "load", 1);
    halide_ipu_set_default_timeout_ms(2000);
    halide_ipu_set_async_execution(0);
    halide_ipu_preload_precompiled_graphs();
  }
  void TearDown() override {
    halide_ipu_free_precompiled_graphs();
    halide_ipu_set_default_timeout_ms(0);
    RuntimeFakeDeviceTest::TearDown();
  }
};

struct Case {
  int w, h, n;
  bool lcf, dhs;
};

void Randomise(const Case& c, std::mt19937& rng, Buffer<int16_t>& input, Buffer<int16_t>& tone,
               Buffer<int16_t>& weight, Buffer<uint8_t>& lerp) {
  std::uniform_int_distribution<int> pixel(-50, 4300), map(0, 255), noise(-60, 60);
  input.for_each_value([&](int16_t& v) { v = pixel(rng); });
  lerp.for_each_value([&](uint8_t& v) { v = map(rng); });
  for (int k = 0; k < c.n; ++k)
    for (int x = 0; x < 4096; ++x) tone(x, k) = std::clamp(x * (k + 1) / 2 + noise(rng), 0, 8191);
  for (int k = 0; k < weight.dim(1).extent(); ++k)
    for (int x = 0; x < 4096; ++x)
      weight(x, k) = std::clamp(4096 / c.n + (x - 2048) / (k + 2) / 4 + noise(rng), 0, 4096);
}

// Disabled until the fake IPU driver calls the begin cluster's model on a
// job of the preloaded graph: the job runs and completes (8 STPs started and
// their interrupts unbound), but no tagged program is loaded into an STP in
// the request's acquisition (no processor set-up, no instruction-memory
// write), so no launch opens and the outputs keep their bytes.
TEST_F(EmulatedTwinTest, DISABLED_BeginEqualsTheCpuPipeline) {
  const Case cases[] = {
      {64, 48, 1, false, false}, {130, 66, 3, true, true}, {96, 64, 5, true, false},
      {34, 2, 2, false, true},
  };
  std::mt19937 rng(6);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " N=" + std::to_string(c.n));
    const int gw = (c.w + 1) / 2, gh = (c.h + 1) / 2, planes = 2 * c.n - 1;
    halide_ipu_acquire_hardware();
    Buffer<int16_t> input = AllocateIpuBuffer<int16_t>(c.w, c.h, 3);
    Buffer<int16_t> tone(4096, c.n), weight(4096, std::max(c.n - 1, 1));
    Buffer<uint8_t> lerp = AllocateIpuBuffer<uint8_t>(c.w, c.h, 0);
    Randomise(c, rng, input, tone, weight, lerp);
    input.set_host_dirty();
    lerp.set_host_dirty();
    Buffer<int16_t> level0 = AllocateIpuBuffer<int16_t>(c.w, c.h, 0);
    Buffer<int16_t> level1 = AllocateIpuBuffer<int16_t>(gw, gh, planes);
    level0.fill(-1);
    level1.fill(-1);
    ASSERT_EQ(IpuBeginExposureFusionHalide(nullptr, input, tone, weight, c.lcf, lerp, c.dhs,
                                           level0, level1),
              0);
    EXPECT_TRUE(level0.device_dirty());
    EXPECT_TRUE(level1.device_dirty());
    halide_ipu_wait_for_job_queue_empty(nullptr);
    ASSERT_EQ(level0.copy_to_host(), 0);
    ASSERT_EQ(level1.copy_to_host(), 0);

    Buffer<int16_t> cpu0(c.w, c.h), cpu1(gw, gh, planes);
    ASSERT_EQ(BeginExposureFusionHalide(nullptr, input, tone, weight, c.lcf, lerp, c.dhs, cpu0,
                                        cpu1),
              0);
    ExpectSameElements("level 0", cpu0, level0);
    ExpectSameElements("level 1", cpu1, level1);
    halide_ipu_release_hardware();
  }
}

// The coarse level's mins are its clamping bounds: on the IPU they must be
// multiples of 4, and the runtime stops the process otherwise.
TEST_F(EmulatedTwinTest, CollapseOfAnUnalignedCoarseLevelStops) {
  auto run = [] {
    halide_ipu_acquire_hardware();
    Buffer<int16_t> coarse(8, 8), band(20, 20), output(20, 20);
    coarse.set_min({2, 0});
    IpuCollapseLaplacianPyramidHalide(nullptr, coarse, band, output);
  };
  EXPECT_DEATH(run(), "Clamping bound is not aligned.");
}

}  // namespace
