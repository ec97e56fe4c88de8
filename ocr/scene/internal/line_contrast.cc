#include "ocr/scene/internal/line_contrast.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace ocr {
namespace scene {
namespace {

// The share of a line's pixels taken as its darkest (or lightest) ink:
// enough to pass over specks of noise, little enough to stay inside the
// strokes of a thin font.
constexpr double kInkShare = 0.03;
// Ink and paper closer than this are a blank or flat crop, not text.
constexpr int kMinContrast = 12;

std::array<int64_t, 256> Histogram(Pix* line) {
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
int LevelFromDark(const std::array<int64_t, 256>& h, int64_t count) {
  int64_t sum = 0;
  for (int v = 0; v < 256; ++v) {
    sum += h[v];
    if (sum > count) return v;
  }
  return 255;
}

}  // namespace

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

Pix* NormalizeLineContrast(Pix* line) {
  if (line == nullptr || pixGetDepth(line) != 8 || pixGetColormap(line) != nullptr) return nullptr;
  const LineLevels levels = MeasureLineLevels(line);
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
  for (int y = 0; y < height; ++y) {
    const l_uint32* s = src + static_cast<size_t>(y) * wpl;
    l_uint32* d = dst + static_cast<size_t>(y) * wpl;
    // Whole words at once: each byte is one pixel, mapped alike.
    for (int i = 0; i < words; ++i) {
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

}  // namespace scene
}  // namespace ocr
