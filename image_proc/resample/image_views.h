// The shared 8-bit image views that cross the JNI boundary as 64-bit handles.
// The caller owns every view and its samples; this library only reads the
// fields below and writes samples (and a YUV destination's format code).
#ifndef IMAGE_PROC_RESAMPLE_IMAGE_VIEWS_H_
#define IMAGE_PROC_RESAMPLE_IMAGE_VIEWS_H_

#include <cstdint>

namespace tavik {

enum TImageLayout : int32_t { kInterleavedLayout = 0 };

enum YuvFormat : int32_t { kYuvNv12 = 0, kYuvNv21 = 1 };

// Sample (x, y, c) lies at base + x * x_stride + y * y_stride + c * channel_stride
// (strides in samples; one sample is one byte).
template <typename T>
struct TImageView {
  int32_t width = 0;
  int32_t height = 0;
  int32_t channels = 0;
  int64_t x_stride = 0;
  int64_t y_stride = 0;
  int64_t channel_stride = 0;
  T* base = nullptr;
};

using ReadOnlyTImageView = TImageView<const uint8_t>;
using ReadWriteTImageView = TImageView<uint8_t>;

// Two planes: luma (one channel) and interleaved chroma (two channels).
struct YuvReadView {
  ReadOnlyTImageView luma;
  ReadOnlyTImageView chroma;
  int32_t format = kYuvNv12;
};

// The read view's planes plus writable views of the same memory.
struct YuvWriteView : YuvReadView {
  ReadWriteTImageView luma_rw;
  ReadWriteTImageView chroma_rw;
};

}  // namespace tavik

#endif  // IMAGE_PROC_RESAMPLE_IMAGE_VIEWS_H_
