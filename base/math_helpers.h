// Integer rounding helpers whose division rounds toward minus infinity, as the
// coordinate arithmetic of the IPU pipeline needs for negative coordinates
// (padding lies left of and above the image).
#ifndef BASE_MATH_HELPERS_H_
#define BASE_MATH_HELPERS_H_

#include <cstdint>
#include <limits>

#include "base/logging.h"

namespace base {

// a modulo b with the quotient rounded toward minus infinity: the result has
// the sign of b (or is 0). b must not be 0.
inline int64_t remainder_round_minus_inf(int64_t a, int64_t b) {
  CHECK_NE(b, 0);
  const int64_t r = a % b;
  return (r != 0 && ((r < 0) != (b < 0))) ? r + b : r;
}

// The largest value not above x that leaves `remainder` modulo `modulo`:
// modulo * floor((x - remainder) / modulo) + remainder. Fatal "remainder >= 0"
// and "remainder < modulo" unless 0 <= remainder < modulo (checked before
// dividing, so a modulo of 0 or below never divides).
inline int64_t round_down_to_remainder(int64_t x, int32_t modulo, int32_t remainder) {
  CHECK_GE(remainder, 0);
  CHECK_LT(remainder, modulo);
  const int64_t shifted = x - remainder;
  return shifted - remainder_round_minus_inf(shifted, modulo) + remainder;
}

// The smallest value not below x that leaves `remainder` modulo `modulo`:
// modulo * ceil((x - remainder) / modulo) + remainder; the same checks.
inline int64_t round_up_to_remainder(int64_t x, int32_t modulo, int32_t remainder) {
  CHECK_GE(remainder, 0);
  CHECK_LT(remainder, modulo);
  const int64_t shifted = x - remainder;
  const int64_t r = remainder_round_minus_inf(shifted, modulo);
  return (r == 0 ? shifted : shifted - r + modulo) + remainder;
}

// Whether v is 0 or has exactly one bit set; negative values are not.
inline bool is_power_of_two(int64_t v) { return v >= 0 && (v & (v - 1)) == 0; }

// `value` as int32; fatal "value fits in int32" (with the value) when it
// does not. Coordinate transforms form their products in 64 bits and store
// them through this.
inline int32_t CheckedInt32(int64_t value) {
  CHECK(value >= std::numeric_limits<int32_t>::min() &&
        value <= std::numeric_limits<int32_t>::max())
      << "value fits in int32: " << value;
  return static_cast<int32_t>(value);
}

}  // namespace base

#endif  // BASE_MATH_HELPERS_H_
