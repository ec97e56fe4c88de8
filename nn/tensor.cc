/*
 * Implements the storage, resizing and message conversion of tensors. Resize checks and sets the
 * shape, then leaves the buffer to ResizeFlat, the one place that allocates or replaces it;
 * capacity_ must match the buffer's size because it is also used when the buffer is freed. Loading
 * first runs TensorProtoLoads on the message, then resizes, then decodes the values by compression
 * mode. Borrowed tensors keep storage_ null and capacity_ 0, and see their memory through data_
 * alone.
 */
#include "nn/tensor.h"

#include <string.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "nn/proto/model.pb.h"
#include "nn/tensor_storage.h"

namespace norvane {
namespace tessel {
namespace {

// The element count of a shape, refused when it leaves the 32-bit range that
// count() works in (a model or pack could otherwise overflow it).
int32_t CheckedCount(int64_t batch, int64_t height, int64_t width, int64_t depth) {
  const int64_t kMax = std::numeric_limits<int32_t>::max();
  int64_t count = batch;
  for (int64_t d : {height, width, depth}) {
    // Dividing the limit avoids overflowing the product: for 65536x65536, 65536 exceeds 2147483647
    // / 65536 = 32767, so the shape is refused. The order of factors matches count(), whose
    // partial products are 32-bit; hence a shape that overflows before a later zero is refused
    // too.
    CHECK_AS(d == 0 || count <= kMax / d, "tensor element count fits in 32 bits")
        << "(" << batch << "x" << height << "x" << width << "x" << depth << ")";
    count *= d;
  }
  return static_cast<int32_t>(count);
}

}  // namespace

float HalfToFloat(uint16_t half) {
  const uint32_t sign = static_cast<uint32_t>(half & 0x8000u) << 16;
  const uint32_t exponent = (half >> 10) & 0x1fu;
  uint32_t mantissa = half & 0x3ffu;
  uint32_t bits;
  if (exponent == 0x1f) {
    bits = sign | 0x7f800000u | (mantissa << 13);  // infinity or NaN, payload kept
  } else if (exponent != 0) {
    // Adding 112 moves the exponent bias from 15 to 127, and the shift by 13 widens the mantissa
    // from 10 to 23 bits. For 1.0, 0x3c00, the exponent 15 becomes 127 and the result is
    // 0x3f800000.
    bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
  } else if (mantissa == 0) {
    bits = sign;
  } else {
    // Subnormal half: normalise into a float exponent.
    int32_t e = 113;
    // Ends because the mantissa is not zero here. The smallest subnormal, 0x0001, takes ten shifts
    // and leaves e at 103, which is 2^(103 - 127) = 2^-24.
    while ((mantissa & 0x400u) == 0) {
      mantissa <<= 1;
      --e;
    }
    bits = sign | (static_cast<uint32_t>(e) << 23) | ((mantissa & 0x3ffu) << 13);
  }
  float f;
  memcpy(&f, &bits, sizeof(f));
  return f;
}

template <typename T>
std::unique_ptr<Tensor<T>> Tensor<T>::Borrow(int32_t batch, int32_t height, int32_t width,
                                             int32_t depth, T* data) {
  std::unique_ptr<Tensor<T>> t(new Tensor<T>);
  CHECK_GE(batch, 0);
  CHECK_GE(height, 0);
  CHECK_GE(width, 0);
  CHECK_GE(depth, 0);
  CheckedCount(batch, height, width, depth);
  t->batch_ = batch;
  t->height_ = height;
  t->width_ = width;
  t->depth_ = depth;
  t->owns_data_ = false;
  t->data_ = data;
  return t;
}

template <typename T>
Tensor<T>::~Tensor() {
  CHECK(!storage_ || owns_data_);
  // The byte size must be the one the buffer was allocated with, so it is computed from capacity_,
  // not from count(), which can be smaller.
  if (owns_data_) FreeTensorBuffer(storage_, static_cast<size_t>(capacity_) * sizeof(T));
}

template <typename T>
void Tensor<T>::Resize(int32_t batch, int32_t height, int32_t width, int32_t depth,
                       bool skip_copy) {
  CHECK(batch >= 0);
  CHECK(height >= 0);
  CHECK(width >= 0);
  CHECK(depth >= 0);
  const int32_t count = CheckedCount(batch, height, width, depth);
  // A borrowed tensor has no capacity of its own: the same element count in a
  // new shape is a reshape of the memory it already sees.
  const bool reshape_only = !owns_data_ && count == this->count();
  // The shape may change only after reshape_only is computed, since count() reads these fields.
  batch_ = batch;
  height_ = height;
  width_ = width;
  depth_ = depth;
  if (!reshape_only) ResizeFlat(count, skip_copy);
}

template <typename T>
void Tensor<T>::ResizeFlat(int32_t count, bool skip_copy) {
  // Only an equal count keeps the buffer; shrinking reallocates as well, so capacity_ is the exact
  // element count of the buffer.
  if (count == capacity_) return;
  CHECK(owns_data_) << "Non-owning Tensors can't be resized.";
  CHECK_GE(count, 0);
  CHECK_LE(static_cast<uint64_t>(count), SIZE_MAX / sizeof(T)) << "Tensor too large";
  const size_t new_bytes = static_cast<size_t>(count) * sizeof(T);
  T* fresh = static_cast<T*>(AllocateTensorBuffer(new_bytes));
  if (!skip_copy) {
    // Growing from 4 to 6 elements copies 4 and zeroes 2; shrinking from 6 to 4 copies 4 and
    // zeroes none. With skip_copy the new buffer's contents are left unset.
    const int32_t keep = std::min(count, capacity_);
    if (keep > 0) memcpy(fresh, storage_, static_cast<size_t>(keep) * sizeof(T));
    if (count > keep) memset(fresh + keep, 0, static_cast<size_t>(count - keep) * sizeof(T));
  }
  // The old buffer is released only now, because the copy above reads from it.
  FreeTensorBuffer(storage_, static_cast<size_t>(capacity_) * sizeof(T));
  storage_ = fresh;
  data_ = fresh;
  capacity_ = count;
}

template <typename T>
Tensor<T>* Tensor<T>::Clone() const {
  Tensor<T>* t = new Tensor<T>;
  // Every element is copied below: no zero fill first.
  t->Resize(batch_, height_, width_, depth_, /*skip_copy=*/true);
  const int32_t n = count();
  if (n > 0) memcpy(t->data_, data_, static_cast<size_t>(n) * sizeof(T));
  return t;
}

template <typename T>
void Tensor<T>::LoadFromProto(const TensorProto& proto) {
  // The sizes are compared before the resize, so that a message cannot make
  // the tensor allocate more than its own payload describes.
  std::string why;
  CHECK_EXACT(TensorProtoLoads(proto, &why), why);
  const std::string& bytes = proto.compressed_data();
  Resize(proto.batch(), proto.height(), proto.width(), proto.depth(), /*skip_copy=*/false);
  const int32_t n = count();
  switch (proto.compress_mode()) {
    case TensorProto::NONE:
      if (n > 0) memcpy(data_, proto.data().data(), static_cast<size_t>(n) * sizeof(T));
      scale_ = 1.0f;
      break;
    case TensorProto::INT8: {
      const float s = proto.scale();
      // Plain char may be unsigned, so the cast to int8_t is needed for negative codes: byte 0xff
      // with scale 0.5 gives -0.5.
      for (int32_t i = 0; i < n; ++i) data_[i] = s * static_cast<int8_t>(bytes[i]);
      break;
    }
    case TensorProto::FLOAT16: {
      const size_t num_elements = bytes.size() / 2;
      CHECK_LE(num_elements, static_cast<size_t>(std::numeric_limits<int32_t>::max()));
      // The payload may hold more values than the shape needs, and all are kept: 16 bytes for a
      // shape of 6 elements give a capacity of 8, while count() stays 6.
      ResizeFlat(static_cast<int32_t>(num_elements), /*skip_copy=*/false);
      const unsigned char* b = reinterpret_cast<const unsigned char*>(bytes.data());
      for (size_t i = 0; i < num_elements; ++i) {
        // The low byte comes first, and reading through unsigned char keeps it from being
        // sign-extended into the high byte.
        data_[i] = HalfToFloat(static_cast<uint16_t>(b[2 * i] | (b[2 * i + 1] << 8)));
      }
      scale_ = 1.0f;
      break;
    }
  }
}

template <typename T>
void Tensor<T>::SaveToProto(TensorProto* proto) const {
  proto->Clear();
  proto->set_batch(batch_);
  proto->set_height(height_);
  proto->set_width(width_);
  proto->set_depth(depth_);
  const int32_t n = count();
  proto->mutable_data()->Reserve(n);
  for (int32_t i = 0; i < n; ++i) proto->add_data(data_[i]);
}

// The header declares this instantiation extern, so the member definitions other source files link
// against come from here.
template class Tensor<float>;

bool TensorProtoLoads(const TensorProto& proto, std::string* why) {
  why->clear();
  const int64_t kMax = std::numeric_limits<int32_t>::max();
  // Negative sizes count as 0 and can pass this function; the loader then stops on them in Resize.
  int64_t wanted = std::max(0, proto.batch());
  for (int32_t d : {proto.height(), proto.width(), proto.depth()}) {
    d = std::max(0, d);
    if (d != 0 && wanted > kMax / d) {
      *why = "tensor element count fits in 32 bits (" + std::to_string(proto.batch()) + "x" +
             std::to_string(proto.height()) + "x" + std::to_string(proto.width()) + "x" +
             std::to_string(proto.depth()) + ")";
      return false;
    }
    wanted *= d;
  }
  const int64_t bytes = static_cast<int64_t>(proto.compressed_data().size());
  switch (proto.compress_mode()) {
    case TensorProto::NONE:
      if (proto.data_size() != wanted) *why = "tensor_proto.data_size() == count()";
      break;
    case TensorProto::INT8:
      if (bytes != wanted) *why = "compressed_data.size() == count()";
      break;
    case TensorProto::FLOAT16:
      // The division drops an odd last byte: 5 bytes hold 2 values.
      if (bytes / 2 < wanted) *why = "num_elements >= count()";
      break;
  }
  return why->empty();
}

}  // namespace tessel
}  // namespace norvane
