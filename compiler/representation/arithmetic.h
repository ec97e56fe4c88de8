// Coordinate division of the program representation. Division rounds toward
// minus infinity, and a division by 0 yields 0: program buffers of stored
// graphs may carry a zero scale, and the representation answers 0 rather than
// trapping. (The shape calculator's helpers check the divisor instead.)
#ifndef COMPILER_REPRESENTATION_ARITHMETIC_H_
#define COMPILER_REPRESENTATION_ARITHMETIC_H_

#include <cstdint>
#include <limits>

#include "base/logging.h"

namespace representation {

inline int64_t FloorDiv(int64_t a, int64_t b) {
  if (b == 0) return 0;
  // INT64_MIN / -1 is the one quotient that does not fit.
  CHECK(!(a == std::numeric_limits<int64_t>::min() && b == -1));
  const int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

inline int64_t CeilDiv(int64_t a, int64_t b) {
  if (b == 0) return 0;
  CHECK(!(a == std::numeric_limits<int64_t>::min() && b == -1));
  const int64_t q = a / b;
  return (a % b != 0 && ((a < 0) == (b < 0))) ? q + 1 : q;
}

// a * b + c in 64 bits, fatal when the product or the sum leaves int64.
inline int64_t CheckedMulAdd(int64_t a, int64_t b, int64_t c) {
  int64_t product, sum;
  CHECK(!__builtin_mul_overflow(a, b, &product) && !__builtin_add_overflow(product, c, &sum))
      << "coordinate arithmetic overflows: " << a << " * " << b << " + " << c;
  return sum;
}

}  // namespace representation

#endif  // COMPILER_REPRESENTATION_ARITHMETIC_H_
