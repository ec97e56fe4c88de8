#include "image/tavik/halide_utils.h"

#include <limits>

#include "base/logging.h"

namespace tavik {
namespace {

// The fatal check is reported from this line of halide_utils.cc, where log
// readers of the library look for it.
constexpr int kChannelCheckLine = 99;

bool FitsInt32(int64_t v) {
  return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
}

// |extent| < 2^31 and |stride| < 2^31, so the product cannot overflow 64 bits.
bool DimensionFits(int32_t extent, int64_t stride) {
  return FitsInt32(stride) && FitsInt32(static_cast<int64_t>(extent) * stride);
}

}  // namespace

bool FitsHalideDimensions(const InterleavedReadViewU8& view) {
  return DimensionFits(view.width(), view.x_stride()) &&
         DimensionFits(view.height(), view.y_stride()) &&
         DimensionFits(view.num_channels(), view.c_stride());
}

Halide::Runtime::Buffer<uint8_t> SingleChannelToHalideBuffer(const InterleavedReadViewU8& im) {
  CHECK_AT_LINE(kChannelCheckLine, im.num_channels() == 1);
  halide_dimension_t shape[2] = {
      {0, im.width(), static_cast<int32_t>(im.x_stride()), 0},
      {0, im.height(), static_cast<int32_t>(im.y_stride()), 0},
  };
  return Halide::Runtime::Buffer<uint8_t>(const_cast<uint8_t*>(im.base()), 2, shape);
}

}  // namespace tavik
