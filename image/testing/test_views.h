// Test helper: the fields of an 8-bit view as one brace-initialisable value,
// for tables of odd views (negative, wrapped or zero strides, null bases).
#ifndef IMAGE_TESTING_TEST_VIEWS_H_
#define IMAGE_TESTING_TEST_VIEWS_H_

#include <cstdint>

#include "image/tavik/t_image.h"

namespace tavik {
namespace testing {

struct ViewFields {
  int32_t width = 0, height = 0, channels = 0;
  int64_t x_stride = 0, y_stride = 0, c_stride = 1;
  const uint8_t* base = nullptr;
  // The underlying buffer's sample count; 0 records none.
  int64_t num_samples = 0;

  operator InterleavedReadViewU8() const {
    return InterleavedReadViewU8(base, width, height, channels, x_stride, y_stride, c_stride,
                                 num_samples);
  }
  operator InterleavedWriteViewU8() const {
    return InterleavedWriteViewU8(const_cast<uint8_t*>(base), width, height, channels, x_stride,
                                  y_stride, c_stride, num_samples);
  }
  InterleavedReadViewU8 ro() const { return *this; }
  InterleavedWriteViewU8 rw() const { return *this; }
};

inline ViewFields FieldsOf(const InterleavedReadViewU8& v) {
  return {v.width(),    v.height(),   v.num_channels(), v.x_stride(),
          v.y_stride(), v.c_stride(), v.base(),         v.num_samples()};
}

}  // namespace testing
}  // namespace tavik

#endif  // IMAGE_TESTING_TEST_VIEWS_H_
