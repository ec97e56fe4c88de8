#include "ocr/scene/line_detector/image_kernels.h"

#include <algorithm>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kyro {

namespace {

// A byte image record and its pixels from the arena, or null.
ByteImage* NewArenaImage(int32_t width, int32_t height, const MemStackRef* arena) {
  if (arena == nullptr) return nullptr;
  void* record = arena->Alloc(sizeof(ByteImage));
  if (record == nullptr) return nullptr;
  ByteImage* image = new (record) ByteImage();
  if (ByteImage::Init(image, width, height, arena) == nullptr) return nullptr;
  return image;
}

int32_t Clamp255(int32_t v) { return std::min(std::max(v, 0), 255); }

}  // namespace

bool Blur3x3(const ByteImage& src, ByteImage* dst) {
  if (dst == nullptr || dst->width != src.width || dst->height != src.height) return false;
  const int32_t w = src.width;
  const int32_t h = src.height;
  if (w <= 0 || h <= 0) return true;
  if (w < 3 || h < 3) {
    std::memcpy(dst->data, src.data, static_cast<size_t>(w) * h);
    return true;
  }
  // The kernel is (1 2 1) x (1 2 1) / 16: a vertical pass into 16-bit sums,
  // then a horizontal one, gives the same integers with fewer operations.
  uint16_t stack_sums[4096];
  uint16_t* sums = w <= 4096 ? stack_sums : new (std::nothrow) uint16_t[w];
  if (sums == nullptr) return false;
  for (int32_t y = 1; y < h - 1; ++y) {
    const uint8_t* a = src.data + static_cast<int64_t>(y - 1) * w;
    const uint8_t* b = a + w;
    const uint8_t* c = b + w;
    for (int32_t x = 0; x < w; ++x) sums[x] = static_cast<uint16_t>(a[x] + 2 * b[x] + c[x]);
    uint8_t* out = dst->data + static_cast<int64_t>(y) * w;
    for (int32_t x = 1; x < w - 1; ++x) {
      out[x] = static_cast<uint8_t>((sums[x - 1] + 2 * sums[x] + sums[x + 1]) >> 4);
    }
  }
  if (sums != stack_sums) delete[] sums;
  uint8_t* d = dst->data;
  std::memcpy(d, d + w, w);
  std::memcpy(d + static_cast<int64_t>(h - 1) * w, d + static_cast<int64_t>(h - 2) * w, w);
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = d + static_cast<int64_t>(y) * w;
    row[0] = row[1];
    row[w - 1] = row[w - 2];
  }
  return true;
}

void BlockMinMax(const ByteImage& src, int32_t block_width, int32_t block_height,
                 ByteImage** out_min, ByteImage** out_max, const MemStackRef* arena) {
  *out_min = *out_max = nullptr;
  const int32_t ow = block_width > 0 ? src.width / block_width : 0;
  const int32_t oh = block_height > 0 ? src.height / block_height : 0;
  ByteImage* mx = NewArenaImage(ow, oh, arena);
  ByteImage* mn = mx ? NewArenaImage(ow, oh, arena) : nullptr;
  if (mn == nullptr) return;
  const int32_t counted = (block_width / 4) * 4;
  for (int32_t y = 0; y < oh; ++y) {
    const uint8_t* rows = src.data + static_cast<int64_t>(y) * block_height * src.width;
    uint8_t* pmax = mx->data + static_cast<int64_t>(y) * ow;
    uint8_t* pmin = mn->data + static_cast<int64_t>(y) * ow;
    for (int32_t x = 0; x < ow; ++x) {
      uint8_t hi = 0, lo = 255;
      const uint8_t* block = rows + static_cast<int64_t>(x) * block_width;
      for (int32_t r = 0; r < block_height; ++r) {
        const uint8_t* p = block + static_cast<int64_t>(r) * src.width;
        for (int32_t k = 0; k < counted; ++k) {
          hi = std::max(hi, p[k]);
          lo = std::min(lo, p[k]);
        }
      }
      pmax[x] = hi;
      pmin[x] = lo;
    }
  }
  *out_min = mn;
  *out_max = mx;
}

void MinMaxPyramid2x2(const ByteImage& src_max, const ByteImage& src_min, ByteImage** out_max,
                      ByteImage** out_min, const MemStackRef* arena) {
  *out_max = *out_min = nullptr;
  const int32_t ow = std::min(src_max.width, src_min.width) / 2;
  const int32_t oh = std::min(src_max.height, src_min.height) / 2;
  ByteImage* mx = NewArenaImage(ow, oh, arena);
  ByteImage* mn = mx ? NewArenaImage(ow, oh, arena) : nullptr;
  if (mn == nullptr) return;
  for (int32_t y = 0; y < oh; ++y) {
    const uint8_t* a = src_max.data + static_cast<int64_t>(2 * y) * src_max.width;
    const uint8_t* b = a + src_max.width;
    const uint8_t* c = src_min.data + static_cast<int64_t>(2 * y) * src_min.width;
    const uint8_t* d = c + src_min.width;
    uint8_t* pmax = mx->data + static_cast<int64_t>(y) * ow;
    uint8_t* pmin = mn->data + static_cast<int64_t>(y) * ow;
    for (int32_t x = 0; x < ow; ++x) {
      pmax[x] = std::max(std::max(a[2 * x], a[2 * x + 1]), std::max(b[2 * x], b[2 * x + 1]));
      pmin[x] = std::min(std::min(c[2 * x], c[2 * x + 1]), std::min(d[2 * x], d[2 * x + 1]));
    }
  }
  *out_max = mx;
  *out_min = mn;
}

