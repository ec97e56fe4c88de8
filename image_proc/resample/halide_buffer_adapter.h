// Presents an 8-bit interleaved image view to a generated Halide pipeline
// without copying: the buffer describes the caller's memory in place.
#ifndef IMAGE_PROC_RESAMPLE_HALIDE_BUFFER_ADAPTER_H_
#define IMAGE_PROC_RESAMPLE_HALIDE_BUFFER_ADAPTER_H_

#include <cstdint>

#include "HalideBuffer.h"
#include "image/tavik/t_image.h"

namespace tavik {

// Fills `*buffer` with a three-dimensional uint8 buffer (x, y, channel) over the
// view's samples: host = base, each dimension min 0 with the view's extent and
// stride, no flags, no device. The buffer owns no pixels; the view's memory
// must outlive its use. A null base gives a null host (a pipeline refuses it).
//
// A halide_dimension_t holds 32-bit extents and strides, so a view whose
// strides, or whose extent times stride in any dimension, do not fit a signed
// 32-bit integer is refused: the failure is reported and false returned, and
// `*buffer` is left as it was. `buffer` must not be null.
bool ToHalideBuffer(const InterleavedReadViewU8& view, Halide::Runtime::Buffer<uint8_t>* buffer);

}  // namespace tavik

#endif  // IMAGE_PROC_RESAMPLE_HALIDE_BUFFER_ADAPTER_H_
