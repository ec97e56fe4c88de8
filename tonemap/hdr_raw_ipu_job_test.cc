// The driver's IPU road as the server runs it: the start-up preload of the
// twins' programs, then one request (acquisition, RunHdrAndLcaRaw with
// use_ipu, the wait, the release) on the fake IPU driver, whose jobs of the
// preloaded graphs run the clusters by their models. Levels 0-2 run on the
// twins, the continue and collapse twins twice in one request on levels of
// other sizes; the output equals the CPU road's bit for bit.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>

#include "HalideBuffer.h"
#include "apps/halide/common/buffer_utils.h"
#include "gtest/gtest.h"
#include "pipelines/exposure_fusion/cluster_models.h"
#include "pipelines/ipu_twin/testing/expect_same_elements.h"
#include "runtime/ipu/ipu.h"
#include "runtime/ipu/ipu_device.h"
#include "runtime/ipu/ipu_internal.h"
#include "runtime/ipu/testing/runtime_fake_device.h"
#include "tonemap/hdr_level_plan.h"
#include "tonemap/hdr_raw.h"

namespace {

using Halide::Runtime::Buffer;
using ipu_twin::testing::ExpectSameElements;

class HdrIpuJobTest : public ipu_testing::RuntimeFakeDeviceTest {
 protected:
  void SetUp() override {
    RuntimeFakeDeviceTest::SetUp();
    exposure_fusion::RegisterExposureFusionClusterModels();
    setenv("HL_IPU_SAVE_LOAD_PRECOMPILED_GRAPH", "load", 1);
    halide_ipu_set_default_timeout_ms(2000);
    halide_ipu_set_async_execution(0);
    halide_ipu_preload_precompiled_graphs();
  }
  void TearDown() override {
    // Buffers freed after the release may have made a device without a
    // reference: a counted acquisition and its release delete it while its
    // fake driver still exists.
    halide_ipu_acquire_hardware();
    halide_ipu_release_hardware();
    halide_ipu_free_precompiled_graphs();
    halide_ipu_set_default_timeout_ms(0);
    RuntimeFakeDeviceTest::TearDown();
  }
};

TEST_F(HdrIpuJobTest, EqualsTheCpuRoadBitForBit) {
  const int kWidth = 1024, kHeight = 768;
  const tavik::HdrLevelPlan plan = tavik::PlanHdrLevels(kWidth, kHeight, 40000);
  ASSERT_EQ(plan.ipu_level_switch, 3) << "levels 0-2 on the twins";
  for (int n : {1, 3}) {
    SCOPED_TRACE("N=" + std::to_string(n));
    std::mt19937 rng(n);
    Buffer<int16_t> tone(4096, n), weights(4096, std::max(n - 1, 1)), inverse(4096);
    for (int k = 0; k < n; ++k) {
      for (int i = 0; i < 4096; ++i) {
        tone(i, k) = static_cast<int16_t>(4095 * std::sqrt(std::min(i << k, 4095) / 4095.0));
        if (k < weights.dim(1).extent()) {
          weights(i, k) = static_cast<int16_t>(4096 / n - 100 + i % 200);
        }
      }
    }
    for (int i = 0; i < 4096; ++i) inverse(i) = static_cast<int16_t>(i * int64_t{i} / 4095);
    Buffer<uint8_t> lerp(64, 48);
    lerp.for_each_value([&](uint8_t& v) { v = static_cast<uint8_t>(rng()); });

    Buffer<int16_t> input, ipu;
    tavik::TimingTable ipu_timing;
    halide_ipu_acquire_hardware();
    input = AllocateIpuBuffer<int16_t>(kWidth, kHeight, 3);
    input.for_each_element([&](int x, int y, int c) {
      input(x, y, c) = static_cast<int16_t>((x * 5 + y * 3 + 400 * c + (rng() & 255)) % 4096);
    });
    ipu = AllocateIpuBuffer<int16_t>(kWidth, kHeight, 3);
    ipu.fill(-1);
    const bool ran = tavik::RunHdrAndLcaRaw(true, input, tone, weights, inverse, lerp, nullptr,
                                            &ipu_timing, nullptr, ipu, 40000);
    halide_ipu_wait_for_job_queue_empty(nullptr);
    halide_ipu_release_hardware();
    ASSERT_TRUE(ran);
    // The end twin marked the driver's copy of the output device-dirty: its
    // samples come back through the device buffer they share.
    ipu.set_host_dirty(false);
    ipu.set_device_dirty();
    ASSERT_EQ(ipu.copy_to_host(), 0);

    Buffer<int16_t> cpu(kWidth, kHeight, 3);
    tavik::TimingTable cpu_timing;
    ASSERT_TRUE(tavik::RunHdrAndLcaRaw(false, input, tone, weights, inverse, lerp, nullptr,
                                       &cpu_timing, nullptr, cpu, 40000));
    EXPECT_EQ(ipu_timing.Lines().size(), cpu_timing.Lines().size());
    ExpectSameElements("", cpu, ipu);
  }
}

}  // namespace
