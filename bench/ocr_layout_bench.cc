// Line clean-up and block layout of a rendered two-column page of about 400
// lines, against leptonica's page segmentation of the same page (text and
// block masks); word colour estimation of every word, against one grey
// conversion of the page.
#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "ocr/scene/internal/layout_util.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/internal/line_metrics_util.h"
#include "ocr/scene/proto/image_portable.pb.h"

namespace {

using ocr::scene::LineBox;
using ocr::scene::PixPtr;

// Four benchmarks time layout work and leptonica references on one shared page. Each fetches the
// page before its timed loop, so rendering, encoding and loading stay out of the figures. The page
// is handed out const, and the benchmarks that pass lines by mutable pointer work on their own
// copies. The colour image is made from the grey one, so both show the same picture at the same
// size.
struct Page {
  std::vector<LineBox> lines;
  PixPtr grey;
  PixPtr colour;
};

// Renders the page once with the layout tool's fixture generator.
const Page& The2ColumnPage() {
  // Built on the first call, whichever benchmark that is, and kept for the whole run; nothing
  // frees it.
  static Page* page = [] {
    auto* p = new Page;
    const std::string prefix = "/tmp/ocr_layout_bench_page";
    const std::string src = CALYRA_SOURCE_DIR;
    const std::string make = "/usr/bin/python3 " + src +
                             "/tools/ocr_layout/make_layout_fixture.py " + prefix +
                             " --paragraphs=22";
    // Turns the generator's text proto into the binary form that ParseFromString reads below. The
    // .proto path is found through -I, so the working directory does not matter.
    const std::string encode =
        "protoc -I" + src +
        " --encode=ocr.scene.TextImage ocr/scene/proto/image_portable.proto < " + prefix +
        ".textproto > " + prefix + ".pb";
    // The order matters: the encoder reads the .textproto the generator writes, and || skips it if
    // the generator fails.
    if (system(make.c_str()) != 0 || system(encode.c_str()) != 0) {
      std::fprintf(stderr, "cannot make the page\n");
      abort();
    }
    std::ifstream in(prefix + ".pb", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ocr::scene::TextImage image;
    if (!image.ParseFromString(bytes)) abort();
    p->lines.assign(image.lines().begin(), image.lines().end());
    p->grey.reset(pixRead((prefix + ".png").c_str()));
    if (p->grey == nullptr) abort();
    p->colour.reset(pixConvertTo32(p->grey.get()));
    return p;
  }();
  return *page;
}

void BM_FilterAndLayoutLines(benchmark::State& state) {
  const Page& page = The2ColumnPage();
  ocr::scene::QueryOptions options;
  for (auto _ : state) {
    // The grouping gets the lines by mutable pointer, so every pass starts from the page's
    // original lines. This copy is part of the measured time.
    std::vector<LineBox> lines = page.lines;
    ocr::scene::LayoutUtil::FilterAndGroupLines(false, false, &lines, page.grey.get(), 0.5f, 0.0f,
                                                1.0f);
    std::vector<LineBox> out;
    ocr::scene::LayoutUtil::LayoutLines(options, lines, &out);
    benchmark::DoNotOptimize(out.data());
  }
  // Counts the lines going in, before any filtering.
  state.counters["lines"] = static_cast<double>(page.lines.size());
}
BENCHMARK(BM_FilterAndLayoutLines)->Unit(benchmark::kMillisecond);

// Reference: leptonica's page segmentation of the binarised page into
// halftone, text-line and text-block masks.
void BM_LeptonicaPageRegions(benchmark::State& state) {
  const Page& page = The2ColumnPage();
  // The segmentation needs a 1 bpp image. Grey values below 128 become foreground, and this step
  // is not timed.
  PixPtr binary(pixThresholdToBinary(page.grey.get(), 128));
  for (auto _ : state) {
    Pix *halftone = nullptr, *textline = nullptr, *textblock = nullptr;
    pixGetRegionsBinary(binary.get(), &halftone, &textline, &textblock, nullptr);
    // The masks belong to the caller, so each pass frees them, within the timed loop.
    pixDestroy(&halftone);
    pixDestroy(&textline);
    pixDestroy(&textblock);
  }
}
BENCHMARK(BM_LeptonicaPageRegions)->Unit(benchmark::kMillisecond);

void BM_EstimateLineWordColors(benchmark::State& state) {
  const Page& page = The2ColumnPage();
  // Copied once, not per pass: from the second pass on, the estimator gets lines it has already
  // processed.
  std::vector<LineBox> lines = page.lines;
  size_t words = 0;
  for (const LineBox& l : lines) words += l.words_size();
  for (auto _ : state) {
    ocr::scene::EstimateLineWordColors(page.colour.get(), page.grey.get(), &lines, 0.1f);
    benchmark::ClobberMemory();
  }
  state.counters["words"] = static_cast<double>(words);
}
BENCHMARK(BM_EstimateLineWordColors)->Unit(benchmark::kMillisecond);

// Reference: one grey conversion of the whole colour page.
void BM_PixConvertTo8(benchmark::State& state) {
  const Page& page = The2ColumnPage();
  for (auto _ : state) {
    PixPtr grey(pixConvertTo8(page.colour.get(), 0));
    benchmark::DoNotOptimize(grey.get());
  }
}
BENCHMARK(BM_PixConvertTo8)->Unit(benchmark::kMillisecond);

}  // namespace
