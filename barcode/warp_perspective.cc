/*
 * Holds grey images that may or may not own their pixels, and resamples one through a 3x3
 * projective matrix. WarpPerspective walks the destination, maps each pixel back to a source
 * position in steps of 1/32 pixel and blends four neighbours with weights from a shared table. The
 * destination must not share pixels with the source, which is still being read while rows are
 * written.
 */
#include "barcode/warp_perspective.h"

#include <cmath>
#include <cstring>

namespace barcode {

GrayImage::GrayImage(int32_t w, int32_t h) : width(w), height(h), owns_pixels(true) {
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  // At least one byte is allocated, so even an empty image has a non-null pointer; the parentheses
  // zero the pixels.
  pixels = new uint8_t[n > 0 ? n : 1]();
}

GrayImage GrayImage::Wrap(const BarcodeImage& image) {
  GrayImage g;
  // Rows are addressed as y * width, so the width must be the stride for row starts to be right.
  g.width = image.stride;
  g.height = image.height;
  // The view is only ever read (it is the source of WarpPerspective).
  g.pixels = const_cast<uint8_t*>(image.data);
  g.owns_pixels = false;
  return g;
}

GrayImage::GrayImage(GrayImage&& other) noexcept
    : width(other.width),
      height(other.height),
      pixels(other.pixels),
      owns_pixels(other.owns_pixels) {
  // Disarms the source so that its destructor does not free the pixels now held here.
  other.pixels = nullptr;
  other.owns_pixels = false;
}

GrayImage& GrayImage::operator=(GrayImage&& other) noexcept {
  if (this != &other) {
    Release();
    width = other.width;
    height = other.height;
    pixels = other.pixels;
    owns_pixels = other.owns_pixels;
    other.pixels = nullptr;
    other.owns_pixels = false;
  }
  return *this;
}

GrayImage::~GrayImage() { Release(); }

void GrayImage::Release() {
  if (owns_pixels) delete[] pixels;
  pixels = nullptr;
  owns_pixels = false;
}

namespace {

struct BilinearWeights {
  // Indexed by vertical, then horizontal fraction; the four weights belong to the top left, top
  // right, bottom left and bottom right pixels and add up to 1.
  float w[32][32][4];
  BilinearWeights() {
    for (int fy = 0; fy < 32; ++fy) {
      for (int fx = 0; fx < 32; ++fx) {
        const float a = (fy + 0.5f) / 32, b = (fx + 0.5f) / 32;
        w[fy][fx][0] = (1 - a) * (1 - b);
        w[fy][fx][1] = b * (1 - a);
        w[fy][fx][2] = a * (1 - b);
        w[fy][fx][3] = a * b;
      }
    }
  }
};

// Built once per process (thread-safe static initialisation).
const BilinearWeights& Weights() {
  static const BilinearWeights weights;
  return weights;
}

// Truncates toward zero; false when the value does not fit comfortably in
// int32 (such a position is far outside any image).
inline bool ToFixed(float v, int32_t* out) {
  // Written as a negated "less than" so that NaN, which fails every comparison, is refused too.
  if (!(std::fabs(v) < 1.0e9f)) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

}  // namespace

void WarpPerspective(const GrayImage& source, const float m[9], GrayImage* out) {
  const BilinearWeights& weights = Weights();
  for (int32_t y = 0; y < out->height; ++y) {
    uint8_t* dst = out->pixels + static_cast<size_t>(y) * out->width;
    for (int32_t x = 0; x < out->width; ++x) {
      const float fx = static_cast<float>(x), fy = static_cast<float>(y);
      const float w = m[6] * fx + m[7] * fy + m[8];
      const float s = w == 0 ? 0.0f : 32.0f / w;
      int32_t sx, sy;
      uint8_t value = 0;
      if (ToFixed((m[0] * fx + m[1] * fy + m[2]) * s + 0.5f, &sx) &&
          ToFixed((m[3] * fx + m[4] * fy + m[5]) * s + 0.5f, &sy)) {
        // The upper bits are the whole pixel and the low five the fraction: a source x of 10.25
        // becomes 328, thus column 10 and fraction 8.
        const int32_t X = sx >> 5, Y = sy >> 5;
        if (X >= 0) {
          // Blending reads one pixel right and one row down, so the last column and row take the
          // branch below, which copies a single pixel.
          if (X < source.width - 1 && Y >= 0 && Y < source.height - 1) {
            const float* c = weights.w[sy & 31][sx & 31];
            const uint8_t* p = source.pixels + static_cast<size_t>(Y) * source.width + X;
            const uint8_t* q = p + source.width;
            value =
                static_cast<uint8_t>(c[0] * p[0] + c[1] * p[1] + c[2] * q[0] + c[3] * q[1] + 0.5f);
          } else if (X < source.width && Y >= 0 && Y < source.height) {
            value = source.pixels[static_cast<size_t>(Y) * source.width + X];
          }
        }
      }
      dst[x] = value;
    }
  }
}

}  // namespace barcode
