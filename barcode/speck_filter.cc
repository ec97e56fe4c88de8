#include "barcode/speck_filter.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "base/vector_clones.h"

namespace barcode {

namespace {

constexpr int kSpeckStep = 16;   // below or above the neighbours, to be cleaned
constexpr int kStrongStep = 48;  // to be counted

}  // namespace

// The per-pixel test is a vectorised loop over a row (a necessary condition
// that almost every pixel fails); the few pixels it leaves are sorted out
// one by one. Neighbours are always read from `image`, so a speck beside
// another is judged by the same pixels as alone.
CALYRA_AVX2_CLONES int32_t RemoveSpecks(const BarcodeImage& image, int32_t alike,
                                        std::vector<uint8_t>* out) {
  out->clear();
  if (alike < 0 || alike > 2) return 0;
  const int32_t width = image.width, height = image.height;
  if (image.data == nullptr || width < 3 || height < 3 || image.stride < width) return 0;
  out->resize(static_cast<size_t>(width) * height);
  for (int32_t y = 0; y < height; ++y) {
    std::memcpy(out->data() + static_cast<size_t>(y) * width,
                image.data + static_cast<size_t>(y) * image.stride, width);
  }
  std::vector<uint8_t> maybe(static_cast<size_t>(width) + 8, 0);
  uint8_t* __restrict flag = maybe.data();
  int32_t strong = 0;
  for (int32_t y = 1; y + 1 < height; ++y) {
    const uint8_t* __restrict up = image.data + static_cast<size_t>(y - 1) * image.stride;
    const uint8_t* __restrict p = up + image.stride;
    const uint8_t* __restrict down = p + image.stride;
    // Six of eight neighbours beyond the step (two alike) need two of the
    // four beside the pixel beyond it.
    for (int32_t x = 1; x + 1 < width; ++x) {
      const int v = p[x];
      const int l = p[x - 1], r = p[x + 1], u = up[x], d = down[x];
      const int dark =
          (l > v + kSpeckStep) + (r > v + kSpeckStep) + (u > v + kSpeckStep) + (d > v + kSpeckStep);
      const int light =
          (l + kSpeckStep < v) + (r + kSpeckStep < v) + (u + kSpeckStep < v) + (d + kSpeckStep < v);
      flag[x] = (dark >= 2) | (light >= 2);
    }
    uint8_t* row = out->data() + static_cast<size_t>(y) * width;
    for (int32_t x = 1; x + 1 < width; ++x) {
      // Eight flags at a time: most rows have none.
      if (x + 8 <= width) {
        uint64_t any;
        std::memcpy(&any, flag + x, sizeof(any));
        if (any == 0) {
          x += 7;
          continue;
        }
      }
      if (!flag[x]) continue;
      uint8_t n[8] = {up[x - 1], up[x],       up[x + 1], p[x - 1],
                      p[x + 1],  down[x - 1], down[x],   down[x + 1]};
      std::sort(n, n + 8);
      const int v = p[x];
      // Beyond all neighbours but `alike` of them, on the dark or the light
      // side.
      if (v + kSpeckStep < n[alike] || v > n[7 - alike] + kSpeckStep) {
        row[x] = static_cast<uint8_t>((n[3] + n[4] + 1) / 2);
        if (v + kStrongStep < n[alike] || v > n[7 - alike] + kStrongStep) ++strong;
      }
    }
  }
  return strong;
}

}  // namespace barcode
