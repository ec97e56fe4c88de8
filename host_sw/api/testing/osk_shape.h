// Shapes for the tests of the host interface.
#ifndef HOST_SW_API_TESTING_OSK_SHAPE_H_
#define HOST_SW_API_TESTING_OSK_SHAPE_H_

#include <cstdint>
#include <vector>

#include "host_sw/api/osk_api.h"

namespace osk_testing {

// A shape of the given extents and mins (missing mins are 0), every
// dimension of one size kind; extents past OSK_DIM_MAX are left out.
inline OskShape Shape(const std::vector<uint64_t>& extents, const std::vector<int64_t>& mins = {},
                      OskSizeKind kind = OSK_ACTUAL_SIZE) {
  OskShape shape{};
  shape.dimensions = static_cast<uint32_t>(extents.size());
  for (size_t i = 0; i < extents.size() && i < OSK_DIM_MAX; ++i) {
    shape.dim[i].kind = kind;
    shape.dim[i].extent = extents[i];
    shape.dim[i].min = i < mins.size() ? mins[i] : 0;
  }
  return shape;
}

}  // namespace osk_testing

#endif  // HOST_SW_API_TESTING_OSK_SHAPE_H_
