// Pixel buffers of the camera image library: non-owning views over samples and
// an owning image whose samples come from a replaceable sample allocator.
#ifndef IMAGE_TAVIK_T_IMAGE_H_
#define IMAGE_TAVIK_T_IMAGE_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "image/tavik/sample_allocator.h"

namespace tavik {

// Sample layout. Only the interleaved one exists: the samples of a pixel lie
// together, pixels of a row together, rows one after another without padding.
enum class TImageLayout : int32_t { kInterleaved = 0 };

// A non-owning view of width x height pixels of num_channels samples each.
// Sample (x, y, c) lies at base + x*x_stride + y*y_stride + c*c_stride; the
// strides count samples, not bytes. The viewed samples must outlive the view.
template <typename T, TImageLayout L = TImageLayout::kInterleaved>
class ReadOnlyTImageView {
 public:
  ReadOnlyTImageView() = default;
  // Views `base` with the interleaved geometry of a width x height x channels
  // buffer; base may be null only for an empty view.
  ReadOnlyTImageView(const T* base, int32_t width, int32_t height, int32_t num_channels)
      : width_(width),
        height_(height),
        num_channels_(num_channels),
        x_stride_(num_channels),
        y_stride_(static_cast<int64_t>(num_channels) * width),
        c_stride_(1),
        num_samples_(static_cast<int64_t>(num_channels) * width * height),
        base_(const_cast<T*>(base)) {}
  // Views `base` with explicit strides (in samples) and underlying sample count.
  ReadOnlyTImageView(const T* base, int32_t width, int32_t height, int32_t num_channels,
                     int64_t x_stride, int64_t y_stride, int64_t c_stride, int64_t num_samples)
      : width_(width),
        height_(height),
        num_channels_(num_channels),
        x_stride_(x_stride),
        y_stride_(y_stride),
        c_stride_(c_stride),
        num_samples_(num_samples),
        base_(const_cast<T*>(base)) {}
  virtual ~ReadOnlyTImageView() = default;
  ReadOnlyTImageView(const ReadOnlyTImageView&) = default;
  ReadOnlyTImageView& operator=(const ReadOnlyTImageView&) = default;

  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  int32_t num_channels() const { return num_channels_; }
  int64_t x_stride() const { return x_stride_; }
  int64_t y_stride() const { return y_stride_; }
  int64_t c_stride() const { return c_stride_; }
  // Samples of the underlying buffer; kept unchanged by cropping.
  int64_t num_samples() const { return num_samples_; }
  const T* base() const { return base_; }
  bool empty() const { return base_ == nullptr || width_ <= 0 || height_ <= 0; }

  // Whether the view's own record is consistent: no axis of more than one
  // position has a zero stride (its samples would alias), the offsets of the
  // view's samples from base fit 64 bits and, where num_samples() is recorded
  // (non-zero), they all lie in [0, num_samples()). The record does not say
  // where base lies in the underlying buffer, only how large the buffer is,
  // so a recorded view is held to the buffer that begins at its base, the
  // only one the record shows: it may end after it no more than start before
  // it, and a view with negative strides (bottom-up rows, say) is refused,
  // wherever its base. Such a view is consistent only with no sample count
  // recorded. A view without samples to visit is consistent. Nothing more can
  // be checked: the maker of a view guarantees that every sample its strides
  // and extents reach is addressable, within the underlying buffer.
  bool IsSelfConsistent() const {
    if (width_ <= 0 || height_ <= 0 || num_channels_ <= 0) return true;
    // Offsets from base of the lowest and the highest sample reached.
    int64_t lowest = 0, highest = 0;
    const struct {
      int32_t extent;
      int64_t stride;
    } axes[] = {{width_, x_stride_}, {height_, y_stride_}, {num_channels_, c_stride_}};
    for (const auto& axis : axes) {
      if (axis.extent == 1) continue;
      int64_t reach, span;
      if (axis.stride == 0 || __builtin_mul_overflow(axis.stride, axis.extent - 1, &reach) ||
          __builtin_add_overflow(reach < 0 ? lowest : highest, reach,
                                 reach < 0 ? &lowest : &highest) ||
          __builtin_sub_overflow(highest, lowest, &span)) {
        return false;
      }
    }
    return num_samples_ == 0 || (lowest >= 0 && highest < num_samples_);
  }

  // The sample at (x, y, c); the position must lie inside the view.
  const T& at(int32_t x, int32_t y, int32_t c = 0) const { return base_[Offset(x, y, c)]; }
  // Start of row y.
  const T* Row(int32_t y) const { return base_ + y * y_stride_; }

