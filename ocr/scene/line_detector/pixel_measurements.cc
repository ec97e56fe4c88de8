#include "ocr/scene/line_detector/pixel_measurements.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/vector_clones.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <emmintrin.h>
#include <immintrin.h>
#endif

namespace kyro {

namespace {

constexpr int32_t kOne = 65536;  // one pixel in 16.16 fixed point

// trunc(65536 / d) for d in -256..255, 0 for d = 0.
struct ReciprocalTable {
  int32_t value[512];
  ReciprocalTable() {
    for (int d = -256; d < 256; ++d) value[d + 256] = d == 0 ? 0 : kOne / d;
  }
  int32_t operator()(int32_t d) const { return value[d + 256]; }
};

const ReciprocalTable& Reciprocal() {
  static const ReciprocalTable table;
  return table;
}

// Clips a cell rect so that every corner read is inside the image; false
// when no cell is left.
bool ClipCells(const ByteImage& image, const Box& rect, int32_t* x0, int32_t* y0, int32_t* x1,
               int32_t* y1) {
  *x0 = std::max(rect.left, 0);
  *y0 = std::max(rect.top, 0);
  *x1 = std::min(rect.right, image.width - 1);
  *y1 = std::min(rect.bottom, image.height - 1);
  return image.data != nullptr && *x0 < *x1 && *y0 < *y1;
}

int32_t Pixel(const ByteImage& image, int32_t x, int32_t y) {
  return image.data[static_cast<int64_t>(y) * image.width + x];
}

bool Inside(const ByteImage& image, int32_t x, int32_t y) {
  return x >= 0 && y >= 0 && x < image.width && y < image.height;
}

// Votes in integers of type T: int64_t always serves; int32_t serves when
// the bin count is below 2^16, since a piece's dx and dy lie within
// +-65536 (each is a crossing's place along a crossed cell edge, in 16.16),
// so half dx stays below 2^31.
template <typename T>
class SlopeVoter {
 public:
  explicit SlopeVoter(int32_t* storage) : bins_(storage + 1), count_(storage[0]) {}

  // Bin H + trunc(H dx / dy) when the piece is steep and long enough.
  void Vote(T dx, T dy) {
    const T ax = dx < 0 ? -dx : dx, ay = dy < 0 ? -dy : dy;
    if (ay < 25000 || ax >= ay) return;
    const T half = count_ / 2;
    Add(half + half * dx / dy);
  }
  void Add(T bin) {
    if (bin >= 0 && bin < count_) ++bins_[bin];
  }
  T count() const { return count_; }

