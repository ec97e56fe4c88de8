/*
 * Turns a raw grey or YUV buffer into a Pix, halved n times and cropped. ConvertRawImageToPix
 * validates the arguments, converts the whole frame, halves it and clips last, with the crop
 * scaled down to match. For YUV the first halving happens inside ConvertYuv, so no full-size
 * 32-bit image is built when n > 0; further halvings, and all those of grey input, go through
 * HalvePix. Each stage yields a new Pix and the previous one is destroyed.
 */
#include "util/image/image_convert.h"

#include <leptonica/allheaders.h>

#include <algorithm>

#include "base/logging.h"

namespace ocr_image {
namespace {

uint32_t Clamp(int v) { return static_cast<uint32_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// y256 is 256 times the luma.
uint32_t Rgba(int y256, int u_byte, int v_byte) {
  // The factors are scaled by 256, like the luma, and the shift removes the scale. With luma 128,
  // U 255 and V 128, green is (32768 - 86 * 127) >> 8 = 85, and blue is 89156 >> 8 = 348, limited
  // to 255.
  const int u = u_byte - 128, v = v_byte - 128;
  const uint32_t r = Clamp((y256 + 351 * v) >> 8);
  const uint32_t g = Clamp((y256 - 179 * v - 86 * u) >> 8);
  const uint32_t b = Clamp((y256 + 444 * u) >> 8);
  return r << 24 | g << 16 | b << 8 | 255u;
}

// Chroma (U, V) of luma position (x, y); `row` selects the chroma row in NV16.
void Chroma(const uint8_t* bytes, int format, int64_t w, int64_t h, int64_t x, int64_t y, int* u,
            int* v) {
  // Chroma follows w * h luma bytes directly, with no row padding.
  const uint8_t* c = bytes + w * h;
  switch (format) {
    case kFormatNv16: {
      // Clearing the low bit of x finds the start of the pair shared by two columns: x = 3 reads
      // bytes 2 and 3.
      const uint8_t* p = c + y * w + (x & ~int64_t{1});
      *u = p[0];
      *v = p[1];
      break;
    }
    case kFormatNv21: {
      // One chroma row serves two luma rows, and V comes before U.
      const uint8_t* p = c + (y / 2) * w + (x & ~int64_t{1});
      *v = p[0];
      *u = p[1];
      break;
    }
    default: {  // YV12: V plane, then U plane.
      // Both planes are w/2 by h/2. In a 4x2 image x = 3, y = 0 gives i = 1, so V is c[1] and U is
      // c[3].
      const int64_t quarter = (w / 2) * (h / 2);
      const int64_t i = (y / 2) * (w / 2) + x / 2;
      *v = c[i];
      *u = c[quarter + i];
      break;
    }
  }
}

Pix* ConvertYuv(const uint8_t* bytes, int format, int width, int height, bool halve) {
  // Chroma is shared by pairs of columns, and in two formats of rows, so odd sizes would not fit
  // the layout.
  CHECK_EQ(0, width & 1);
  CHECK_EQ(0, height & 1);
  const int64_t w = width, h = height;
  const int ow = halve ? width / 2 : width, oh = halve ? height / 2 : height;
  Pix* converted = pixCreate(ow, oh, 32);
  if (converted == nullptr) return nullptr;
  // One word per pixel is what lets line[i] address a pixel.
  CHECK_EQ(static_cast<int>(pixGetWidth(converted)), static_cast<int>(pixGetWpl(converted)));
  uint32_t* data = pixGetData(converted);
  const int wpl = pixGetWpl(converted);
  for (int64_t j = 0; j < oh; ++j) {
    uint32_t* line = data + j * wpl;
    for (int64_t i = 0; i < ow; ++i) {
      int u, v;
      if (!halve) {
        Chroma(bytes, format, w, h, i, j, &u, &v);
        line[i] = Rgba(256 * bytes[j * w + i], u, v);
        continue;
      }
      const int64_t x = 2 * i, y = 2 * j;
      const int sum = bytes[y * w + x] + bytes[y * w + x + 1] + bytes[(y + 1) * w + x] +
                      bytes[(y + 1) * w + x + 1];
      Chroma(bytes, format, w, h, x, y, &u, &v);
      // NV16 has a chroma row for each of the block's two luma rows, so they are averaged; in the
      // other formats the block shares one pair.
      if (format == kFormatNv16) {
        int u2, v2;
        Chroma(bytes, format, w, h, x, y + 1, &u2, &v2);
        u = (u + u2) >> 1;
        v = (v + v2) >> 1;
      }
      // Dividing before scaling drops the fraction, the same floor HalvePix takes: a sum of 141
      // gives 35.
      line[i] = Rgba(256 * (sum / 4), u, v);
    }
  }
  return converted;
}

}  // namespace

Pix* HalvePix(const Pix* in_const) {
  Pix* in = const_cast<Pix*>(in_const);  // Leptonica's getters take non-const pointers.
  CHECK_AS(in != nullptr, "in != nullptr");
  const int w = pixGetWidth(in), h = pixGetHeight(in), d = pixGetDepth(in);
  CHECK_AS(w >= 2, "in->w >= 2") << "(" << w << " vs. 2)";
  CHECK_AS(h >= 2, "in->h >= 2") << "(" << h << " vs. 2)";
  CHECK_AS(d == 8 || d == 32, "false") << "Unsupported pix depth: " << d;
  // An odd last column or row is dropped: width 5 gives 2.
  const int ow = w / 2, oh = h / 2;
  Pix* out = pixCreate(ow, oh, d);
  if (out == nullptr) return nullptr;
  const uint32_t* src = pixGetData(in);
  uint32_t* dst = pixGetData(out);
  const int swpl = pixGetWpl(in), dwpl = pixGetWpl(out);
  for (int j = 0; j < oh; ++j) {
    const uint32_t* r0 = src + static_cast<int64_t>(2 * j) * swpl;
    const uint32_t* r1 = r0 + swpl;
    uint32_t* o = dst + static_cast<int64_t>(j) * dwpl;
    for (int i = 0; i < ow; ++i) {
      // 8-bit pixels are packed four to a word, and the macros hide the host's byte order.
      if (d == 8) {
        int s = GET_DATA_BYTE(r0, 2 * i) + GET_DATA_BYTE(r0, 2 * i + 1) + GET_DATA_BYTE(r1, 2 * i) +
                GET_DATA_BYTE(r1, 2 * i + 1);
        SET_DATA_BYTE(o, i, s / 4);
      } else {
        uint32_t p[4] = {r0[2 * i], r0[2 * i + 1], r1[2 * i], r1[2 * i + 1]};
        uint32_t v = 0;
        // Channels are summed separately so that no carry reaches a neighbour; the largest sum,
        // 1020, gives 255.
        for (int shift = 0; shift < 32; shift += 8) {
          uint32_t s = 0;
          for (uint32_t q : p) s += (q >> shift) & 0xFF;
          v |= (s / 4) << shift;
        }
        o[i] = v;
      }
    }
  }
  return out;
}

Pix* ConvertRawImageToPix(const uint8_t* bytes, int64_t byte_length, int format, int width,
                          int height, int n, int crop_left, int crop_top, int crop_width,
                          int crop_height) {
  // Shifts of 31 and more are undefined and leave nothing of a 32-bit size.
  if (bytes == nullptr || width <= 0 || height <= 0 || (width & 1) || (height & 1) || n < 0 ||
      n > 30 || crop_width <= 0 || crop_height <= 0 || (crop_width >> n) < 1 ||
      (crop_height >> n) < 1) {
    return nullptr;
  }
  // Every halving needs an image of at least 2x2.
  if ((width >> n) < 1 || (height >> n) < 1) return nullptr;
  // Cuts the crop to the image. A negative left edge moves to 0 and shortens the width: left -2
  // and width 5 in a 4-wide image leave 3 columns from 0. The sums are 64-bit because left plus
  // width may exceed an int.
  const int64_t left = std::max(crop_left, 0), top = std::max(crop_top, 0);
  if (left >= width || top >= height) return nullptr;
  int64_t cw = int64_t{crop_left} + crop_width > width
                   ? width - left
                   : int64_t{crop_width} + std::min(crop_left, 0);
  int64_t ch = int64_t{crop_top} + crop_height > height
                   ? height - top
                   : int64_t{crop_height} + std::min(crop_top, 0);
  if (cw <= 0 || ch <= 0) return nullptr;

  const int64_t pixels = int64_t{width} * height;
  Pix* image = nullptr;
  int halvings_left = n;
  if (format == kFormatGrey) {
    if (byte_length < pixels) return nullptr;
    image = pixCreate(width, height, 8);
    if (image == nullptr) return nullptr;
    uint32_t* data = pixGetData(image);
    const int wpl = pixGetWpl(image);
    for (int64_t y = 0; y < height; ++y) {
      uint32_t* line = data + y * wpl;
      const uint8_t* row = bytes + y * width;
      for (int x = 0; x < width; ++x) SET_DATA_BYTE(line, x, row[x]);
    }
  } else {
    int64_t need;
    // A 4x2 image needs 16 bytes as NV16 and 12 as NV21 or YV12.
    if (format == kFormatNv16) {
      need = 2 * pixels;
    } else if (format == kFormatNv21 || format == kFormatYv12) {
      need = pixels + pixels / 2;
    } else {
      return nullptr;
    }
    if (byte_length < need) return nullptr;
    image = ConvertYuv(bytes, format, width, height, n > 0);
    if (image == nullptr) return nullptr;
    // ConvertYuv has already done the first halving.
    if (n > 0) halvings_left = n - 1;
  }
  for (int k = 0; k < halvings_left; ++k) {
    Pix* half = HalvePix(image);
    // Destroyed before the null test, so the source is released on both outcomes.
    pixDestroy(&image);
    if (half == nullptr) return nullptr;
    image = half;
  }
  // Cutting can leave less than the argument check saw: left -3, width 4 and n = 1 leave one
  // column, which halves to 0. Rounding down keeps the box within the halved image.
  int64_t bl = left >> n, bt = top >> n, bw = cw >> n, bh = ch >> n;
  if (bw <= 0 || bh <= 0) {
    pixDestroy(&image);
    return nullptr;
  }
  BOX* box = boxCreate(static_cast<l_int32>(bl), static_cast<l_int32>(bt), static_cast<l_int32>(bw),
                       static_cast<l_int32>(bh));
  // The clip is a new image, so the box and the full frame are released whether or not it
  // succeeded.
  Pix* out = box == nullptr ? nullptr : pixClipRectangle(image, box, nullptr);
  boxDestroy(&box);
  pixDestroy(&image);
  return out;
}

}  // namespace ocr_image