  // Narrows the view to the box (x0, y0, c0) - (x1, y1, c1), ends exclusive.
  // Starts below 0 count as 0; a box that ends before it starts leaves a size
  // of 0, never a negative one. An empty-based view is left alone.
  void Crop(int32_t x0, int32_t y0, int32_t c0, int32_t x1, int32_t y1, int32_t c1) {
    if (base_ == nullptr) return;
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    c0 = std::max(c0, 0);
    base_ += x0 * x_stride_ + y0 * y_stride_ + c0 * c_stride_;
    width_ = std::max(std::min(width_, x1) - x0, 0);
    height_ = std::max(std::min(height_, y1) - y0, 0);
    num_channels_ = std::max(std::min(num_channels_, c1) - c0, 0);
  }

 protected:
  int64_t Offset(int32_t x, int32_t y, int32_t c) const {
    return x * x_stride_ + y * y_stride_ + c * c_stride_;
  }

  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t num_channels_ = 0;
  int64_t x_stride_ = 0;
  int64_t y_stride_ = 0;
  int64_t c_stride_ = 1;
  int64_t num_samples_ = 0;
  T* base_ = nullptr;
};

// A view that may also write the samples it views.
template <typename T, TImageLayout L = TImageLayout::kInterleaved>
class ReadWriteTImageView : public ReadOnlyTImageView<T, L> {
 public:
  using ReadOnlyTImageView<T, L>::ReadOnlyTImageView;
  ReadWriteTImageView() = default;
  ReadWriteTImageView(T* base, int32_t width, int32_t height, int32_t num_channels)
      : ReadOnlyTImageView<T, L>(base, width, height, num_channels) {}
  ~ReadWriteTImageView() override = default;
  ReadWriteTImageView(const ReadWriteTImageView&) = default;
  ReadWriteTImageView& operator=(const ReadWriteTImageView&) = default;

  using ReadOnlyTImageView<T, L>::base;
  using ReadOnlyTImageView<T, L>::at;
  using ReadOnlyTImageView<T, L>::Row;
  T* mutable_base() const { return this->base_; }
  T& at(int32_t x, int32_t y, int32_t c = 0) { return this->base_[this->Offset(x, y, c)]; }
  T* Row(int32_t y) { return this->base_ + y * this->y_stride_; }
};

// An image that owns its samples. They come from `allocator` (the process
// default when null), which must outlive the image, and go back to it with
// their size when the image is destroyed. Not copyable: one owner at a time.
template <typename T, TImageLayout L = TImageLayout::kInterleaved>
class TImage : public ReadWriteTImageView<T, L> {
 public:
  TImage() : allocator_(DefaultTImageSampleAllocator()) {}
  // Interleaved width x height x channels samples, uninitialised. A zero-sized
  // image still asks its allocator for a block of 0 bytes. The allocator's
  // result is taken unchecked.
  TImage(int32_t width, int32_t height, int32_t num_channels,
         TImageSampleAllocator* allocator = nullptr)
      : allocator_(allocator != nullptr ? allocator : DefaultTImageSampleAllocator()) {
    this->width_ = width;
    this->height_ = height;
    this->num_channels_ = num_channels;
    this->x_stride_ = num_channels;
    this->y_stride_ = static_cast<int64_t>(num_channels) * width;
    this->c_stride_ = 1;
    this->num_samples_ = static_cast<int64_t>(num_channels) * width * height;
    allocation_ = static_cast<T*>(allocator_->Allocate(SizeInBytes()));
    this->base_ = allocation_;
  }
  ~TImage() override { Reset(); }
  TImage(const TImage&) = delete;
  TImage& operator=(const TImage&) = delete;

  const T* allocation() const { return allocation_; }
  TImageSampleAllocator* allocator() const { return allocator_; }

  // Returns the samples (if any) and goes back to the empty state.
  void Reset() {
    if (allocation_ != nullptr) allocator_->Deallocate(allocation_, SizeInBytes());
    allocation_ = nullptr;
    allocator_ = DefaultTImageSampleAllocator();
    static_cast<ReadOnlyTImageView<T, L>&>(*this) = ReadOnlyTImageView<T, L>();
  }

 private:
  size_t SizeInBytes() const { return static_cast<size_t>(this->num_samples_) * sizeof(T); }

  T* allocation_ = nullptr;
  TImageSampleAllocator* allocator_;
};

using InterleavedReadViewU8 = ReadOnlyTImageView<uint8_t>;
using InterleavedWriteViewU8 = ReadWriteTImageView<uint8_t>;
using InterleavedImageU8 = TImage<uint8_t>;
using InterleavedImageF = TImage<float>;

}  // namespace tavik

#endif  // IMAGE_TAVIK_T_IMAGE_H_