 private:
  int32_t* bins_;
  int32_t count_;
};

}  // namespace

int32_t* InitHistogram(int32_t* storage, int32_t bins) {
  bins = std::max(bins, 0);
  storage[0] = bins;
  std::fill(storage + 1, storage + 1 + bins, 0);
  return bins == 0 ? storage : storage + 1;
}

namespace {

// The votes of one cell whose iso-line piece is not horizontal. Only the
// crossings of the cell's crossed edges are worked out, each in [0, kOne].
template <typename T>
[[gnu::always_inline]] inline void VoteCell(int32_t TL, int32_t TR, int32_t BR, int32_t BL,
                                            int32_t t, const ReciprocalTable& R,
                                            SlopeVoter<T>* voter_ptr) {
  SlopeVoter<T>& voter = *voter_ptr;
  const T B = voter.count();
  const T one = kOne;
  const int c = (TL < t) | (TR < t) << 1 | (BR < t) << 2 | (BL < t) << 3;
  auto x_top = [&]() { return T{TL - t} * R(TL - TR); };
  auto y_left = [&]() { return T{TL - t} * R(TL - BL); };
  auto y_right = [&]() { return T{TR - t} * R(TR - BR); };
  auto x_bottom = [&]() { return T{BL - t} * R(BL - BR); };
  switch (c) {
    case 1:
    case 14:
      voter.Vote(-x_top(), y_left());
      break;
    case 2:
    case 13:
      voter.Vote(one - x_top(), y_right());
      break;
    case 4:
    case 11:
      voter.Vote(x_bottom() - one, one - y_right());
      break;
    case 8:
    case 7:
      voter.Vote(x_bottom(), one - y_left());
      break;
    case 5:
      voter.Vote(-x_top(), y_left());
      voter.Vote(x_bottom() - one, one - y_right());
      break;
    case 10:
      voter.Vote(one - x_top(), y_right());
      voter.Vote(x_bottom(), one - y_left());
      break;
    case 6:
      voter.Add(B * ((x_bottom() - x_top()) / 256) / 512 + B / 2);
      break;
    case 9:
      voter.Add(B / 2 - B * ((x_top() - x_bottom()) / 256) / 512);
      break;
    default:  // 0, 3, 12, 15: no piece, or a horizontal one
      break;
  }
}

// 1 where a cell's top or bottom pair of pixels lies on two sides of the
// threshold (pixel <= below means under it), else 0: the only cells that can
// vote, since with both pairs alike the piece is horizontal or absent. Reads
// one pixel past n in each row.
#if !(defined(__x86_64__) && defined(__GNUC__))
void CellsCrossedSideways(const uint8_t* __restrict top, const uint8_t* __restrict bottom,
                          int32_t n, uint8_t below, uint8_t* __restrict out) {
  for (int32_t i = 0; i < n; ++i) {
    const uint8_t a = (top[i] <= below) ^ (top[i + 1] <= below);
    const uint8_t b = (bottom[i] <= below) ^ (bottom[i + 1] <= below);
    out[i] = a | b;
  }
}
#endif

// How many rows ahead of the cell scan the rows are prefetched.
constexpr int32_t kRowsAhead = 4;

#if defined(__x86_64__) && defined(__GNUC__)
// Bit i set where cell i of the 32 from top and bottom has its top or its
// bottom pair of pixels on two sides of the threshold (pixel <= below on
// one side only); reads 33 pixels of each row. Where the processor has
// AVX2, the wide rows of glyph boxes take half the steps of 16 cells.
__attribute__((target("avx2"))) uint32_t CrossedCells32(const uint8_t* top, const uint8_t* bottom,
                                                        uint8_t below) {
  const __m256i limit = _mm256_set1_epi8(static_cast<char>(below));
  auto under = [&](const uint8_t* p) __attribute__((target("avx2"))) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    return _mm256_cmpeq_epi8(_mm256_min_epu8(v, limit), v);
  };
  const __m256i sideways = _mm256_or_si256(_mm256_xor_si256(under(top), under(top + 1)),
                                           _mm256_xor_si256(under(bottom), under(bottom + 1)));
  return static_cast<uint32_t>(_mm256_movemask_epi8(sideways));
}

bool ScanWithAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

// The cells x0..x1 - 1, y0..y1 - 1 (clipped) at threshold t in 1..255.
template <typename T>
void VoteCells(const ByteImage& image, int32_t t, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
               int32_t* histogram) {
  SlopeVoter<T> voter(histogram);
  const ReciprocalTable& R = Reciprocal();
  const uint8_t below = static_cast<uint8_t>(t - 1);
  // Most cells of a page are not crossed: they are found many at a time,
  // and only the crossed ones are worked out.
#if defined(__x86_64__) && defined(__GNUC__)
  // Sixteen cells to a mask straight from the two rows, as long as the
  // loads (one pixel past the sixteenth cell) stay in the row; the cells
  // by the image's right edge one by one.
  const __m128i limit = _mm_set1_epi8(static_cast<char>(below));
  auto under = [&](const uint8_t* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return _mm_cmpeq_epi8(_mm_min_epu8(v, limit), v);
  };
  // A glyph's rect is a few dozen short rows a page width apart, too few
  // for the hardware to learn the stride: the rows (y0 to y1, the last
  // cells' bottom row) are asked for kRowsAhead ahead of the scan, the
  // first ones all at once.
  auto prefetch_row = [&](int32_t y) {
    const uint8_t* row = image.data + static_cast<int64_t>(y) * image.width;
    for (int32_t px = x0; px <= x1; px += 64) __builtin_prefetch(row + px);
    __builtin_prefetch(row + x1);
  };
  for (int32_t y = y0; y <= std::min(y0 + kRowsAhead, y1); ++y) prefetch_row(y);
  const bool wide = ScanWithAvx2();
  for (int32_t y = y0; y < y1; ++y) {
    const uint8_t* top = image.data + static_cast<int64_t>(y) * image.width;
    const uint8_t* bottom = top + image.width;
    if (y + 1 + kRowsAhead <= y1) prefetch_row(y + 1 + kRowsAhead);
    int32_t x = x0;
    // While more than 16 cells are left, 32 at a time.
    for (; wide && x1 - x > 16 && x + 32 < image.width; x += 32) {
      uint32_t mask = CrossedCells32(top + x, bottom + x, below);
      if (x1 - x < 32) mask &= (1u << (x1 - x)) - 1;
      for (; mask != 0; mask &= mask - 1) {
        const int32_t c = x + __builtin_ctz(mask);
        VoteCell(top[c], top[c + 1], bottom[c + 1], bottom[c], t, R, &voter);
      }
    }
    for (; x < x1 && x + 16 < image.width; x += 16) {
      const __m128i sideways =
          _mm_or_si128(_mm_xor_si128(under(top + x), under(top + x + 1)),
                       _mm_xor_si128(under(bottom + x), under(bottom + x + 1)));
      uint32_t mask = static_cast<uint32_t>(_mm_movemask_epi8(sideways));
      if (x1 - x < 16) mask &= (1u << (x1 - x)) - 1;
      for (; mask != 0; mask &= mask - 1) {
        const int32_t c = x + __builtin_ctz(mask);
        VoteCell(top[c], top[c + 1], bottom[c + 1], bottom[c], t, R, &voter);
      }
    }
    for (; x < x1; ++x) {
      if (((top[x] <= below) ^ (top[x + 1] <= below)) |
          ((bottom[x] <= below) ^ (bottom[x + 1] <= below))) {
        VoteCell(top[x], top[x + 1], bottom[x + 1], bottom[x], t, R, &voter);
      }
    }
  }
#else
  // A stretch at a time, eight flags to a word.
  constexpr int32_t kStretch = 512;
  uint8_t crossed[kStretch + 8];
  for (int32_t y = y0; y < y1; ++y) {
    const uint8_t* top = image.data + static_cast<int64_t>(y) * image.width;
    const uint8_t* bottom = top + image.width;
    for (int32_t sx = x0; sx < x1; sx += kStretch) {
      const int32_t n = std::min(kStretch, x1 - sx);
      CellsCrossedSideways(top + sx, bottom + sx, n, below, crossed);
      std::memset(crossed + n, 0, 8);
      for (int32_t i = 0; i < n; i += 8) {
        uint64_t word;
        std::memcpy(&word, crossed + i, 8);
        // Flags are 0 or 1, so bit 8j is cell i + j's; a crossed cell
        // costs one step, not a test of each of its word's eight flags.
        // Past n the flags are 0.
        for (; word != 0; word &= word - 1) {
          const int32_t x = sx + i + (__builtin_ctzll(word) >> 3);
          VoteCell(top[x], top[x + 1], bottom[x + 1], bottom[x], t, R, &voter);
        }
      }
    }
  }
#endif
}

}  // namespace

