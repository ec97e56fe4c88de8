// The raw HDR stage with use_ipu on the fake IPU driver's memory, the
// fusion twins' clusters run by their models: the output is handed back on
// the IPU with the CPU road's samples.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "HalideBuffer.h"
#include "apps/halide/common/buffer_utils.h"
#include "finish_raw/finish_raw/finish_raw_externs.h"
#include "gtest/gtest.h"
#include "pipelines/exposure_fusion/testing/model_twin_runtime.h"
#include "pipelines/ipu_twin/packed12.h"
#include "runtime/ipu/ipu.h"
#include "runtime/ipu/ipu_device.h"
#include "runtime/ipu/testing/runtime_fake_device.h"

namespace {

using Halide::Runtime::Buffer;

using ApplyRawHdrIpuTest = ipu_testing::AcquiredRuntimeDeviceTest;

// Three tone curves, two weight curves, the inverse curve and a flat lerp map.
struct Curves {
  Curves() {
    for (int k = 0; k < 3; ++k)
      for (int i = 0; i < 4096; ++i)
        tone(i, k) = static_cast<int16_t>(4095 * std::sqrt(std::min(i << k, 4095) / 4095.0));
    for (int k = 0; k < 2; ++k)
      for (int i = 0; i < 4096; ++i)
        weights(i, k) = static_cast<int16_t>(1300 - std::abs(i - 1500 * (k + 1)) / 4);
    for (int i = 0; i < 4096; ++i) inverse(i) = static_cast<int16_t>(i * i / 4095);
    lerp.fill(128);
  }
  Buffer<int16_t> tone{4096, 3}, weights{4096, 2}, inverse{4096};
  Buffer<uint8_t> lerp{9, 7};
};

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

// An interleaved image (x stride 3) in an IPU allocation with 12-bit packed
// rows, as the finish pipelines hand the stage `corrected` and take `hdr`.
struct PackedImage {
  PackedImage(int width, int height)
      : dims{{0, width, 3}, {0, height, ipu_twin::Packed12RowStride(3 * width)}, {0, 3, 1}},
        row_samples((3 * width + 1) & ~1) {
    buffer.type = halide_type_t(halide_type_int, 16);
    buffer.dimensions = 3;
    buffer.dim = dims;
    EXPECT_EQ(halide_device_malloc(nullptr, &buffer, halide_ipu_device_interface()), 0);
    EXPECT_EQ(halide_ipu_set_packed_type(nullptr, &buffer, 2), 0);
  }
  ~PackedImage() { halide_device_free(nullptr, &buffer); }
  // Rows of samples in memory order (3 x width each), 2 x row stride bytes
  // apart.
  void Store(const Buffer<int16_t>& planar) {
    std::vector<int16_t> row(row_samples);
    for (int y = 0; y < dims[1].extent; ++y) {
      for (int x = 0; x < dims[0].extent; ++x)
        for (int c = 0; c < 3; ++c) row[3 * x + c] = planar(x, y, c);
      ipu_twin::Pack12Row(row.data(), row.size(), Row(y));
    }
  }
  int16_t Sample(int x, int y, int c) {
    std::vector<int16_t> row(row_samples);
    ipu_twin::Unpack12Row(Row(y), row.size(), row.data());
    return row[3 * x + c];
  }
  uint8_t* Row(int y) { return buffer.host + y * 2 * int64_t{dims[1].stride}; }

  halide_dimension_t dims[3];
  int row_samples;
  halide_buffer_t buffer{};
};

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
  int mismatches = 0;
  for (int y = 0; y < kHeight; y += 7)
    for (int x = 0; x < kWidth; x += 5)
      for (int c = 0; c < 3; ++c) {
        if (hdr.Sample(x, y, c) != (cpu(x, y, c) & 0xfff) && mismatches++ < 5) {
          ADD_FAILURE() << "at " << x << "," << y << "," << c << ": " << hdr.Sample(x, y, c)
                        << " vs " << cpu(x, y, c);
        }
      }
}

}  // namespace
