// The line clean-up as first written, one pixel at a time through
// leptonica's byte getters, for the exactness tests and benchmarks of the
// faster forms in line_contrast.cc: the two must give the same bytes and
// figures.
#ifndef OCR_SCENE_INTERNAL_LINE_CONTRAST_REFERENCE_H_
#define OCR_SCENE_INTERNAL_LINE_CONTRAST_REFERENCE_H_

#include <leptonica/allheaders.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ocr/scene/internal/line_contrast.h"

namespace ocr {
namespace scene {
namespace reference {

inline std::array<int64_t, 256> Histogram(Pix* line) {
  // Four counts a level, one for each byte of a word, summed at the end: a
  // line is mostly paper of one level, and one count would wait on its own
  // last increment at every pixel.
  std::array<std::array<int64_t, 256>, 4> part{};
  const int w = pixGetWidth(line), height = pixGetHeight(line);
  const int wpl = pixGetWpl(line);
  const int words = w / 4;
  const l_uint32* data = pixGetData(line);
  for (int y = 0; y < height; ++y) {
    const l_uint32* row = data + static_cast<size_t>(y) * wpl;
    for (int i = 0; i < words; ++i) {
      const l_uint32 v = row[i];
      ++part[0][v >> 24];
      ++part[1][(v >> 16) & 255];
      ++part[2][(v >> 8) & 255];
      ++part[3][v & 255];
    }
    for (int x = 4 * words; x < w; ++x) ++part[0][GET_DATA_BYTE(row, x)];
  }
  std::array<int64_t, 256> h{};
  for (int v = 0; v < 256; ++v) h[v] = part[0][v] + part[1][v] + part[2][v] + part[3][v];
  return h;
}

// The lowest level at or below which `count` pixels lie.
inline int LevelFromDark(const std::array<int64_t, 256>& h, int64_t count) {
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
inline constexpr double kInkShare = 0.03;
inline constexpr double kNoisyLine = 1.0;
// A speck is a pixel this far beyond all of its eight neighbours; a line
// with more than this share of them is specked (a clean line has none: an
// anti-aliased edge always has a neighbour on its level's side).
inline constexpr int kSpeckStep = 64;
inline constexpr double kSpeckyLine = 0.005;
// Grounds that vary less than this along a line are left alone.
inline constexpr int kMinLightStep = 12;
// A ground darker than this is not divided by (it would only raise noise).
inline constexpr int kMinGround = 16;

// The median of the levels in columns [x0, x1) of `line`.
inline int MedianOfColumns(Pix* line, int x0, int x1) {
  std::array<int64_t, 256> h{};
  const int height = pixGetHeight(line), wpl = pixGetWpl(line);
  const l_uint32* data = pixGetData(line);
  for (int y = 0; y < height; ++y) {
    const l_uint32* row = data + static_cast<size_t>(y) * wpl;
    for (int x = x0; x < x1; ++x) ++h[GET_DATA_BYTE(row, x)];
  }
  return LevelFromDark(h, static_cast<int64_t>(x1 - x0) * height / 2);
}

inline bool UsableLine(Pix* line) {
  return line != nullptr && pixGetDepth(line) == 8 && pixGetColormap(line) == nullptr;
}

inline double LineNoiseDeviation(Pix* line) {
  if (!UsableLine(line)) return 0;
  const int w = pixGetWidth(line), h = pixGetHeight(line), wpl = pixGetWpl(line);
  if (w < 3 || h < 3) return 0;
  // |response| of the kernel (1 -2 1; -2 4 -2; 1 -2 1) is at most 16 x 255.
  std::vector<int64_t> counts(16 * 255 + 1, 0);
  const l_uint32* data = pixGetData(line);
  for (int y = 1; y + 1 < h; ++y) {
    const l_uint32* a = data + static_cast<size_t>(y - 1) * wpl;
    const l_uint32* b = a + wpl;
    const l_uint32* c = b + wpl;
    for (int x = 1; x + 1 < w; ++x) {
      const int r =
          GET_DATA_BYTE(a, x - 1) - 2 * GET_DATA_BYTE(a, x) + GET_DATA_BYTE(a, x + 1) -
          2 * (GET_DATA_BYTE(b, x - 1) - 2 * GET_DATA_BYTE(b, x) + GET_DATA_BYTE(b, x + 1)) +
          GET_DATA_BYTE(c, x - 1) - 2 * GET_DATA_BYTE(c, x) + GET_DATA_BYTE(c, x + 1);
      ++counts[std::abs(r)];
    }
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

inline double LineSpeckShare(Pix* line) {
  if (!UsableLine(line)) return 0;
  const int w = pixGetWidth(line), h = pixGetHeight(line), wpl = pixGetWpl(line);
  if (w < 3 || h < 3) return 0;
  const l_uint32* data = pixGetData(line);
  int64_t specks = 0;
  for (int y = 1; y + 1 < h; ++y) {
    const l_uint32* a = data + static_cast<size_t>(y - 1) * wpl;
    const l_uint32* b = a + wpl;
    const l_uint32* c = b + wpl;
    for (int x = 1; x + 1 < w; ++x) {
      int lo = 255, hi = 0;
      for (const l_uint32* row : {a, b, c}) {
        for (int dx = -1; dx <= 1; ++dx) {
          if (row == b && dx == 0) continue;
          const int v = GET_DATA_BYTE(row, x + dx);
          lo = std::min(lo, v);
          hi = std::max(hi, v);
        }
      }
      const int v = GET_DATA_BYTE(b, x);
      if (v > hi + kSpeckStep || v + kSpeckStep < lo) ++specks;
    }
  }
  return static_cast<double>(specks) / (static_cast<double>(w - 2) * (h - 2));
}

inline Pix* SuppressLineNoise(Pix* line) {
  if (!UsableLine(line) || pixGetWidth(line) < 3 || pixGetHeight(line) < 3) return nullptr;
  // Specks are taken out whole by a median; grain is smoothed.
  if (LineSpeckShare(line) > kSpeckyLine) return pixMedianFilter(line, 3, 3);
  if (LineNoiseDeviation(line) <= kNoisyLine) return nullptr;
  // Weights 1 2 1 across and down: the grain falls to 3/8 of its
  // deviation, and a hairline keeps half its contrast (a 3x3 median would
  // take a stroke one pixel wide away).
  const int w = pixGetWidth(line), h = pixGetHeight(line), wpl = pixGetWpl(line);
  std::vector<uint16_t> across(static_cast<size_t>(w) * h);
  const l_uint32* src = pixGetData(line);
  for (int y = 0; y < h; ++y) {
    const l_uint32* s = src + static_cast<size_t>(y) * wpl;
    uint16_t* a = across.data() + static_cast<size_t>(y) * w;
    for (int x = 0; x < w; ++x) {
      a[x] = static_cast<uint16_t>(GET_DATA_BYTE(s, std::max(x - 1, 0)) + 2 * GET_DATA_BYTE(s, x) +
                                   GET_DATA_BYTE(s, std::min(x + 1, w - 1)));
    }
  }
  Pix* out = pixCreateTemplate(line);
  if (out == nullptr) return nullptr;
  l_uint32* dst = pixGetData(out);
  for (int y = 0; y < h; ++y) {
    const uint16_t* up = across.data() + static_cast<size_t>(std::max(y - 1, 0)) * w;
    const uint16_t* mid = across.data() + static_cast<size_t>(y) * w;
    const uint16_t* down = across.data() + static_cast<size_t>(std::min(y + 1, h - 1)) * w;
    l_uint32* d = dst + static_cast<size_t>(y) * wpl;
    for (int x = 0; x < w; ++x) SET_DATA_BYTE(d, x, (up[x] + 2 * mid[x] + down[x] + 8) >> 4);
  }
  return out;
}

inline Pix* EvenLineLight(Pix* line) {
  if (!UsableLine(line)) return nullptr;
  const int w = pixGetWidth(line), h = pixGetHeight(line);
  // Windows of about the line's height, of equal widths: each holds more
  // ground than ink.
  const int n = w / std::max(h, 16);
  if (n < 3) return nullptr;
  std::vector<int> ground(n);
  std::vector<float> centre(n);
  for (int i = 0; i < n; ++i) {
    const int x0 = static_cast<int>(int64_t{i} * w / n);
    const int x1 = static_cast<int>(int64_t{i + 1} * w / n);
    ground[i] = MedianOfColumns(line, x0, x1);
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
  // and on beyond the outer ones (light falls on towards the ends).
  std::vector<float> gain(w);
  int i = 0;
  for (int x = 0; x < w; ++x) {
    const float at = x + 0.5f;
    while (i + 2 < n && at > centre[i + 1]) ++i;
    const float t = (at - centre[i]) / (centre[i + 1] - centre[i]);
    const float g =
        std::clamp<float>(smooth[i] + t * (smooth[i + 1] - smooth[i]), kMinGround, 255.0f);
    gain[x] = static_cast<float>(*hi) / g;
  }
  Pix* out = pixCreateTemplate(line);
  if (out == nullptr) return nullptr;
  const int wpl = pixGetWpl(line);
  const l_uint32* src = pixGetData(line);
  l_uint32* dst = pixGetData(out);
  for (int y = 0; y < h; ++y) {
    const l_uint32* s = src + static_cast<size_t>(y) * wpl;
    l_uint32* d = dst + static_cast<size_t>(y) * wpl;
    for (int x = 0; x < w; ++x) {
      const int v = static_cast<int>(GET_DATA_BYTE(s, x) * gain[x] + 0.5f);
      SET_DATA_BYTE(d, x, std::min(v, 255));
    }
  }
  return out;
}

inline LineLevels MeasureLineLevels(Pix* line) {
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

}  // namespace reference
}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_INTERNAL_LINE_CONTRAST_REFERENCE_H_
