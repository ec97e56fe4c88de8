#include "ocr/scene/mobile/jni/pixels_to_pix.h"

#include <leptonica/allheaders.h>
#include <string.h>

#include <mutex>
#include <utility>

#include "base/vector_clones.h"
#include "ocr/scene/utils/image_scale_pix.h"
#include "ocr/scene/utils/row_bands.h"
#include "util/image/image_convert.h"

namespace ocr {
namespace scene {
namespace mobile {
namespace {

constexpr int kMaxDownscale = 30;

inline uint32_t Rgb565ToRgba(uint32_t v) {
  uint32_t r5 = (v >> 11) & 0x1f, g6 = (v >> 5) & 0x3f, b5 = v & 0x1f;
  uint32_t r = (r5 << 3) | (r5 >> 2), g = (g6 << 2) | (g6 >> 4), b = (b5 << 3) | (b5 >> 2);
  return (r << 24) | (g << 16) | (b << 8) | 0xff;
}

// Bytes R, G, B, A are a pixel's word from its most significant byte down:
// one load and one byte swap a pixel (on a big-endian machine the load
// alone), which the compiler turns into vector shuffles; the baseline x86-64
// form has no byte shuffle, so a second form is built for AVX2.
CALYRA_AVX2_CLONES
void WordsOfRgbaRow(const uint8_t* __restrict row, int64_t n, l_uint32* __restrict out) {
  for (int64_t x = 0; x < n; ++x) {
    uint32_t v;
    memcpy(&v, row + x * 4, 4);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    out[x] = v;
  }
}

}  // namespace

int BytesPerPixel(int format) { return format == kFormatRgb565 ? 2 : 4; }

namespace {

// PixelsToPix with the 32-bit image of the converted formats made by
// `make` (width, height): null, or an image of at least those words.
template <typename Make>
Pix* ConvertPixels(const uint8_t* pixels, int64_t byte_length, int format, int image_width,
                   int image_height, int row_stride, int downscale, int left, int top, int width,
                   int height, Make make) {
  if (pixels == nullptr || byte_length <= 0 || image_width <= 0 || image_height <= 0) {
    return nullptr;
  }
  if (left < 0 || top < 0 || left >= image_width || top >= image_height) return nullptr;
  int64_t w = width, h = height;
  if (left + w > image_width) w = int64_t{image_width} - left;
  if (top + h > image_height) h = int64_t{image_height} - top;
  if (w < 1 || h < 1) return nullptr;
  if (downscale < 0 || downscale > kMaxDownscale) return nullptr;

  if (format != kFormatRgba8888 && format != kFormatRgb565) {
    return ocr_image::ConvertRawImageToPix(pixels, byte_length, format, image_width, image_height,
                                           downscale, left, top, static_cast<int>(w),
                                           static_cast<int>(h));
  }

  const int64_t out_w = w >> downscale, out_h = h >> downscale;
  if (out_w == 0 || out_h == 0) return nullptr;
  const int64_t bpp = BytesPerPixel(format);
  const int64_t stride = row_stride == 0 ? int64_t{image_width} * bpp : row_stride;
  if (stride < (left + w) * bpp) return nullptr;
  if (byte_length < (top + h - 1) * stride + (left + w) * bpp) return nullptr;

  // Every word is written below (32-bit rows have no padding).
  Pix* pix = make(static_cast<int>(out_w), static_cast<int>(out_h));
  if (pix == nullptr) return nullptr;
  l_uint32* data = pixGetData(pix);
  const int64_t wpl = pixGetWpl(pix);
  const int64_t step = int64_t{1} << downscale;
  // A camera frame's rows in bands on the processors at hand: the copy is
  // the calling thread's alone before detection starts.
  ForEachRowBand(out_h, out_h * out_w * 4, kMinBandWork, [&](int64_t begin, int64_t end) {
    for (int64_t y = begin; y < end; ++y) {
      const uint8_t* row = pixels + (top + y * step) * stride + left * bpp;
      l_uint32* out = data + y * wpl;
      if (format == kFormatRgba8888 && step == 1) {
        WordsOfRgbaRow(row, out_w, out);
      } else if (format == kFormatRgba8888) {
        for (int64_t x = 0; x < out_w; ++x) {
          const uint8_t* p = row + x * step * 4;
          out[x] = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
        }
      } else {
        for (int64_t x = 0; x < out_w; ++x) {
          const uint8_t* p = row + x * step * 2;
          out[x] = Rgb565ToRgba(uint32_t{p[0]} | (uint32_t{p[1]} << 8));
        }
      }
    }
  });
  return pix;
}

// The one kept image and the words it holds.
struct KeptImage {
  std::mutex mutex;
  Pix* pix = nullptr;
  size_t words = 0;
};

KeptImage& TheKeptImage() {
  static KeptImage* kept = new KeptImage;  // never destroyed: used up to exit
  return *kept;
}

}  // namespace

Pix* PixelsToPix(const uint8_t* pixels, int64_t byte_length, int format, int image_width,
                 int image_height, int row_stride, int downscale, int left, int top, int width,
                 int height) {
  return ConvertPixels(pixels, byte_length, format, image_width, image_height, row_stride,
                       downscale, left, top, width, height,
                       [](int w, int h) { return pixCreateNoInit(w, h, 32); });
}

EngineImage PixelsToEngineImage(const uint8_t* pixels, int64_t byte_length, int format,
                                int image_width, int image_height, int row_stride, int downscale,
                                int left, int top, int width, int height) {
  EngineImage taken;
  Pix* pix = ConvertPixels(pixels, byte_length, format, image_width, image_height, row_stride,
                           downscale, left, top, width, height, [&taken](int w, int h) {
                             taken = EngineImage::Take(w, h);
                             return taken.get();
                           });
  if (pix != nullptr && pix != taken.get()) return EngineImage(pix);  // the raw converter's
  return taken;
}

EngineImage EngineImage::Take(int width, int height) {
  const size_t words = static_cast<size_t>(width) * static_cast<size_t>(height);
  KeptImage& kept = TheKeptImage();
  Pix* pix = nullptr;
  size_t held = 0;
  {
    std::lock_guard<std::mutex> lock(kept.mutex);
    if (kept.pix != nullptr && kept.words >= words) {
      pix = kept.pix;
      held = kept.words;
      kept.pix = nullptr;
      kept.words = 0;
    }
  }
  if (pix == nullptr) {
    // Frames too large to keep are written into fresh storage each time.
    pix = CreatePixNoInitForFrame(width, height, 32);
    if (pix == nullptr) return EngineImage();
    return EngineImage(pix, words);
  }
  // 32-bit rows have no padding: a row is `width` words. Nothing of the
  // last request's image stays but its storage.
  pixSetWidth(pix, width);
  pixSetHeight(pix, height);
  pixSetWpl(pix, width);
  pixSetResolution(pix, 0, 0);
  pixSetInputFormat(pix, IFF_UNKNOWN);
  pixSetText(pix, nullptr);
  pixSetSpecial(pix, 0);
  return EngineImage(pix, held);
}

void EngineImage::GiveBack() {
  if (pix_ == nullptr) return;
  // Kept only when nothing else holds the image and it is worth keeping.
  if (words_ > 0 && words_ * 4 <= kMaxKeptImageBytes && pixGetRefcount(pix_) == 1) {
    KeptImage& kept = TheKeptImage();
    std::lock_guard<std::mutex> lock(kept.mutex);
    if (kept.words <= words_) {
      std::swap(kept.pix, pix_);
      kept.words = words_;
    }
  }
  pixDestroy(&pix_);
  words_ = 0;
}

void EngineImage::ReleaseKept() {
  KeptImage& kept = TheKeptImage();
  Pix* pix = nullptr;
  {
    std::lock_guard<std::mutex> lock(kept.mutex);
    std::swap(pix, kept.pix);
    kept.words = 0;
  }
  pixDestroy(&pix);
}

size_t EngineImage::KeptBytes() {
  KeptImage& kept = TheKeptImage();
  std::lock_guard<std::mutex> lock(kept.mutex);
  return kept.pix != nullptr ? kept.words * 4 : 0;
}

EngineImage::~EngineImage() { GiveBack(); }

EngineImage::EngineImage(EngineImage&& other) noexcept : pix_(other.pix_), words_(other.words_) {
  other.pix_ = nullptr;
  other.words_ = 0;
}

EngineImage& EngineImage::operator=(EngineImage&& other) noexcept {
  if (this != &other) {
    GiveBack();
    pix_ = other.pix_;
    words_ = other.words_;
    other.pix_ = nullptr;
    other.words_ = 0;
  }
  return *this;
}

void EngineImage::Reset(Pix* pix) {
  GiveBack();
  pix_ = pix;
}

}  // namespace mobile
}  // namespace scene
}  // namespace ocr
