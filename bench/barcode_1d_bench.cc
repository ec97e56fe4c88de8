// 1D scanning of a 1920x1080 grey frame holding one EAN-13, against the
// reference of copying the same frame with memcpy (the ratio says how many
// frame copies one scan costs).
#include <zint.h>

#include <cstring>
#include <vector>

#include "barcode/binarizer.h"
#include "barcode/oned/oned_reader.h"
#include "barcode/recognizer.h"
#include "barcode/run_length_image.h"
#include "barcode/speck_filter.h"
#include "barcode/testing/oned_scan.h"
#include "barcode/testing/render.h"
#include "bench/paired_timing.h"
#include "benchmark/benchmark.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

// A frame like a camera's: a smooth light gradient with sensor-like noise,
// and an EAN-13 (3 px/module, lightly blurred) in the middle.
const barcode::testing::RenderedImage& Frame() {
  static const barcode::testing::RenderedImage frame = [] {
    barcode::testing::RenderOptions options;
    options.module_pixels = 3;
    options.blur_passes = 1;
    options.noise = 8;
    return barcode::testing::CameraFrameOf(kWidth, kHeight, BARCODE_EANX, "590123412345", options);
  }();
  return frame;
}

void BM_MemcpyFrame(benchmark::State& state) {
  const auto& frame = Frame();
  std::vector<uint8_t> copy(frame.pixels.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), frame.pixels.data(), copy.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * frame.pixels.size());
}
BENCHMARK(BM_MemcpyFrame);

// Both binarisations, row and every-4th-column runs, all 1D readers.
void BM_OneDScanFrame(benchmark::State& state) {
  const auto& frame = Frame();
  size_t found = 0;
  for (auto _ : state) {
    const auto hits = barcode::testing::ScanOneD(frame.View(), 0);
    found = hits.size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["found"] = static_cast<double>(found);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * frame.pixels.size());
}
BENCHMARK(BM_OneDScanFrame)->Unit(benchmark::kMillisecond);

// The scan and the frame copy alternately in one loop (ratio: frame copies
// per scan).
void BM_PairedOneDScanAndMemcpy(benchmark::State& state) {
  const auto& frame = Frame();
  std::vector<uint8_t> copy(frame.pixels.size());
  size_t found = 0;
  bench::TimePaired(
      state, [&] { found = barcode::testing::ScanOneD(frame.View(), 0).size(); },
      [&] {
        std::memcpy(copy.data(), frame.pixels.data(), copy.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
      });
  state.counters["found"] = static_cast<double>(found);
}
BENCHMARK(BM_PairedOneDScanAndMemcpy)->Unit(benchmark::kMillisecond);

// The parts of one pass: binarising, run encoding, the line scan.
void BM_BlockBinarizer(benchmark::State& state) {
  const auto& frame = Frame();
  barcode::RunLengthImage rli;
  for (auto _ : state) {
    barcode::BlockBinarizer(frame.View(), &rli);
    benchmark::DoNotOptimize(rli.bits.data());
  }
}
BENCHMARK(BM_BlockBinarizer)->Unit(benchmark::kMillisecond);

void BM_HistogramRowBinarizer(benchmark::State& state) {
  const auto& frame = Frame();
  barcode::RunLengthImage rli;
  for (auto _ : state) {
    barcode::HistogramRowBinarizer(frame.View(), &rli);
    benchmark::DoNotOptimize(rli.bits.data());
  }
}
BENCHMARK(BM_HistogramRowBinarizer)->Unit(benchmark::kMillisecond);

void BM_RowAndColumnRuns(benchmark::State& state) {
  const auto& frame = Frame();
  barcode::RunLengthImage rli;
  barcode::BlockBinarizer(frame.View(), &rli);
  for (auto _ : state) {
    rli.ComputeRowRuns();
    rli.ComputeColumnRuns(false);
    benchmark::DoNotOptimize(rli.row_runs.data());
  }
}
BENCHMARK(BM_RowAndColumnRuns)->Unit(benchmark::kMillisecond);

// The line scan over the rows of a binarisation of the frame.
template <typename Binarizer>
void ScanRowsOf(benchmark::State& state, Binarizer binarize) {
  const auto& frame = Frame();
  barcode::RunLengthImage rli;
  binarize(frame.View(), &rli);
  rli.ComputeRowRuns();
  barcode::RecognitionOptions options;
  for (auto _ : state) {
    std::vector<barcode::BarcodeCandidate> out;
    barcode::OneDReader::ScanLines(rli, options, &out);
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_ScanRows(benchmark::State& state) {
  ScanRowsOf(state, [](const auto& view, barcode::RunLengthImage* rli) {
    barcode::BlockBinarizer(view, rli);
  });
}
BENCHMARK(BM_ScanRows)->Unit(benchmark::kMillisecond);

// The rows of the row-histogram binarisation: the frame's gradient and noise
// give long stretches of clutter, which every reader and the slanted-line
// search look through.
void BM_ScanHistogramRows(benchmark::State& state) {
  ScanRowsOf(state, [](const auto& view, barcode::RunLengthImage* rli) {
    barcode::HistogramRowBinarizer(view, rli);
  });
}
BENCHMARK(BM_ScanHistogramRows)->Unit(benchmark::kMillisecond);

// A frame in which nothing reads: the recognizer's every pass, and then
// the look for specks (pays only when nothing was read) against the whole
// recognition (ratio: the look's share of what such a frame costs).
const barcode::testing::RenderedImage& EmptyFrame() {
  static const barcode::testing::RenderedImage frame = [] {
    barcode::testing::RenderedImage none;
    none.width = none.height = 1;
    none.pixels.assign(1, 235);
    return barcode::testing::CameraFrame(kWidth, kHeight, none);
  }();
  return frame;
}

void BM_RecognizeEmptyFrame(benchmark::State& state) {
  const auto& frame = EmptyFrame();
  size_t found = 0;
  for (auto _ : state) {
    std::vector<barcode::BarcodeResult> results;
    barcode::RecognizeBarcodes(frame.View(), barcode::RecognitionOptions(), &results);
    found = results.size();
    benchmark::DoNotOptimize(results.data());
  }
  state.counters["found"] = static_cast<double>(found);
}
BENCHMARK(BM_RecognizeEmptyFrame)->Unit(benchmark::kMillisecond);

void BM_PairedSpeckLookAndRecognizeEmptyFrame(benchmark::State& state) {
  const auto& frame = EmptyFrame();
  std::vector<uint8_t> clean;
  int32_t specks = 0;
  bench::TimePaired(
      state,
      [&] {
        specks = barcode::RemoveSpecks(frame.View(), 1, &clean);
        benchmark::DoNotOptimize(clean.data());
      },
      [&] {
        std::vector<barcode::BarcodeResult> results;
        barcode::RecognizeBarcodes(frame.View(), barcode::RecognitionOptions(), &results);
        benchmark::DoNotOptimize(results.data());
      });
  state.counters["specks"] = static_cast<double>(specks);
}
BENCHMARK(BM_PairedSpeckLookAndRecognizeEmptyFrame)->Unit(benchmark::kMillisecond);

}  // namespace
