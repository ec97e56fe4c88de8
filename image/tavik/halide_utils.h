// Presents 8-bit image views to generated Halide pipelines without copying.
#ifndef IMAGE_TAVIK_HALIDE_UTILS_H_
#define IMAGE_TAVIK_HALIDE_UTILS_H_

#include <cstdint>

#include "HalideBuffer.h"
#include "image/tavik/t_image.h"

namespace tavik {

// True when every stride of the view, and every extent times its stride, fits
// a signed 32-bit integer, as a halide_dimension_t needs. Callers that take
// views from outside test this before building a buffer.
bool FitsHalideDimensions(const InterleavedReadViewU8& view);

// A two-dimensional uint8 buffer (x: min 0, extent width, stride x_stride;
// y: min 0, extent height, stride y_stride) over the view's samples; strides
// are narrowed to 32 bits. Nothing is copied or owned: the samples must
// outlive the buffer. A view with more than one channel is a programming
// error and aborts the process (fatal check "im.num_channels() == 1"):
// callers test the channel count and FitsHalideDimensions first.
Halide::Runtime::Buffer<uint8_t> SingleChannelToHalideBuffer(const InterleavedReadViewU8& im);

}  // namespace tavik

#endif  // IMAGE_TAVIK_HALIDE_UTILS_H_
