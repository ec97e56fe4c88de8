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
#include <vector>

#include "HalideBuffer.h"
#include "apps/halide/common/buffer_utils.h"
#include "finish_raw/finish_raw/finish_raw_externs.h"
#include "gtest/gtest.h"
#include "pipelines/exposure_fusion/cluster_models.h"
#include "pipelines/ipu_twin/packed12.h"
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

// An interleaved image (x stride 3) in an IPU allocation with 12-bit packed
// rows, as the finish pipelines hand the stage `corrected` and take `hdr`.
struct PackedImage {
  PackedImage(int width, int height) : dims{{0, width, 3}, {0, height, 3 * width}, {0, 3, 1}} {
    buffer.type = halide_type_t(halide_type_int, 16);
    buffer.dimensions = 3;
    buffer.dim = dims;
    EXPECT_EQ(halide_device_malloc(nullptr, &buffer, halide_ipu_device_interface()), 0);
    EXPECT_EQ(halide_ipu_set_packed_type(nullptr, &buffer, 2), 0);
  }
  ~PackedImage() { halide_device_free(nullptr, &buffer); }
  void Store(const Buffer<int16_t>& planar) {
    std::vector<int16_t> row(dims[1].stride);
    for (int y = 0; y < dims[1].extent; ++y) {
      for (int x = 0; x < dims[0].extent; ++x)
        for (int c = 0; c < 3; ++c) row[3 * x + c] = planar(x, y, c);
      ipu_twin::Pack12Row(row.data(), row.size(), Row(y));
    }
  }
  int16_t Sample(int x, int y, int c) {
    std::vector<int16_t> row(dims[1].stride);
    ipu_twin::Unpack12Row(Row(y), row.size(), row.data());
    return row[3 * x + c];
  }
  uint8_t* Row(int y) { return buffer.host + y * ipu_twin::Packed12RowBytes(dims[1].stride); }

  halide_dimension_t dims[3];
  halide_buffer_t buffer{};
};

// Without upsampling, too, the stage crosses packed, interleaved images
// through planar copies (IPU images, which the twins work on in place) and
// writes the result back packed, device-dirty; it equals the CPU stage on
// planar images.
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
  Buffer<int16_t> cpu(kWidth, kHeight, 3);
  ASSERT_EQ(tavik::ApplyRawHDR(nullptr, 0, 0, planar, kWidth, kHeight, 2, tone, weights, inverse,
                               lerp, 9, 7, cpu),
            0);

  halide_ipu_acquire_hardware();
  {
    PackedImage corrected(kWidth, kHeight), hdr(kWidth, kHeight);
    corrected.Store(planar);
    // As a cluster before the stage leaves it.
    corrected.buffer.set_device_dirty(true);
    const int result = tavik::ApplyRawHDR(nullptr, 1, 0, &corrected.buffer, kWidth, kHeight, 2,
                                          tone, weights, inverse, lerp, 9, 7, &hdr.buffer);
    halide_ipu_wait_for_job_queue_empty(nullptr);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(hdr.buffer.device_dirty());
    EXPECT_FALSE(hdr.buffer.host_dirty());
    int mismatches = 0;
    for (int y = 0; y < kHeight; y += 3)
      for (int x = 0; x < kWidth; x += 2)
        for (int c = 0; c < 3; ++c) {
          if (hdr.Sample(x, y, c) != (cpu(x, y, c) & 0xfff) && mismatches++ < 5) {
            ADD_FAILURE() << "at " << x << "," << y << "," << c << ": " << hdr.Sample(x, y, c)
                          << " vs " << cpu(x, y, c);
          }
        }
  }
  halide_ipu_release_hardware();
}

}  // namespace
