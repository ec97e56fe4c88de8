// The clean-up of a cropped text line (noise, light along the line) on the
// lines of a camera page, each against the pixel-at-a-time loops it
// replaced (the same results) and, for the smoothing itself, leptonica's 3x3
// box filter and median doing a like job. Arg 0 is the line's grain: 0 for a
// clean line (the usual case, where only the measuring runs), 4 for a
// grainy one (smoothed).
#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/internal/line_contrast.h"
#include "ocr/scene/internal/line_contrast_reference.h"

namespace {

using ocr::scene::PixPtr;

// A line of print as a page's crop gives it, 900 x 40: strokes with soft
// edges on paper that darkens towards the right, plus Gaussian grain.
PixPtr PrintLine(double grain) {
  constexpr int kW = 900, kH = 40;
  PixPtr line(pixCreate(kW, kH, 8));
  std::mt19937 rng(3);
  std::normal_distribution<double> noise(0, grain > 0 ? grain : 1);
  for (int y = 0; y < kH; ++y) {
    l_uint32* row = pixGetData(line.get()) + y * pixGetWpl(line.get());
    for (int x = 0; x < kW; ++x) {
      const bool ink = y > kH / 4 && y < kH - kH / 5 && (x % 19 < 3 || (x % 37 < 14 && y % 11 < 2));
      const bool edge = y > kH / 4 && y < kH - kH / 5 && x % 19 == 3;
      double v = (ink ? 40 : edge ? 130 : 225) * (1.0 - 0.3 * x / kW);
      if (grain > 0) v += noise(rng);
      SET_DATA_BYTE(row, x, std::clamp(static_cast<int>(std::lround(v)), 0, 255));
    }
  }
  return line;
}

template <Pix* (*kPrepare)(Pix*)>
void BM_Prepare(benchmark::State& state) {
  const PixPtr line = PrintLine(static_cast<double>(state.range(0)));
  for (auto _ : state) {
    PixPtr out(kPrepare(line.get()));
    benchmark::DoNotOptimize(out.get());
  }
}
BENCHMARK_TEMPLATE(BM_Prepare, ocr::scene::SuppressLineNoise)
    ->Name("BM_SuppressLineNoise")
    ->Arg(0)
    ->Arg(4)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_Prepare, ocr::scene::reference::SuppressLineNoise)
    ->Name("BM_SuppressLineNoisePixelLoops")
    ->Arg(0)
    ->Arg(4)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_Prepare, ocr::scene::EvenLineLight)
    ->Name("BM_EvenLineLight")
    ->Arg(0)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_Prepare, ocr::scene::reference::EvenLineLight)
    ->Name("BM_EvenLineLightPixelLoops")
    ->Arg(0)
    ->Unit(benchmark::kMicrosecond);

template <double (*kMeasure)(Pix*)>
void BM_Measure(benchmark::State& state) {
  const PixPtr line = PrintLine(static_cast<double>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(kMeasure(line.get()));
}
BENCHMARK_TEMPLATE(BM_Measure, ocr::scene::LineNoiseDeviation)
    ->Name("BM_LineNoiseDeviation")
    ->Arg(4)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_Measure, ocr::scene::reference::LineNoiseDeviation)
    ->Name("BM_LineNoiseDeviationPixelLoops")
    ->Arg(4)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_Measure, ocr::scene::LineSpeckShare)
    ->Name("BM_LineSpeckShare")
    ->Arg(0)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_Measure, ocr::scene::reference::LineSpeckShare)
    ->Name("BM_LineSpeckSharePixelLoops")
    ->Arg(0)
    ->Unit(benchmark::kMicrosecond);

template <ocr::scene::LineLevels (*kLevels)(Pix*)>
void BM_Levels(benchmark::State& state) {
  const PixPtr line = PrintLine(static_cast<double>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(kLevels(line.get()).paper);
}
BENCHMARK_TEMPLATE(BM_Levels, ocr::scene::MeasureLineLevels)
    ->Name("BM_MeasureLineLevels")
    ->Arg(0)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_Levels, ocr::scene::reference::MeasureLineLevels)
    ->Name("BM_MeasureLineLevelsFourCounts")
    ->Arg(0)
    ->Unit(benchmark::kMicrosecond);

// Leptonica's 3x3 box smoothing and median over the same line.
void BM_LeptonicaBlockconv3x3(benchmark::State& state) {
  const PixPtr line = PrintLine(static_cast<double>(state.range(0)));
  for (auto _ : state) {
    PixPtr out(pixBlockconvGray(line.get(), nullptr, 1, 1));
    benchmark::DoNotOptimize(out.get());
  }
}
BENCHMARK(BM_LeptonicaBlockconv3x3)->Arg(4)->Unit(benchmark::kMicrosecond);

void BM_LeptonicaMedian3x3(benchmark::State& state) {
  const PixPtr line = PrintLine(static_cast<double>(state.range(0)));
  for (auto _ : state) {
    PixPtr out(pixMedianFilter(line.get(), 3, 3));
    benchmark::DoNotOptimize(out.get());
  }
}
BENCHMARK(BM_LeptonicaMedian3x3)->Arg(4)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
