// Cluster 1's luma bilateral filter (count-based 3 x 3 window, reciprocal
// table, revert blend) as its Halide host pipeline on a 4032 x 3024 int16
// luma plane, against OpenCV's cv::bilateralFilter with a 3 x 3 window on
// the same values as float (OpenCV's bilateral filter takes 8-bit or float
// planes), each with its library's own thread pool; the ratio of the times is
// the kernel's cost against a well-known filter of the same window.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "FinishRgbBlfLumaHalide.h"
#include "HalideBuffer.h"
#include "benchmark/benchmark.h"
#include "pipelines/finish_raw/finish_raw_tables.h"

namespace {

constexpr int kWidth = 4032, kHeight = 3024;

std::vector<int16_t> NoisyPlane() {
  std::vector<int16_t> plane(size_t{kWidth} * kHeight);
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0.0f, 40.0f);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      plane[size_t{kWidth} * y + x] =
          static_cast<int16_t>(3000 + 2000 * ((x / 256 + y / 256) & 1) + noise(rng));
  return plane;
}

void BM_BlfLuma(benchmark::State& state) {
  std::vector<int16_t> plane = NoisyPlane();
  Halide::Runtime::Buffer<int16_t> luma(plane.data(), kWidth, kHeight), out(kWidth, kHeight);
  uint16_t lut[10];
  for (int i = 0; i < 10; ++i) lut[i] = finish_raw::DivLutEntry(i);
  Halide::Runtime::Buffer<uint16_t> div_lut(lut, 10);
  for (auto _ : state) {
    if (FinishRgbBlfLumaHalide(luma, div_lut, 512, 2 * 40 * 40 * 4, 0, out) != 0) {
      state.SkipWithError("pipeline failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}
BENCHMARK(BM_BlfLuma)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reference: OpenCV's bilateral filter, diameter 3, on the same plane.
void BM_OpenCvBilateralFilter3x3(benchmark::State& state) {
  std::vector<int16_t> plane = NoisyPlane();
  cv::Mat in(kHeight, kWidth, CV_16S, plane.data()), in_f, out;
  in.convertTo(in_f, CV_32F);
  for (auto _ : state) {
    cv::bilateralFilter(in_f, out, 3, 80.0, 1.0);
    benchmark::DoNotOptimize(out.data);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}
BENCHMARK(BM_OpenCvBilateralFilter3x3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
