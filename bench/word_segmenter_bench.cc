// The cut word segmenter on a 400 x 48 line image against the leptonica
// steps it is built from, done with leptonica's own means: local adaptive
// (Sauvola) binarisation plus the boxes of the 8-connected components. The
// segmenter adds the polarity decision (two more component passes), the
// component filter, the word-space partition and the breakpoints; the ratio
// of the two times is what that costs.
#include <leptonica/allheaders.h>

#include <memory>
#include <vector>

#include "base/logging.h"
#include "benchmark/benchmark.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/segmentation/word_segmenter_factory.h"
#include "ocr/scene/testing/text_render.h"

namespace {

using ocr::scene::BoxPtr;
using ocr::scene::PixPtr;

struct Line {
  PixPtr pix;
  BoxPtr box;
};

// "The quick brown fox 12345" in DejaVu Sans on a 400 x 48 grey image, with
// the word box 2 pixels around the ink.
const Line& TestLine() {
  static const Line* line = [] {
    auto renderer =
        ocr::scene::testing::TextRenderer::Open(ocr::scene::testing::kDejaVuSansPath, 26);
    CHECK(renderer != nullptr);
    auto* l = new Line;
    l->pix.reset(pixCreate(400, 48, 8));
    pixSetAll(l->pix.get());
    ocr::scene::testing::RenderedLine truth;
    CHECK(renderer->DrawLine(l->pix.get(), "The quick brown fox 12345", 8, 34, 0, &truth));
    l->box.reset(boxCreate(truth.ink.x - 2, truth.ink.y - 2, truth.ink.w + 4, truth.ink.h + 4));
    return l;
  }();
  return *line;
}

void BM_CutWordSegmenter(benchmark::State& state) {
  const Line& line = TestLine();
  ocr::scene::WordSegmenterSettings settings;
  settings.set_segmenter_name("CutWordSegmenter");
  std::unique_ptr<ocr::scene::WordSegmenter> segmenter(
      ocr::scene::GetWordSegmenterFromSettings(settings));
  std::vector<ocr::scene::Breakpoint> breakpoints;
  for (auto _ : state) {
    segmenter->Segment(line.pix.get(), nullptr, line.box.get(), &breakpoints);
    benchmark::DoNotOptimize(breakpoints.data());
  }
  state.counters["breakpoints"] = static_cast<double>(breakpoints.size());
}
BENCHMARK(BM_CutWordSegmenter)->Unit(benchmark::kMicrosecond);

void BM_LeptonicaSauvolaAndComponents(benchmark::State& state) {
  const Line& line = TestLine();
  int components = 0;
  for (auto _ : state) {
    Pix* binary = nullptr;
    pixSauvolaBinarize(line.pix.get(), 7, 0.34f, 1, nullptr, nullptr, nullptr, &binary);
    Boxa* boxes = pixConnCompBB(binary, 8);
    components = boxaGetCount(boxes);
    benchmark::DoNotOptimize(components);
    boxaDestroy(&boxes);
    pixDestroy(&binary);
  }
  state.counters["components"] = components;
}
BENCHMARK(BM_LeptonicaSauvolaAndComponents)->Unit(benchmark::kMicrosecond);

}  // namespace
