// QR reading in a 1920x1080 grey frame holding one version-10 symbol,
// against the reference of binarising the same frame once (the ratio says
// how many binarisations one full read costs).
#include <zint.h>

#include <vector>

#include "barcode/binarizer.h"
#include "barcode/qr/qr_reader.h"
#include "barcode/run_length_image.h"
#include "barcode/testing/render.h"
#include "barcode/testing/twod_scan.h"
#include "benchmark/benchmark.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

// A camera-like frame: light gradient, mild noise, the symbol (4 px per
// module, lightly blurred) in the middle.
const barcode::testing::RenderedImage& Frame() {
  static const barcode::testing::RenderedImage frame = [] {
    barcode::testing::RenderOptions options;
    options.module_pixels = 4;
    options.blur_passes = 1;
    options.noise = 8;
    options.option_2 = 10;
    options.option_1 = 2;
    return barcode::testing::CameraFrameOf(kWidth, kHeight, BARCODE_QRCODE,
                                           "https://example.test/bench/version-ten", options);
  }();
  return frame;
}

void BM_BlockBinarizeFrame(benchmark::State& state) {
  const auto& frame = Frame();
  barcode::RunLengthImage rli;
  for (auto _ : state) {
    barcode::BlockBinarizer(frame.View(), &rli);
    benchmark::DoNotOptimize(rli.bits.data());
  }
}
BENCHMARK(BM_BlockBinarizeFrame)->Unit(benchmark::kMillisecond);

// One pass of the QR reader on a binarised frame (finders, triples,
// sampling, decoding).
void BM_QrReadPass(benchmark::State& state) {
  const auto& frame = Frame();
  barcode::RunLengthImage rli;
  barcode::BlockBinarizer(frame.View(), &rli);
  rli.ComputeRowRuns();
  size_t found = 0;
  for (auto _ : state) {
    std::vector<barcode::BarcodeCandidate> out;
    barcode::QrReader::Read(rli, nullptr, &out);
    found = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["found"] = static_cast<double>(found);
}
BENCHMARK(BM_QrReadPass)->Unit(benchmark::kMillisecond);

// Both binarisations with runs and the QR reader on each.
void BM_QrScanFrame(benchmark::State& state) {
  const auto& frame = Frame();
  size_t found = 0;
  for (auto _ : state) {
    const auto hits = barcode::testing::ScanTwoD(frame.View(), barcode::kFormatQrCode, nullptr);
    found = hits.size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["found"] = static_cast<double>(found);
}
BENCHMARK(BM_QrScanFrame)->Unit(benchmark::kMillisecond);

}  // namespace
