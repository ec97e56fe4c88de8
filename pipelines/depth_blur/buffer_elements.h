// A buffer's elements at absolute coordinates through its own mins and
// strides. The generic buffer's accessor walks its dimensions at every call,
// which in per-pixel loops costs more than their arithmetic.
#ifndef PIPELINES_DEPTH_BLUR_BUFFER_ELEMENTS_H_
#define PIPELINES_DEPTH_BLUR_BUFFER_ELEMENTS_H_

#include <cstdint>

#include "HalideRuntime.h"

namespace depth_blur {

// Coordinates left out are the dimension's min, as for the buffer's own.
template <typename T>
class Elements {
 public:
  template <typename B>
  explicit Elements(const B& b) {
    const halide_buffer_t& r = *b.raw_buffer();
    host_ = reinterpret_cast<T*>(r.host);
    for (int d = 0; d < 3 && d < r.dimensions; ++d) {
      min_[d] = r.dim[d].min;
      stride_[d] = r.dim[d].stride;
    }
  }
  T& operator()(int x, int y) const {
    return host_[int64_t{x - min_[0]} * stride_[0] + int64_t{y - min_[1]} * stride_[1]];
  }
  T& operator()(int x, int y, int c) const {
    return host_[int64_t{x - min_[0]} * stride_[0] + int64_t{y - min_[1]} * stride_[1] +
                 int64_t{c - min_[2]} * stride_[2]];
  }
  int64_t stride(int d) const { return stride_[d]; }

 private:
  T* host_ = nullptr;
  int min_[3] = {0, 0, 0};
  int64_t stride_[3] = {0, 0, 0};
};

}  // namespace depth_blur

#endif  // PIPELINES_DEPTH_BLUR_BUFFER_ELEMENTS_H_
