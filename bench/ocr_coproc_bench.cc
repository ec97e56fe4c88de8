// The co-processor OCR wrapper's own cost per execution: one kind-6
// (sequence model) ExecuteSync of batch 8 through the stand-in driver, model
// built once, against a memcpy of the same input and output bytes. The
// driver's work is small, so the ratio is mostly the wrapper and the
// interface calls it makes (memories, execution, event) per batch.
//
// Run with the stand-ins on the library path and the model listed:
//   LD_LIBRARY_PATH=build/platform/nnapi/lib CALYRA_FAKE_PRODUCT_MODEL=bench \
//   CALYRA_NNAPI_SUPPORTED_MODELS=bench build/bench/ocr_coproc_bench
#include <cstring>
#include <memory>
#include <vector>

#include "benchmark/benchmark.h"
#include "ml/ocr/nnapi/ocr_nnapi_wrapper.h"
#include "platform/android/log.h"
#include "system/buffer/android_hardware_buffer.h"

namespace {

constexpr int kBatch = 8;
constexpr size_t kInputBytes = kBatch * 112 * 24;
constexpr size_t kOutputBytes = 28 * kBatch * 64;

void BM_CoprocExecuteSync(benchmark::State& state) {
  android_log::SetEcho(false);
  std::unique_ptr<mosaro_nn::OcrNNApiWrapper> wrapper = mosaro_nn::OcrNNApiWrapper::Create(6);
  auto input = mosaro::AndroidHardwareBuffer::Create(kInputBytes, 0x30);
  auto output = mosaro::AndroidHardwareBuffer::Create(kOutputBytes, 0x03);
  if (wrapper == nullptr || input == nullptr || output == nullptr ||
      wrapper->BuildModelAndCompilation({}) != 0) {
    state.SkipWithError("co-processor stand-ins not on the library path (see the file's header)");
    return;
  }
  for (auto _ : state) {
    int status = wrapper->ExecuteSync(kBatch, input.get(), output.get());
    benchmark::DoNotOptimize(status);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(kInputBytes + kOutputBytes));
}
BENCHMARK(BM_CoprocExecuteSync);

// The reference: the bytes a batch moves in and out, copied once each.
void BM_MemcpyOfTheBatch(benchmark::State& state) {
  std::vector<char> in_src(kInputBytes, 1), in_dst(kInputBytes);
  std::vector<char> out_src(kOutputBytes, 2), out_dst(kOutputBytes);
  for (auto _ : state) {
    std::memcpy(in_dst.data(), in_src.data(), kInputBytes);
    std::memcpy(out_dst.data(), out_src.data(), kOutputBytes);
    benchmark::DoNotOptimize(in_dst.data());
    benchmark::DoNotOptimize(out_dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(kInputBytes + kOutputBytes));
}
BENCHMARK(BM_MemcpyOfTheBatch);

}  // namespace
