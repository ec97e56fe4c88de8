/*
 * Manages images whose pixels are owned or borrowed, and reads or fills them according to the
 * format code. Create and Wrap both begin with Release, so an image can be reused without leaking
 * its last buffer. The owns_pixels flag, shared by all planes, decides whether Release frees
 * memory. Size and format are held by the image as well as by each plane; GetPixelColor and
 * FillRect choose their byte layout from the image's copy. GetPixelColor does no bounds check,
 * while FillRect clamps its rectangle first.
 */
#include "ocr/scene/line_detector/kyro_image.h"

#include <algorithm>
#include <cstring>

#include "ocr/scene/line_detector/mem_stack.h"

namespace kyro {

namespace {

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return std::min(std::max(v, lo), hi); }

// Single-precision channel value to a byte: negative values become 0,
// fractions are dropped, and the result is limited to 255.
uint32_t ChannelByte(float v) {
  // Written as a negated test so that NaN also gives 0; converting NaN to an integer is undefined.
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<uint32_t>(v);
}

}  // namespace

int32_t BytesPerPixel(int32_t format) {
  switch (format) {
    case kFormat24:
      return 3;
    case kFormatBGRA:
    case kFormatRGBA:
      return 4;
    case kFormatCbCr:
      return 2;
    case kFormatXA8F:
    case kFormatXL8F:
    case kFormatGray8:
      return 1;
    default:
      return 0;
  }
}

uint32_t PackColor(int32_t alpha, int32_t c16, int32_t c8, int32_t c0) {
  // Each channel is clamped before the shift, so a negative value cannot spread its sign bits into
  // the channels above it.
  return static_cast<uint32_t>(Clamp(alpha, 0, 255)) << 24 |
         static_cast<uint32_t>(Clamp(c16, 0, 255)) << 16 |
         static_cast<uint32_t>(Clamp(c8, 0, 255)) << 8 | static_cast<uint32_t>(Clamp(c0, 0, 255));
}

// With room for four planes, adding up to that many does not move them, and pointers from GetPlane
// stay valid.
KYROImage::KYROImage() { planes.reserve(4); }

KYROImage::~KYROImage() {
  Release();
  width = height = format = 0;
}

void KYROImage::Release() {
  // The flag covers the whole list, so a borrowed or duplicated data pointer must not remain in an
  // owning image's planes.
  if (owns_pixels) {
    for (Plane& p : planes) AlignedFree(p.data);
  }
  planes.clear();
  owns_pixels = false;
  reserved_value = 0;
  reserved_flag = 0;
  reserved_word = 0;
}

void KYROImage::Create(int32_t w, int32_t h, int32_t f) {
  Release();
  // Size and format are stored even if the steps below give up, so they do not show that pixels
  // exist.
  width = w;
  height = h;
  format = f;
  int32_t bpp = BytesPerPixel(f);
  if (w < 0 || h < 0) return;
  // At most 2^31 * 2^31 * 4 = 2^64 - something: computed in 64 bits, the
  // product of the two smaller factors first cannot wrap.
  uint64_t row = static_cast<uint64_t>(w) * static_cast<uint64_t>(bpp);
  uint64_t bytes = row * static_cast<uint64_t>(h);
  if (h != 0 && bytes / static_cast<uint64_t>(h) != row) return;
  uint8_t* data = static_cast<uint8_t*>(AlignedAlloc(bytes));
  // Null is a failure only if bytes were wanted: an empty size or a format of 0 bytes per pixel
  // still gets its plane.
  if (data == nullptr && bytes != 0) return;
  Plane plane;
  plane.width = w;
  plane.height = h;
  plane.format = f;
  plane.bytes_per_pixel = bpp;
  plane.stride = w * bpp;
  plane.data = data;
  planes.push_back(plane);
  owns_pixels = true;
}

// Release runs first, so data must not be this image's own buffer. It also leaves owns_pixels
// false, which keeps the caller's pixels from being freed.
void KYROImage::Wrap(uint8_t* data, int32_t w, int32_t h, int32_t f) {
  Release();
  width = w;
  height = h;
  format = f;
  Plane plane;
  plane.width = w;
  plane.height = h;
  plane.format = f;
  plane.bytes_per_pixel = BytesPerPixel(f);
  plane.stride = w * plane.bytes_per_pixel;
  plane.data = data;
  planes.push_back(plane);
}

