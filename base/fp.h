// Text form of two-dimensional arrays of raw element values (register and
// memory dumps of the stencil processors), as hexadecimal words or as
// half- and single-precision floating-point numbers.
#ifndef BASE_FP_H_
#define BASE_FP_H_

#include <cstdint>
#include <string>
#include <vector>

namespace base {

// width x height raw values, row after row.
struct ValueArray {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<int64_t> values;
  // How the processor model prints the array (Processor::PrintArray).
  bool is_float = false;
  int32_t bits = 16;
};

// One validity bit per element, row after row.
struct ValueMask {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<bool> bits;
};

// One line per row (a leading line end when there is more than one row),
// elements separated by one blank. An element is its low `bits` bits: as
// zero-filled lower-case hex of ceil(bits / 4) digits, or with `as_float` as
// a 16- or 32-bit float in fixed notation with 2 decimals in a zero-filled
// field of 6 (any other width is fatal "Unreachable code "). An element whose
// mask bit is clear prints as dots (six for floats); elements outside the
// mask's extent count as valid. `mask` may be null. Needs values.size() to be
// at least width x height.
std::string FormatValueArray(const ValueArray& array, bool as_float, int32_t bits,
                             const ValueMask* mask);

// The single-precision value of half-precision bits; denormals become a
// signed zero.
float HalfBitsToFloat(uint16_t half);

}  // namespace base

#endif  // BASE_FP_H_
