// The grey image the bitmap entry recognises in: luma of RGBA_8888 pixels.
#ifndef BARCODE_RGBA_TO_GREY_H_
#define BARCODE_RGBA_TO_GREY_H_

#include <cstddef>
#include <cstdint>

namespace barcode {

// Writes width x height grey bytes (rows of `width`) to `grey` from RGBA
// pixels whose rows start `stride` bytes apart, each row start taken at the
// multiple of 4 at or below y * stride (the pixels are read as 32-bit
// words). grey = 0.2989 R + 0.587 G + 0.114 B, rounded to the nearest
// integer with halves away from zero; alpha is ignored. Needs stride >=
// 4 * width and `rgba` covering height * stride bytes.
void RgbaToGrey(const uint8_t* rgba, uint32_t width, uint32_t height, uint32_t stride,
                uint8_t* grey);

}  // namespace barcode

#endif  // BARCODE_RGBA_TO_GREY_H_
