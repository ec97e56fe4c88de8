// Counting and printing the host API's shapes, and where an image lies when
// seen through one.
#ifndef HOST_SW_API_OSK_SHAPE_H_
#define HOST_SW_API_OSK_SHAPE_H_

#include <cstdint>
#include <ostream>

#include "host_sw/api/numeric_type.h"
#include "host_sw/api/osk_api.h"

// The product of the used extents, 1 for no dimensions. Formed in 64 bits;
// a product outside int32 is fatal (node shapes are bounded long before).
int32_t ShapeElementCount(const OskShape& shape);

// Origin (x, y) and remaining size (width, height) of an image of
// `width` x `height` seen through `shape`: dimension 0's min moves the
// origin right and shrinks the width, dimension 1's min does so for y.
struct ShapeOrigin {
  int64_t x = 0;
  int64_t y = 0;
  int64_t width = 0;
  int64_t height = 0;
};
ShapeOrigin ShapeOriginAndSize(int64_t width, int64_t height, const OskShape& shape);

// Log forms: a shape as "(n)" then "[min:extent]" per dimension; a parameter
// type as shape "," type.
std::ostream& operator<<(std::ostream& os, const OskShape& shape);
std::ostream& operator<<(std::ostream& os, const OskParameterType& type);

#endif  // HOST_SW_API_OSK_SHAPE_H_
