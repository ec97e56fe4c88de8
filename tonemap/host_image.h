// A Halide buffer over host memory from ImageAllocate, released with
// ImageFree when the owner goes away.
#ifndef TONEMAP_HOST_IMAGE_H_
#define TONEMAP_HOST_IMAGE_H_

#include <cstdint>
#include <limits>
#include <utility>

#include "HalideBuffer.h"
#include "image/allocator.h"

namespace tavik {

template <typename T>
class HostImage {
 public:
  HostImage() = default;
  ~HostImage() { ImageFree(block_); }
  HostImage(HostImage&& other) noexcept
      : buffer_(std::move(other.buffer_)), block_(std::exchange(other.block_, nullptr)) {}
  HostImage& operator=(HostImage&& other) noexcept {
    if (this != &other) {
      ImageFree(block_);
      buffer_ = std::move(other.buffer_);
      block_ = std::exchange(other.block_, nullptr);
    }
    return *this;
  }
  HostImage(const HostImage&) = delete;
  HostImage& operator=(const HostImage&) = delete;

  // Allocates width x height samples, two-dimensional when channels is 0,
  // else with `channels` planes; rows are `row_stride` samples apart (at
  // least width) and planes row_stride x height. Mins are 0. Returns false,
  // owning nothing, when an extent is below 1 (channels below 0), the stride
  // is below the width, the size exceeds 2^31 - 1 bytes, or no memory can be
  // had. The samples are not initialised.
  bool Allocate(int32_t width, int32_t height, int32_t channels, int32_t row_stride) {
    *this = HostImage();
    if (width < 1 || height < 1 || channels < 0 || row_stride < width) return false;
    const int64_t plane = static_cast<int64_t>(row_stride) * height;
    const int64_t samples = plane * (channels == 0 ? 1 : channels);
    if (samples > std::numeric_limits<int32_t>::max() / static_cast<int64_t>(sizeof(T))) {
      return false;
    }
    block_ = ImageAllocate(static_cast<size_t>(samples) * sizeof(T));
    if (block_ == nullptr) return false;
    halide_dimension_t shape[3] = {{0, width, 1, 0},
                                   {0, height, row_stride, 0},
                                   {0, channels, static_cast<int32_t>(plane), 0}};
    buffer_ = Halide::Runtime::Buffer<T>(static_cast<T*>(block_), channels == 0 ? 2 : 3, shape);
    return true;
  }
  // Dense rows.
  bool Allocate(int32_t width, int32_t height, int32_t channels) {
    return Allocate(width, height, channels, width);
  }

  // Takes `view` as the image without owning its samples.
  void View(Halide::Runtime::Buffer<T> view) {
    *this = HostImage();
    buffer_ = std::move(view);
  }

  // The view; empty (no host) until Allocate succeeds. Copies of it share
  // the samples and must not outlive this owner.
  Halide::Runtime::Buffer<T>& buffer() { return buffer_; }

 private:
  Halide::Runtime::Buffer<T> buffer_;
  void* block_ = nullptr;
};

}  // namespace tavik

#endif  // TONEMAP_HOST_IMAGE_H_
