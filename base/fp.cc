/*
 * Turns raw element bits into readable text. FormatValueArray checks the array sizes, then walks
 * the rows and cuts each value to its low bits. Valid elements are written as hex or go through
 * BitsToFloat; masked ones become dots.
 */
#include "base/fp.h"

#include <cstring>
#include <iomanip>
#include <sstream>

#include "base/logging.h"

namespace base {

float HalfBitsToFloat(uint16_t half) {
  const uint32_t sign = uint32_t{half & 0x8000u} << 16;
  const uint32_t exponent = (half >> 10) & 0x1f;
  const uint32_t mantissa = half & 0x3ff;
  uint32_t bits;
  if (exponent == 0) {
    bits = sign;
  } else if (exponent == 31) {
    // Any NaN becomes one quiet NaN that keeps its sign but not its payload.
    bits = mantissa == 0 ? (sign | 0x7f800000u) : (sign | 0x7fc00000u);
  } else {
    // 112 is the difference of the exponent biases, 127 - 15, and 13 that of the mantissa widths,
    // 23 - 10. For 0x3C00 the exponent 15 becomes 127, giving 1.0.
    bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
  }
  float value;
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}

namespace {

float BitsToFloat(uint64_t raw, int32_t bits) {
  if (bits == 32) {
    const uint32_t word = static_cast<uint32_t>(raw);
    float value;
    std::memcpy(&value, &word, sizeof(value));
    return value;
  }
  if (bits == 16) return HalfBitsToFloat(static_cast<uint16_t>(raw));
  LOG_UNREACHABLE();
  return 0;
}

bool IsValidElement(const ValueMask* mask, int32_t x, int32_t y) {
  // Settles elements outside the mask first, as the index below holds only within its extent.
  if (mask == nullptr || x >= mask->width || y >= mask->height) return true;
  return mask->bits[static_cast<size_t>(y) * mask->width + x];
}

}  // namespace

std::string FormatValueArray(const ValueArray& array, bool as_float, int32_t bits,
                             const ValueMask* mask) {
  CHECK_GE(array.width, 0);
  CHECK_GE(array.height, 0);
  CHECK_GE(array.values.size(), static_cast<size_t>(array.width) * array.height);
  if (mask != nullptr) {
    CHECK_GE(mask->bits.size(), static_cast<size_t>(mask->width) * mask->height);
  }
  const int32_t digits = (bits + 3) / 4;
  // Shifting a 64-bit value by 64 is undefined, hence the separate case. With 16 bits the mask is
  // 0xffff, so a stored -1 prints as ffff.
  const uint64_t low_mask = bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
  std::ostringstream os;
  os.fill('0');
  if (array.height > 1) os << "\n";
  for (int32_t y = 0; y < array.height; ++y) {
    for (int32_t x = 0; x < array.width; ++x) {
      if (x > 0) os << " ";
      const bool valid = IsValidElement(mask, x, y);
      const uint64_t value =
          static_cast<uint64_t>(array.values[static_cast<size_t>(y) * array.width + x]) & low_mask;
      if (as_float) {
        if (valid) {
          os << std::fixed << std::setprecision(2) << std::setw(6) << BitsToFloat(value, bits);
        } else {
          os << "......";
        }
      } else if (valid) {
        os << std::hex << std::setw(digits) << value << std::dec;
      } else {
        os << std::string(digits, '.');
      }
    }
    os << "\n";
  }
  return os.str();
}

}  // namespace base
