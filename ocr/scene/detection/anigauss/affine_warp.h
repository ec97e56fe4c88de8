// A small affine warp for cutting tilted text out of a page: a leptonica
// region becomes a plain 8-bit grey view, every destination pixel is mapped
// through an affine matrix into the source with 10 fraction bits, and
// sampled (nearest or bilinear over 1/32-pixel weight tables) with a fixed
// border rule. The arithmetic is fixed so that results are reproducible bit
// for bit. No OpenCV: this is the library's own code.
#ifndef OCR_SCENE_DETECTION_ANIGAUSS_AFFINE_WARP_H_
#define OCR_SCENE_DETECTION_ANIGAUSS_AFFINE_WARP_H_

#include <cstdint>
#include <vector>

struct Box;
struct Pix;

namespace ocr {
namespace scene {
namespace anigauss {

// A view of 8-bit pixels; not owning.
struct GrayImage {
  uint8_t* data = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  int32_t pixel_step = 1;  // bytes between neighbouring pixels of a row
  int32_t row_step = 0;    // bytes between rows
};

// Output pixel (x, y) reads the source at (m00 x + m01 y + tx, m10 x + m11 y + ty).
struct AffineMatrix {
  float m00 = 1, m01 = 0, m10 = 0, m11 = 1, tx = 0, ty = 0;
};

struct FixedAffine {
  int32_t m00 = 0, m01 = 0, m10 = 0, m11 = 0, tx = 0, ty = 0;
  int32_t bits = 0;
  int32_t half = 0;  // 1 << (bits - 1)
};

enum WarpInterpolation : int32_t { kInterpNearest = 0, kInterpBilinear = 1 };
enum WarpBorder : int32_t { kBorderTransparent = 0, kBorderConstant = 1, kBorderReplicate = 2 };

struct WarpParams {
  int32_t interpolation = kInterpBilinear;
  int32_t border = kBorderReplicate;
  bool invert = false;  // invert the matrix before use
  uint8_t border_value = 0;
};

// One entry of the bilinear tables: weights of (x, y), (x+1, y), (x, y+1),
// (x+1, y+1) for the fractions kx/32, ky/32.
struct BilinearWeights {
  float w[4];
};
struct FixedBilinearWeights {
  int16_t w[4];  // Q15, summing to 32768
};

// The process-wide tables, entry ky * 32 + kx; built once (under a mutex) on
// first use and never freed.
const BilinearWeights* BilinearTable();
const FixedBilinearWeights* FixedBilinearTable();

// The box's pixels (it must lie inside the image: fatal checks otherwise)
// of a 1-, 8- or 32-bit image without colour map, as grey bytes in
// `buffer` (resized to w x h); `view` points into the buffer, which must
// outlive it. 1 bit: set pixels 0, clear 255; 32 bits: luminance
// trunc(0.3 R + 0.5 G + 0.2 B + 0.5).
void PixRegionToGrayImage(const Pix* pix, const Box* box, std::vector<uint8_t>* buffer,
                          GrayImage* view);
// The whole image.
void PixToGrayImage(const Pix* pix, std::vector<uint8_t>* buffer, GrayImage* view);
// A new 8-bit image (owned by the caller) with the view's pixels.
Pix* GrayImageToPix(const GrayImage& view);

// The inverse mapping; a zero determinant is fatal.
AffineMatrix InvertAffine(const AffineMatrix& m);
// The matrix in fixed point with `bits` (at most 16) fraction bits, rounded
// half to even and saturated.
void FixedPointAffine(FixedAffine* out, const AffineMatrix& m, int32_t bits);

// Writes every pixel of `dst` (allocated by the caller) from `src` through
// `m`. Unknown interpolation or border codes are fatal.
void WarpAffine(const AffineMatrix& m, const WarpParams& params, const GrayImage& src,
                GrayImage* dst);

}  // namespace anigauss
}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_DETECTION_ANIGAUSS_AFFINE_WARP_H_
