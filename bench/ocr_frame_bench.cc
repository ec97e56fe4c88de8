// Whole camera frames through the native methods' road: the RGBA 8888 pixels
// of a locked bitmap handed to the request marshalling (the crop, the 32-bit
// image, the engine of "latin_script_glossar"), as nativeRecognize does,
// warm. A 4000x3000 and an 8000x6000 frame of paper (grey 235) with a block
// of DejaVu Sans 28 px lines (ink 20) somewhere on it, as the evaluation's
// frame groups draw them. The reference is the same road on the text block's
// own rectangle (what the frame costs beyond its text), and the ratio of the
// two is reported.
#include <leptonica/allheaders.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "benchmark/benchmark.h"
#include "ocr/scene/mobile/jni/engine_host.h"
#include "ocr/scene/mobile/jni/pixels_to_pix.h"
#include "ocr/scene/mobile/jni/request_marshalling.h"
#include "ocr/scene/testing/page_builder.h"
#include "ocr/scene/testing/text_render.h"

namespace {

using ocr::scene::testing::Page;
using ocr::scene::testing::TextRenderer;

// Written for this benchmark: no model was made from them.
const std::vector<std::string> kLines = {
    "the lighthouse keeper wrote every storm into his ledger",
    "seven barges waited below the lock for the morning tide",
    "a crate of pears had split open on the quay by the crane",
    "she mended the sail with thread borrowed from the baker",
    "nobody remembered who first planted the row of chestnuts",
    "the clock in the square ran four minutes fast all winter",
};

// A frame's pixels as a locked bitmap holds them (bytes R, G, B, A), and
// the rectangle of its text block.
struct Frame {
  std::vector<uint8_t> rgba;
  int width = 0, height = 0;
  int block_left = 0, block_top = 0, block_width = 0, block_height = 0;
};

const Frame* MakeFrame(int width, int height) {
  std::unique_ptr<TextRenderer> font = TextRenderer::Open(ocr::scene::testing::kDejaVuSansPath, 28);
  if (font == nullptr) return nullptr;
  auto frame = std::make_unique<Frame>();
  frame->width = width;
  frame->height = height;
  Page page(width, height, 235);
  const int step = font->line_height() * 3 / 2;
  int block_width = 0;
  for (const std::string& l : kLines) block_width = std::max(block_width, font->Advance(l));
  // Two fifths in from the top left, as far from the frame's edges as a
  // hand-held shot puts it.
  const int x = width * 2 / 5, y = height * 2 / 5;
  int baseline = y + font->ascent();
  for (const std::string& l : kLines) {
    if (!page.AddLine(*font, l, x, baseline, 20)) return nullptr;
    baseline += step;
  }
  const int margin = font->line_height();
  frame->block_left = x - margin;
  frame->block_top = y - margin;
  frame->block_width = block_width + 2 * margin;
  frame->block_height = step * static_cast<int>(kLines.size()) + 2 * margin;
  frame->rgba.resize(static_cast<size_t>(width) * height * 4);
  PIX* grey = page.pix();
  const l_uint32* data = pixGetData(grey);
  const int wpl = pixGetWpl(grey);
  for (int r = 0; r < height; ++r) {
    const l_uint32* line = data + static_cast<size_t>(r) * wpl;
    uint8_t* out = frame->rgba.data() + static_cast<size_t>(r) * width * 4;
    for (int c = 0; c < width; ++c) {
      const uint8_t v = static_cast<uint8_t>(GET_DATA_BYTE(line, c));
      out[4 * c] = out[4 * c + 1] = out[4 * c + 2] = v;
      out[4 * c + 3] = 0xff;
    }
  }
  return frame.release();
}

const Frame* FrameOf(int width, int height) {
  static std::map<std::pair<int, int>, const Frame*>* frames =
      new std::map<std::pair<int, int>, const Frame*>;
  auto it = frames->find({width, height});
  if (it == frames->end())
    it = frames->emplace(std::make_pair(width, height), MakeFrame(width, height)).first;
  return it->second;
}

bool StartEngine() {
  static const bool started = ocr::scene::mobile::StartOcr(LATIN_DIR, "latin_script_glossar");
  return started;
}

// One nativeRecognize-style call on the rectangle; the number of lines read.
int Recognize(const Frame& f, const ocr::scene::mobile::PixelRequest& request) {
  ocr::scene::mobile::RecognitionInput input;
  ocr::scene::QueryMetaResults meta;
  std::vector<ocr::scene::LineBox> lines;
  ocr::scene::mobile::RecognizeBitmapPixels(f.rgba.data(), ocr::scene::mobile::kFormatRgba8888,
                                            f.width, f.height, f.width * 4, request, input, &meta,
                                            &lines);
  return static_cast<int>(lines.size());
}

ocr::scene::mobile::PixelRequest WholeFrame(const Frame& f) {
  ocr::scene::mobile::PixelRequest r;
  r.width = f.width;
  r.height = f.height;
  return r;
}

ocr::scene::mobile::PixelRequest TextBlock(const Frame& f) {
  ocr::scene::mobile::PixelRequest r;
  r.left = f.block_left;
  r.top = f.block_top;
  r.width = f.block_width;
  r.height = f.block_height;
  return r;
}

double MillisecondsOf(const Frame& f, const ocr::scene::mobile::PixelRequest& r) {
  const auto start = std::chrono::steady_clock::now();
  Recognize(f, r);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// The whole frame, the block's time measured once after as the reference.
void BM_WholeFrame(benchmark::State& state) {
  const Frame* f = FrameOf(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  if (f == nullptr || !StartEngine()) {
    state.SkipWithError("no frame or no engine");
    return;
  }
  int lines = Recognize(*f, WholeFrame(*f));  // warm
  for (auto _ : state) lines = Recognize(*f, WholeFrame(*f));
  state.counters["lines"] = lines;
  state.counters["truth_lines"] = static_cast<double>(kLines.size());
  Recognize(*f, TextBlock(*f));
  const double block_ms = MillisecondsOf(*f, TextBlock(*f));
  state.counters["block_ms"] = block_ms;
}
BENCHMARK(BM_WholeFrame)
    ->Args({4000, 3000})
    ->Args({8000, 6000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The reference: the same road on the text block alone.
void BM_TextBlock(benchmark::State& state) {
  const Frame* f = FrameOf(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  if (f == nullptr || !StartEngine()) {
    state.SkipWithError("no frame or no engine");
    return;
  }
  int lines = Recognize(*f, TextBlock(*f));
  for (auto _ : state) lines = Recognize(*f, TextBlock(*f));
  state.counters["lines"] = lines;
}
BENCHMARK(BM_TextBlock)->Args({4000, 3000})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

namespace {

// The road's first step alone: the frame's pixels into the engine's 32-bit
// image, as a request makes it.
void BM_FrameToEngineImage(benchmark::State& state) {
  const Frame* f = FrameOf(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  if (f == nullptr) {
    state.SkipWithError("no frame");
    return;
  }
  for (auto _ : state) {
    ocr::scene::mobile::EngineImage image = ocr::scene::mobile::PixelsToEngineImage(
        f->rgba.data(), static_cast<int64_t>(f->rgba.size()), ocr::scene::mobile::kFormatRgba8888,
        f->width, f->height, f->width * 4, 0, 0, 0, f->width, f->height);
    benchmark::DoNotOptimize(image.get());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f->rgba.size()));
}
BENCHMARK(BM_FrameToEngineImage)
    ->Args({4000, 3000})
    ->Args({8000, 6000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The reference for that step: memcpy of the frame's bytes into fresh
// memory of the same size.
void BM_FrameMemcpy(benchmark::State& state) {
  const Frame* f = FrameOf(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  if (f == nullptr) {
    state.SkipWithError("no frame");
    return;
  }
  for (auto _ : state) {
    std::unique_ptr<uint8_t[]> copy(new uint8_t[f->rgba.size()]);
    memcpy(copy.get(), f->rgba.data(), f->rgba.size());
    benchmark::DoNotOptimize(copy.get());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f->rgba.size()));
}
BENCHMARK(BM_FrameMemcpy)
    ->Args({4000, 3000})
    ->Args({8000, 6000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
