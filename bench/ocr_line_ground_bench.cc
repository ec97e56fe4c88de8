// ClearGroundAwayFromInk against the leptonica chain it replaced, on lines of
// print over pale shapes as a photograph behind text leaves them.
#include <leptonica/allheaders.h>

#include <cstdint>
#include <random>

#include "benchmark/benchmark.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/internal/line_contrast.h"
#include "ocr/scene/recognition/line_ground.h"
#include "ocr/scene/recognition/line_ground_reference.h"

namespace {

using ocr::scene::PixPtr;

// Strokes every 19 columns and a bar every 37 in the middle rows, pale
// squares between, a little noise: 0..255 as NormalizeLineContrast leaves a
// line. Args: width, height.
PixPtr PrintOverShapes(int w, int h) {
  PixPtr line(pixCreate(w, h, 8));
  std::mt19937 rng(5);
  for (int y = 0; y < h; ++y) {
    uint32_t* row = pixGetData(line.get()) + y * pixGetWpl(line.get());
    for (int x = 0; x < w; ++x) {
      const bool ink = y > h / 4 && y < h - h / 5 && (x % 19 < 3 || (x % 37 < 14 && y % 11 < 2));
      const bool shape = !ink && y > h / 8 && y < h / 3 && x % 23 < 9;
      const int base = ink ? 0 : (shape ? 200 : 248);
      SET_DATA_BYTE(row, x, base + (rng() & 7));
    }
  }
  return line;
}

void BM_ClearGroundAwayFromInk(benchmark::State& state) {
  const PixPtr line =
      PrintOverShapes(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    PixPtr out(ocr::scene::ClearGroundAwayFromInk(line.get()));
    benchmark::DoNotOptimize(out.get());
  }
}
BENCHMARK(BM_ClearGroundAwayFromInk)
    ->Args({300, 32})
    ->Args({1200, 48})
    ->Unit(benchmark::kMicrosecond);

void BM_ClearGroundByThresholdsAndMasks(benchmark::State& state) {
  const PixPtr line =
      PrintOverShapes(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    PixPtr out = ocr::scene::ClearGroundByMasks(line.get());
    benchmark::DoNotOptimize(out.get());
  }
}
BENCHMARK(BM_ClearGroundByThresholdsAndMasks)
    ->Args({300, 32})
    ->Args({1200, 48})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
