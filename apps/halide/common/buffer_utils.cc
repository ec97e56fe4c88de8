#include "apps/halide/common/buffer_utils.h"

#include "base/check.h"
#include "runtime/ipu/ipu_device.h"

namespace {

// Every row starts on a 64-byte boundary of the IPU allocation, as its DMA
// sheets expect.
constexpr int32_t kRowAlignmentBytes = 64;

}  // namespace

template <typename T>
Halide::Runtime::Buffer<T> AllocateIpuBuffer(int32_t width, int32_t height, int32_t channels) {
  constexpr int32_t kRowElements = kRowAlignmentBytes / static_cast<int32_t>(sizeof(T));
  const int32_t row_stride = (width + kRowElements - 1) / kRowElements * kRowElements;
  // Allocated as whole rows: a transfer moves every row, the last one's
  // padding included, so the allocation must reach the end of the last row.
  halide_dimension_t shape[3] = {
      {0, row_stride, 1, 0}, {0, height, row_stride, 0}, {0, channels, row_stride * height, 0}};
  Halide::Runtime::Buffer<T> im(nullptr, channels >= 1 ? 3 : 2, shape);
  im.device_malloc(halide_ipu_device_interface());
  CHECK(halide_ipu_is_zero_copy(nullptr, im));
  im.raw_buffer()->dim[0].extent = width;
  return im;
}

template Halide::Runtime::Buffer<int16_t> AllocateIpuBuffer<int16_t>(int32_t, int32_t, int32_t);
template Halide::Runtime::Buffer<uint8_t> AllocateIpuBuffer<uint8_t>(int32_t, int32_t, int32_t);
template Halide::Runtime::Buffer<uint16_t> AllocateIpuBuffer<uint16_t>(int32_t, int32_t, int32_t);
template Halide::Runtime::Buffer<uint32_t> AllocateIpuBuffer<uint32_t>(int32_t, int32_t, int32_t);