void AccumulateContourSlopes(const ByteImage& image, int32_t t, const Box& rect,
                             int32_t* histogram) {
  int32_t x0, y0, x1, y1;
  if (histogram == nullptr || histogram[0] <= 0 || !ClipCells(image, rect, &x0, &y0, &x1, &y1)) {
    return;
  }
  // Outside 1..255 every pixel is on one side: no piece at all.
  if (t <= 0 || t > 255) return;
  if (histogram[0] < 65536) {
    VoteCells<int32_t>(image, t, x0, y0, x1, y1, histogram);
  } else {
    VoteCells<int64_t>(image, t, x0, y0, x1, y1, histogram);
  }
}

FloatBox ContourBounds(const ByteImage& image, int32_t t, const Box& rect, int32_t* out_min,
                       int32_t* out_max, bool edge_rows_only) {
  FloatBox box;
  *out_min = 255;
  *out_max = 0;
  int32_t x0, y0, x1, y1;
  if (!ClipCells(image, rect, &x0, &y0, &x1, &y1)) return box;
  const float ft = static_cast<float>(t);
  auto edge = [&](float px, float py, int32_t vp, float qx, float qy, int32_t vq) {
    if ((vp < t) == (vq < t)) return;
    float f = (ft - static_cast<float>(vp)) / static_cast<float>(vq - vp);
    box.Extend(Mix({px, py}, {qx, qy}, f));
  };
  for (int32_t y = y0; y < y1; ++y) {
    if (edge_rows_only && y != y0 && y != y1 - 1) continue;
    const float fy = static_cast<float>(y);
    for (int32_t x = x0; x < x1; ++x) {
      const int32_t TL = Pixel(image, x, y), TR = Pixel(image, x + 1, y);
      const int32_t BR = Pixel(image, x + 1, y + 1), BL = Pixel(image, x, y + 1);
      *out_min = std::min({*out_min, TL, TR, BR, BL});
      *out_max = std::max({*out_max, TL, TR, BR, BL});
      const float fx = static_cast<float>(x);
      edge(fx, fy, TL, fx + 1, fy, TR);
      edge(fx + 1, fy, TR, fx + 1, fy + 1, BR);
      edge(fx, fy + 1, BL, fx + 1, fy + 1, BR);
      edge(fx, fy, TL, fx, fy + 1, BL);
    }
  }
  return box;
}

