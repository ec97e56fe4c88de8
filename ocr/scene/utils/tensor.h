// The small dense tensor that the OCR model clients exchange with their
// models: an element type, a shape (outermost first, row-major elements) and a
// 64-byte aligned element buffer shared between copies. Copies never copy
// elements; writing through one copy is visible through all of them. A tensor
// is not synchronised; only the buffer's reference count is atomic.
#ifndef OCR_SCENE_UTILS_TENSOR_H_
#define OCR_SCENE_UTILS_TENSOR_H_

#include <stdint.h>

#include <memory>
#include <vector>

#include "base/logging.h"

namespace tf {

enum DataType : int32_t {
  DT_FLOAT = 0,  // 32-bit float
  DT_INT32 = 1,  // 32-bit signed integer
  DT_UINT8 = 2,  // 8-bit unsigned integer
};

// Element size in bytes of each type code, indexed by the code.
extern const int kDataTypeSize[3];

class Tensor {
 public:
  // A tensor of `dtype` (one of the codes above; others are fatal) and
  // `shape` (not empty; the product of its entries must not be negative, and
  // must fit an int32). With at least one element, allocates an uninitialised
  // buffer of that many elements on a 64-byte boundary; with none, data() is
  // null.
  Tensor(int32_t dtype, const std::vector<int32_t>& shape);

  Tensor(const Tensor&) = default;
  Tensor& operator=(const Tensor&) = default;
  // The target takes type, shape, size and buffer; the source keeps its type,
  // shape and size but no longer holds a buffer.
  Tensor(Tensor&& other) noexcept
      : data_(std::move(other.data_)),
        dtype_(other.dtype_),
        shape_(other.shape_),
        size_(other.size_) {}
  Tensor& operator=(Tensor&& other) noexcept {
    if (this != &other) {
      data_ = std::move(other.data_);
      dtype_ = other.dtype_;
      shape_ = other.shape_;
      size_ = other.size_;
    }
    return *this;
  }

  int32_t dtype() const { return dtype_; }
  const std::vector<int32_t>& shape() const { return shape_; }
  int dims() const { return static_cast<int>(shape_.size()); }
  // Entry i of the shape; fatal for i outside it.
  int32_t dim_size(int i) const {
    CHECK_GE(i, 0);
    CHECK_LT(i, shape_.size());
    return shape_[i];
  }
  // Number of elements.
  int32_t NumElements() const { return size_; }
  // Bytes of the elements.
  size_t TotalBytes() const { return static_cast<size_t>(size_) * kDataTypeSize[dtype_]; }

  // The first element, typed as the caller asks (which must be the tensor's
  // own type); null when the tensor holds no buffer.
  template <typename T>
  T* data() const {
    return static_cast<T*>(data_.get());
  }
  void* raw_data() const { return data_.get(); }

  // Typed views of tensors of exactly 2 or 3 dimensions (fatal otherwise).
  template <typename T, int NDIMS>
  struct View {
    T* data;
    int32_t dims[NDIMS];
  };
  template <typename T>
  View<T, 2> view2d() const {
    return MakeView<T, 2>();
  }
  template <typename T>
  View<T, 3> view3d() const {
    return MakeView<T, 3>();
  }

 private:
  template <typename T, int NDIMS>
  View<T, NDIMS> MakeView() const {
    CHECK_EQ(shape_.size(), NDIMS);
    View<T, NDIMS> v;
    v.data = data<T>();
    for (int i = 0; i < NDIMS; ++i) v.dims[i] = shape_[i];
    return v;
  }
  void ComputeSize();

  std::shared_ptr<void> data_;
  int32_t dtype_;
  std::vector<int32_t> shape_;
  int32_t size_ = 0;
};

}  // namespace tf

#endif  // OCR_SCENE_UTILS_TENSOR_H_
