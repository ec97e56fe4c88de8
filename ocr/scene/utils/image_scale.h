// The OCR library's own image scalers over plain views of pixel rows: cubic
// (Catmull-Rom), area average, bilinear and nearest neighbour, and the exact
// halving they use. Positions are 16.16 fixed point with 8-bit weights, held
// in 64 bits so that no image size wraps them.
//
// Pixel layout is leptonica's 32-bit word order: in a one-component view the
// pixel of column x lies at byte (x XOR 3) of its row (rows start on 4-byte
// boundaries); a four-component pixel is 4 consecutive bytes, every
// component treated alike. Only one and four components are supported.
// Violated preconditions are fatal checks. Reentrant.
#ifndef OCR_SCENE_UTILS_IMAGE_SCALE_H_
#define OCR_SCENE_UTILS_IMAGE_SCALE_H_

#include <stdint.h>

namespace ocr {
namespace scene {

// A view of pixel rows; owns nothing.
struct ScaleImageView {
  uint8_t* first_row = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  int32_t row_bytes = 0;   // distance from one row to the next
  int32_t components = 0;  // bytes per pixel
};

// Each fills *out, whose size the caller has set (and whose pixels it has
// zeroed: pixels a scaler does not reach keep their value), from `in` scaled
// by (scale_x, scale_y). in and out must have the same components.
//
// Bilinear: exact halving when both ratios are 2 (one component), else
// interpolation between the two nearest rows and columns; when upscaling, the
// columns past the last input column copy it.
void ScaleBilinear(const ScaleImageView& in, ScaleImageView* out, float scale_x, float scale_y);
// Area average for one component and scales in [0.125, 0.7]; otherwise
// bilinear.
void ScaleArea(const ScaleImageView& in, ScaleImageView* out, float scale_x, float scale_y);
// Separable Catmull-Rom, horizontal pass first; an axis scaled up by more
// than 1.2 is interpolated bilinearly instead.
void ScaleCubic(const ScaleImageView& in, ScaleImageView* out, float scale_x, float scale_y);
// Output (c, r) takes input (floor(c / scale_x), floor(r / scale_y)) while
// that lies inside the input.
void ScaleNearest(const ScaleImageView& in, ScaleImageView* out, float scale_x, float scale_y);

// out(x, y) = (sum of the 2 x 2 block at (2x, 2y) + 1) >> 2, one component;
// `in` must be at least twice out's size and 2 x 2.
void DownscaleByTwo(const ScaleImageView& in, ScaleImageView* out);

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_UTILS_IMAGE_SCALE_H_
