// Reads a symbol's module grid out of a binarised image through a transform
// from module space into the image.
#ifndef BARCODE_COMMON_MODULE_GRID_SAMPLER_H_
#define BARCODE_COMMON_MODULE_GRID_SAMPLER_H_

#include <cstdint>
#include <vector>

#include "barcode/common/perspective_transform.h"
#include "barcode/run_length_image.h"

namespace barcode {

class ModuleGridSampler {
 public:
  // Sets `grid` to width*height bytes, row by row: 1 where the centre of
  // module (c, r), i.e. (c + 0.5, r + 0.5) mapped through `transform`, is a
  // dark pixel of `image` (read through its logical size, which exchanges
  // when transposed); 0 for light or outside. False for a size below 1 or a
  // centre mapping to infinity (rows before it stay sampled).
  static bool Sample(const RunLengthImage& image, int32_t width, int32_t height,
                     const PerspectiveTransform& transform, std::vector<uint8_t>* grid);
};

// Logical pixel (x, y) of `image` (exchanged when transposed); pixels outside
// the image read as light.
bool IsDarkPixel(const RunLengthImage& image, int32_t x, int32_t y);
// Logical width and height of `image`.
inline int32_t LogicalWidth(const RunLengthImage& image) {
  return image.transposed ? image.height : image.width;
}
inline int32_t LogicalHeight(const RunLengthImage& image) {
  return image.transposed ? image.width : image.height;
}

}  // namespace barcode

#endif  // BARCODE_COMMON_MODULE_GRID_SAMPLER_H_