bool SegmentHasPolarity(const ByteImage& image, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                        int32_t polarity) {
  auto ok = [&](int32_t x, int32_t y) {
    return !Inside(image, x, y) || (Pixel(image, x, y) >> 7) == polarity;
  };
  if (x0 == x1 && y0 == y1) return ok(x0, y0);
  const int32_t dx = x1 - x0, dy = y1 - y0;
  if (std::abs(dy) >= std::abs(dx)) {
    const int32_t xs = dy >= 0 ? x0 : x1, ys = std::min(y0, y1);
    for (int32_t k = 0; k <= std::abs(dy); ++k) {
      float fx = static_cast<float>(xs) +
                 static_cast<float>(k) * static_cast<float>(dx) / static_cast<float>(dy);
      if (!ok(static_cast<int32_t>(fx), ys + k)) return false;
    }
  } else {
    const int32_t ys = dx >= 0 ? y0 : y1, xs = std::min(x0, x1);
    for (int32_t k = 0; k <= std::abs(dx); ++k) {
      float fy = static_cast<float>(ys) +
                 static_cast<float>(k) * static_cast<float>(dy) / static_cast<float>(dx);
      if (!ok(xs + k, static_cast<int32_t>(fy))) return false;
    }
  }
  return true;
}

bool RowSpanHasPolarity(const ByteImage& image, int32_t x_start, int32_t x_end, int32_t y,
                        int32_t polarity) {
  if (x_end < x_start || y < 0 || y >= image.height) return true;
  const int32_t a = std::max(x_start, 0), b = std::min(x_end, image.width - 1);
  for (int32_t x = a; x <= b; ++x) {
    if ((Pixel(image, x, y) >> 7) != polarity) return false;
  }
  return true;
}

// Lerp's fused products written out here, so that the FMA clone fuses them
// in line instead of calling the library for each sample.
CALYRA_FMA_CLONES
void SegmentMinMax(const ByteImage& image, uint32_t* out_min, uint32_t* out_max, Point2f a,
                   Point2f b) {
  *out_min = 0xFFFFFFFFu;
  *out_max = 0xFF000000u;
  const float len = Length(b - a);
  // Past 2^24 samples t no longer advances in single precision; no image
  // is that large, so such a segment is left unsampled.
  if (!(len < 16777216.0f) && !std::isnan(len)) return;
  const float step = 1.0f / len;
  const float dx = b.x - a.x, dy = b.y - a.y;
  const float width = static_cast<float>(image.width);
  const float height = static_cast<float>(image.height);
  int32_t lo = 255, hi = 0;
  for (int64_t k = 0;; ++k) {
    // A zero-length segment has one sample: 1 / 0 is infinite and ends it.
    const float t = k == 0 ? 0.0f : static_cast<float>(k) * step;
    if (!(t <= 1.0f)) break;
    const float px = std::fma(dx, t, a.x), py = std::fma(dy, t, a.y);
    // Truncation toward zero: (-1, 0) still lands in column 0.
    if (!(px > -1.0f && py > -1.0f && px < width && py < height)) continue;
    const int32_t v = Pixel(image, static_cast<int32_t>(px), static_cast<int32_t>(py));
    hi = std::max(hi, v);
    lo = std::min(lo, v);
  }
  // A running extreme that never moved leaves its initial word.
  if (hi > 0) *out_max = static_cast<uint32_t>(hi);
  if (lo < 255) *out_min = static_cast<uint32_t>(lo);
}

