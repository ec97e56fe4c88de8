/*
 * Copies 8-bit samples between two views that may differ in strides but not in extents. Null
 * pointers and mismatched extents are reported and refused before any sample is touched. The span
 * of each view, compared with the sample count, then picks between a single memcpy and a loop that
 * steps through both views by their own strides.
 */
#include "image_proc/resample/t_image_utils.h"

#include <cstring>

#include "image_proc/resample/failure_report.h"

namespace tavik {
namespace {

// The lines the shared image utilities report from; log readers key on them.
constexpr unsigned kLineNullDst = 251;
constexpr unsigned kLineEmpty = 255;
constexpr unsigned kLineExtents = 259;

// Distance from the first sample to the last, plus one; needs extents of at least 1. For 4 x 2 x 3
// with strides 3, 12 and 1 it is 1 + 9 + 12 + 2 = 24, the sample count; a row stride of 16 makes
// it 28.
template <typename T>
int64_t Span(const TImageView<T>& v, int32_t width, int32_t height, int32_t channels) {
  return 1 + (width - 1) * v.x_stride + (height - 1) * v.y_stride +
         (channels - 1) * v.channel_stride;
}

}  // namespace

bool CopyContents(const ReadOnlyTImageView& src, ReadWriteTImageView* dst) {
  if (dst == nullptr) {
    ReportFailure("image/t_image_utils.cc", kLineNullDst, "CopyContents",
                  "CopyContents received dst == nullptr.");
    return false;
  }
  if (src.base == nullptr || dst->base == nullptr) {
    ReportFailure("image/t_image_utils.cc", kLineEmpty, "CopyContents",
                  "CopyContents received empty src or dst.");
    return false;
  }
  if (src.width != dst->width || src.height != dst->height || src.channels != dst->channels) {
    ReportFailure("image/t_image_utils.cc", kLineExtents, "CopyContents",
                  "CopyContents received src and dst of differing extents.");
    return false;
  }
  const int32_t w = src.width, h = src.height, c = src.channels;
  // An empty view succeeds only with a non-null base, since null was refused above.
  if (w <= 0 || h <= 0 || c <= 0) return true;  // nothing to copy
  // Products in 64 bits: a large image must not look dense by wrapping.
  const int64_t samples = static_cast<int64_t>(w) * h * c;
  const int64_t span = Span(src, w, h, c);
  if (span == samples && Span(*dst, w, h, c) == span) {
    std::memcpy(dst->base, src.base, static_cast<size_t>(samples));
    return true;
  }
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      for (int32_t ch = 0; ch < c; ++ch) {
        dst->base[x * dst->x_stride + y * dst->y_stride + ch * dst->channel_stride] =
            src.base[x * src.x_stride + y * src.y_stride + ch * src.channel_stride];
      }
    }
  }
  return true;
}

}  // namespace tavik
