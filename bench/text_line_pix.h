// A line of print as the OCR road's binarisers meet it: glyph-wide strokes
// on paper with a little noise (small print arrives enlarged to about
// 32-64 px high). The same line for every benchmark that times a line step.
#ifndef BENCH_TEXT_LINE_PIX_H_
#define BENCH_TEXT_LINE_PIX_H_

#include <leptonica/allheaders.h>

#include <cstdint>
#include <random>

#include "ocr/scene/internal/leptonica_util.h"

inline ocr::scene::PixPtr TextLinePix(int w, int h) {
  ocr::scene::PixPtr line(pixCreate(w, h, 8));
  std::mt19937 rng(3);
  for (int y = 0; y < h; ++y) {
    uint32_t* row = pixGetData(line.get()) + y * pixGetWpl(line.get());
    for (int x = 0; x < w; ++x) {
      const bool ink = y > h / 4 && y < h - h / 5 && (x % 19 < 3 || (x % 37 < 14 && y % 11 < 2));
      SET_DATA_BYTE(row, x, (ink ? 40 : 225) + (rng() & 15));
    }
  }
  return line;
}

#endif  // BENCH_TEXT_LINE_PIX_H_
