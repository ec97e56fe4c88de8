// Widening of IEEE 754 half-precision values to single precision, as the
// half-precision weight files of the OCR models need it: subnormal halves
// flush to a zero of their sign (the models were trained without them), and
// infinities and NaNs stay infinities and NaNs.
#ifndef OCR_SCENE_SEGMENTATION_HALF_FLOAT_H_
#define OCR_SCENE_SEGMENTATION_HALF_FLOAT_H_

#include <stdint.h>
#include <string.h>

namespace ocr {
namespace scene {

// The bits of the single-precision value of half `h`.
inline uint32_t HalfToFloatBits(uint16_t h) {
  const uint32_t sign = static_cast<uint32_t>(h & 0x8000) << 16;
  const uint32_t exponent = h & 0x7C00;
  if (exponent == 0) return sign;
  if (exponent == 0x7C00) return sign | 0x7F800000u | (static_cast<uint32_t>(h & 0x03FF) << 13);
  return ((static_cast<uint32_t>(h & 0x7FFF) << 13) + 0x38000000u) | sign;
}

inline float HalfToFloat(uint16_t h) {
  uint32_t bits = HalfToFloatBits(h);
  float f;
  memcpy(&f, &bits, sizeof(f));
  return f;
}

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_SEGMENTATION_HALF_FLOAT_H_
