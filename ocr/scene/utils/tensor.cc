#include "ocr/scene/utils/tensor.h"

#include <stdlib.h>

namespace tf {

const int kDataTypeSize[3] = {4, 4, 1};

Tensor::Tensor(int32_t dtype, const std::vector<int32_t>& shape) : dtype_(dtype), shape_(shape) {
  CHECK(dtype >= DT_FLOAT && dtype <= DT_UINT8) << "Unsupported element type " << dtype;
  ComputeSize();
  if (size_ >= 1) {
    size_t bytes = static_cast<size_t>(size_) * kDataTypeSize[dtype_];
    // aligned_alloc wants a multiple of the alignment.
    bytes = (bytes + 63) & ~static_cast<size_t>(63);
    data_ = std::shared_ptr<void>(aligned_alloc(64, bytes), free);
    CHECK(data_);
  }
}

void Tensor::ComputeSize() {
  CHECK(!shape_.empty());
  int64_t size = 1;
  for (int32_t d : shape_) {
    size *= d;
    // Keep the product in range so that a huge shape fails here instead of
    // wrapping into a small or negative count.
    CHECK(size >= -INT32_MAX && size <= INT32_MAX) << "Tensor too large";
  }
  size_ = static_cast<int32_t>(size);
  CHECK_GE(size_, 0);
}

}  // namespace tf
