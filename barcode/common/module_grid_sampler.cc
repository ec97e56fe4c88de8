/*
 * Turns a projected symbol back into a byte grid, one row of module centres at a time: the row is
 * mapped as a batch, then each mapped centre is looked up as a single pixel.
 */
#include "barcode/common/module_grid_sampler.h"

namespace barcode {

bool IsDarkPixel(const RunLengthImage& image, int32_t x, int32_t y) {
  if (x < 0 || y < 0 || x >= LogicalWidth(image) || y >= LogicalHeight(image)) return false;
  return image.transposed ? image.Get(y, x) : image.Get(x, y);
}

bool ModuleGridSampler::Sample(const RunLengthImage& image, int32_t width, int32_t height,
                               const PerspectiveTransform& transform, std::vector<uint8_t>* grid) {
  if (width < 1 || height < 1) return false;
  grid->assign(static_cast<size_t>(width) * height, 0);
  std::vector<float> points(2 * static_cast<size_t>(width));
  for (int32_t r = 0; r < height; ++r) {
    for (int32_t c = 0; c < width; ++c) {
      // Refilled for each row, because MapPoints overwrites the buffer in place.
      points[2 * c] = c + 0.5f;
      points[2 * c + 1] = r + 0.5f;
    }
    if (!transform.MapPoints(&points)) return false;
    for (int32_t c = 0; c < width; ++c) {
      const float fx = points[2 * c], fy = points[2 * c + 1];
      // Guard the conversion: far-off points (or NaN) are outside anyway.
      if (!(fx > -1.0f && fy > -1.0f && fx < 1e9f && fy < 1e9f)) continue;
      // The cast truncates towards zero, so a coordinate between -1 and 0 still reads pixel 0:
      // -0.4 becomes 0 and takes the edge pixel.
      if (IsDarkPixel(image, static_cast<int32_t>(fx), static_cast<int32_t>(fy))) {
        (*grid)[static_cast<size_t>(r) * width + c] = 1;
      }
    }
  }
  return true;
}

}  // namespace barcode
