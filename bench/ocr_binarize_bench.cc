// The line binarisers the engine and the recogniser call, against the
// leptonica routine each one stands in for, on lines of print as they reach
// them: BinarizePix's Otsu form (kind 6, the default) against leptonica's
// one-tile Otsu, whose result it gives bit for bit, and the word-wise
// thresholder it ends in against pixThresholdToBinary.
#include <leptonica/allheaders.h>

#include <algorithm>
#include <cstdint>
#include <random>

#include "bench/text_line_pix.h"
#include "benchmark/benchmark.h"
#include "ocr/scene/internal/image_analysis.h"
#include "ocr/scene/internal/leptonica_util.h"

namespace {

using ocr::scene::PixPtr;

void LineArgs(benchmark::internal::Benchmark* b) {
  b->Args({900, 60})->Args({1200, 40})->Args({2400, 64})->Unit(benchmark::kMicrosecond);
}

void BM_OtsuBinarizePix(benchmark::State& state) {
  const PixPtr line =
      TextLinePix(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    PixPtr out(ocr::scene::BinarizePix(line.get(), 6, 1.0f));
    benchmark::DoNotOptimize(out.get());
  }
}
BENCHMARK(BM_OtsuBinarizePix)->Apply(LineArgs);

void BM_LeptonicaOtsuOneTile(benchmark::State& state) {
  const PixPtr line =
      TextLinePix(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const int w = pixGetWidth(line.get()), h = pixGetHeight(line.get());
  for (auto _ : state) {
    Pix* out = nullptr;
    pixOtsuAdaptiveThreshold(line.get(), std::max(w, 16), std::max(h, 16), 0, 0, 0.0f, nullptr,
                             &out);
    PixPtr owned(out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_LeptonicaOtsuOneTile)->Apply(LineArgs);

// A threshold between the ink (40-55) and the paper (225-240).
void BM_ThresholdGreyToBinary(benchmark::State& state) {
  const PixPtr line =
      TextLinePix(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    PixPtr out(ocr::scene::ThresholdGreyToBinary(line.get(), 133));
    benchmark::DoNotOptimize(out.get());
  }
}
BENCHMARK(BM_ThresholdGreyToBinary)->Apply(LineArgs);

void BM_LeptonicaThresholdToBinary(benchmark::State& state) {
  const PixPtr line =
      TextLinePix(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    PixPtr out(pixThresholdToBinary(line.get(), 133));
    benchmark::DoNotOptimize(out.get());
  }
}
BENCHMARK(BM_LeptonicaThresholdToBinary)->Apply(LineArgs);

}  // namespace
