// Conversions between interleaved 8-bit RGB and YUV 4:2:0 (NV12 or NV21),
// in place on the caller's images through generated pipelines.
#ifndef IMAGE_YUV_YUV_UTILS_H_
#define IMAGE_YUV_YUV_UTILS_H_

#include "HalideBuffer.h"
#include "image/tavik/t_image.h"
#include "image/tavik/yuv_views.h"

namespace tavik {

// Writes the luma and chroma planes of `*yuv` from the R, G, B channels of
// `*rgb`, in NV21 order when yuv's format is NV21 and in NV12 order otherwise,
// and sets the format to match. The RGB image needs even width and height,
// the size of the luma plane and exactly 3 channels 3 bytes apart; the chroma
// plane needs two interleaved channels and at most half the image's size.
// Returns true on success. Otherwise false after one failure report (image
// library error report; the pipeline's own reason goes to the Halide error
// handler), with the format unchanged and nothing written. Null pointers and
// null sample pointers are refused the same way.
bool RgbToYuv(const InterleavedReadViewU8* rgb, YuvWriteView* yuv);

// Writes R, G and B of every pixel of `*rgb` from `*yuv` (NV21 when its format
// says so, NV12 otherwise). `*rgb` must have the luma plane's size (even) and
// 3 channels whose pixels lie 3 bytes apart (RGB) or 4 (RGBA: the fourth
// bytes keep their values). Failures as for RgbToYuv; nothing is written.
bool YuvToRgb(const YuvReadView* yuv, InterleavedWriteViewU8* rgb);

// A two-dimensional buffer over a one-channel luma plane (no copy). The plane
// must have one channel and 32-bit strides (FitsHalideDimensions): anything
// else aborts the process, so callers test both first.
Halide::Runtime::Buffer<uint8_t> LumaPlaneToHalideBuffer(const InterleavedReadViewU8& luma);

}  // namespace tavik

#endif  // IMAGE_YUV_YUV_UTILS_H_
