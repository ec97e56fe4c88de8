// The raw HDR stage with use_ipu on the fake IPU driver's memory, the
// fusion twins' clusters run by their models: the output is handed back on
// the IPU with the CPU road's samples.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "HalideBuffer.h"
#include "apps/halide/common/buffer_utils.h"
#include "finish_raw/finish_raw/finish_raw_externs.h"
#include "gtest/gtest.h"
#include "pipelines/exposure_fusion/testing/model_twin_runtime.h"
#include "runtime/ipu/ipu.h"
#include "runtime/ipu/ipu_device.h"
#include "runtime/ipu/testing/runtime_fake_device.h"

namespace {

using Halide::Runtime::Buffer;

class ApplyRawHdrIpuTest : public ipu_testing::RuntimeFakeDeviceTest {
 protected:
  void SetUp() override {
    RuntimeFakeDeviceTest::SetUp();
    halide_ipu_acquire_hardware();
  }
  void TearDown() override {
    halide_ipu_release_hardware();
    RuntimeFakeDeviceTest::TearDown();
  }
};

TEST_F(ApplyRawHdrIpuTest, OutputIsHandedBackOnTheIpu) {
  const int kWidth = 1024, kHeight = 768;
  Buffer<int16_t> input = AllocateIpuBuffer<int16_t>(kWidth, kHeight, 3);
  input.for_each_element([&](int x, int y, int c) {
    input(x, y, c) = static_cast<int16_t>((40 + 7 * x + 3 * y + 90 * c) % 3000);
  });
  Buffer<int16_t> tone(4096, 3), weights(4096, 2), inverse(4096);
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 4096; ++i)
      tone(i, k) = static_cast<int16_t>(4095 * std::sqrt(std::min(i << k, 4095) / 4095.0));
  for (int k = 0; k < 2; ++k)
    for (int i = 0; i < 4096; ++i)
      weights(i, k) = static_cast<int16_t>(1300 - std::abs(i - 1500 * (k + 1)) / 4);
  for (int i = 0; i < 4096; ++i) inverse(i) = static_cast<int16_t>(i * i / 4095);
  Buffer<uint8_t> lerp(9, 7);
  lerp.fill(128);

  Buffer<int16_t> cpu(kWidth, kHeight, 3);
  ASSERT_EQ(tavik::ApplyRawHDR(nullptr, 0, 0, input, kWidth, kHeight, 3, tone, weights, inverse,
                               lerp, 9, 7, cpu),
            0);

  exposure_fusion::ModelTwinRuntime runtime;
  Buffer<int16_t> out = AllocateIpuBuffer<int16_t>(kWidth, kHeight, 3);
  ASSERT_EQ(tavik::ApplyRawHDR(nullptr, 1, 0, input, kWidth, kHeight, 3, tone, weights, inverse,
                               lerp, 9, 7, out),
            0);
  EXPECT_GT(runtime.runs(), 0);
  EXPECT_EQ(runtime.failures(), 0);
  halide_buffer_t* raw = out.raw_buffer();
  EXPECT_NE(raw->device, 0u);
  EXPECT_EQ(raw->device_interface, halide_ipu_device_interface());
  EXPECT_TRUE(raw->device_dirty());
  EXPECT_FALSE(raw->host_dirty());
  // Zero copy: the samples are in place.
  raw->set_device_dirty(false);
  EXPECT_EQ(std::memcmp(out.data(), cpu.data(), cpu.size_in_bytes()), 0);
}

}  // namespace