void LevelImage(const ByteImage& src, int32_t cell_width, int32_t cell_height,
                const ByteImage& min_image, const ByteImage& max_image, ByteImage* out_level,
                ByteImage* out_level_inverted, int32_t offset) {
  const int32_t w = std::min({src.width, out_level->width, out_level_inverted->width});
  const int32_t h = std::min({src.height, out_level->height, out_level_inverted->height});
  const int64_t out_pixels = static_cast<int64_t>(out_level->width) * out_level->height;
  const int64_t inv_pixels =
      static_cast<int64_t>(out_level_inverted->width) * out_level_inverted->height;
  if (out_pixels > 0) std::memset(out_level->data, 0, out_pixels);
  if (inv_pixels > 0) std::memset(out_level_inverted->data, 255, inv_pixels);
  if (cell_width <= 0 || cell_height <= 0) return;
  const int32_t mw = std::min(min_image.width, max_image.width);
  const int32_t mh = std::min(min_image.height, max_image.height);
  const int32_t K = cell_height;
  const int32_t L = cell_width;
  const int32_t bias = offset - 128;
  for (int32_t i = 0; i + 1 < mh; ++i) {
    const uint8_t* max0 = max_image.data + static_cast<int64_t>(i) * max_image.width;
    const uint8_t* max1 = max0 + max_image.width;
    const uint8_t* min0 = min_image.data + static_cast<int64_t>(i) * min_image.width;
    const uint8_t* min1 = min0 + min_image.width;
    const int32_t top = cell_height / 2 + cell_height * i;
    for (int32_t j = 0; j + 1 < mw; ++j) {
      const int32_t left = cell_width / 2 + cell_width * j;
      for (int32_t k = 0; k < K && top + k < h; ++k) {
        const int32_t maxL = (k * max1[j] + (K - k) * max0[j]) / K;
        const int32_t maxR = (k * max1[j + 1] + (K - k) * max0[j + 1]) / K;
        const int32_t minL = (k * min1[j] + (K - k) * min0[j]) / K;
        const int32_t minR = (k * min1[j + 1] + (K - k) * min0[j + 1]) / K;
        const int64_t row = static_cast<int64_t>(top + k);
        const uint8_t* in = src.data + row * src.width + left;
        uint8_t* lv = out_level->data + row * out_level->width + left;
        uint8_t* li = out_level_inverted->data + row * out_level_inverted->width + left;
        for (int32_t n = 0; n < L && left + n < w; ++n) {
          const int32_t hi = (maxL * L + n * (maxR - maxL)) / L;
          const int32_t lo = (minL * L + n * (minR - minL)) / L;
          int32_t range = hi - lo;
          int32_t low = lo, high = hi;
          if (range < 62) {
            range = 62;
            low = hi - 62;
            high = lo + 62;
          }
          const int32_t p = in[n];
          lv[n] = static_cast<uint8_t>(Clamp255(((p - low) * 256) / range - bias));
          li[n] = static_cast<uint8_t>(Clamp255(bias + 255 - ((high - p) * 256) / range));
        }
      }
    }
  }
}

void ThresholdToBits(BitImage* bits_dark, const ByteImage& src_level,
                     const ByteImage& src_level_inverted, BitImage* bits_light) {
  auto words_of = [](int64_t pixels) { return pixels / 32; };
  const int64_t pixels = static_cast<int64_t>(src_level.width) * src_level.height;
  if (pixels < 4) return;
  const int64_t words = words_of(pixels);
  const int64_t inv_pixels =
      static_cast<int64_t>(src_level_inverted.width) * src_level_inverted.height;
  if (inv_pixels < pixels) return;
  if (words_of(static_cast<int64_t>(bits_dark->width) * bits_dark->height) < words ||
      words_of(static_cast<int64_t>(bits_light->width) * bits_light->height) < words) {
    return;
  }
  const uint8_t* a = src_level.data;
  const uint8_t* b = src_level_inverted.data;
  uint32_t* dark = bits_dark->words;
  uint32_t* light = bits_light->words;
  // A byte is >= 128 exactly when its top bit is set, so the bit of a pixel
  // is its top bit (dark) or the top bit's complement (light).
  for (int64_t i = 0; i < words; ++i, a += 32, b += 32) {
#if defined(__SSE2__)
    const __m128i* va = reinterpret_cast<const __m128i*>(a);
    const __m128i* vb = reinterpret_cast<const __m128i*>(b);
    uint32_t da = static_cast<uint32_t>(_mm_movemask_epi8(_mm_loadu_si128(va))) |
                  static_cast<uint32_t>(_mm_movemask_epi8(_mm_loadu_si128(va + 1))) << 16;
    uint32_t lb = static_cast<uint32_t>(_mm_movemask_epi8(_mm_loadu_si128(vb))) |
                  static_cast<uint32_t>(_mm_movemask_epi8(_mm_loadu_si128(vb + 1))) << 16;
#else
    uint32_t da = 0, lb = 0;
    for (int k = 0; k < 32; ++k) {
      da |= static_cast<uint32_t>(a[k] >> 7) << k;
      lb |= static_cast<uint32_t>(b[k] >> 7) << k;
    }
#endif
    dark[i] = da;
    light[i] = ~lb;
  }
}

}  // namespace kyro
