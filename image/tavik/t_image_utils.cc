#include "image/tavik/t_image_utils.h"

#include <algorithm>
#include <cstring>

#include "image/tavik/tavik_log.h"

namespace tavik {
namespace {

// The lines the image utilities report from; log readers key on them.
constexpr unsigned kLineNullDst = 251;
constexpr unsigned kLineEmpty = 255;
constexpr unsigned kLineExtents = 259;
constexpr unsigned kLineMalformed = 264;

// True when the view's samples fill [base, base + w*h*c) exactly once: the
// strides of the dimensions that have more than one sample, in increasing
// order, are 1, the first extent, the product of the first two. Wrapped or
// negative strides never pass.
bool FillsOneBlock(const InterleavedReadViewU8& v) {
  struct Dim {
    int64_t stride, extent;
  } dims[3] = {
      {v.x_stride(), v.width()}, {v.y_stride(), v.height()}, {v.c_stride(), v.num_channels()}};
  std::sort(dims, dims + 3, [](const Dim& a, const Dim& b) {
    // Single-sample dimensions go first: their stride is never used.
    if ((a.extent == 1) != (b.extent == 1)) return a.extent == 1;
    return a.stride < b.stride;
  });
  int64_t expected = 1;
  for (const Dim& d : dims) {
    if (d.extent == 1) continue;
    if (d.stride != expected) return false;
    expected *= d.extent;
  }
  return true;
}

bool SameStrides(const InterleavedReadViewU8& a, const InterleavedReadViewU8& b) {
  return (a.width() == 1 || a.x_stride() == b.x_stride()) &&
         (a.height() == 1 || a.y_stride() == b.y_stride()) &&
         (a.num_channels() == 1 || a.c_stride() == b.c_stride());
}

// True when each row's samples lie together in (x, c) order, as in any crop of
// an interleaved image.
bool RowsArePacked(const InterleavedReadViewU8& v) {
  return (v.num_channels() == 1 || v.c_stride() == 1) &&
         (v.width() == 1 || v.x_stride() == v.num_channels());
}

int64_t Clamp(int64_t v, int64_t lo, int64_t hi) { return std::min(std::max(v, lo), hi); }

}  // namespace

bool CopyContents(const InterleavedReadViewU8* src, InterleavedWriteViewU8* dst) {
  if (dst == nullptr) {
    ReportFailure(__FILE__, kLineNullDst, "CopyContents", "CopyContents received dst == nullptr.");
    return false;
  }
  if (src == nullptr || src->base() == nullptr || dst->base() == nullptr) {
    ReportFailure(__FILE__, kLineEmpty, "CopyContents", "CopyContents received empty src or dst.");
    return false;
  }
  if (src->width() != dst->width() || src->height() != dst->height() ||
      src->num_channels() != dst->num_channels()) {
    ReportFailure(__FILE__, kLineExtents, "CopyContents",
                  "CopyContents received src and dst of differing extents.");
    return false;
  }
  if (!src->IsSelfConsistent() || !dst->IsSelfConsistent()) {
    ReportFailure(__FILE__, kLineMalformed, "CopyContents",
                  "CopyContents received a src or dst whose strides reach beyond its samples.");
    return false;
  }
  const int32_t w = src->width(), h = src->height(), c = src->num_channels();
  if (w <= 0 || h <= 0 || c <= 0) return true;  // nothing to copy
  // Both must fill one block *in the same order*: a planar and an interleaved
  // view are each one block, but a block copy between them mixes channels.
  if (FillsOneBlock(*src) && FillsOneBlock(*dst) && SameStrides(*src, *dst)) {
    const int64_t samples = int64_t{w} * h * c;
    std::memcpy(dst->mutable_base(), src->base(), static_cast<size_t>(samples));
    return true;
  }
  if (RowsArePacked(*src) && RowsArePacked(*dst)) {
    // Crops of interleaved images: rows are blocks even where the image is not.
    const size_t row_bytes = static_cast<size_t>(int64_t{w} * c);
    for (int32_t y = 0; y < h; ++y) {
      std::memcpy(dst->mutable_base() + y * dst->y_stride(), src->base() + y * src->y_stride(),
                  row_bytes);
    }
    return true;
  }
  CopyRegion(*dst, *src, 0, 0, dst->width(), dst->height(), 0, 0);
  return true;
}

bool CopyContents(const InterleavedReadViewU8& src, InterleavedWriteViewU8* dst) {
  return CopyContents(&src, dst);
}

void CopyRegion(const InterleavedWriteViewU8& dst, const InterleavedReadViewU8& src, int32_t sx0,
                int32_t sy0, int32_t sx1, int32_t sy1, int32_t dx, int32_t dy) {
  // 64-bit throughout: no start or end a caller passes can wrap.
  const int64_t dxs = int64_t{dx} - std::min<int64_t>(sx0, 0);
  const int64_t dys = int64_t{dy} - std::min<int64_t>(sy0, 0);
  const int64_t sx = std::max<int64_t>(sx0, 0) - std::min<int64_t>(dxs, 0);
  const int64_t sy = std::max<int64_t>(sy0, 0) - std::min<int64_t>(dys, 0);
  const int64_t x0 = Clamp(std::max<int64_t>(dxs, 0), 0, dst.width());
  const int64_t y0 = Clamp(std::max<int64_t>(dys, 0), 0, dst.height());
  const int64_t x1 =
      Clamp(std::max<int64_t>(dxs, 0) - sx + std::min<int64_t>(src.width(), sx1), 0, dst.width());
  const int64_t y1 =
      Clamp(std::max<int64_t>(dys, 0) - sy + std::min<int64_t>(src.height(), sy1), 0, dst.height());
  const int64_t width = std::max<int64_t>(x1 - x0, 0);
  const int64_t height = std::max<int64_t>(y1 - y0, 0);
  const int64_t channels = std::max<int32_t>(dst.num_channels(), 0);
  if (width * dst.x_stride() == 0 || height * dst.y_stride() == 0 ||
      channels * dst.c_stride() == 0) {
    return;
  }
  uint8_t* const window = dst.mutable_base() + x0 * dst.x_stride() + y0 * dst.y_stride();
  const uint8_t* const from = src.base();
  const auto put = [&](int64_t x, int64_t y, int64_t k) {
    window[x * dst.x_stride() + y * dst.y_stride() + k * dst.c_stride()] =
        from[(sx + x) * src.x_stride() + (sy + y) * src.y_stride() + k * src.c_stride()];
  };
  if (src.num_channels() < channels) {
    for (int64_t k = 0; k < src.num_channels(); ++k) {
      for (int64_t y = 0; y < height; ++y) {
        for (int64_t x = 0; x < width; ++x) put(x, y, k);
      }
    }
    return;
  }
  for (int64_t y = 0; y < height; ++y) {
    for (int64_t x = 0; x < width; ++x) {
      for (int64_t k = 0; k < channels; ++k) put(x, y, k);
    }
  }
}

}  // namespace tavik
