// Conversion of raw camera and grey buffers into leptonica images.
#ifndef UTIL_IMAGE_IMAGE_CONVERT_H_
#define UTIL_IMAGE_IMAGE_CONVERT_H_

#include <stddef.h>
#include <stdint.h>

struct Pix;

namespace ocr_image {

// Format codes of the raw buffers.
constexpr int kFormatGrey = 8;
constexpr int kFormatNv16 = 16;
constexpr int kFormatNv21 = 17;
constexpr int kFormatYv12 = 0x32315659;

// A new image (caller owns it; pixDestroy) of the crop of the buffer, after
// `halvings` halvings of width and height; depth 8 for grey input, 32 (RGBA,
// alpha 255) for YUV. Null for invalid arguments: no bytes, width or height
// not positive and even, a crop that is empty or outside the image, too few
// bytes for the format, an unknown format, or more halvings than the image
// (or the crop) allows. All size arithmetic is 64-bit.
Pix* ConvertRawImageToPix(const uint8_t* bytes, int64_t byte_length, int format, int width,
                          int height, int halvings, int crop_left, int crop_top, int crop_width,
                          int crop_height);

// A new image of half the width and height, each pixel (each 8-bit channel at
// depth 32) the floor of its 2x2 block's average. Fatal for a missing image,
// one smaller than 2x2, or a depth other than 8 or 32.
Pix* HalvePix(const Pix* in);

}  // namespace ocr_image

#endif  // UTIL_IMAGE_IMAGE_CONVERT_H_
