// The 3 x 3 colour matrices between RGB and YUV and their fixed-point form.
#ifndef IMAGE_YUV_COLOR_MATRIX_H_
#define IMAGE_YUV_COLOR_MATRIX_H_

#include <cstdint>

#include "image/tavik/yuv_views.h"

namespace tavik {

// Colour spaces of a matrix's input and output components.
enum ColorSpace : int32_t {
  kColorSpaceRgb = 1,
  kColorSpaceYuvNv12 = 2,  // Y, U, V
  kColorSpaceYuvNv21 = 3,  // Y, V, U
};

// Row r gives output component r; column c weighs input component c.
struct ColorMatrix {
  int32_t input_space = 0;
  int32_t output_space = 0;
  float m[9] = {};
};

// Coefficients with `shift` fractional bits; `rounding` is 1 << (shift - 1).
struct QuantizedColorMatrix {
  int16_t m[9] = {};
  int32_t shift = 0;
  int32_t rounding = 0;
  int32_t input_space = 0;
  int32_t output_space = 0;
};

// RGB to YUV with the full-range BT.601 weights in 1/256 steps (exact in
// float). NV21 (format 2) puts the V row before the U row; every other format
// gives NV12.
ColorMatrix ForwardColorMatrix(YuvFormat format);

// YUV to RGB: the inverse of the NV12 forward matrix; for NV21 (format 2) the
// two chroma columns change places. Every other format gives NV12.
ColorMatrix InverseColorMatrix(YuvFormat format);

// The inverse of `m` in float arithmetic, with the colour spaces exchanged.
// A matrix with determinant 0 has no inverse: the result then keeps every
// coefficient 0 (only the fixed forward matrices are ever inverted).
ColorMatrix InvertColorMatrix(const ColorMatrix& m);

// Rounds each row to integers with `shift` fractional bits (1 to 15) such that
// the row still sums to its rounded scaled sum, choosing per row the floor or
// round of the first two coefficients with the least relative error.
QuantizedColorMatrix QuantizeColorMatrix(const ColorMatrix& m, int shift);

}  // namespace tavik

#endif  // IMAGE_YUV_COLOR_MATRIX_H_