namespace {

// The image at p, bilinear between the four neighbours (clamped to the
// image).
float SampleBilinear(const ByteImage& image, Point2f p) {
  const float limit = 1e6f;
  const float px = std::min(std::max(p.x, -limit), limit);
  const float py = std::min(std::max(p.y, -limit), limit);
  const float fx = std::floor(px), fy = std::floor(py);
  const float ax = px - fx, ay = py - fy;
  const int32_t ix = static_cast<int32_t>(fx), iy = static_cast<int32_t>(fy);
  auto at = [&](int32_t x, int32_t y) {
    x = std::min(std::max(x, 0), image.width - 1);
    y = std::min(std::max(y, 0), image.height - 1);
    return static_cast<float>(Pixel(image, x, y));
  };
  return (1.0f - ax) * (1.0f - ay) * at(ix, iy) + ax * (1.0f - ay) * at(ix + 1, iy) +
         (1.0f - ax) * ay * at(ix, iy + 1) + ax * ay * at(ix + 1, iy + 1);
}

constexpr int kMaxCuts = 15;

}  // namespace

int32_t FindSplitPositions(const ByteImage& image, float* out, bool dark, const MemStackRef* arena,
                           bool wide, Point2f p0, Point2f p1, Point2f p2, float threshold) {
  if (arena == nullptr || arena->stack == nullptr || image.data == nullptr || image.width <= 0 ||
      image.height <= 0) {
    return 0;
  }
  const float L = Distance(p0, p1);
  const float h = Distance(p0, p2);
  // A run longer or taller than the image's perimeter cannot lie on it:
  // refused rather than sampled, which bounds the work.
  const float perimeter = 2.0f * (static_cast<float>(image.width) + image.height);
  if (!(L > 0.0f && h > 0.0f && L <= perimeter && h <= perimeter)) return 0;
  const Point2f u = (p1 - p0) * (1.0f / L);
  const Point2f s = (p2 - p0) * (1.0f / h);
  float min_gap = std::max(h * 0.2857143f, 4.5f);
  if (wide) min_gap = std::max(h * 0.25f, 6.0f);

  int32_t n = 0;
  while (static_cast<float>(n) * 0.5f <= L) ++n;
  MemStack* stack = arena->stack;
  stack->PushMark(arena->from_top);
  int32_t* profile = static_cast<int32_t*>(arena->AllocAligned(sizeof(int32_t) * uint64_t(n)));
  if (profile == nullptr) {
    stack->PopMark(arena->from_top);
    return 0;
  }
  const int32_t rows = static_cast<int32_t>(h);
  for (int32_t k = 0; k < n; ++k) {
    const Point2f base = p0 + u * (static_cast<float>(k) * 0.5f);
    int32_t sum = 0;
    for (int32_t j = 0; j <= rows; ++j) {
      const float fj = static_cast<float>(j);
      int32_t v = static_cast<int32_t>(SampleBilinear(image, base + s * fj));
      if (!dark) v ^= 0xFF;
      v = std::min(v, 164);
      const float weight = 1.0f - 2.5f * (fj / h) * ((h - fj) / h);
      sum += static_cast<int32_t>(static_cast<float>(v) * weight);
    }
    profile[k] = static_cast<int32_t>(static_cast<float>(sum) / h);
  }

  int32_t cuts[kMaxCuts + 2] = {0, n};
  int32_t count = 2;
  bool split = false;
  bool again = true;
  while (again && count <= kMaxCuts) {
    again = false;
    for (int32_t i = 0; i + 1 < count; ++i) {
      const int32_t c = cuts[i], d = cuts[i + 1];
      const float limit = split ? 3.0f * threshold : threshold;
      if (!(static_cast<float>(d - c) * 0.5f / h > limit) || !(c + 2 < d - 1)) continue;
      int32_t best = -1;
      for (int32_t k = c + 2; k <= d - 2; ++k) {
        if (static_cast<float>(k - c) * 0.5f < min_gap ||
            static_cast<float>(d - k) * 0.5f < min_gap) {
          continue;
        }
        if (best < 0 || profile[k] > profile[best]) best = k;
      }
      if (best < 0) continue;
      std::copy_backward(cuts + i + 1, cuts + count, cuts + count + 1);
      cuts[i + 1] = best;
      ++count;
      split = true;
      again = true;
      break;
    }
  }
  stack->PopMark(arena->from_top);
  if (count < 3 || count > kMaxCuts) return 0;
  for (int32_t i = 1; i + 1 < count; ++i) out[i - 1] = static_cast<float>(cuts[i]) * 0.5f;
  return count - 2;
}

}  // namespace kyro
