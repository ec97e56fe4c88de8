// The raw HDR stage with use_ipu on the fake IPU driver's memory, the
// fusion twins' clusters run by their models: the output is handed back on
// the IPU with the CPU road's samples.
#include <cstdint>
#include <cstring>

#include "HalideBuffer.h"
#include "apps/halide/common/buffer_utils.h"
#include "finish_raw/finish_raw/finish_raw_externs.h"
#include "finish_raw/finish_raw/finish_raw_externs_testing.h"
#include "gtest/gtest.h"
#include "pipelines/exposure_fusion/testing/model_twin_runtime.h"
#include "runtime/ipu/ipu.h"
#include "runtime/ipu/ipu_device.h"
#include "runtime/ipu/testing/runtime_fake_device.h"

namespace {

using Halide::Runtime::Buffer;

using ApplyRawHdrIpuTest = ipu_testing::AcquiredRuntimeDeviceTest;

using Curves = tavik::testing::StageCurves;
using tavik::testing::PackedImage;

TEST_F(ApplyRawHdrIpuTest, OutputIsHandedBackOnTheIpu) {
  const int kWidth = 1024, kHeight = 768;
  Buffer<int16_t> input = AllocateIpuBuffer<int16_t>(kWidth, kHeight, 3);
  input.for_each_element([&](int x, int y, int c) {
    input(x, y, c) = static_cast<int16_t>((40 + 7 * x + 3 * y + 90 * c) % 3000);
  });
  Curves curves;
  Buffer<int16_t>&tone = curves.tone, &weights = curves.weights, &inverse = curves.inverse;
  Buffer<uint8_t>& lerp = curves.lerp;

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

// With upsampling the stage works on planar copies of packed, interleaved
// images and writes the result back packed, device-dirty; it equals the CPU
// stage on planar images.
TEST_F(ApplyRawHdrIpuTest, UpsamplingCrossesPackedInterleavedImages) {
  const int kWidth = 1024, kHeight = 768;
  Buffer<int16_t> planar(kWidth, kHeight, 3);
  planar.for_each_element([&](int x, int y, int c) {
    planar(x, y, c) = static_cast<int16_t>((40 + 7 * x + 3 * y + 90 * c) % 3000);
  });
  Curves curves;
  Buffer<int16_t>&tone = curves.tone, &weights = curves.weights, &inverse = curves.inverse;
  Buffer<uint8_t>& lerp = curves.lerp;

  Buffer<int16_t> cpu(kWidth, kHeight, 3);
  ASSERT_EQ(tavik::ApplyRawHDR(nullptr, 0, 1, planar, kWidth, kHeight, 3, tone, weights, inverse,
                               lerp, 9, 7, cpu),
            0);

  exposure_fusion::ModelTwinRuntime runtime;
  PackedImage corrected(kWidth, kHeight), hdr(kWidth, kHeight);
  corrected.Store(planar);
  ASSERT_EQ(tavik::ApplyRawHDR(nullptr, 1, 1, &corrected.buffer, kWidth, kHeight, 3, tone, weights,
                               inverse, lerp, 9, 7, &hdr.buffer),
            0);
  EXPECT_GT(runtime.runs(), 0) << "the small fusion ran on the twins";
  EXPECT_TRUE(hdr.buffer.device_dirty());
  EXPECT_FALSE(hdr.buffer.host_dirty());
  hdr.ExpectSamples(cpu, 5, 7);
}

}  // namespace
