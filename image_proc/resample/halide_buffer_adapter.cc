/*
 * Turns an image view into a three-dimensional Halide buffer over the same memory; both checks run
 * first, so a refusal leaves the output untouched.
 */
#include "image_proc/resample/halide_buffer_adapter.h"

#include "image/tavik/halide_utils.h"
#include "image/tavik/tavik_log.h"

namespace tavik {

bool ToHalideBuffer(const InterleavedReadViewU8& view, Halide::Runtime::Buffer<uint8_t>* buffer) {
  // Must precede the int32_t casts below, which would change a stride that needs more than 32
  // bits.
  if (!FitsHalideDimensions(view)) {
    ReportFailure(__FILE__, __LINE__, "ToHalideBuffer",
                  "image view strides (%lld, %lld, %lld) with extents (%d, %d, %d) do not fit "
                  "32 bits.",
                  static_cast<long long>(view.x_stride()), static_cast<long long>(view.y_stride()),
                  static_cast<long long>(view.c_stride()), view.width(), view.height(),
                  view.num_channels());
    return false;
  }
  if (!view.IsSelfConsistent()) {
    ReportFailure(__FILE__, __LINE__, "ToHalideBuffer",
                  "image view strides (%lld, %lld, %lld) with extents (%d, %d, %d) reach beyond "
                  "its %lld samples.",
                  static_cast<long long>(view.x_stride()), static_cast<long long>(view.y_stride()),
                  static_cast<long long>(view.c_stride()), view.width(), view.height(),
                  view.num_channels(), static_cast<long long>(view.num_samples()));
    return false;
  }
  // Each entry is min, extent, stride, flags. A dense RGB view 100 pixels wide gives strides 3,
  // 300 and 1. The buffer type takes a mutable pointer, hence the const_cast; a pipeline must use
  // this buffer as input only.
  halide_dimension_t shape[3] = {
      {0, view.width(), static_cast<int32_t>(view.x_stride()), 0},
      {0, view.height(), static_cast<int32_t>(view.y_stride()), 0},
      {0, view.num_channels(), static_cast<int32_t>(view.c_stride()), 0},
  };
  *buffer = Halide::Runtime::Buffer<uint8_t>(const_cast<uint8_t*>(view.base()), 3, shape);
  return true;
}

}  // namespace tavik
