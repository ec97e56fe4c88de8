// The row-wise grey scaling (ScaleGreyGeneral) against leptonica's
// pixScaleGeneral without sharpening, which writes the same bytes: linear
// interpolation up and down to 0.7, the area map below. Sizes are the road's:
// a glyph crop brought to the classifier's input, a line crop brought to the
// text classifier's height, and a camera page.
#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>

#include <random>

#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/utils/grey_scale_general.h"

namespace {

using ocr::scene::PixPtr;

// Smooth content with noise, as print photographed.
PixPtr Image(int w, int h) {
  PixPtr pix(pixCreate(w, h, 8));
  std::mt19937 rng(1);
  for (int y = 0; y < h; ++y) {
    l_uint32* line = pixGetData(pix.get()) + y * pixGetWpl(pix.get());
    for (int x = 0; x < w; ++x) SET_DATA_BYTE(line, x, ((x / 3 + y / 2) % 200) + (rng() & 31));
  }
  return pix;
}

// Arguments: width, height, factor in hundredths.
template <bool kOwn>
void BM_GreyScale(benchmark::State& state) {
  PixPtr in = Image(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const float f = static_cast<float>(state.range(2)) / 100.0f;
  for (auto _ : state) {
    PixPtr out(kOwn ? ocr::scene::ScaleGreyGeneral(in.get(), f, f)
                    : pixScaleGeneral(in.get(), f, f, 0.0f, 0));
    benchmark::DoNotOptimize(out.get());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(1));
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->Args({23, 31, 130})     // glyph crop up
      ->Args({61, 47, 77})   // glyph crop down, linear
      ->Args({640, 38, 63})  // line crop down to the classifier's height, area map
      ->Args({1200, 52, 46})
      ->Args({929, 263, 130})
      ->Args({929, 263, 45});
}

// The text classifier's first look at a line crop: its first and middle
// 36-column windows at the classifier's height of 24, scaled alone, against
// BM_Own and BM_Leptonica scaling the whole crop (arguments: width, height).
void BM_OwnFirstWindows(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  PixPtr in = Image(w, h);
  const float f = 24.0f / static_cast<float>(h);
  int out_w = 0, out_h = 0;
  if (!ocr::scene::OwnGreyScaleSize(in.get(), f, f, &out_w, &out_h) || out_w < 72) {
    state.SkipWithError("not a crop the windows are scaled alone for");
    return;
  }
  for (auto _ : state) {
    for (int first : {0, (out_w - 36) / 2}) {
      PixPtr out(ocr::scene::ScaleGreyGeneralColumns(in.get(), f, f, first, 36));
      benchmark::DoNotOptimize(out.get());
    }
  }
  state.SetItemsProcessed(state.iterations() * w * h);
}
BENCHMARK(BM_OwnFirstWindows)->Args({640, 38})->Args({1200, 52});

void BM_Leptonica(benchmark::State& state) { BM_GreyScale<false>(state); }
void BM_Own(benchmark::State& state) { BM_GreyScale<true>(state); }
BENCHMARK(BM_Leptonica)->Apply(Sizes);
BENCHMARK(BM_Own)->Apply(Sizes);

}  // namespace
