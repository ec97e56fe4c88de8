// Lanczos resampling and power-of-two downsampling of 8-bit images, on the
// caller's memory through generated Halide pipelines.
#ifndef IMAGE_PROC_RESAMPLE_RESAMPLE_H_
#define IMAGE_PROC_RESAMPLE_RESAMPLE_H_

#include "image/tavik/t_image.h"
#include "image/tavik/yuv_views.h"

namespace tavik {

// Resamples `src_map` to the size of `*dst_map` with a Lanczos (a = 3) filter
// and the three-tap sharpening `post_sharpen_strength` (0: none), or copies it
// when the sizes are equal and the strength is zero. Both views need 1 to 4
// channels (the same count), sizes of at least 1 and positive strides with a
// y stride of at least width * channels; the pipelines further need tightly
// interleaved views of 1 to 3 channels. `user_context` goes to the pipeline
// unchanged. Returns true on success; refusals are reported (failure report),
// pipeline failures give false without a report of this function's own.
bool ResampleLanczosImpl(const InterleavedReadViewU8& src_map, void* user_context,
                         InterleavedWriteViewU8* dst_map, float post_sharpen_strength);

// Shrinks one plane by 2^bits (bits 1 to 4) in x and y with rounded block
// means. Any refusal (a plane without memory among them) is a silent false with
// nothing written.
bool DownsamplePlane(const InterleavedReadViewU8& src, int bits, void* user_context,
                     InterleavedWriteViewU8* dst);

// Downsamples both planes of a YUV image by 2^bits and copies the format
// code. A destination luma size other than the source's shifted by bits is
// reported and leaves `*dst` untouched; otherwise both planes run (the chroma
// plane even when luma failed) and the format code is copied. True when both
// planes succeeded. `dst` must not be null.
bool Downsample(const YuvReadView& src, int bits, void* user_context, YuvWriteView* dst);

}  // namespace tavik

#endif  // IMAGE_PROC_RESAMPLE_RESAMPLE_H_
