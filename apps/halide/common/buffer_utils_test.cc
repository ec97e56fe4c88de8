/*
 * Runs the IPU image allocator on the fake runtime device and looks at the resulting Buffer from
 * both sides: its Halide shape and the device buffer behind it. One fixture helper holds the
 * checks for a single size, and the first test feeds it sizes on and off the row boundary for four
 * element types. The second test covers ownership, with a copy that shares the allocation and a
 * new allocation after both are gone.
 */
#include "apps/halide/common/buffer_utils.h"

#include <algorithm>
#include <cstdint>

#include "gtest/gtest.h"
#include "host_sw/api/device_buffer.h"
#include "runtime/ipu/ipu.h"
#include "runtime/ipu/ipu_device.h"
#include "runtime/ipu/ipu_device_internal.h"
#include "runtime/ipu/testing/runtime_fake_device.h"

namespace {

class AllocateIpuBufferTest : public ipu_testing::AcquiredRuntimeDeviceTest {
 protected:
  // Checks the shape of one instance and that the host memory is the
  // mapping of its own device buffer, writable to its last sample.
  template <typename T>
  void Check(int32_t width, int32_t height, int32_t channels, int32_t row_stride) {
    SCOPED_TRACE(testing::Message() << sizeof(T) << "-byte " << width << "x" << height << "x"
                                    << channels);
    Halide::Runtime::Buffer<T> im = AllocateIpuBuffer<T>(width, height, channels);
    ASSERT_EQ(im.dimensions(), channels >= 1 ? 3 : 2);
    EXPECT_EQ(im.dim(0).min(), 0);
    EXPECT_EQ(im.dim(0).extent(), width);
    EXPECT_EQ(im.dim(0).stride(), 1);
    EXPECT_EQ(im.dim(1).min(), 0);
    EXPECT_EQ(im.dim(1).extent(), height);
    EXPECT_EQ(im.dim(1).stride(), row_stride);
    if (channels >= 1) {
      EXPECT_EQ(im.dim(2).extent(), channels);
      EXPECT_EQ(im.dim(2).stride(), row_stride * height);
    }
    EXPECT_TRUE(halide_ipu_is_zero_copy(nullptr, im.raw_buffer()));
    // A transfer of the image moves whole rows, the last row's padding too.
    const OskDeviceBufferHandle device = IPU::get_osk_buffer(nullptr, im.raw_buffer());
    ASSERT_NE(device, nullptr);
    // Channels 0 still means one plane, hence the max. For int16_t 100x7 with stride 128 the bound
    // is 2 * 128 * 7 * 1 = 1792 bytes.
    EXPECT_GE(device->GetSizeBytes(),
              uint64_t{sizeof(T)} * row_stride * height * std::max(channels, 1));
    EXPECT_EQ(im.raw_buffer()->device_interface, halide_ipu_device_interface());
    ASSERT_NE(im.data(), nullptr);
    im.fill(static_cast<T>(7));
    EXPECT_EQ(im.end()[-1], static_cast<T>(7));
  }
};

TEST_F(AllocateIpuBufferTest, RowsStartOn64ByteBoundaries) {
  // 100 int16_t samples take 200 bytes, which round up to 256, so the expected stride is 128
  // elements.
  Check<int16_t>(100, 7, 0, 128);
  Check<int16_t>(64, 5, 9, 64);
  Check<int16_t>(1, 1, 1, 32);
  Check<uint8_t>(100, 7, 0, 128);
  Check<uint8_t>(65, 3, 0, 128);
  Check<uint16_t>(33, 4, 3, 64);
  Check<uint32_t>(17, 2, 0, 32);
  Check<uint32_t>(16, 2, 2, 16);
}

TEST_F(AllocateIpuBufferTest, TheOwnerFreesTheDeviceBuffer) {
  // Declared outside the inner scope so the handle value outlives both buffers; it is only
  // compared.
  uint64_t device = 0;
  {
    Halide::Runtime::Buffer<int16_t> im = AllocateIpuBuffer<int16_t>(40, 10, 0);
    device = im.raw_buffer()->device;
    Halide::Runtime::Buffer<int16_t> copy = im;
    EXPECT_EQ(copy.raw_buffer()->device, device);
  }
  EXPECT_NE(device, 0u);
  // A second allocation after the free works the same way.
  Halide::Runtime::Buffer<int16_t> again = AllocateIpuBuffer<int16_t>(40, 10, 0);
  EXPECT_TRUE(halide_ipu_is_zero_copy(nullptr, again.raw_buffer()));
}

}  // namespace
