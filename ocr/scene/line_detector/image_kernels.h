// The kernels that turn the grey page into the two one-bit images of the
// line finder: a 3 x 3 blur, block minimum/maximum images at a quarter of
// the resolution and a 2 x 2 pyramid step to an eighth, local contrast
// levelling between the interpolated minimum and maximum, and packing into
// bits. Integer arithmetic only; all images are byte images with packed
// rows. No kernel keeps state.
#ifndef OCR_SCENE_LINE_DETECTOR_IMAGE_KERNELS_H_
#define OCR_SCENE_LINE_DETECTOR_IMAGE_KERNELS_H_

#include <cstdint>

#include "ocr/scene/line_detector/image_buffer.h"
#include "ocr/scene/line_detector/item_runner.h"
#include "ocr/scene/line_detector/mem_stack.h"

namespace kyro {

// dst = (4 c + 2 (n + s + w + e) + (nw + ne + sw + se)) >> 4 inside; then
// the border repeats its inner neighbour (row 0 = row 1, the last row = the
// one above it, then column 0 = column 1 and the last column = the one
// before it). An image less than 3 pixels in a direction has no inside and
// is copied unchanged. False, writing nothing, when dst is null or its size
// differs from src. src and dst must not overlap.
bool Blur3x3(const ByteImage& src, ByteImage* dst);

// Two new images of (src.width / block_width) x (src.height / block_height)
// pixels holding the minimum and the maximum of each block; the remainder
// rows and columns of src are not used. Blocks are read four bytes at a
// time, so only the first 4 * (block_width / 4) columns of a block count;
// a block with no pixel counted gives maximum 0 and minimum 255. The
// records and pixels come from `arena`; on exhaustion both outputs are null.
void BlockMinMax(const ByteImage& src, int32_t block_width, int32_t block_height,
                 ByteImage** out_min, ByteImage** out_max, const MemStackRef* arena);

// Two new images of half the size of the (equally sized) sources: out_max
// the maximum of each 2 x 2 block of src_max, out_min the minimum of the
// same block of src_min. An odd last column or row is not used. From
// `arena`; on exhaustion both outputs are null.
void MinMaxPyramid2x2(const ByteImage& src_max, const ByteImage& src_min, ByteImage** out_max,
                      ByteImage** out_min, const MemStackRef* arena);

// Levels src into out_level (dark pixels low) and out_level_inverted
// (bright pixels low), both of src's size: every pixel starts at 0 and 255
// respectively; then each pair of neighbouring samples (i, j), (i + 1, j + 1)
// of the equally sized min/max images fills the cell_width x cell_height
// cell whose top-left pixel is (cell_width / 2 + cell_width j,
// cell_height / 2 + cell_height i), clipped to the image. Within a cell the
// local range is interpolated from the four samples (at least 62 grey
// levels wide) and a pixel p maps to ((p - low) 256) / range - (offset - 128)
// and (offset - 128) + 255 - ((high - p) 256) / range, clamped to 0..255
// (divisions truncating toward zero). Cells of more than 65536 pixels a
// side are not filled.
// ((p - low) 256) / range truncated toward zero, for the numerators and
// ranges that LevelImage meets (|n| <= 317 x 256, range 62 to 255), from
// the range's float reciprocal: one division serves both of a pixel's
// quotients. The product is within 2^-12 of the exact quotient, whose
// fraction, when it has one, is at least 1/255 from an integer; nudged
// 2^-10 away from zero, it truncates to the exact quotient.
inline int32_t LevelQuotient(int32_t numerator, float reciprocal) {
  const float q = static_cast<float>(numerator) * reciprocal;
  return static_cast<int32_t>(q + (numerator < 0 ? -0x1p-10f : 0x1p-10f));
}

void LevelImage(const ByteImage& src, int32_t cell_width, int32_t cell_height,
                const ByteImage& min_image, const ByteImage& max_image, ByteImage* out_level,
                ByteImage* out_level_inverted, int32_t offset);

// LevelImage, then ThresholdToBits(bits_dark, *out_level,
// *out_level_inverted, bits_light): the same pixels and bits. When all six
// images are of src's size, with a width a multiple of 32, each row is
// packed right after it is levelled, while it is still in cache, and bands
// of rows of a large enough image go to `run` when it is given.
void LevelImageToBits(const ByteImage& src, int32_t cell_width, int32_t cell_height,
                      const ByteImage& min_image, const ByteImage& max_image, ByteImage* out_level,
                      ByteImage* out_level_inverted, int32_t offset, BitImage* bits_dark,
                      BitImage* bits_light, const ItemRunner* run = nullptr);

// Packs 32 pixels per word: a bit of bits_dark is 1 where src_level >= 128,
// a bit of bits_light is 1 where src_level_inverted < 128; clear bits are
// the pixels the flood fill collects. Works on whole words of the packed
// pixel sequence (the images' widths are multiples of 32); a bit image
// smaller than its source, or an image of fewer than 4 pixels, is left
// untouched.
void ThresholdToBits(BitImage* bits_dark, const ByteImage& src_level,
                     const ByteImage& src_level_inverted, BitImage* bits_light);

}  // namespace kyro

#endif  // OCR_SCENE_LINE_DETECTOR_IMAGE_KERNELS_H_
