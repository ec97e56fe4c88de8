#include "image_proc/resample/halide_buffer_adapter.h"

#include <limits>

#include "image_proc/resample/failure_report.h"

namespace tavik {
namespace {

bool FitsInt32(int64_t v) {
  return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
}

// The largest offset reached along one dimension, in 64 bits.
bool DimensionFits(int32_t extent, int64_t stride) {
  if (!FitsInt32(stride)) return false;
  const int64_t span = static_cast<int64_t>(extent) * stride;  // |both| < 2^31: no overflow
  return FitsInt32(span);
}

template <typename T>
bool Adapt(const TImageView<T>& view, Halide::Runtime::Buffer<uint8_t>* buffer) {
  if (!DimensionFits(view.width, view.x_stride) || !DimensionFits(view.height, view.y_stride) ||
      !DimensionFits(view.channels, view.channel_stride)) {
    ReportFailure(__FILE__, __LINE__, "ToHalideBuffer",
                  "image view strides (%lld, %lld, %lld) with extents (%d, %d, %d) do not fit "
                  "32 bits.",
                  static_cast<long long>(view.x_stride), static_cast<long long>(view.y_stride),
                  static_cast<long long>(view.channel_stride), view.width, view.height,
                  view.channels);
    return false;
  }
  halide_dimension_t shape[3] = {
      {0, view.width, static_cast<int32_t>(view.x_stride), 0},
      {0, view.height, static_cast<int32_t>(view.y_stride), 0},
      {0, view.channels, static_cast<int32_t>(view.channel_stride), 0},
  };
  *buffer = Halide::Runtime::Buffer<uint8_t>(const_cast<uint8_t*>(view.base), 3, shape);
  return true;
}

}  // namespace

bool ToHalideBuffer(const ReadOnlyTImageView& view, Halide::Runtime::Buffer<uint8_t>* buffer) {
  return Adapt(view, buffer);
}

bool ToHalideBuffer(const ReadWriteTImageView& view, Halide::Runtime::Buffer<uint8_t>* buffer) {
  return Adapt(view, buffer);
}

}  // namespace tavik
