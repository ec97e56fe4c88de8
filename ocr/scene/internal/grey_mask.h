// A 1-bit mask of an 8-bit image, laid out as leptonica lays 1-bit images
// out: the leftmost pixel in each word's top bit, the pad bits past the width
// 0. The pixels are read a grey word (four pixels, the first in the high byte)
// at a time, eight grey words to a mask word.
#ifndef OCR_SCENE_INTERNAL_GREY_MASK_H_
#define OCR_SCENE_INTERNAL_GREY_MASK_H_

#include <leptonica/allheaders.h>

#include <algorithm>
#include <cstddef>

namespace ocr {
namespace scene {

// The mask of the pixels v of `grey` (8 bits, no colormap) for which
// take(v) holds, with grey's resolution; null when it cannot be allocated.
template <typename Take>
Pix* GreyMask(const Pix* grey, Take take) {
  Pix* in = const_cast<Pix*>(grey);
  const int w = pixGetWidth(in), h = pixGetHeight(in);
  Pix* mask = pixCreate(w, h, 1);
  if (mask == nullptr) return nullptr;
  pixCopyResolution(mask, in);
  const int wpl = pixGetWpl(in), mask_wpl = pixGetWpl(mask);
  const l_uint32* data = pixGetData(in);
  l_uint32* mask_data = pixGetData(mask);
  const int whole = w / 32;
  auto bit = [&](l_uint32 v) { return static_cast<l_uint32>(take(static_cast<int>(v & 255))); };
  for (int y = 0; y < h; ++y) {
    const l_uint32* row = data + static_cast<size_t>(y) * wpl;
    l_uint32* out = mask_data + static_cast<size_t>(y) * mask_wpl;
    for (int i = 0; i < whole; ++i) {
      l_uint32 bits = 0;
      for (int k = 0; k < 8; ++k) {
        const l_uint32 v = row[8 * i + k];
        const l_uint32 nibble = bit(v >> 24) << 3 | bit(v >> 16) << 2 | bit(v >> 8) << 1 | bit(v);
        bits |= nibble << (28 - 4 * k);
      }
      out[i] = bits;
    }
    // The rest pixel by pixel; the pad bits stay 0.
    for (int x0 = 32 * whole; x0 < w; x0 += 32) {
      const int end = std::min(w, x0 + 32);
      l_uint32 bits = 0;
      for (int x = x0; x < end; ++x) bits |= bit(GET_DATA_BYTE(row, x)) << (31 - (x - x0));
      out[x0 >> 5] = bits;
    }
  }
  return mask;
}

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_INTERNAL_GREY_MASK_H_
