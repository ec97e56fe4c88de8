// What the depth-blur twins share besides the argument checks of every twin
// (pipelines/ipu_twin/argument_checks.h): clamping, their small scalar rows
// and the IPU-only intermediates.
#ifndef PIPELINES_DEPTH_BLUR_IPU_BAND_TWIN_H_
#define PIPELINES_DEPTH_BLUR_IPU_BAND_TWIN_H_

#include <algorithm>
#include <cstdint>
#include <initializer_list>

#include "pipelines/ipu_twin/twin_call.h"

namespace depth_blur {
namespace band_twin {

inline int32_t Clamp(int64_t v, int64_t lo, int64_t hi) {
  return static_cast<int32_t>(std::min(std::max(v, lo), hi));
}

// Into a buffer's [first, last] as the generated pipelines clamp a region
// into it: when the buffer is empty (last < first) the first wins, which
// decides what its access error reports.
inline int32_t ClampInto(int64_t v, int64_t first, int64_t last) {
  return static_cast<int32_t>(std::max(std::min(v, last), first));
}

inline ipu_twin::Parameter Unsigned(const char* name, int bits, uint64_t value) {
  return ipu_twin::Parameter{name, ipu_twin::kScalar, halide_type_uint, bits, 0, ipu_twin::kNone,
                             value};
}

// An IPU-only image buffer over `region` (dense, planar), for
// halide_device_malloc.
inline void Describe(halide_buffer_t* buffer, halide_dimension_t* dims, halide_type_t type,
                     std::initializer_list<ipu_twin::Range> region) {
  *buffer = halide_buffer_t{};
  buffer->type = type;
  buffer->dim = dims;
  buffer->dimensions = static_cast<int32_t>(region.size());
  int32_t stride = 1, d = 0;
  for (const ipu_twin::Range& r : region) {
    dims[d++] = halide_dimension_t(r.min, r.extent, stride);
    stride *= r.extent;
  }
}

}  // namespace band_twin
}  // namespace depth_blur

#endif  // PIPELINES_DEPTH_BLUR_IPU_BAND_TWIN_H_
