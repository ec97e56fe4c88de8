// Inline definitions of IntegralImage (see integral_image.h).
#ifndef VISION_DETECTORS_TEXT_INTEGRAL_IMAGE_INL_H_
#define VISION_DETECTORS_TEXT_INTEGRAL_IMAGE_INL_H_

#include <type_traits>

#include "base/logging.h"
#include "vision/detectors/text/integral_image.h"

namespace ocr {
namespace scene {

template <typename T>
IntegralImage<T>::IntegralImage(int height, int width) : num_rows_(height), num_cols_(width) {
  CHECK(height > 0) << "Image height must be a positive integer";
  CHECK(width > 0) << "Image width must be a positive integer";
  // Both factors are widened before multiplying, since 50000 x 50000 would overflow int.
  data_.assign(static_cast<size_t>(height) * static_cast<size_t>(width), T{0});
}

// Call once per fill: a second call would sum the prefix sums again.
template <typename T>
void IntegralImage<T>::Compute() {
  // Unsigned arithmetic: wrap-around instead of signed overflow.
  using U = std::make_unsigned_t<T>;
  for (int r = 0; r < num_rows_; ++r) {
    U running = 0;
    for (int c = 0; c < num_cols_; ++c) {
      const size_t index = Index(r, c);
      running += static_cast<U>(data_[index]);
      U value = running;
      if (r > 0) {
        CHECK(index >= static_cast<size_t>(num_cols_)) << "Unexpected value of linear index";
        // The row above already holds finished sums, so adding this row's running total completes
        // the rectangle: rows {1, 2} and {3, 4} become {1, 3} and {4, 10}.
        value += static_cast<U>(data_[index - num_cols_]);
      }
      data_[index] = static_cast<T>(value);
    }
  }
}

template <typename T>
T IntegralImage<T>::WindowSum(int r0, int c0, int r1, int c1) const {
  using U = std::make_unsigned_t<T>;
  // The top-left corner is subtracted twice, so it is added back: for sums 10, 3, 4 and 1 the
  // window holds 10 - 3 - 4 + 1 = 4.
  const U sum = static_cast<U>(at(r1 + 1, c1 + 1)) - static_cast<U>(at(r0, c1 + 1)) -
                static_cast<U>(at(r1 + 1, c0)) + static_cast<U>(at(r0, c0));
  // An int32_t result is negative once the window's sum reaches 2^31; converting it to uint32_t
  // recovers the sum.
  return static_cast<T>(sum);
}

}  // namespace scene
}  // namespace ocr

#endif  // VISION_DETECTORS_TEXT_INTEGRAL_IMAGE_INL_H_