KYROImage::Plane* KYROImage::GetPlane(int index) {
  if (index < 0 || index >= static_cast<int>(planes.size())) return nullptr;
  return &planes[index];
}

const KYROImage::Plane* KYROImage::GetPlane(int index) const {
  if (index < 0 || index >= static_cast<int>(planes.size())) return nullptr;
  return &planes[index];
}

uint32_t KYROImage::GetPixelColor(int32_t x, int32_t y) const {
  if (planes.empty() || planes[0].data == nullptr) return 0;
  const uint8_t* p0 = planes[0].data;
  // Indexing by width instead of stride relies on packed rows; the product is taken in 64 bits so
  // that large images do not overflow.
  int64_t index = static_cast<int64_t>(y) * width + x;
  switch (format) {
    case kFormat24: {
      const uint8_t* p = p0 + index * 3;
      return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2] |
             0xFF000000u;
    }
    case kFormatRGBA: {
      uint32_t word;
      std::memcpy(&word, p0 + index * 4, 4);
      return word;
    }
    case kFormatGray8:
      // The multiplication copies the byte into three channels: 0x80 becomes 0x808080.
      return 0xFF000000u | static_cast<uint32_t>(p0[index]) * 0x010101u;
    case kFormatYCbCr420: {
      if (planes.size() < 2 || planes[1].data == nullptr) return 0;
      const Plane& chroma = planes[1];
      // One pair serves a 2 x 2 block: in an image 4 wide, pixel (3, 2) uses pair 1 * 2 + 1 = 3,
      // at chroma bytes 6 and 7.
      int64_t pair = static_cast<int64_t>(y / 2) * (width / 2) + x / 2;
      const uint8_t* c = chroma.data + pair * 2;
      int32_t cr = c[0];
      int32_t cb = c[1];
      if (chroma.chroma_swapped == 1) std::swap(cr, cb);
      float yy = static_cast<float>(p0[index] - 16) * 1.164f;
      float fr = yy + 1.596f * static_cast<float>(cr - 128);
      float fg =
          yy - 0.392f * static_cast<float>(cb - 128) - 0.813f * static_cast<float>(cr - 128);
      float fb = yy + 2.017f * static_cast<float>(cb - 128);
      // Red goes into the low byte here, whereas kFormat24 above puts its first byte in bits 16 to
      // 23.
      return ChannelByte(fr) | ChannelByte(fg) << 8 | ChannelByte(fb) << 16 | 0xFF000000u;
    }
    default:
      return 0;
  }
}

bool FillRect(KYROImage* image, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour) {
  if (image == nullptr || image->format == 0 || image->width <= 0 || image->height <= 0 ||
      image->planes.size() != 1) {
    return false;
  }
  const int32_t width = image->width;
  const int32_t height = image->height;
  int32_t y0 = Clamp(y, 0, height);
  // The sum is made in 64 bits so a huge h cannot overflow. A negative h gives y1 <= y0, and the
  // row loop does nothing.
  int32_t y1 = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(int64_t{y0} + h, 0), height));
  int32_t x0 = Clamp(x, 0, width);
  int32_t x1 = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(int64_t{x0} + w, 0), width));
  KYROImage::Plane& plane = image->planes[0];
  if (plane.data == nullptr) return true;
  const uint8_t c0 = colour & 0xFF;
  const uint8_t c8 = (colour >> 8) & 0xFF;
  const uint8_t c16 = (colour >> 16) & 0xFF;
  for (int32_t row = y0; row < y1; ++row) {
    uint8_t* line = plane.data + static_cast<int64_t>(row) * plane.stride;
    switch (image->format) {
      case kFormat24:
        for (int32_t col = x0; col < x1; ++col) {
          uint8_t* p = line + col * 3;
          p[0] = c16;
          p[1] = c8;
          p[2] = c0;
        }
        break;
      case kFormatRGBA:
        for (int32_t col = x0; col < x1; ++col) std::memcpy(line + col * 4, &colour, 4);
        break;
      case kFormatXA8F:
      case kFormatGray8: {
        // The middle channel counts twice: 0x22, 0x33, 0x44 give (34 + 68 + 102) >> 2 = 51, which
        // is 0x33.
        const uint8_t grey = static_cast<uint8_t>((c16 + c0 + 2 * c8) >> 2);
        for (int32_t col = x0; col < x1; ++col) line[col] = grey;
        break;
      }
      default:
        return true;
    }
  }
  return true;
}

}  // namespace kyro
