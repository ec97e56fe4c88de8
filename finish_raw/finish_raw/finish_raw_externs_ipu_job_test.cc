// The raw HDR stage with use_ipu as the server runs it: the start-up
// preload of the fusion twins' programs, then one request (acquisition, the
// stage, the wait, the release) whose twins run as jobs of the preloaded
// graphs on the fake IPU driver, the clusters computed by their models. The
// output is handed back on the IPU with the CPU road's samples.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "HalideBuffer.h"
#include "apps/halide/common/buffer_utils.h"
#include "finish_raw/finish_raw/finish_raw_externs.h"
#include "gtest/gtest.h"
#include "pipelines/exposure_fusion/cluster_models.h"
#include "pipelines/ipu_twin/testing/expect_same_elements.h"
#include "runtime/ipu/ipu.h"
#include "runtime/ipu/ipu_device.h"
#include "runtime/ipu/ipu_internal.h"
#include "runtime/ipu/testing/runtime_fake_device.h"

namespace {

using Halide::Runtime::Buffer;
using ipu_twin::testing::ExpectSameElements;

class ApplyRawHdrIpuJobTest : public ipu_testing::RuntimeFakeDeviceTest {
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

// An output in a zero-copy IPU image (as the tests of the road hand it,
// host-dirty from its fill) and one in host memory only (as a pipeline's
// stage output comes): both are handed back device-dirty on the IPU.
TEST_F(ApplyRawHdrIpuJobTest, OutputIsHandedBackOnTheIpuWithTheCpuRoadsSamples) {
  const int kWidth = 1024, kHeight = 768;
  Buffer<int16_t> tone(4096, 3), weights(4096, 2), inverse(4096);
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 4096; ++i)
      tone(i, k) = static_cast<int16_t>(4095 * std::sqrt(std::min(i << k, 4095) / 4095.0));
  for (int k = 0; k < 2; ++k)
    for (int i = 0; i < 4096; ++i)
      weights(i, k) = static_cast<int16_t>(1300 - std::abs(i - 1500 * (k + 1)) / 4);
  for (int i = 0; i < 4096; ++i) inverse(i) = static_cast<int16_t>(i * i / 4095);
  Buffer<uint8_t> lerp(9, 7);
  lerp.for_each_element([&](int x, int y) { lerp(x, y) = static_cast<uint8_t>(30 * x + 11 * y); });

  for (bool zero_copy : {true, false}) {
    SCOPED_TRACE(zero_copy ? "zero-copy output" : "host output");
    Buffer<int16_t> input, out;
    halide_ipu_acquire_hardware();
    input = AllocateIpuBuffer<int16_t>(kWidth, kHeight, 3);
    input.for_each_element([&](int x, int y, int c) {
      input(x, y, c) = static_cast<int16_t>((40 + 7 * x + 3 * y + 90 * c + x * y % 97) % 3000);
    });
    out = zero_copy ? AllocateIpuBuffer<int16_t>(kWidth, kHeight, 3)
                    : Buffer<int16_t>(kWidth, kHeight, 3);
    out.fill(-1);
    const int result = tavik::ApplyRawHDR(nullptr, 1, 0, input, kWidth, kHeight, 3, tone,
                                          weights, inverse, lerp, 9, 7, out);
    halide_ipu_wait_for_job_queue_empty(nullptr);
    halide_ipu_release_hardware();
    ASSERT_EQ(result, 0);
    halide_buffer_t* raw = out.raw_buffer();
    EXPECT_NE(raw->device, 0u);
    EXPECT_EQ(raw->device_interface, halide_ipu_device_interface());
    EXPECT_TRUE(raw->device_dirty());
    EXPECT_FALSE(raw->host_dirty());
    ASSERT_EQ(out.copy_to_host(), 0);

    Buffer<int16_t> cpu(kWidth, kHeight, 3);
    ASSERT_EQ(tavik::ApplyRawHDR(nullptr, 0, 0, input, kWidth, kHeight, 3, tone, weights,
                                 inverse, lerp, 9, 7, cpu),
              0);
    ExpectSameElements("", cpu, out);
  }
}

}  // namespace
