// The driver's IPU road: levels above the switch on the twins in zero-copy
// IPU images of the fake IPU driver, the twins' clusters run by their models
// behind the twin runtime seam. It gives the CPU road's output bit for bit.
#include <cmath>
#include <cstdint>
#include <random>
#include <string>

#include "HalideBuffer.h"
#include "apps/halide/common/buffer_utils.h"
#include "gtest/gtest.h"
#include "image/tavik/t_image.h"
#include "pipelines/exposure_fusion/testing/model_twin_runtime.h"
#include "pipelines/ipu_twin/testing/expect_same_elements.h"
#include "runtime/ipu/ipu.h"
#include "runtime/ipu/testing/runtime_fake_device.h"
#include "tonemap/hdr_level_plan.h"
#include "tonemap/hdr_raw.h"

namespace {

using ipu_twin::testing::ExpectSameElements;

using Halide::Runtime::Buffer;

using HdrIpuRoadTest = ipu_testing::AcquiredRuntimeDeviceTest;

TEST_F(HdrIpuRoadTest, EqualsTheCpuRoadBitForBit) {
  const int kWidth = 1024, kHeight = 768;
  const tavik::HdrLevelPlan plan = tavik::PlanHdrLevels(kWidth, kHeight, 40000);
  ASSERT_EQ(plan.ipu_level_switch, 3) << "levels 0-2 on the twins";
  for (int n : {1, 3}) {
    SCOPED_TRACE("N=" + std::to_string(n));
    std::mt19937 rng(n);
    Buffer<int16_t> input = AllocateIpuBuffer<int16_t>(kWidth, kHeight, 3);
    input.for_each_element([&](int x, int y, int c) {
      input(x, y, c) = static_cast<int16_t>((x * 5 + y * 3 + 400 * c + (rng() & 255)) % 4096);
    });
    Buffer<int16_t> tone(4096, n), weights(4096, std::max(n - 1, 1)), inverse(4096);
    for (int k = 0; k < n; ++k)
      for (int i = 0; i < 4096; ++i) {
        tone(i, k) = static_cast<int16_t>(4095 * std::sqrt(std::min(i << k, 4095) / 4095.0));
        if (k < weights.dim(1).extent()) weights(i, k) = static_cast<int16_t>(4096 / n - 100 + i % 200);
      }
    for (int i = 0; i < 4096; ++i) inverse(i) = static_cast<int16_t>(i * int64_t{i} / 4095);
    Buffer<uint8_t> lerp(64, 48);
    lerp.for_each_value([&](uint8_t& v) { v = static_cast<uint8_t>(rng()); });

    Buffer<int16_t> cpu(kWidth, kHeight, 3);
    tavik::TimingTable cpu_timing;
    ASSERT_TRUE(tavik::RunHdrAndLcaRaw(false, input, tone, weights, inverse, lerp, nullptr,
                                       &cpu_timing, nullptr, cpu, 40000));

    exposure_fusion::ModelTwinRuntime runtime;
    Buffer<int16_t> ipu = AllocateIpuBuffer<int16_t>(kWidth, kHeight, 3);
    ipu.fill(-1);
    tavik::TimingTable ipu_timing;
    ASSERT_TRUE(tavik::RunHdrAndLcaRaw(true, input, tone, weights, inverse, lerp, nullptr,
                                       &ipu_timing, nullptr, ipu, 40000));
    // Begin, the continue steps of levels 1 and 2, the collapse steps of
    // bands 2 and 1, and the end.
    EXPECT_EQ(runtime.runs(), 6);
    EXPECT_EQ(runtime.failures(), 0);
    EXPECT_EQ(runtime.Calls("halide_ipu_pipeline_begin").size(), 6u);
    // The end twin marked the driver's copy of the output device-dirty; the
    // samples are in place, the output being zero copy.
    EXPECT_EQ(ipu_timing.Lines().size(), cpu_timing.Lines().size());
    ExpectSameElements("", cpu, ipu);
  }
}

}  // namespace
