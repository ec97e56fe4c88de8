#include "ocr/scene/recognition/mark_shape.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace ocr {
namespace scene {

namespace {

// A segment's ink: the pixels past the middle of its grey range on the side
// away from its border's majority (the paper), and the box they fill.
struct SegmentInk {
  const l_uint32* data = nullptr;
  int64_t wpl = 0, width = 0;
  int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // the segment within the image
  int lo = 0, hi = 0, mid = 0;
  bool dark_ink = true;
  int64_t left = 0, top = 0, right = -1, bottom = -1;  // the ink's box, inclusive

  int At(int64_t x, int64_t y) const { return GET_DATA_BYTE(data + y * wpl, x); }
  bool Ink(int64_t x, int64_t y) const { return (At(x, y) < mid) == dark_ink; }
  // How far a pixel is from paper to ink, 0 to 1.
  float Cover(int64_t x, int64_t y) const {
    const float v = static_cast<float>(At(x, y) - lo) / static_cast<float>(hi - lo);
    return dark_ink ? 1.0f - v : v;
  }
};

// False where the segment holds no ink to tell by: off the image, too small,
// of one flat grey, or not an 8-bit image.
bool FindSegmentInk(const Pix* pix, const Box* segment, SegmentInk* ink) {
  if (pix == nullptr || segment == nullptr || pixGetDepth(const_cast<Pix*>(pix)) != 8) {
    return false;
  }
  SegmentInk& s = *ink;
  s.width = pixGetWidth(const_cast<Pix*>(pix));
  const int64_t height = pixGetHeight(const_cast<Pix*>(pix));
  s.x0 = std::max<int64_t>(segment->x, 0);
  s.y0 = std::max<int64_t>(segment->y, 0);
  s.x1 = std::min<int64_t>(int64_t{segment->x} + segment->w, s.width);
  s.y1 = std::min<int64_t>(int64_t{segment->y} + segment->h, height);
  if (s.x1 - s.x0 < 3 || s.y1 - s.y0 < 3) return false;
  s.data = pixGetData(const_cast<Pix*>(pix));
  s.wpl = pixGetWpl(const_cast<Pix*>(pix));
  s.lo = 255;
  s.hi = 0;
  for (int64_t y = s.y0; y < s.y1; ++y) {
    for (int64_t x = s.x0; x < s.x1; ++x) {
      s.lo = std::min(s.lo, s.At(x, y));
      s.hi = std::max(s.hi, s.At(x, y));
    }
  }
  if (s.hi - s.lo < 48) return false;
  s.mid = (s.lo + s.hi) / 2;
  int64_t dark_border = 0, border = 0;
  for (int64_t x = s.x0; x < s.x1; ++x) {
    dark_border += (s.At(x, s.y0) < s.mid) + (s.At(x, s.y1 - 1) < s.mid);
    border += 2;
  }
  for (int64_t y = s.y0; y < s.y1; ++y) {
    dark_border += (s.At(s.x0, y) < s.mid) + (s.At(s.x1 - 1, y) < s.mid);
    border += 2;
  }
  s.dark_ink = 2 * dark_border < border;
  s.left = s.x1;
  s.top = s.y1;
  for (int64_t y = s.y0; y < s.y1; ++y) {
    for (int64_t x = s.x0; x < s.x1; ++x) {
      if (!s.Ink(x, y)) continue;
      s.left = std::min(s.left, x);
      s.right = std::max(s.right, x);
      s.top = std::min(s.top, y);
      s.bottom = std::max(s.bottom, y);
    }
  }
  return s.bottom >= s.top;
}

}  // namespace

int32_t CommaOrPeriodByShape(const Pix* pix, const Box* segment) {
  SegmentInk s;
  if (!FindSegmentInk(pix, segment, &s)) return 0;
  const int64_t y0 = s.y0, y1 = s.y1, top = s.top, bottom = s.bottom;
  // The line's rows of ink, over its whole width.
  std::vector<int64_t> rows(static_cast<size_t>(y1 - y0), 0);
  for (int64_t y = y0; y < y1; ++y) {
    int64_t n = 0;
    for (int64_t x = 0; x < s.width; ++x) n += s.Ink(x, y);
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

int32_t ZeroOrEightByShape(const Pix* pix, const Box* segment) {
  SegmentInk s;
  if (!FindSegmentInk(pix, segment, &s)) return 0;
  const int64_t h = s.bottom - s.top + 1;
  const int64_t w = s.right - s.left + 1;
  if (h < 7 || w < 4) return 0;
  // Each row's outer edges: its first and last ink pixel, moved out by the
  // share of ink in the pixel just outside (a blurred edge).
  std::vector<float> lefts(static_cast<size_t>(h)), rights(static_cast<size_t>(h));
  for (int64_t y = s.top; y <= s.bottom; ++y) {
    int64_t first = s.right + 1, last = s.left - 1;
    for (int64_t x = s.left; x <= s.right; ++x) {
      if (!s.Ink(x, y)) continue;
      first = std::min(first, x);
      last = x;
    }
    const size_t r = static_cast<size_t>(y - s.top);
    if (last < first) {  // a row of no ink: open on both sides
      lefts[r] = static_cast<float>(s.right);
      rights[r] = static_cast<float>(s.left);
      continue;
    }
    lefts[r] = static_cast<float>(first) - (first > s.x0 ? s.Cover(first - 1, y) : 0.0f);
    rights[r] = static_cast<float>(last + 1) + (last + 1 < s.x1 ? s.Cover(last + 1, y) : 0.0f);
  }
  auto width = [&](int64_t r) {
    return rights[static_cast<size_t>(r)] - lefts[static_cast<size_t>(r)];
  };
  auto widest = [&](int64_t from, int64_t to) {  // over rows from/to tenths of the height
    float most = 0.0f;
    for (int64_t r = from * h / 10; r <= to * h / 10 && r < h; ++r) most = std::max(most, width(r));
    return most;
  };
  // Both sides closed over the middle rows, within a quarter of the width
  // for a zero (a six's upper right and a nine's lower left are open, their
  // bowl's stroke far inside) and within two fifths for an eight (whose
  // waist lies inside, where a G's upper right is open).
  float inset = 0.0f;
  for (int64_t r = h / 5; r < h - h / 5; ++r) {
    inset = std::max({inset, lefts[static_cast<size_t>(r)] - static_cast<float>(s.left),
                      static_cast<float>(s.right + 1) - rights[static_cast<size_t>(r)]});
  }
  float waist = width(h / 2);
  for (int64_t r = 35 * h / 100; r <= 65 * h / 100; ++r) waist = std::min(waist, width(r));
  const float upper = widest(1, 4), lower = widest(6, 9);
  if (waist <= 0.8f * std::min(upper, lower)) return 5 * inset <= 2 * w ? '8' : 0;
  if (waist < 0.92f * std::max(upper, lower)) return 0;
  if (inset > std::max(2.0f, static_cast<float>(w) / 4.0f)) return 0;
  // A figure is taller than wide by a quarter or more (an at sign or an O
  // of the same ring is about as wide as tall).
  if (4 * h < 5 * w) return 0;
  return '0';
}
int32_t ParenthesisByShape(const Pix* pix, const Box* segment) {
  SegmentInk s;
  if (!FindSegmentInk(pix, segment, &s)) return 0;
  const int64_t h = s.bottom - s.top + 1;
  if (h < 8) return 0;
  // The outer edges of three bands of rows: the top and the bottom eighth
  // and the middle fifth, the farthest out of each band's rows.
  auto edges = [&](int64_t from, int64_t to, float* left, float* right) {
    *left = static_cast<float>(s.right + 1);
    *right = static_cast<float>(s.left);
    for (int64_t y = s.top + from; y <= s.top + to; ++y) {
      for (int64_t x = s.left; x <= s.right; ++x) {
        if (!s.Ink(x, y)) continue;
        *left = std::min(*left, static_cast<float>(x) - (x > s.x0 ? s.Cover(x - 1, y) : 0.0f));
        break;
      }
      for (int64_t x = s.right; x >= s.left; --x) {
        if (!s.Ink(x, y)) continue;
        *right =
            std::max(*right, static_cast<float>(x + 1) + (x + 1 < s.x1 ? s.Cover(x + 1, y) : 0.0f));
        break;
      }
    }
  };
  float top_left, top_right, mid_left, mid_right, bottom_left, bottom_right;
  edges(0, h / 8, &top_left, &top_right);
  edges(2 * h / 5, 3 * h / 5, &mid_left, &mid_right);
  edges(h - 1 - h / 8, h - 1, &bottom_left, &bottom_right);
  const float bulge = std::max(1.0f, 0.08f * static_cast<float>(h));
  if (top_left - mid_left >= bulge && bottom_left - mid_left >= bulge &&
      mid_right - top_right < bulge / 2 && mid_right - bottom_right < bulge / 2) {
    return '(';
  }
  if (mid_right - top_right >= bulge && mid_right - bottom_right >= bulge &&
      top_left - mid_left < bulge / 2 && bottom_left - mid_left < bulge / 2) {
    return ')';
  }
  return 0;
}

int32_t DottedIByShape(const Pix* pix, const Box* segment) {
  SegmentInk s;
  if (!FindSegmentInk(pix, segment, &s)) return 0;
  const int64_t h = s.bottom - s.top + 1;
  if (h < 6) return 0;
  // Each row's ink, across the whole segment (a neighbour's ink in the cut
  // closes the gap, and the mark is left as read).
  auto row_ink = [&](int64_t y, int64_t* left, int64_t* right) {
    *left = s.x1;
    *right = -1;
    for (int64_t x = s.x0; x < s.x1; ++x) {
      if (!s.Ink(x, y)) continue;
      *left = std::min(*left, x);
      *right = std::max(*right, x);
    }
    return *right >= *left;
  };
  int64_t left, right, y = s.top, dot_width = 0;
  while (y <= s.bottom && row_ink(y, &left, &right)) {
    dot_width = std::max(dot_width, right - left + 1);
    ++y;
  }
  const int64_t dot_height = y - s.top;
  if (y > s.bottom || 3 * dot_height > h) return 0;
  while (y <= s.bottom && !row_ink(y, &left, &right)) ++y;
  const int64_t stem_top = y;
  if (2 * (s.bottom - stem_top + 1) < h) return 0;
  int64_t stem_width = 0;
  for (; y <= s.bottom; ++y) {
    // The stem is one piece from its top down to the ink's foot.
    if (!row_ink(y, &left, &right)) return 0;
    stem_width = std::max(stem_width, right - left + 1);
  }
  return dot_width < stem_width ? 'i' : 0;
}
}  // namespace scene
}  // namespace ocr
