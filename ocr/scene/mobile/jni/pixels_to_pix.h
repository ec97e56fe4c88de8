// The engine's image from a caller's pixels: a crop of an RGBA 8888 or RGB 565
// buffer converted and subsampled in one pass, or any raw camera format
// through the raw-buffer converter.
#ifndef OCR_SCENE_MOBILE_JNI_PIXELS_TO_PIX_H_
#define OCR_SCENE_MOBILE_JNI_PIXELS_TO_PIX_H_

#include <stdint.h>

struct Pix;

namespace ocr {
namespace scene {
namespace mobile {

// Pixel formats, the platform bitmap codes (raw buffers may also carry the
// converter's codes: 8, 16, 17 and 0x32315659).
constexpr int kFormatRgba8888 = 1;  // bytes R, G, B, A
constexpr int kFormatRgb565 = 4;    // little-endian words, red in bits 15..11

// Bytes per pixel of the two formats converted here: 2 for RGB 565, else 4.
int BytesPerPixel(int format);

// A new 32-bit image (caller owns it; pixDestroy), one word 0xRRGGBBAA per
// pixel, of the request rectangle clipped to the image and subsampled by
// 2^downscale: output (x, y) is input (left + x 2^s, top + y 2^s). RGB 565
// channels repeat their top bits into the low ones, alpha 0xFF. `row_stride`
// is in bytes, 0 for tightly packed rows. Other formats go to the raw-buffer
// converter (which may answer an 8-bit grey image).
//
// Null when nothing can be read safely: no pixels, a non-positive image size,
// a negative left or top, a crop that is empty after clipping, a downscale
// outside 0..30 or one that leaves no pixel, a stride shorter than a row, or
// fewer than (top + h - 1) * stride + (left + w) * bytes-per-pixel bytes. All
// size arithmetic is 64-bit.
Pix* PixelsToPix(const uint8_t* pixels, int64_t byte_length, int format, int image_width,
                 int image_height, int row_stride, int downscale, int left, int top, int width,
                 int height);

}  // namespace mobile
}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_MOBILE_JNI_PIXELS_TO_PIX_H_
