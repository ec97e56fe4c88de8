// Summed-area tables: for an image of w x h values a table of h + 1 rows and
// w + 1 columns whose element (r, c) is the sum of the values in rows 1..r
// and columns 1..c; row 0 and column 0 stay 0. Any window sum then costs four
// reads.
//
// Instantiated for int32_t and int64_t. The int32_t table adds with unsigned
// wrap-around: its prefix sums overflow on large images (255 x w x h passes
// 2^31 from 8.4 megapixels), but a window's sum, taken modulo 2^32, is exact
// as long as the window's own sum is below 2^32.
#ifndef VISION_DETECTORS_TEXT_INTEGRAL_IMAGE_H_
#define VISION_DETECTORS_TEXT_INTEGRAL_IMAGE_H_

#include <stdint.h>

#include <vector>

namespace ocr {
namespace scene {

template <typename T>
class IntegralImage {
 public:
  // A zero-filled table; both sizes must be positive (fatal otherwise).
  IntegralImage(int height, int width);
  IntegralImage(const IntegralImage&) = delete;
  IntegralImage& operator=(const IntegralImage&) = delete;

  int num_rows() const { return num_rows_; }
  int num_cols() const { return num_cols_; }

  T& at(int row, int col) { return data_[Index(row, col)]; }
  T at(int row, int col) const { return data_[Index(row, col)]; }
  T* data() { return data_.data(); }

  // Turns the stored values into prefix sums in place.
  void Compute();

  // The sum over image rows r0..r1 and columns c0..c1 (0-based, inclusive):
  // T(r1 + 1, c1 + 1) - T(r0, c1 + 1) - T(r1 + 1, c0) + T(r0, c0), modulo
  // 2^32 for the int32_t table.
  T WindowSum(int r0, int c0, int r1, int c1) const;

 private:
  size_t Index(int row, int col) const {
    return static_cast<size_t>(row) * static_cast<size_t>(num_cols_) + static_cast<size_t>(col);
  }

  int num_rows_;
  int num_cols_;
  std::vector<T> data_;
};

}  // namespace scene
}  // namespace ocr

#include "vision/detectors/text/integral_image-inl.h"

#endif  // VISION_DETECTORS_TEXT_INTEGRAL_IMAGE_H_
