// Bilinear resampling of a grey image through a projective transform.
#ifndef BARCODE_WARP_PERSPECTIVE_H_
#define BARCODE_WARP_PERSPECTIVE_H_

#include <cstdint>
#include <memory>

#include "barcode/barcode_image.h"

namespace barcode {

// A dense grey image: rows of exactly `width` bytes. Move-only; frees its
// pixels only when `owns_pixels`.
class GrayImage {
 public:
  GrayImage() = default;
  // An owned image of width x height zero bytes (sizes must be >= 0).
  GrayImage(int32_t width, int32_t height);
  // A non-owning, read-only view of `image` whose width is its stride (so
  // each row includes the padding). `image`'s pixels must outlive the view.
  static GrayImage Wrap(const BarcodeImage& image);

  GrayImage(GrayImage&& other) noexcept;
  GrayImage& operator=(GrayImage&& other) noexcept;
  GrayImage(const GrayImage&) = delete;
  GrayImage& operator=(const GrayImage&) = delete;
  ~GrayImage();

  int32_t width = 0;
  int32_t height = 0;
  // Not writable through a wrapped view.
  uint8_t* pixels = nullptr;
  bool owns_pixels = false;

 private:
  void Release();
};

// Writes every pixel of `out` (whose width, height and pixels the caller
// set): destination pixel (x, y) samples `source` at m * (x, y, 1), with m
// the row-major 3x3 matrix m[0..8] = m00..m22 mapping destination to source
// coordinates. Samples left of column 0, outside the source or at a
// non-finite position are 0.
void WarpPerspective(const GrayImage& source, const float m[9], GrayImage* out);

}  // namespace barcode

#endif  // BARCODE_WARP_PERSPECTIVE_H_
