// PDF417 reading in a 1920x1080 grey frame holding one 8-column, level-5
// symbol (a driver-licence sized payload), against the reference of
// binarising the same frame once with its row and column runs (the ratio
// says how many such passes one read costs).
#include <zint.h>

#include <string>
#include <vector>

#include "barcode/binarizer.h"
#include "barcode/pdf417/pdf417_reader.h"
#include "barcode/run_length_image.h"
#include "barcode/testing/render.h"
#include "benchmark/benchmark.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

// A camera-like frame: light gradient, mild noise, the symbol (3 px per
// module, lightly blurred) in the middle.
const barcode::testing::RenderedImage& Frame() {
  static const barcode::testing::RenderedImage frame = [] {
    barcode::testing::RenderOptions options;
    options.module_pixels = 3;
    options.blur_passes = 1;
    options.noise = 8;
    options.option_1 = 5;
    options.option_2 = 8;
    std::string data;
    for (int i = 0; i < 12; ++i) data += "DAQD1234567\nDCSSAMPLE\nDAG2570 24TH STREET\n";
    return barcode::testing::CameraFrameOf(kWidth, kHeight, BARCODE_PDF417, data, options);
  }();
  return frame;
}

// The reference: block binarisation with row and column runs.
void BM_BinarizeFrameWithRuns(benchmark::State& state) {
  const auto& frame = Frame();
  barcode::RunLengthImage rli;
  for (auto _ : state) {
    rli.Clear();
    barcode::BlockBinarizer(frame.View(), &rli);
    rli.ComputeRowRuns();
    rli.ComputeColumnRuns(true);
    benchmark::DoNotOptimize(rli.bits.data());
  }
}
BENCHMARK(BM_BinarizeFrameWithRuns)->Unit(benchmark::kMillisecond);

// The reader's two calls of one pass, rows and columns, on a binarised
// frame: pattern search, rectification, codeword grid and decoding.
void BM_Pdf417ReadPass(benchmark::State& state) {
  const auto& frame = Frame();
  barcode::RunLengthImage rli;
  barcode::BlockBinarizer(frame.View(), &rli);
  rli.ComputeRowRuns();
  rli.ComputeColumnRuns(true);
  size_t found = 0;
  for (auto _ : state) {
    std::vector<barcode::BarcodeCandidate> out;
    rli.transposed = false;
    barcode::Pdf417Reader::Read(rli, frame.View(), nullptr, &out);
    rli.transposed = true;
    barcode::Pdf417Reader::Read(rli, frame.View(), nullptr, &out);
    found = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["found"] = static_cast<double>(found);
}
BENCHMARK(BM_Pdf417ReadPass)->Unit(benchmark::kMillisecond);

}  // namespace
