#include "ocr/scene/internal/line_contrast.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__aarch64__)
#include <arm_neon.h>
#endif

#include "base/vector_clones.h"
#include "ocr/scene/internal/grey_row_bytes.h"
#include "ocr/scene/internal/leptonica_util.h"

namespace ocr {
namespace scene {
namespace {

// The share of a line's pixels taken as its darkest (or lightest) ink:
// enough to pass over specks of noise, little enough to stay inside the
// strokes of a thin font.
constexpr double kInkShare = 0.03;
// Ink and paper closer than this are a blank or flat crop, not text.
constexpr int kMinContrast = 12;

template <typename Count>
std::array<int64_t, 256> CountLevels(Pix* line) {
  std::array<std::array<Count, 256>, 8> part{};
  const int w = pixGetWidth(line), height = pixGetHeight(line);
  const int wpl = pixGetWpl(line);
  const int words = w / 4;
  const l_uint32* data = pixGetData(line);
  for (int y = 0; y < height; ++y) {
    const l_uint32* row = data + static_cast<size_t>(y) * wpl;
    int i = 0;
#if defined(__aarch64__)
    // Sixteen pixels of one level (the paper that a normalised line clamps
    // to 255, a flat ground) take one count of 16: each count of a pixel is
    // a load, an add and a store here.
    for (; i + 4 <= words; i += 4) {
      const uint8x16_t v = vld1q_u8(reinterpret_cast<const uint8_t*>(row + i));
      const uint8_t first = vgetq_lane_u8(v, 0);
      if (vminvq_u8(vceqq_u8(v, vdupq_n_u8(first))) != 0) {
        part[0][first] += 16;
        continue;
      }
      for (int k = i; k < i + 4; k += 2) {
        const l_uint32 v0 = row[k], u = row[k + 1];
        ++part[0][v0 >> 24];
        ++part[1][(v0 >> 16) & 255];
        ++part[2][(v0 >> 8) & 255];
        ++part[3][v0 & 255];
        ++part[4][u >> 24];
        ++part[5][(u >> 16) & 255];
        ++part[6][(u >> 8) & 255];
        ++part[7][u & 255];
      }
    }
#endif
    for (; i + 2 <= words; i += 2) {
      const l_uint32 v = row[i], u = row[i + 1];
      ++part[0][v >> 24];
      ++part[1][(v >> 16) & 255];
      ++part[2][(v >> 8) & 255];
      ++part[3][v & 255];
      ++part[4][u >> 24];
      ++part[5][(u >> 16) & 255];
      ++part[6][(u >> 8) & 255];
      ++part[7][u & 255];
    }
    for (; i < words; ++i) {
      const l_uint32 v = row[i];
      ++part[0][v >> 24];
      ++part[1][(v >> 16) & 255];
      ++part[2][(v >> 8) & 255];
      ++part[3][v & 255];
    }
    for (int x = 4 * words; x < w; ++x) ++part[0][GET_DATA_BYTE(row, x)];
  }
  std::array<int64_t, 256> h{};
  for (int v = 0; v < 256; ++v) {
    for (const std::array<Count, 256>& p : part) h[v] += static_cast<int64_t>(p[v]);
  }
  return h;
}

std::array<int64_t, 256> Histogram(Pix* line) {
  // Eight counts a level, one for each byte of two words, summed at the
  // end: a line is mostly paper of one level, and one count would wait on
  // its own last increment at every pixel. 32-bit counts where a line's
  // pixels cannot overflow them (their tables take half the cache).
  const int w = pixGetWidth(line), height = pixGetHeight(line);
  if (static_cast<int64_t>(w) * height <= int64_t{UINT32_MAX}) {
    return CountLevels<uint32_t>(line);
  }
  return CountLevels<int64_t>(line);
}

// The lowest level at or below which `count` pixels lie.
int LevelFromDark(const std::array<int64_t, 256>& h, int64_t count) {
  int64_t sum = 0;
  for (int v = 0; v < 256; ++v) {
    sum += h[v];
    if (sum > count) return v;
  }
  return 255;
}

// Noise above this deviation is smoothed before a line is read; clean print,
// blur and JPEG measure 0 (their paper is flat), while grain that blur and
// JPEG have softened still measures above it. On white paper the sensor's
// grain is clipped at 255 and measures about 0.6 of its deviation.
constexpr double kNoisyLine = 1.0;
// A speck is a pixel this far beyond all of its eight neighbours; a line
// with more than this share of them is specked (a clean line has none: an
// anti-aliased edge always has a neighbour on its level's side).
constexpr int kSpeckStep = 64;
constexpr double kSpeckyLine = 0.005;
// Grounds that vary less than this along a line are left alone.
constexpr int kMinLightStep = 12;
// A ground darker than this is not divided by (it would only raise noise).
constexpr int kMinGround = 16;

bool UsableLine(Pix* line) {
  return line != nullptr && pixGetDepth(line) == 8 && pixGetColormap(line) == nullptr;
}

// The second difference across a row, p[x-1] - 2 p[x] + p[x+1], at the
// inner columns 1..w-2.
CALYRA_AVX2_CLONES
void AcrossDifferences(const uint8_t* __restrict p, int w, int16_t* __restrict d) {
  for (int x = 1; x + 1 < w; ++x) {
    d[x] = static_cast<int16_t>(p[x - 1] + p[x + 1] - 2 * p[x]);
  }
}

// Over the inner columns of the middle row b: the pixels that stand more
// than kSpeckStep beyond all of their eight neighbours, and the 3x3 second
// differences (from the rows' across-differences da, db, dc) whose size is at
// most `quiet`. The saturating differences v - min(v, hi) and lo - min(lo, v)
// are v - hi and lo - v where those are positive, else 0.
#if defined(__aarch64__)
// CountRow's counts of 16 inner columns from x on, added as 1 (0xFF less)
// to the byte lanes of *specks and *quiet where `keep` is set.
[[gnu::always_inline]] inline void CountColumns16(
    const uint8_t* __restrict a, const uint8_t* __restrict b, const uint8_t* __restrict c,
    const int16_t* __restrict da, const int16_t* __restrict db, const int16_t* __restrict dc, int x,
    int16x8_t quiet, uint8x16_t keep, uint8x16_t* specks, uint8x16_t* quiet_lanes) {
  const uint8x16_t a0 = vld1q_u8(a + x - 1), a1 = vld1q_u8(a + x), a2 = vld1q_u8(a + x + 1);
  const uint8x16_t b0 = vld1q_u8(b + x - 1), v = vld1q_u8(b + x), b2 = vld1q_u8(b + x + 1);
  const uint8x16_t c0 = vld1q_u8(c + x - 1), c1 = vld1q_u8(c + x), c2 = vld1q_u8(c + x + 1);
  const uint8x16_t hi = vmaxq_u8(vmaxq_u8(vmaxq_u8(a0, a1), vmaxq_u8(a2, b0)),
                                 vmaxq_u8(vmaxq_u8(b2, c0), vmaxq_u8(c1, c2)));
  const uint8x16_t lo = vminq_u8(vminq_u8(vminq_u8(a0, a1), vminq_u8(a2, b0)),
                                 vminq_u8(vminq_u8(b2, c0), vminq_u8(c1, c2)));
  // The saturating differences are v - min(v, hi) and lo - min(lo, v).
  const uint8x16_t beyond = vmaxq_u8(vqsubq_u8(v, hi), vqsubq_u8(lo, v));
  const uint8x16_t speck = vcgtq_u8(beyond, vdupq_n_u8(kSpeckStep));
  // |da - 2 db + dc| is at most 2040: no lane overflows, and it is at most
  // `quiet` exactly when the response lies within -quiet..quiet.
  const int16x8_t r0 =
      vmlaq_n_s16(vaddq_s16(vld1q_s16(da + x), vld1q_s16(dc + x)), vld1q_s16(db + x), -2);
  const int16x8_t r1 = vmlaq_n_s16(vaddq_s16(vld1q_s16(da + x + 8), vld1q_s16(dc + x + 8)),
                                   vld1q_s16(db + x + 8), -2);
  const uint8x16_t still = vuzp1q_u8(vreinterpretq_u8_u16(vcleq_s16(vabsq_s16(r0), quiet)),
                                     vreinterpretq_u8_u16(vcleq_s16(vabsq_s16(r1), quiet)));
  *specks = vsubq_u8(*specks, vandq_u8(speck, keep));
  *quiet_lanes = vsubq_u8(*quiet_lanes, vandq_u8(still, keep));
}

// CountRow of a row of at least 16 inner columns, 16 a step; the last step
// ends on the last inner column, its lanes that the step before counted
// masked off. The byte lanes are emptied before 255 steps can fill them.
void CountRow16(const uint8_t* __restrict a, const uint8_t* __restrict b,
                const uint8_t* __restrict c, const int16_t* __restrict da,
                const int16_t* __restrict db, const int16_t* __restrict dc, int w, int quiet,
                int64_t* __restrict specks, int64_t* __restrict quiet_count) {
  const int16x8_t quiet_lanes = vdupq_n_s16(static_cast<int16_t>(std::clamp(quiet, -1, 4096)));
  const uint8x16_t all = vdupq_n_u8(0xFF);
  uint8x16_t s = vdupq_n_u8(0), q = vdupq_n_u8(0);
  int64_t s_sum = 0, q_sum = 0;
  int steps = 0, x = 1;
  for (; x + 16 <= w - 1; x += 16) {
    CountColumns16(a, b, c, da, db, dc, x, quiet_lanes, all, &s, &q);
    if (++steps == 255) {
      s_sum += vaddlvq_u8(s);
      q_sum += vaddlvq_u8(q);
      s = q = vdupq_n_u8(0);
      steps = 0;
    }
  }
  const int rest = w - 1 - x;  // inner columns left, fewer than 16
  if (rest > 0) {
    static const uint8_t kLane[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    const uint8x16_t keep = vcgeq_u8(vld1q_u8(kLane), vdupq_n_u8(static_cast<uint8_t>(16 - rest)));
    CountColumns16(a, b, c, da, db, dc, w - 17, quiet_lanes, keep, &s, &q);
  }
  *specks += s_sum + vaddlvq_u8(s);
  *quiet_count += q_sum + vaddlvq_u8(q);
}
#endif

CALYRA_AVX2_CLONES
void CountRow(const uint8_t* __restrict a, const uint8_t* __restrict b, const uint8_t* __restrict c,
              const int16_t* __restrict da, const int16_t* __restrict db,
              const int16_t* __restrict dc, int w, int quiet, int64_t* __restrict specks,
              int64_t* __restrict quiet_count) {
#if defined(__aarch64__)
  if (w - 2 >= 16) return CountRow16(a, b, c, da, db, dc, w, quiet, specks, quiet_count);
#endif
  int s = 0, q = 0;
  for (int x = 1; x + 1 < w; ++x) {
    const uint8_t hi = std::max(std::max(std::max(a[x - 1], a[x]), std::max(a[x + 1], b[x - 1])),
                                std::max(std::max(b[x + 1], c[x - 1]), std::max(c[x], c[x + 1])));
    const uint8_t lo = std::min(std::min(std::min(a[x - 1], a[x]), std::min(a[x + 1], b[x - 1])),
                                std::min(std::min(b[x + 1], c[x - 1]), std::min(c[x], c[x + 1])));
    const uint8_t v = b[x];
    const uint8_t above = static_cast<uint8_t>(v - std::min(v, hi));
    const uint8_t below = static_cast<uint8_t>(lo - std::min(lo, v));
    s += (above > kSpeckStep) | (below > kSpeckStep);
    const int r = da[x] - 2 * db[x] + dc[x];
    q += (r >= -quiet) & (r <= quiet);
  }
  *specks += s;
  *quiet_count += q;
}

// The size of the 3x3 second differences of row b's inner columns.
CALYRA_AVX2_CLONES
void ResponseSizes(const int16_t* __restrict da, const int16_t* __restrict db,
                   const int16_t* __restrict dc, int w, uint16_t* __restrict sizes) {
  for (int x = 1; x + 1 < w; ++x) {
    const int r = da[x] - 2 * db[x] + dc[x];
    sizes[x] = static_cast<uint16_t>(r < 0 ? -r : r);
  }
}

// Three rows of a line image as bytes, with their across-differences, moved
// down the image one row at a time: each row is read and differenced once,
// not once for each of the three windows it lies in.
class RowWindow {
 public:
  explicit RowWindow(Pix* line)
      : data_(pixGetData(line)),
        wpl_(pixGetWpl(line)),
        w_(pixGetWidth(line)),
        bytes_(3 * static_cast<size_t>(wpl_) * 4),
        across_(3 * static_cast<size_t>(w_)) {
    Load(0, 0);
    Load(1, 1);
  }
  // Rows y-1, y and y+1 for y = 1, 2, ... in turn (row y+1 is read here).
  void Enter(int y) {
    Load(y + 1, (y + 1) % 3);
    top_ = (y - 1) % 3;
    mid_ = y % 3;
    bottom_ = (y + 1) % 3;
  }
  const uint8_t* Bytes(int slot) const { return bytes_.data() + slot * size_t{4} * wpl_; }
  const int16_t* Across(int slot) const { return across_.data() + slot * static_cast<size_t>(w_); }
  int top() const { return top_; }
  int mid() const { return mid_; }
  int bottom() const { return bottom_; }

 private:
  void Load(int y, int slot) {
    uint8_t* b = bytes_.data() + slot * size_t{4} * wpl_;
    BytesOfRow(data_ + static_cast<size_t>(y) * wpl_, wpl_, b);
    AcrossDifferences(b, w_, across_.data() + slot * static_cast<size_t>(w_));
  }

  const l_uint32* const data_;
  const int wpl_, w_;
  std::vector<uint8_t> bytes_;
  std::vector<int16_t> across_;
  int top_ = 0, mid_ = 1, bottom_ = 2;
};

// The largest lower quartile of the second differences' sizes that
// LineNoiseDeviation turns into a deviation of at most `deviation`.
int QuietestNoisyQuartile(double deviation) {
  int q = 0;
  while (static_cast<double>(q + 1) / (6.0 * 0.3186) <= deviation) ++q;
  return q;
}

// n bytes counted four ways at once (see Histogram).
template <typename Count>
void CountBytes(const uint8_t* __restrict p, int n, Count (*__restrict part)[256]) {
  int x = 0;
#if defined(__aarch64__)
  // Sixteen bytes of one level take one count of 16 (see CountLevels).
  for (; x + 16 <= n; x += 16) {
    const uint8x16_t v = vld1q_u8(p + x);
    if (vminvq_u8(vceqq_u8(v, vdupq_n_u8(p[x]))) != 0) {
      part[0][p[x]] += 16;
      continue;
    }
    for (int k = x; k < x + 16; k += 4) {
      ++part[0][p[k]];
      ++part[1][p[k + 1]];
      ++part[2][p[k + 2]];
      ++part[3][p[k + 3]];
    }
  }
#endif
  for (; x + 4 <= n; x += 4) {
    ++part[0][p[x]];
    ++part[1][p[x + 1]];
    ++part[2][p[x + 2]];
    ++part[3][p[x + 3]];
  }
  for (; x < n; ++x) ++part[0][p[x]];
}

template <typename Count>
int MedianOfColumnsCounting(const uint8_t* bytes, size_t stride, int h, int x0, int x1) {
  Count part[4][256] = {};
  for (int y = 0; y < h; ++y) CountBytes(bytes + stride * y + x0, x1 - x0, part);
  std::array<int64_t, 256> counts;
  for (int v = 0; v < 256; ++v) {
    counts[v] =
        int64_t{part[0][v]} + int64_t{part[1][v]} + int64_t{part[2][v]} + int64_t{part[3][v]};
  }
  return LevelFromDark(counts, static_cast<int64_t>(x1 - x0) * h / 2);
}

// The median of the levels in columns [x0, x1) of the h rows of `bytes`,
// `stride` bytes apart. Counts of 32 bits where they cannot overflow: the
// tables are cleared and summed once per window, at half the cost.
int MedianOfColumns(const uint8_t* bytes, size_t stride, int h, int x0, int x1) {
  if (static_cast<int64_t>(x1 - x0) * h <= int64_t{UINT32_MAX}) {
    return MedianOfColumnsCounting<uint32_t>(bytes, stride, h, x0, x1);
  }
  return MedianOfColumnsCounting<int64_t>(bytes, stride, h, x0, x1);
}

// p[x-1] + 2 p[x] + p[x+1] along a row of w >= 2 pixels, the end pixels
// standing in for their missing neighbours.
CALYRA_AVX2_CLONES
void SmoothAcross(const uint8_t* __restrict p, int w, uint16_t* __restrict out) {
  out[0] = static_cast<uint16_t>(3 * p[0] + p[1]);
  for (int x = 1; x + 1 < w; ++x) out[x] = static_cast<uint16_t>(p[x - 1] + 2 * p[x] + p[x + 1]);
  out[w - 1] = static_cast<uint16_t>(p[w - 2] + 3 * p[w - 1]);
}

// (up + 2 mid + down) / 16, rounded, of w sums across.
CALYRA_AVX2_CLONES
void SmoothDown(const uint16_t* __restrict up, const uint16_t* __restrict mid,
                const uint16_t* __restrict down, int w, uint8_t* __restrict out) {
  for (int x = 0; x < w; ++x)
    out[x] = static_cast<uint8_t>((up[x] + 2 * mid[x] + down[x] + 8) >> 4);
}

// Each of n pixels times its column's gain, rounded and clamped at 255 (in
// single precision, as a pixel at a time did).
CALYRA_AVX2_CLONES
void ApplyGain(const uint8_t* __restrict p, const float* __restrict gain, int n,
               uint8_t* __restrict out) {
  for (int x = 0; x < n; ++x) {
    const int v = static_cast<int>(static_cast<float>(p[x]) * gain[x] + 0.5f);
    out[x] = static_cast<uint8_t>(std::min(v, 255));
  }
}

}  // namespace

double LineNoiseDeviation(Pix* line) {
  if (!UsableLine(line)) return 0;
  const int w = pixGetWidth(line), h = pixGetHeight(line);
  if (w < 3 || h < 3) return 0;
  // |response| of the kernel (1 -2 1; -2 4 -2; 1 -2 1) is at most 8 x 255.
  std::vector<int64_t> counts(8 * 255 + 1, 0);
  std::vector<uint16_t> sizes(w);
  RowWindow rows(line);
  for (int y = 1; y + 1 < h; ++y) {
    rows.Enter(y);
    ResponseSizes(rows.Across(rows.top()), rows.Across(rows.mid()), rows.Across(rows.bottom()), w,
                  sizes.data());
    for (int x = 1; x + 1 < w; ++x) ++counts[sizes[x]];
  }
  const int64_t n = static_cast<int64_t>(w - 2) * (h - 2);
  int64_t sum = 0;
  size_t quartile = 0;
  for (; quartile < counts.size(); ++quartile) {
    sum += counts[quartile];
    if (4 * sum > n) break;
  }
  // The kernel's weights square to 36: on Gaussian noise of deviation s the
  // response has deviation 6 s, and its size has a lower quartile of 0.3186
  // of that. The quartile rather than the median: sparse specks (salt and
  // pepper) leave most responses 0 and are not grain to smooth.
  return static_cast<double>(quartile) / (6.0 * 0.3186);
}

double LineSpeckShare(Pix* line) {
  if (!UsableLine(line)) return 0;
  const int w = pixGetWidth(line), h = pixGetHeight(line);
  if (w < 3 || h < 3) return 0;
  int64_t specks = 0, quiet = 0;
  RowWindow rows(line);
  for (int y = 1; y + 1 < h; ++y) {
    rows.Enter(y);
    CountRow(rows.Bytes(rows.top()), rows.Bytes(rows.mid()), rows.Bytes(rows.bottom()),
             rows.Across(rows.top()), rows.Across(rows.mid()), rows.Across(rows.bottom()), w, 0,
             &specks, &quiet);
  }
  return static_cast<double>(specks) / (static_cast<double>(w - 2) * (h - 2));
}

namespace {

// SuppressLineNoise, and with `smooth_grain` false SuppressLineSpecks.
Pix* SuppressNoise(Pix* line, bool smooth_grain) {
  if (!UsableLine(line) || pixGetWidth(line) < 3 || pixGetHeight(line) < 3) return nullptr;
  const int w = pixGetWidth(line), h = pixGetHeight(line), wpl = pixGetWpl(line);
  // Specks are taken out whole by a median; grain is smoothed. Both tests
  // are made in one pass: the line is specked when the specks exceed their
  // share (LineSpeckShare above kSpeckyLine), and grainy when no more than a
  // quarter of the second differences are as quiet as a line of deviation
  // kNoisyLine allows (LineNoiseDeviation above it).
  const int quiet_limit = QuietestNoisyQuartile(kNoisyLine);
  const double inner = static_cast<double>(w - 2) * (h - 2);
  int64_t specks = 0, quiet = 0;
  {
    RowWindow rows(line);
    for (int y = 1; y + 1 < h; ++y) {
      rows.Enter(y);
      CountRow(rows.Bytes(rows.top()), rows.Bytes(rows.mid()), rows.Bytes(rows.bottom()),
               rows.Across(rows.top()), rows.Across(rows.mid()), rows.Across(rows.bottom()), w,
               quiet_limit, &specks, &quiet);
      // The share only grows: once above, the rest cannot bring it back.
      if (static_cast<double>(specks) / inner > kSpeckyLine) return pixMedianFilter(line, 3, 3);
    }
  }
  if (!smooth_grain || 4 * quiet > static_cast<int64_t>(w - 2) * (h - 2)) return nullptr;
  // Weights 1 2 1 across and down: the grain falls to 3/8 of its
  // deviation, and a hairline keeps half its contrast (a 3x3 median would
  // take a stroke one pixel wide away).
  std::vector<uint16_t> across(static_cast<size_t>(w) * h);
  std::vector<uint8_t> bytes(size_t{4} * wpl);
  const l_uint32* src = pixGetData(line);
  for (int y = 0; y < h; ++y) {
    BytesOfRow(src + static_cast<size_t>(y) * wpl, wpl, bytes.data());
    SmoothAcross(bytes.data(), w, across.data() + static_cast<size_t>(y) * w);
  }
  // Every word is written below, the bytes past the last pixel 0.
  Pix* out = pixCreateTemplateNoInit(line);
  if (out == nullptr) return nullptr;
  l_uint32* dst = pixGetData(out);
  std::fill(bytes.begin(), bytes.end(), 0);
  for (int y = 0; y < h; ++y) {
    const uint16_t* up = across.data() + static_cast<size_t>(std::max(y - 1, 0)) * w;
    const uint16_t* mid = across.data() + static_cast<size_t>(y) * w;
    const uint16_t* down = across.data() + static_cast<size_t>(std::min(y + 1, h - 1)) * w;
    SmoothDown(up, mid, down, w, bytes.data());
    RowOfBytes(bytes.data(), wpl, dst + static_cast<size_t>(y) * wpl);
  }
  return out;
}

}  // namespace

Pix* SuppressLineNoise(Pix* line) { return SuppressNoise(line, /*smooth_grain=*/true); }

Pix* SuppressLineSpecks(Pix* line) { return SuppressNoise(line, /*smooth_grain=*/false); }

Pix* EvenLineLight(Pix* line) {
  if (!UsableLine(line)) return nullptr;
  const int w = pixGetWidth(line), h = pixGetHeight(line), wpl = pixGetWpl(line);
  // Windows of about the line's height, of equal widths: each holds more
  // ground than ink.
  const int n = w / std::max(h, 16);
  if (n < 3) return nullptr;
  // The line as bytes, read once for the windows' medians and the division.
  std::vector<uint8_t> bytes(size_t{4} * wpl * h);
  const l_uint32* src = pixGetData(line);
  for (int y = 0; y < h; ++y) {
    BytesOfRow(src + static_cast<size_t>(y) * wpl, wpl, bytes.data() + size_t{4} * wpl * y);
  }
  std::vector<int> ground(n);
  std::vector<float> centre(n);
  for (int i = 0; i < n; ++i) {
    const int x0 = static_cast<int>(int64_t{i} * w / n);
    const int x1 = static_cast<int>(int64_t{i + 1} * w / n);
    ground[i] = MedianOfColumns(bytes.data(), size_t{4} * wpl, h, x0, x1);
    centre[i] = 0.5f * (x0 + x1);
  }
  // A window of dense ink (a bold word, a rule) is an outlier among its
  // neighbours, not a change of light.
  std::vector<int> smooth(n);
  for (int i = 0; i < n; ++i) {
    int a = ground[std::max(i - 1, 0)], b = ground[i], c = ground[std::min(i + 1, n - 1)];
    smooth[i] = std::max(std::min(a, b), std::min(std::max(a, b), c));
  }
  const auto [lo, hi] = std::minmax_element(smooth.begin(), smooth.end());
  if (*hi - *lo < kMinLightStep || *hi < kMinGround) return nullptr;
  // The ground at each column, followed linearly between window centres
  // and on beyond the outer ones (light falls on towards the ends). The
  // gain is 0 past the last column, so the row padding stays 0.
  std::vector<float> gain(size_t{4} * wpl, 0.0f);
  int i = 0;
  for (int x = 0; x < w; ++x) {
    const float at = x + 0.5f;
    while (i + 2 < n && at > centre[i + 1]) ++i;
    const float t = (at - centre[i]) / (centre[i + 1] - centre[i]);
    const float g =
        std::clamp<float>(smooth[i] + t * (smooth[i + 1] - smooth[i]), kMinGround, 255.0f);
    gain[x] = static_cast<float>(*hi) / g;
  }
  // Every word is written below.
  Pix* out = pixCreateTemplateNoInit(line);
  if (out == nullptr) return nullptr;
  l_uint32* dst = pixGetData(out);
  std::vector<uint8_t> lit(size_t{4} * wpl);
  for (int y = 0; y < h; ++y) {
    ApplyGain(bytes.data() + size_t{4} * wpl * y, gain.data(), 4 * wpl, lit.data());
    RowOfBytes(lit.data(), wpl, dst + static_cast<size_t>(y) * wpl);
  }
  return out;
}

LineLevels MeasureLineLevels(Pix* line) {
  LineLevels levels;
  const std::array<int64_t, 256> h = Histogram(line);
  const int64_t n = static_cast<int64_t>(pixGetWidth(line)) * pixGetHeight(line);
  if (n == 0) return levels;
  const int64_t share = static_cast<int64_t>(kInkShare * static_cast<double>(n));
  const int dark = LevelFromDark(h, share);
  const int light = LevelFromDark(h, n - 1 - share);
  levels.paper = LevelFromDark(h, n / 2);
  // The ink lies on the side of the median that reaches farther from it.
  levels.inverted = light - levels.paper > levels.paper - dark;
  levels.ink = levels.inverted ? light : dark;
  return levels;
}

namespace {

Pix* MapLineLevels(Pix* line, const LineLevels& levels) {
  if (std::abs(levels.paper - levels.ink) < kMinContrast) return nullptr;
  // Ink to 0, paper to 255; beyond them clamped.
  std::array<l_uint8, 256> map;
  const double span = levels.paper - levels.ink;
  for (int v = 0; v < 256; ++v) {
    const double t = (v - levels.ink) / span;
    map[v] = static_cast<l_uint8>(std::clamp(static_cast<int>(t * 255.0 + 0.5), 0, 255));
  }
  // Every word is written below; the bytes past the last pixel are 0.
  Pix* out = pixCreateTemplateNoInit(line);
  if (out == nullptr) return nullptr;
  const int w = pixGetWidth(line), height = pixGetHeight(line);
  const int wpl = pixGetWpl(line);
  const int words = w / 4;
  const l_uint32* src = pixGetData(line);
  l_uint32* dst = pixGetData(out);
#if defined(__aarch64__)
  // The map as four tables of 64 bytes for the vector lookups.
  uint8x16x4_t quarter[4];
  for (int q = 0; q < 4; ++q) quarter[q] = vld1q_u8_x4(map.data() + 64 * q);
  const uint8x16_t step = vdupq_n_u8(64);
#endif
  for (int y = 0; y < height; ++y) {
    const l_uint32* s = src + static_cast<size_t>(y) * wpl;
    l_uint32* d = dst + static_cast<size_t>(y) * wpl;
    int i = 0;
#if defined(__aarch64__)
    // Sixteen pixels a step: a lookup reads its quarter of the map and
    // leaves the lanes whose level lies outside it (index past 63) alone.
    for (; i + 4 <= words; i += 4) {
      uint8x16_t index = vld1q_u8(reinterpret_cast<const uint8_t*>(s + i));
      uint8x16_t mapped = vqtbl4q_u8(quarter[0], index);
      for (int q = 1; q < 4; ++q) {
        index = vsubq_u8(index, step);
        mapped = vqtbx4q_u8(mapped, quarter[q], index);
      }
      vst1q_u8(reinterpret_cast<uint8_t*>(d + i), mapped);
    }
#endif
    // Whole words at once: each byte is one pixel, mapped alike.
    for (; i < words; ++i) {
      const l_uint32 v = s[i];
      d[i] = static_cast<l_uint32>(map[v >> 24]) << 24 |
             static_cast<l_uint32>(map[(v >> 16) & 255]) << 16 |
             static_cast<l_uint32>(map[(v >> 8) & 255]) << 8 | map[v & 255];
    }
    for (int i = words; i < wpl; ++i) d[i] = 0;
    for (int x = 4 * words; x < w; ++x) SET_DATA_BYTE(d, x, map[GET_DATA_BYTE(s, x)]);
  }
  return out;
}

}  // namespace

Pix* NormalizeLineContrast(Pix* line) {
  if (line == nullptr || pixGetDepth(line) != 8 || pixGetColormap(line) != nullptr) return nullptr;
  return MapLineLevels(line, MeasureLineLevels(line));
}

namespace {

// `region` of `line` (8 bits, no colormap), clipped to it; null when under
// 2 x 2 pixels of it lie in the line.
PixPtr ClipToLine(Pix* line, const Box* region) {
  if (line == nullptr || region == nullptr || pixGetDepth(line) != 8 ||
      pixGetColormap(line) != nullptr) {
    return nullptr;
  }
  // Clipped here: leptonica would log a box outside the line.
  const int64_t x0 = std::max<int64_t>(0, region->x), y0 = std::max<int64_t>(0, region->y);
  const int64_t x1 = std::min<int64_t>(pixGetWidth(line), int64_t{region->x} + region->w);
  const int64_t y1 = std::min<int64_t>(pixGetHeight(line), int64_t{region->y} + region->h);
  if (x1 - x0 < 2 || y1 - y0 < 2) return nullptr;
  BoxPtr inside(boxCreate(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
                          static_cast<int>(y1 - y0)));
  return PixPtr(inside == nullptr ? nullptr : pixClipRectangle(line, inside.get(), nullptr));
}

}  // namespace

bool MeasureLineLevelsIn(Pix* line, const Box* region, LineLevels* levels) {
  PixPtr part = ClipToLine(line, region);
  if (part == nullptr) return false;
  *levels = MeasureLineLevels(part.get());
  return true;
}

double LineStrokeWidthIn(Pix* line, const Box* region) {
  PixPtr part = ClipToLine(line, region);
  if (part == nullptr) return 0;
  const LineLevels levels = MeasureLineLevels(part.get());
  if (std::abs(levels.paper - levels.ink) < kMinContrast) return 0;
  // Ink is what lies beyond halfway from the paper to the ink; a stroke's
  // width is its area over the runs that cross it, across and down. Rows go
  // as bytes: 1 for ink, else 0.
  const int mid = (levels.paper + levels.ink) / 2;
  const int w = pixGetWidth(part.get()), h = pixGetHeight(part.get());
  const int wpl = pixGetWpl(part.get());
  const l_uint32* data = pixGetData(part.get());
  std::vector<uint8_t> bytes(size_t{4} * wpl);
  // One byte before each row, 0, for the run starts across.
  std::vector<uint8_t> row(static_cast<size_t>(w) + 1, 0), above(static_cast<size_t>(w) + 1, 0);
  const uint8_t lo = static_cast<uint8_t>(levels.inverted ? mid + 1 : 0);
  const uint8_t hi = static_cast<uint8_t>(levels.inverted ? 255 : mid - 1);
  int64_t ink = 0, runs = 0;
  for (int y = 0; y < h; ++y) {
    BytesOfRow(data + static_cast<size_t>(y) * wpl, wpl, bytes.data());
    uint8_t* in = row.data() + 1;
    const uint8_t* up = above.data() + 1;
    int count = 0, starts = 0;
    for (int x = 0; x < w; ++x) {
      in[x] = static_cast<uint8_t>(bytes[x] >= lo && bytes[x] <= hi);
      count += in[x];
    }
    for (int x = 0; x < w; ++x) starts += in[x] & (in[x - 1] ^ 1);
    for (int x = 0; x < w; ++x) starts += in[x] & (up[x] ^ 1);
    ink += count;
    runs += starts;
    row.swap(above);
  }
  return runs == 0 ? 0 : static_cast<double>(ink) / static_cast<double>(runs);
}

Pix* NormalizeLineContrastIn(Pix* line, const Box* region) {
  if (line == nullptr || pixGetDepth(line) != 8 || pixGetColormap(line) != nullptr) return nullptr;
  if (region == nullptr) return NormalizeLineContrast(line);
  LineLevels levels;
  if (!MeasureLineLevelsIn(line, region, &levels)) return NormalizeLineContrast(line);
  return MapLineLevels(line, levels);
}

}  // namespace scene
}  // namespace ocr
