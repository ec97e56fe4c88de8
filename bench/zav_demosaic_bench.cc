// Cluster 0 of the Bayer finish pipeline as its Halide host pipeline: four
// 2016 x 1512 planes through black level and gain, the demosaic and the
// denoise-space transform into a 4032 x 3024 x 3 int16 image. The reference
// is OpenCV's edge-aware Bayer-to-RGB conversion (cv::demosaicing with
// COLOR_BayerBG2BGR_EA) of the same mosaic as one 16-bit plane; each runs on
// its library's own thread pool, and the ratio of the times is the
// cluster's cost against a well-known demosaic of the same frame.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>

#include "HalideBuffer.h"
#include "ZavCluster0Halide.h"
#include "benchmark/benchmark.h"
#include "pipelines/finish_raw/bayer_tables.h"

namespace {

constexpr int kWidth = 4032, kHeight = 3024;

// A textured 12-bit mosaic: blocks of colour with noise, RGGB.
cv::Mat MosaicFrame() {
  cv::Mat mosaic(kHeight, kWidth, CV_16U);
  std::mt19937 rng(60);
  std::normal_distribution<float> noise(0.0f, 30.0f);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const int block = (x / 128 + 3 * (y / 128)) % 5;
      const int colour = (x & 1) + (y & 1);  // 0 R, 1 G, 2 B
      const float v = 600.0f + 500.0f * ((block + colour) % 5) + noise(rng);
      mosaic.at<uint16_t>(y, x) = static_cast<uint16_t>(std::min(std::max(v, 0.0f), 4095.0f));
    }
  return mosaic;
}

void BM_ZavCluster0(benchmark::State& state) {
  const cv::Mat mosaic = MosaicFrame();
  Halide::Runtime::Buffer<uint16_t> raw(kWidth / 2, kHeight / 2, 4);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      raw(x / 2, y / 2, (x & 1) + 2 * (y & 1)) = mosaic.at<uint16_t>(y, x);
  const uint16_t black[4] = {64, 64, 64, 64};
  const float gains[4] = {1.9f, 1.0f, 1.0f, 1.6f}, shot[4] = {0, 0.001f, 0.001f, 0},
              read[4] = {0, 2.0f, 2.0f, 0};
  const finish_raw::BayerGainConstants k =
      finish_raw::ComputeBayerGainConstants(0, black, gains, 0.01f, shot, read);
  std::array<uint16_t, 4> e = k.ceil_log2_gain, f = k.fractional_gain;
  std::array<int16_t, 4> l = k.lambda_0;
  int16_t rooter = k.green_imbalance;
  int32_t pattern = 0;
  Halide::Runtime::Buffer<uint16_t> exponent(e.data(), 4), mantissa(f.data(), 4);
  Halide::Runtime::Buffer<int16_t> lambda(l.data(), 4), threshold(&rooter, 1);
  Halide::Runtime::Buffer<int16_t> yuv(kWidth, kHeight, 3);
  for (auto _ : state) {
    if (ZavCluster0Halide(raw, exponent, threshold, mantissa, lambda, pattern, yuv) != 0) {
      state.SkipWithError("pipeline failed");
      break;
    }
    benchmark::DoNotOptimize(yuv.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}
BENCHMARK(BM_ZavCluster0)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reference: OpenCV's edge-aware demosaic of the same mosaic.
void BM_OpenCvDemosaicEdgeAware(benchmark::State& state) {
  const cv::Mat mosaic = MosaicFrame();
  cv::Mat rgb;
  for (auto _ : state) {
    cv::demosaicing(mosaic, rgb, cv::COLOR_BayerBG2BGR_EA);
    benchmark::DoNotOptimize(rgb.data);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}
BENCHMARK(BM_OpenCvDemosaicEdgeAware)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
