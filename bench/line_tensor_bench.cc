// Building the input tensor of a batch of text lines (32 lines of 300 x 40,
// 8-bit and float) against memcpy of the same number of bytes: the copy out of
// the images and the transposition to columns should cost a small multiple of
// a plain copy.
#include <benchmark/benchmark.h>
#include <string.h>

#include <vector>

#include "ocr/scene/segmentation/tensor_lstm_client.h"
#include "ocr/scene/segmentation/testing/line_images.h"

namespace {

constexpr int kLines = 32, kWidth = 300, kHeight = 40;

void BM_PixaToTensors(benchmark::State& state) {
  const bool uint8 = state.range(0) != 0;
  ocr::scene::testing::PixaPtr lines =
      ocr::scene::testing::LinePixa(std::vector<int>(kLines, kWidth), kHeight, 1);
  for (auto _ : state) {
    std::vector<tf::Tensor> tensors;
    ocr::scene::PixaToTensors(lines.get(), kLines, 300, 0, 0, false, 1, uint8, 255.0f, &tensors);
    benchmark::DoNotOptimize(tensors[0].raw_data());
  }
  state.SetBytesProcessed(state.iterations() * kLines * kWidth * kHeight * (uint8 ? 1 : 4));
}
BENCHMARK(BM_PixaToTensors)->Arg(1)->Arg(0);

void BM_MemcpySameBytes(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(kLines) * kWidth * kHeight * (state.range(0) ? 1 : 4);
  std::vector<char> src(bytes, 1), dst(bytes);
  for (auto _ : state) {
    memcpy(dst.data(), src.data(), bytes);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_MemcpySameBytes)->Arg(1)->Arg(0);

}  // namespace
