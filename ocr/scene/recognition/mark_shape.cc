#include "ocr/scene/recognition/mark_shape.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace ocr {
namespace scene {

int32_t CommaOrPeriodByShape(const Pix* pix, const Box* segment) {
  if (pix == nullptr || segment == nullptr || pixGetDepth(const_cast<Pix*>(pix)) != 8) return 0;
  const int64_t width = pixGetWidth(const_cast<Pix*>(pix));
  const int64_t height = pixGetHeight(const_cast<Pix*>(pix));
  const int64_t x0 = std::max<int64_t>(segment->x, 0);
  const int64_t y0 = std::max<int64_t>(segment->y, 0);
  const int64_t x1 = std::min<int64_t>(int64_t{segment->x} + segment->w, width);
  const int64_t y1 = std::min<int64_t>(int64_t{segment->y} + segment->h, height);
  if (x1 - x0 < 3 || y1 - y0 < 3) return 0;
  const l_uint32* data = pixGetData(const_cast<Pix*>(pix));
  const int64_t wpl = pixGetWpl(const_cast<Pix*>(pix));
  auto at = [&](int64_t x, int64_t y) {
    return static_cast<int>(GET_DATA_BYTE(data + y * wpl, x));
  };
  int lo = 255, hi = 0;
  for (int64_t y = y0; y < y1; ++y) {
    for (int64_t x = x0; x < x1; ++x) {
      lo = std::min(lo, at(x, y));
      hi = std::max(hi, at(x, y));
    }
  }
  if (hi - lo < 48) return 0;
  const int mid = (lo + hi) / 2;
  int64_t dark_border = 0, border = 0;
  for (int64_t x = x0; x < x1; ++x) {
    dark_border += (at(x, y0) < mid) + (at(x, y1 - 1) < mid);
    border += 2;
  }
  for (int64_t y = y0; y < y1; ++y) {
    dark_border += (at(x0, y) < mid) + (at(x1 - 1, y) < mid);
    border += 2;
  }
  const bool dark_ink = 2 * dark_border < border;
  int64_t top = y1, bottom = y0 - 1;
  for (int64_t y = y0; y < y1; ++y) {
    for (int64_t x = x0; x < x1; ++x) {
      if ((at(x, y) < mid) != dark_ink) continue;
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  if (bottom < top) return 0;
  // The line's rows of ink, over its whole width.
  std::vector<int64_t> rows(static_cast<size_t>(y1 - y0), 0);
  for (int64_t y = y0; y < y1; ++y) {
    int64_t n = 0;
    for (int64_t x = 0; x < width; ++x) n += (at(x, y) < mid) == dark_ink;
    rows[static_cast<size_t>(y - y0)] = n;
  }
  const size_t peak =
      static_cast<size_t>(std::max_element(rows.begin(), rows.end()) - rows.begin());
  const int64_t least = (rows[peak] + 2) / 3;
  if (least < 1) return 0;
  size_t band_top = peak, band_bottom = peak;
  while (band_top > 0 && rows[band_top - 1] >= least) --band_top;
  while (band_bottom + 1 < rows.size() && rows[band_bottom + 1] >= least) ++band_bottom;
  const int64_t baseline = y0 + static_cast<int64_t>(band_bottom);
  const int64_t band = static_cast<int64_t>(band_bottom - band_top) + 1;
  const int64_t head = baseline - top + 1;
  const int64_t below = bottom - baseline;
  if (band < 6 || head < 2) return 0;
  // Both measures must agree: the band is the x-height only where the
  // strokes are dense enough (a face of thin strokes leaves only its
  // serif rows in it), and a blurred or tilted line lowers a period's foot.
  if (8 * below >= band && 2 * below >= head) return ',';
  if (20 * below <= band && 4 * below <= head) return '.';
  return 0;
}
}  // namespace scene
}  // namespace ocr
