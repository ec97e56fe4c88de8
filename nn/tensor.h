// Four-dimensional tensors: the values that flow through a compute graph, its
// parameters and its recurrent states. Elements are dense in batch, height,
// width, depth order: element (b, y, x, c) is at ((b*height + y)*width + x)*depth + c.
//
// A tensor either owns its buffer (taken from the tensor buffer pool) or
// borrows foreign memory (a mapped tensor pack); a borrowed tensor can change
// its shape only to one of the same element count. A tensor is used by one
// thread at a time.
#ifndef NN_TENSOR_H_
#define NN_TENSOR_H_

#include <stdint.h>

#include <memory>
#include <string>

#include "base/logging.h"

namespace norvane {
namespace tessel {

class TensorProto;

// The identity token of an element type; TensorBase::TypeId returns it.
template <typename T>
const void* TypeToken() {
  static const char token = 0;
  return &token;
}

class TensorBase {
 public:
  virtual ~TensorBase() = default;
  // A new owning tensor of the same shape and values; the caller owns it.
  virtual TensorBase* Clone() const = 0;
  // Replaces shape and values with the message's; malformed messages are fatal.
  virtual void LoadFromProto(const TensorProto& proto) = 0;
  // Clears `proto` and writes the shape and the values (uncompressed).
  virtual void SaveToProto(TensorProto* proto) const = 0;
  virtual const void* TypeId() const = 0;
  // Sets the capacity to `count` elements; see Tensor<T>::ResizeFlat.
  virtual void ResizeFlat(int32_t count, bool skip_copy) = 0;

  template <typename T>
  bool IsOfType() const {
    return TypeId() == TypeToken<T>();
  }
};

template <typename T>
class Tensor : public TensorBase {
 public:
  // An empty owning tensor: all dimensions 0, scale 1, no storage.
  Tensor() = default;
  // A borrowed tensor over `data`, which must hold batch*height*width*depth
  // elements and outlive the tensor.
  static std::unique_ptr<Tensor> Borrow(int32_t batch, int32_t height, int32_t width, int32_t depth,
                                        T* data);
  ~Tensor() override;
  Tensor(const Tensor&) = delete;
  Tensor& operator=(const Tensor&) = delete;

  // Sets the shape and resizes to its element count (a borrowed tensor may
  // only take a shape of its current element count). Negative dimensions and
  // counts past the 32-bit range are fatal.
  void Resize(int32_t batch, int32_t height, int32_t width, int32_t depth, bool skip_copy = false);
  // Nothing when `count` equals the capacity (also for a borrowed tensor).
  // Otherwise takes a pool buffer of `count` elements; unless `skip_copy`, the
  // old elements are kept and any new tail is zero. A borrowed tensor cannot
  // be resized (fatal). The shape is not changed.
  void ResizeFlat(int32_t count, bool skip_copy) override;

  // Owning copy of shape and first count() elements, scale 1.0.
  Tensor* Clone() const override;
  void LoadFromProto(const TensorProto& proto) override;
  void SaveToProto(TensorProto* proto) const override;
  const void* TypeId() const override { return TypeToken<T>(); }

  int32_t batch() const { return batch_; }
  int32_t height() const { return height_; }
  int32_t width() const { return width_; }
  int32_t depth() const { return depth_; }
  int32_t count() const { return batch_ * height_ * width_ * depth_; }
  int32_t capacity() const { return capacity_; }
  float scale() const { return scale_; }
  void set_scale(float scale) { scale_ = scale; }
  bool owns_data() const { return owns_data_; }
  T* data() { return data_; }
  const T* data() const { return data_; }

 private:
  int32_t batch_ = 0;
  int32_t height_ = 0;
  int32_t width_ = 0;
  int32_t depth_ = 0;
  float scale_ = 1.0f;
  bool owns_data_ = true;
  T* storage_ = nullptr;  // owned pool buffer; null when borrowed or empty
  int32_t capacity_ = 0;  // elements in storage_
  T* data_ = nullptr;     // storage_, or the borrowed memory
};

extern template class Tensor<float>;

// The exact single-precision value of an IEEE 754 half-precision number
// (subnormals, infinities and NaN payloads included).
float HalfToFloat(uint16_t half);

// The owner of one tensor of any element type, or of none. Tensor tables of
// graphs and contexts hold these.
class GenericTensor {
 public:
  GenericTensor() = default;
  explicit GenericTensor(TensorBase* tensor) : tensor_(tensor) {}
  virtual ~GenericTensor() { delete tensor_; }
  GenericTensor(const GenericTensor&) = delete;
  GenericTensor& operator=(const GenericTensor&) = delete;

  // The held tensor as a Tensor<T>; fatal when empty or of another type.
  template <typename T>
  const Tensor<T>& Get() const {
    CHECK(tensor_ != nullptr) << "Tensor not initialized.";
    CHECK(tensor_->IsOfType<T>()) << "Trying to access tensor with a wrong type.";
    return *static_cast<const Tensor<T>*>(tensor_);
  }
  // The held Tensor<T>; an empty owner, or one of another type, first gets a
  // new empty Tensor<T> (the old tensor is deleted).
  template <typename T>
  Tensor<T>* GetMutable() {
    if (tensor_ == nullptr || !tensor_->IsOfType<T>()) Reset(new Tensor<T>);
    return static_cast<Tensor<T>*>(tensor_);
  }
  // Takes ownership of `tensor` (may be null) and deletes the previous one.
  void Reset(TensorBase* tensor) {
    if (tensor == tensor_) return;
    delete tensor_;
    tensor_ = tensor;
  }
  // Gives up the held tensor (null when empty) to the caller, who then owns
  // it; this object is left empty.
  TensorBase* Release() {
    TensorBase* t = tensor_;
    tensor_ = nullptr;
    return t;
  }
  bool empty() const { return tensor_ == nullptr; }
  // The held tensor or null; still owned by this object.
  const TensorBase* tensor() const { return tensor_; }

 private:
  TensorBase* tensor_ = nullptr;
};

// Whether LoadFromProto takes `proto`: the element count of its shape (negative
// sizes as 0) fits in 32 bits and its values fill that shape as its
// compression mode stores them. False with `*why`, the check the loader would
// stop on, otherwise. Negative sizes themselves are Resize's to refuse.
bool TensorProtoLoads(const TensorProto& proto, std::string* why);

}  // namespace tessel
}  // namespace norvane

#endif  // NN_TENSOR_H_
