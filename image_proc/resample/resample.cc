/*
 * Turns caller-owned 8-bit views into Halide buffers over the same memory and runs the generated
 * pipeline that fits the channel count and, when shrinking, the bit count. The Lanczos entry
 * checks both views first, then either copies or derives one scale per axis for the kernel. The
 * YUV entry compares luma sizes itself and leaves the remaining size checks to the plane function,
 * which it runs once for luma and once for chroma. No state is kept between calls, and a pipeline
 * result of 0 is what counts as success.
 */
#include "image_proc/resample/resample.h"

#include <cstdint>

#include "HalideBuffer.h"
#include "downsample_1_channel_1_bit_halide.h"
#include "downsample_1_channel_2_bit_halide.h"
#include "downsample_1_channel_3_bit_halide.h"
#include "downsample_1_channel_4_bit_halide.h"
#include "downsample_multi_channel_1_bit_halide.h"
#include "downsample_multi_channel_2_bit_halide.h"
#include "downsample_multi_channel_3_bit_halide.h"
#include "downsample_multi_channel_4_bit_halide.h"
#include "image/tavik/t_image_utils.h"
#include "image/tavik/tavik_log.h"
#include "image_proc/resample/halide_buffer_adapter.h"
#include "resample_luma_halide.h"
#include "resample_rg_halide.h"
#include "resample_rgb_halide.h"

