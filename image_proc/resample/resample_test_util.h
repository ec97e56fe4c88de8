// Owned images behind the views of the tests: dense by default, with
// optional row padding.
#ifndef IMAGE_PROC_RESAMPLE_RESAMPLE_TEST_UTIL_H_
#define IMAGE_PROC_RESAMPLE_RESAMPLE_TEST_UTIL_H_

#include <cstdint>
#include <vector>

#include "image/tavik/t_image.h"

namespace tavik {
namespace testing {

struct Image {
  int w = 0, h = 0, c = 0, pad = 0;
  std::vector<uint8_t> bytes;

  Image(int width, int height, int channels, int row_pad = 0, uint8_t fill = 0)
      : w(width),
        h(height),
        c(channels),
        pad(row_pad),
        bytes(static_cast<size_t>(width * channels + row_pad) * height, fill) {}

  int64_t row() const { return static_cast<int64_t>(w) * c + pad; }
  uint8_t& at(int x, int y, int ch) { return bytes[y * row() + x * c + ch]; }

  InterleavedReadViewU8 ro() const {
    return InterleavedReadViewU8(bytes.data(), w, h, c, c, row(), 1, row() * h);
  }
  InterleavedWriteViewU8 rw() {
    return InterleavedWriteViewU8(bytes.data(), w, h, c, c, row(), 1, row() * h);
  }

  // The samples without padding, rows in order.
  std::vector<uint8_t> Dense() const {
    std::vector<uint8_t> d;
    for (int y = 0; y < h; ++y) {
      d.insert(d.end(), bytes.begin() + y * row(), bytes.begin() + y * row() + w * c);
    }
    return d;
  }
};

// A deterministic pattern with edges and texture.
inline void FillPattern(Image* im, uint32_t seed) {
  uint32_t v = seed * 2654435761u + 1;
  for (int y = 0; y < im->h; ++y) {
    for (int x = 0; x < im->w; ++x) {
      for (int ch = 0; ch < im->c; ++ch) {
        v = v * 1664525u + 1013904223u;
        const int smooth = (x * 7 + y * 3 + ch * 50) % 256;
        im->at(x, y, ch) = static_cast<uint8_t>(((x / 5 + y / 7) % 2) ? smooth : (v >> 24));
      }
    }
  }
}

}  // namespace testing
}  // namespace tavik

#endif  // IMAGE_PROC_RESAMPLE_RESAMPLE_TEST_UTIL_H_
