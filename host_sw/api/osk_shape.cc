/*
 * Multiplies a shape's extents with overflow checks, shifts an image's origin and size by its
 * mins, and prints shapes for logs and for the overflow messages.
 */
#include "host_sw/api/osk_shape.h"

#include <limits>

#include "base/logging.h"

int32_t ShapeElementCount(const OskShape& shape) {
  CHECK_LE(shape.dimensions, OSK_DIM_MAX);
  int64_t count = 1;
  for (uint32_t i = 0; i < shape.dimensions; ++i) {
    const uint64_t extent = shape.dim[i].extent;
    // Bounding the extent first keeps the product below 2^62, so the int64 multiplication cannot
    // overflow before the next check.
    CHECK_LE(extent, static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
        << "shape element count overflows: " << shape;
    count *= static_cast<int64_t>(extent);
    CHECK_LE(count, std::numeric_limits<int32_t>::max())
        << "shape element count overflows: " << shape;
  }
  return static_cast<int32_t>(count);
}

// With min 4 a width of 100 becomes 96; with min -2 a height of 50 becomes 52.
ShapeOrigin ShapeOriginAndSize(int64_t width, int64_t height, const OskShape& shape) {
  ShapeOrigin result{0, 0, width, height};
  if (shape.dimensions >= 1) {
    result.x += shape.dim[0].min;
    result.width -= shape.dim[0].min;
  }
  if (shape.dimensions >= 2) {
    result.y += shape.dim[1].min;
    result.height -= shape.dim[1].min;
  }
  return result;
}

std::ostream& operator<<(std::ostream& os, const OskShape& shape) {
  os << "(" << shape.dimensions << ")";
  // Clamped so that a shape with too many dimensions can be printed without reading past dim.
  const uint32_t n = shape.dimensions < OSK_DIM_MAX ? shape.dimensions : OSK_DIM_MAX;
  for (uint32_t i = 0; i < n; ++i)
    os << "[" << shape.dim[i].min << ":" << shape.dim[i].extent << "]";
  return os;
}

std::ostream& operator<<(std::ostream& os, const OskParameterType& type) {
  return os << type.shape << "," << type.element_type;
}
