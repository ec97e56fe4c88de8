// Images whose host memory is their IPU allocation, for the pipelines that
// pass buffers between the CPU and the IPU twins without copies.
#ifndef APPS_HALIDE_COMMON_BUFFER_UTILS_H_
#define APPS_HALIDE_COMMON_BUFFER_UTILS_H_

#include <cstdint>

#include "HalideBuffer.h"

// An image of width x height samples (two-dimensional when channels is 0,
// else with `channels` planes), all mins 0, x stride 1, rows width rounded
// up to 64 bytes (32 int16 or uint16, 64 uint8, 16 uint32 elements) apart
// and planes row stride x height apart. Its memory is an IPU device buffer
// obtained through the IPU device interface's device_malloc, mapped as the
// host memory (zero copy); the returned Buffer owns it and frees it on the
// device when the last copy goes. The IPU device must be held (or
// acquirable) by the caller. A device allocation that is not zero copy,
// a failed one included, is a fatal check
// ("Check failed: halide_ipu_is_zero_copy(nullptr, im) "). Instances exist
// for int16_t, uint8_t, uint16_t and uint32_t.
template <typename T>
Halide::Runtime::Buffer<T> AllocateIpuBuffer(int32_t width, int32_t height, int32_t channels);

#endif  // APPS_HALIDE_COMMON_BUFFER_UTILS_H_
