// The driver's IPU road as the server runs it: the start-up preload of the
// twins' programs, then one request (acquisition, RunHdrAndLcaRaw with
// use_ipu, the wait, the release) on the fake IPU driver, whose jobs of the
// preloaded graphs run the clusters by their models. Levels 0-2 run on the
// twins, the continue and collapse twins twice in one request on levels of
// other sizes; the output equals the CPU road's bit for bit.
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>

#include "HalideBuffer.h"
#include "apps/halide/common/buffer_utils.h"
#include "gtest/gtest.h"
#include "pipelines/exposure_fusion/cluster_models.h"
#include "pipelines/exposure_fusion/testing/fusion_job_test.h"
#include "pipelines/ipu_twin/testing/expect_same_elements.h"
#include "runtime/ipu/ipu.h"
#include "runtime/ipu/ipu_device.h"
#include "runtime/ipu/ipu_internal.h"
#include "runtime/ipu/testing/runtime_fake_device.h"
#include "tonemap/hdr_level_plan.h"
#include "tonemap/hdr_raw.h"
#include "tonemap/hdr_raw_testing.h"

namespace {

using Halide::Runtime::Buffer;
using ipu_twin::testing::ExpectSameElements;

using HdrIpuJobTest = exposure_fusion::testing::FusionJobTest;

TEST_F(HdrIpuJobTest, EqualsTheCpuRoadBitForBit) {
  const int kWidth = 1024, kHeight = 768;
  const tavik::HdrLevelPlan plan = tavik::PlanHdrLevels(kWidth, kHeight, 40000);
  ASSERT_EQ(plan.ipu_level_switch, 3) << "levels 0-2 on the twins";
  for (int n : {1, 3}) {
    SCOPED_TRACE("N=" + std::to_string(n));
    std::mt19937 rng(n);
    tavik::testing::FusionCurves curves(n, rng);
    Buffer<int16_t>&tone = curves.tone, &weights = curves.weights, &inverse = curves.inverse;
    Buffer<uint8_t>& lerp = curves.lerp;

    Buffer<int16_t> input, ipu;
    tavik::TimingTable ipu_timing;
    halide_ipu_acquire_hardware();
    input = AllocateIpuBuffer<int16_t>(kWidth, kHeight, 3);
    tavik::testing::FillFusionInput(input, rng);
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
    tavik::testing::ExpectSamePhases(cpu_timing, ipu_timing);
    ExpectSameElements("", cpu, ipu);
  }
}

}  // namespace
