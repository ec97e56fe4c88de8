// The engine's image from a caller's pixels: a crop of an RGBA 8888 or RGB 565
// buffer converted and subsampled in one pass, or any raw camera format
// through the raw-buffer converter.
#ifndef OCR_SCENE_MOBILE_JNI_PIXELS_TO_PIX_H_
#define OCR_SCENE_MOBILE_JNI_PIXELS_TO_PIX_H_

#include <stddef.h>
#include <stdint.h>

struct Pix;

namespace ocr {
namespace scene {
namespace mobile {

// Pixel formats, the platform bitmap codes (raw buffers may also carry the
// converter's codes: 8, 16, 17 and 0x32315659).
constexpr int kFormatRgba8888 = 1;  // bytes R, G, B, A
constexpr int kFormatRgb565 = 4;    // little-endian words, red in bits 15..11

// Bytes per pixel of the two formats converted here: 2 for RGB 565, else 4.
int BytesPerPixel(int format);

// A new 32-bit image (caller owns it; pixDestroy), one word 0xRRGGBBAA per
// pixel, of the request rectangle clipped to the image and subsampled by
// 2^downscale: output (x, y) is input (left + x 2^s, top + y 2^s). RGB 565
// channels repeat their top bits into the low ones, alpha 0xFF. `row_stride`
// is in bytes, 0 for tightly packed rows. Other formats go to the raw-buffer
// converter (which may answer an 8-bit grey image).
//
// Null when nothing can be read safely: no pixels, a non-positive image size,
// a negative left or top, a crop that is empty after clipping, a downscale
// outside 0..30 or one that leaves no pixel, a stride shorter than a row, or
// fewer than (top + h - 1) * stride + (left + w) * bytes-per-pixel bytes. All
// size arithmetic is 64-bit.
Pix* PixelsToPix(const uint8_t* pixels, int64_t byte_length, int format, int image_width,
                 int image_height, int row_stride, int downscale, int left, int top, int width,
                 int height);

// The engine image of one request, over storage kept from one request to the
// next. A fresh image the size of a page had its memory faulted in page by
// page as the conversion wrote it, at more cost than the conversion; kept
// storage is warm. One kept image serves the process (requests that overlap
// get fresh ones), and storage above kMaxKeptImageBytes is not kept.
class EngineImage {
 public:
  static constexpr size_t kMaxKeptImageBytes = size_t{16} << 20;

  EngineImage() = default;
  // Adopts `pix` (any image; its storage is not kept).
  explicit EngineImage(Pix* pix) : pix_(pix) {}
  // Hands kept storage back for the next request, or destroys the image.
  ~EngineImage();
  EngineImage(EngineImage&& other) noexcept;
  EngineImage& operator=(EngineImage&& other) noexcept;
  EngineImage(const EngineImage&) = delete;
  EngineImage& operator=(const EngineImage&) = delete;

  // A 32-bit image of width x height (both at least 1), pixels undefined:
  // the kept storage when it is free and holds enough words, reshaped;
  // otherwise new. Empty when the heap cannot give it.
  static EngineImage Take(int width, int height);
  // Replaces the image by `pix` (adopted, its storage not kept); the old
  // one's storage goes back as on destruction.
  void Reset(Pix* pix);
  // Frees the kept storage (an image in use is not touched and may be kept
  // again when it comes back). For when the engine is let go: the app keeps
  // running without OCR and should not hold a page's worth of memory.
  static void ReleaseKept();
  // The bytes of kept storage, for tests.
  static size_t KeptBytes();

  Pix* get() const { return pix_; }
  explicit operator bool() const { return pix_ != nullptr; }

 private:
  EngineImage(Pix* pix, size_t words) : pix_(pix), words_(words) {}
  void GiveBack();

  Pix* pix_ = nullptr;
  size_t words_ = 0;  // words of storage, 0 for an image not to keep
};

// PixelsToPix into an EngineImage: the same checks and pixels, the RGBA 8888
// and RGB 565 conversions written over kept storage.
EngineImage PixelsToEngineImage(const uint8_t* pixels, int64_t byte_length, int format,
                                int image_width, int image_height, int row_stride, int downscale,
                                int left, int top, int width, int height);

}  // namespace mobile
}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_MOBILE_JNI_PIXELS_TO_PIX_H_
