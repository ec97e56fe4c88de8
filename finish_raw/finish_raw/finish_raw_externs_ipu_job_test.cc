// The raw HDR stage with use_ipu as the server runs it: the start-up
// preload of the fusion twins' programs, then one request (acquisition, the
// stage, the wait, the release) whose twins run as jobs of the preloaded
// graphs on the fake IPU driver, the clusters computed by their models. The
// output is handed back on the IPU with the CPU road's samples.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "HalideBuffer.h"
#include "apps/halide/common/buffer_utils.h"
#include "finish_raw/finish_raw/finish_raw_externs.h"
#include "finish_raw/finish_raw/finish_raw_externs_testing.h"
#include "gtest/gtest.h"
#include "pipelines/exposure_fusion/cluster_models.h"
#include "pipelines/exposure_fusion/testing/fusion_job_test.h"
#include "pipelines/ipu_twin/testing/expect_same_elements.h"
#include "runtime/ipu/ipu.h"
#include "runtime/ipu/ipu_device.h"
#include "runtime/ipu/ipu_internal.h"
#include "runtime/ipu/testing/runtime_fake_device.h"

namespace {

using Halide::Runtime::Buffer;
using ipu_twin::testing::ExpectSameElements;

using ApplyRawHdrIpuJobTest = exposure_fusion::testing::FusionJobTest;

// The stage's curves with a map of varying weights, run at 1024 x 768.
struct StageCurves : tavik::testing::StageCurves {
  StageCurves() {
    lerp.for_each_element(
        [&](int x, int y) { lerp(x, y) = static_cast<uint8_t>(30 * x + 11 * y); });
  }
  int Run(int use_ipu, int use_bgu, halide_buffer_t* input, halide_buffer_t* out,
          int width = 1024, int height = 768) {
    return tavik::ApplyRawHDR(nullptr, use_ipu, use_bgu, input, width, height, 3, tone, weights,
                              inverse, lerp, 9, 7, out);
  }
};

// A width x height input in a zero-copy IPU image.
Buffer<int16_t> IpuInput(int width = 1024, int height = 768) {
  Buffer<int16_t> input = AllocateIpuBuffer<int16_t>(width, height, 3);
  input.for_each_element([&](int x, int y, int c) {
    input(x, y, c) = static_cast<int16_t>((40 + 7 * x + 3 * y + 90 * c + x * y % 97) % 3000);
  });
  return input;
}

// Whether `out` is handed back on the IPU: an IPU allocation that holds
// the result, not host-dirty.
void ExpectOnTheIpu(const Buffer<int16_t>& out) {
  const halide_buffer_t* raw = out.raw_buffer();
  EXPECT_NE(raw->device, 0u);
  EXPECT_EQ(raw->device_interface, halide_ipu_device_interface());
  EXPECT_FALSE(raw->host_dirty());
}

// An output in a zero-copy IPU image (as the tests of the road hand it,
// host-dirty from its fill) and one in host memory only (as a pipeline's
// stage output comes): both are handed back on the IPU with the CPU road's
// samples, with and without upsampling. Without it the end step wrote them
// there (device-dirty); with it the slicing wrote the host side, which the
// hand-back copied in.
TEST_F(ApplyRawHdrIpuJobTest, OutputIsHandedBackOnTheIpuWithTheCpuRoadsSamples) {
  const int kWidth = 1024, kHeight = 768;
  StageCurves curves;
  for (int use_bgu : {0, 1}) {
    for (bool zero_copy : {true, false}) {
      SCOPED_TRACE(std::string(zero_copy ? "zero-copy output" : "host output") +
                   (use_bgu ? ", with upsampling" : ""));
      Buffer<int16_t> input, out;
      halide_ipu_acquire_hardware();
      input = IpuInput();
      out = zero_copy ? AllocateIpuBuffer<int16_t>(kWidth, kHeight, 3)
                      : Buffer<int16_t>(kWidth, kHeight, 3);
      out.fill(-1);
      const int result = curves.Run(1, use_bgu, input, out);
      halide_ipu_wait_for_job_queue_empty(nullptr);
      halide_ipu_release_hardware();
      ASSERT_EQ(result, 0);
      ExpectOnTheIpu(out);
      EXPECT_EQ(out.device_dirty(), use_bgu == 0);
      ASSERT_EQ(out.copy_to_host(), 0);

      Buffer<int16_t> cpu(kWidth, kHeight, 3);
      ASSERT_EQ(curves.Run(0, use_bgu, input, cpu), 0);
      ExpectSameElements("", cpu, out);
    }
  }
}

// Frames wider than the fusion programs' compile widths, whose levels are
// cut into several stripes (inner ones with halo on both sides, uneven
// cuts among them; 480 x 256 once stopped the process while the begin step
// fitted its program): the stage runs on the IPU with the CPU road's
// samples.
TEST_F(ApplyRawHdrIpuJobTest, FramesCutIntoSeveralStripesMatchTheCpuRoad) {
  const struct {
    int width, height;
  } frames[] = {{480, 256}, {300, 200}, {520, 260}, {1000, 300}, {2000, 200}};
  StageCurves curves;
  for (const auto& f : frames) {
    SCOPED_TRACE(std::to_string(f.width) + " x " + std::to_string(f.height));
    Buffer<int16_t> input, out;
    halide_ipu_acquire_hardware();
    input = IpuInput(f.width, f.height);
    out = AllocateIpuBuffer<int16_t>(f.width, f.height, 3);
    out.fill(-1);
    const int result = curves.Run(1, 0, input, out, f.width, f.height);
    halide_ipu_wait_for_job_queue_empty(nullptr);
    halide_ipu_release_hardware();
    ASSERT_EQ(result, 0);
    ExpectOnTheIpu(out);
    ASSERT_EQ(out.copy_to_host(), 0);

    Buffer<int16_t> cpu(f.width, f.height, 3);
    ASSERT_EQ(curves.Run(0, 0, input, cpu, f.width, f.height), 0);
    ExpectSameElements("", cpu, out);
  }
}

// An interleaved output with host memory of its own and an IPU allocation
// apart from it: the result, written into the host memory through the
// planar copy, is copied to the device before the output is handed back,
// with and without upsampling.
TEST_F(ApplyRawHdrIpuJobTest, InterleavedOutputWithItsOwnHostMemoryGetsTheResultOnTheIpu) {
  StageCurves curves;
  for (int use_bgu : {0, 1}) {
    SCOPED_TRACE(use_bgu ? "with upsampling" : "without upsampling");
    Buffer<int16_t> input;
    Buffer<int16_t> out = Buffer<int16_t>::make_interleaved(1024, 768, 3);
    out.fill(-1);
    halide_ipu_acquire_hardware();
    input = IpuInput();
    ASSERT_EQ(out.device_malloc(halide_ipu_device_interface()), 0);
    ASSERT_FALSE(halide_ipu_is_zero_copy(nullptr, out.raw_buffer()));
    const int result = curves.Run(1, use_bgu, input, out);
    halide_ipu_wait_for_job_queue_empty(nullptr);
    halide_ipu_release_hardware();
    ASSERT_EQ(result, 0);
    ExpectOnTheIpu(out);
    // What the device holds, read back over other host samples.
    out.fill(-2);
    out.set_host_dirty(false);
    out.set_device_dirty(true);
    ASSERT_EQ(out.copy_to_host(), 0);

    Buffer<int16_t> cpu(1024, 768, 3);
    ASSERT_EQ(curves.Run(0, use_bgu, input, cpu), 0);
    ExpectSameElements("", cpu, out);
  }
}

using tavik::testing::PackedImage;

// The stage crosses packed, interleaved images through planar copies (IPU
// images without upsampling, which the twins work on in place) and writes
// the result back packed, device-dirty; with and without upsampling it
// equals the CPU stage on planar images.
TEST_F(ApplyRawHdrIpuJobTest, FusionCrossesPackedInterleavedImages) {
  const int kWidth = 1024, kHeight = 768;
  Buffer<int16_t> tone(4096, 2), weights(4096, 1), inverse(4096);
  for (int k = 0; k < 2; ++k)
    for (int i = 0; i < 4096; ++i)
      tone(i, k) = static_cast<int16_t>(4095 * std::sqrt(std::min(i << k, 4095) / 4095.0));
  for (int i = 0; i < 4096; ++i) {
    weights(i, 0) = static_cast<int16_t>(2048 + (i % 300) - 150);
    inverse(i) = static_cast<int16_t>(i * i / 4095);
  }
  Buffer<uint8_t> lerp(9, 7);
  lerp.fill(200);
  Buffer<int16_t> planar(kWidth, kHeight, 3);
  planar.for_each_element([&](int x, int y, int c) {
    planar(x, y, c) = static_cast<int16_t>((40 + 7 * x + 3 * y + 90 * c) % 3000);
  });
  for (int use_bgu : {0, 1}) {
    SCOPED_TRACE(use_bgu ? "with upsampling" : "without upsampling");
    Buffer<int16_t> cpu(kWidth, kHeight, 3);
    ASSERT_EQ(tavik::ApplyRawHDR(nullptr, 0, use_bgu, planar, kWidth, kHeight, 2, tone, weights,
                                 inverse, lerp, 9, 7, cpu),
              0);

    halide_ipu_acquire_hardware();
    {
      PackedImage corrected(kWidth, kHeight), hdr(kWidth, kHeight);
      corrected.Store(planar);
      // As a cluster before the stage leaves it.
      corrected.buffer.set_device_dirty(true);
      const int result = tavik::ApplyRawHDR(nullptr, 1, use_bgu, &corrected.buffer, kWidth, kHeight,
                                            2, tone, weights, inverse, lerp, 9, 7, &hdr.buffer);
      halide_ipu_wait_for_job_queue_empty(nullptr);
      EXPECT_EQ(result, 0);
      EXPECT_TRUE(hdr.buffer.device_dirty());
      EXPECT_FALSE(hdr.buffer.host_dirty());
      hdr.ExpectSamples(cpu, 2, 3);
    }
    halide_ipu_release_hardware();
  }
}

}  // namespace