namespace tavik {
namespace {

// Source name and lines of the messages as log readers know them.
constexpr char kSource[] = "image_proc/resample/resample.cc";
// These numbers are fixed instead of taken from __LINE__, so moving code does not change the log
// text; the tests match [resample.cc:41] and [resample.cc:287] literally.
constexpr unsigned kLineSanity = 41;
constexpr unsigned kLineChannels = 48;
constexpr unsigned kLineExtents = 287;

// Products in 64 bits and signed comparisons: a negative or wrapped stride
// must not pass as a large one.
bool PassesSanityChecks(const InterleavedReadViewU8& v) {
  // A row of 16 pixels with 3 channels needs a y stride of at least 48: 47 fails, a larger padded
  // stride passes. The x and channel strides are tested for sign only; whether they describe
  // tightly interleaved pixels is left to the pipeline.
  return v.base() != nullptr && v.num_channels() >= 1 && v.num_channels() <= 4 && v.width() >= 1 &&
         v.height() >= 1 && v.x_stride() > 0 && v.c_stride() > 0 &&
         v.y_stride() >= static_cast<int64_t>(v.width()) * v.num_channels();
}

// Shifts as 32-bit unsigned values, the count modulo 32, so no shift is
// undefined whatever `bits` a caller passes.
int32_t ShiftLeft(int32_t v, int bits) {
  return static_cast<int32_t>(static_cast<uint32_t>(v) << (static_cast<uint32_t>(bits) & 31u));
}
// Drops the remainder: 641 shifted by 1 gives 320. Downsample's size check therefore accepts a
// 320-wide destination, and DownsamplePlane catches the odd column by shifting back, since 320
// becomes 640 and not 641.
int32_t ShiftRight(int32_t v, int bits) { return v >> (static_cast<uint32_t>(bits) & 31u); }

}  // namespace

bool ResampleLanczosImpl(const InterleavedReadViewU8& src_map, void* user_context,
                         InterleavedWriteViewU8* dst_map, float post_sharpen_strength) {
  // The null test on dst_map must come before it is dereferenced for its own checks.
  if (!PassesSanityChecks(src_map) || dst_map == nullptr || !PassesSanityChecks(*dst_map)) {
    ReportFailure(kSource, kLineSanity, "ResampleLanczosImpl",
                  "ResampleLanczosImpl: src_map or dst_map failed basic sanity checks.");
    return false;
  }
  if (src_map.num_channels() != dst_map->num_channels()) {
    ReportFailure(kSource, kLineChannels, "ResampleLanczosImpl",
                  "ResampleLanczosImpl: src_map and dst_map have differing number of channels.");
    return false;
  }
  // Negative zero compares equal to zero and also takes the copy. NaN compares unequal, so a NaN
  // strength reaches the pipeline even when the sizes match.
  if (src_map.width() == dst_map->width() && src_map.height() == dst_map->height() &&
      post_sharpen_strength == 0.0f) {
    return CopyContents(src_map, dst_map);
  }
  Halide::Runtime::Buffer<uint8_t> input, resampled;
  if (!ToHalideBuffer(src_map, &input) || !ToHalideBuffer(*dst_map, &resampled)) return false;
  // The rate is destination over source, so 100 columns to 50 give 0.5 and values below 1 mean
  // shrinking.
  const float rate_x = static_cast<float>(dst_map->width()) / static_cast<float>(src_map.width());
  const float rate_y = static_cast<float>(dst_map->height()) / static_cast<float>(src_map.height());
  int result;
  switch (src_map.num_channels()) {
    case 3:
      result = ResampleRgbHalide(user_context, input.raw_buffer(), rate_x, rate_y,
                                 post_sharpen_strength, resampled.raw_buffer());
      break;
    case 2:
      result = ResampleRgHalide(user_context, input.raw_buffer(), rate_x, rate_y,
                                post_sharpen_strength, resampled.raw_buffer());
      break;
    default:  // 1, or 4 (which the one-channel pipeline refuses)
      result = ResampleLumaHalide(user_context, input.raw_buffer(), rate_x, rate_y,
                                  post_sharpen_strength, resampled.raw_buffer());
      break;
  }
  return result == 0;
}

bool DownsamplePlane(const InterleavedReadViewU8& src, int bits, void* user_context,
                     InterleavedWriteViewU8* dst) {
  // Shifting the destination back up, not the source down, demands an exact multiple, so no source
  // column or row is silently left out.
  if (ShiftLeft(dst->width(), bits) != src.width()) return false;
  // Only the upper bound is tested here; bits 0 with equal sizes gets past the size checks and
  // ends in the default branch of the switch.
  if (bits > 4) return false;
  if (ShiftLeft(dst->height(), bits) != src.height()) return false;
  // A plane without memory would make the pipeline answer a bounds query and
  // succeed without computing anything.
  if (src.base() == nullptr || dst->base() == nullptr) return false;
  Halide::Runtime::Buffer<uint8_t> image, downsampled;
  if (!ToHalideBuffer(src, &image) || !ToHalideBuffer(*dst, &downsampled)) return false;
  int result = -1;
  if (src.num_channels() == 1) {
    // The one-channel pipelines take two-dimensional buffers. Slicing dimension 2 at 0 drops the
    // channel axis and still refers to the same pixels.
    Halide::Runtime::Buffer<uint8_t> image2 = image.sliced(2, 0);
    Halide::Runtime::Buffer<uint8_t> downsampled2 = downsampled.sliced(2, 0);
    halide_buffer_t* in = image2.raw_buffer();
    halide_buffer_t* out = downsampled2.raw_buffer();
    switch (bits) {
      case 1:
        result = Downsample1Channel1BitHalide(user_context, in, out);
        break;
      case 2:
        result = Downsample1Channel2BitHalide(user_context, in, out);
        break;
      case 3:
        result = Downsample1Channel3BitHalide(user_context, in, out);
        break;
      case 4:
        result = Downsample1Channel4BitHalide(user_context, in, out);
        break;
      default:
        return false;
    }
  } else {
    halide_buffer_t* in = image.raw_buffer();
    halide_buffer_t* out = downsampled.raw_buffer();
    switch (bits) {
      case 1:
        result = DownsampleMultiChannel1BitHalide(user_context, in, out);
        break;
      case 2:
        result = DownsampleMultiChannel2BitHalide(user_context, in, out);
        break;
      case 3:
        result = DownsampleMultiChannel3BitHalide(user_context, in, out);
        break;
      case 4:
        result = DownsampleMultiChannel4BitHalide(user_context, in, out);
        break;
      default:
        return false;
    }
  }
  return result == 0;
}

bool Downsample(const YuvReadView& src, int bits, void* user_context, YuvWriteView* dst) {
  const int32_t want_w = ShiftRight(src.luma().width(), bits);
  const int32_t want_h = ShiftRight(src.luma().height(), bits);
  if (dst->luma().width() != want_w || dst->luma().height() != want_h) {
    ReportFailure(kSource, kLineExtents, "Downsample",
                  "Downsample expected extents (%d, %d) but received a destination buffer with "
                  "extents (%d, %d).",
                  want_w, want_h, dst->luma().width(), dst->luma().height());
    return false;
  }
  InterleavedWriteViewU8 luma_out = dst->luma_write_view();
  InterleavedWriteViewU8 chroma_out = dst->chroma_write_view();
  // Both results are stored before they are combined; calling the planes inside the && would skip
  // chroma whenever luma fails.
  const bool luma_ok = DownsamplePlane(src.luma(), bits, user_context, &luma_out);
  const bool chroma_ok = DownsamplePlane(src.chroma(), bits, user_context, &chroma_out);
  dst->set_yuv_format(src.yuv_format());
  return luma_ok && chroma_ok;
}

}  // namespace tavik
