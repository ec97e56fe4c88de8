#include "ocr/scene/recognition/mark_shape.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ocr {
namespace scene {

namespace {

// The pixels [x0, x1) of an 8-bit row, whole words read as raw bytes (loops
// the compiler vectorises; the order of pixels in a word matters to no
// caller here) and the pixels of partial words at the ends one by one, the
// padding past the image never read.
struct Span {
  int64_t first, last;  // the whole words' bytes [first, last)
};
Span WholeWords(int64_t x0, int64_t x1) {
  const int64_t first = std::min(x1, (x0 + 3) & ~int64_t{3});
  return {first, std::max(first, x1 & ~int64_t{3})};
}

// The count of pixels below `level` (0-255) in [x0, x1) of `row`.
int64_t CountBelow(const l_uint32* row, int64_t x0, int64_t x1, int level) {
  const Span words = WholeWords(x0, x1);
  int64_t n = 0;
  for (int64_t x = x0; x < words.first; ++x) n += GET_DATA_BYTE(row, x) < level;
  for (int64_t x = words.last; x < x1; ++x) n += GET_DATA_BYTE(row, x) < level;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(row);
  const uint8_t below = static_cast<uint8_t>(level);
  for (int64_t x = words.first; x < words.last;) {
    // Eight-bit counts, each of at most 255 pixels.
    const int64_t end = std::min(words.last, x + 255);
    uint8_t part = 0;
    for (; x < end; ++x) part = static_cast<uint8_t>(part + (bytes[x] < below));
    n += part;
  }
  return n;
}

// The least and the greatest pixel of [x0, x1) of `row` joined into *lo, *hi.
void JoinRange(const l_uint32* row, int64_t x0, int64_t x1, int* lo, int* hi) {
  const Span words = WholeWords(x0, x1);
  uint8_t least = static_cast<uint8_t>(*lo), most = static_cast<uint8_t>(*hi);
  for (int64_t x = x0; x < words.first; ++x) {
    least = std::min<uint8_t>(least, GET_DATA_BYTE(row, x));
    most = std::max<uint8_t>(most, GET_DATA_BYTE(row, x));
  }
  for (int64_t x = words.last; x < x1; ++x) {
    least = std::min<uint8_t>(least, GET_DATA_BYTE(row, x));
    most = std::max<uint8_t>(most, GET_DATA_BYTE(row, x));
  }
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(row);
  for (int64_t x = words.first; x < words.last; ++x) {
    least = std::min(least, bytes[x]);
    most = std::max(most, bytes[x]);
  }
  *lo = least;
  *hi = most;
}

}  // namespace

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
  for (int64_t y = y0; y < y1; ++y) JoinRange(data + y * wpl, x0, x1, &lo, &hi);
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
  // Ink is below the middle for dark ink, at or above it for light.
  auto ink_in = [&](int64_t y, int64_t from, int64_t to) {
    const int64_t below = CountBelow(data + y * wpl, from, to, mid);
    return dark_ink ? below : to - from - below;
  };
  int64_t top = y1, bottom = y0 - 1;
  for (int64_t y = y0; y < y1; ++y) {
    if (ink_in(y, x0, x1) == 0) continue;
    top = std::min(top, y);
    bottom = std::max(bottom, y);
  }
  if (bottom < top) return 0;
  // The line's rows of ink, over its whole width.
  std::vector<int64_t> rows(static_cast<size_t>(y1 - y0), 0);
  for (int64_t y = y0; y < y1; ++y) rows[static_cast<size_t>(y - y0)] = ink_in(y, 0, width);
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
