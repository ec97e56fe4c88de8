// The driver's IPU road: levels above the switch on the twins in zero-copy
// IPU images of the fake IPU driver, the twins' clusters run by their models
// behind the twin runtime seam. It gives the CPU road's output bit for bit.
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
#include "tonemap/hdr_raw_testing.h"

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
    tavik::testing::FillFusionInput(input, rng);
    tavik::testing::FusionCurves curves(n, rng);
    Buffer<int16_t>&tone = curves.tone, &weights = curves.weights, &inverse = curves.inverse;
    Buffer<uint8_t>& lerp = curves.lerp;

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
    tavik::testing::ExpectSamePhases(cpu_timing, ipu_timing);
    ExpectSameElements("", cpu, ipu);
  }
}

}  // namespace
