/*
 * Turns RGBA pixels into tightly packed grey rows for recognition. The weights sum to 0.9999, so
 * white comes to 254.97 and rounds to 255, and the cast to a byte cannot overflow.
 */
#include "barcode/rgba_to_grey.h"

#include <cmath>

namespace barcode {

void RgbaToGrey(const uint8_t* rgba, uint32_t width, uint32_t height, uint32_t stride,
                uint8_t* grey) {
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* row = rgba + ((static_cast<size_t>(y) * stride) & ~static_cast<size_t>(3));
    uint8_t* out = grey + static_cast<size_t>(y) * width;
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* p = row + 4 * static_cast<size_t>(x);
      const float luma = static_cast<float>(p[0] * 0.2989 + p[1] * 0.587 + p[2] * 0.114);
      out[x] = static_cast<uint8_t>(std::lround(luma));
    }
  }
}

}  // namespace barcode
