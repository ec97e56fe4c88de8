// The begin and end exposure-fusion steps of a 4048 x 3036 frame with three
// exposures: each IPU twin with its cluster model run where the job would
// run (the recording twin runtime stands in for the IPU runtime, so the
// figure is the twin's own work, its tables and parameter rows, plus the
// model's pixels), against the CPU pipeline of the same step. The ratio
// twin / CPU is the cost of the twin's path over the kernels' own work.
#include <cstdint>

#include "BeginExposureFusionHalide.h"
#include "EndExposureFusionHalide.h"
#include "HalideBuffer.h"
#include "bench/exposure_fusion_frame.h"
#include "benchmark/benchmark.h"
#include "pipelines/exposure_fusion/ipu_exposure_fusion.h"
#include "pipelines/exposure_fusion/testing/model_twin_runtime.h"

// The registrars' start-up list; the benchmark preloads nothing.
extern "C" void OskRegisterPipelineIrBlob(const void*, int32_t) {}

namespace {

using Halide::Runtime::Buffer;

constexpr int kWidth = 4048, kHeight = 3036, kExposures = 3;

struct Frame {
  Buffer<int16_t> input{kWidth, kHeight, 3}, tone{4096, kExposures}, weights{4096, kExposures - 1},
      inverse{4096}, level0{kWidth, kHeight}, level1{(kWidth + 1) / 2, (kHeight + 1) / 2,
                                                     2 * kExposures - 1},
      output{kWidth, kHeight, 3};
  Buffer<uint8_t> lerp{kWidth, kHeight};
  Frame() {
    bench::FillFusionImage(input);
    bench::FillFusionCurves(tone, weights);
    for (int i = 0; i < 4096; ++i) inverse(i) = static_cast<int16_t>(i);
    lerp.fill(128);
  }
};

// The frame, its outputs read back: a twin run before left them
// device-dirty.
Frame& TheFrame() {
  static Frame frame;
  for (Buffer<int16_t>* b : {&frame.level0, &frame.level1, &frame.output}) {
    b->set_device_dirty(false);
  }
  return frame;
}

void SetBytes(benchmark::State& state) {
  state.SetBytesProcessed(int64_t{state.iterations()} * kWidth * kHeight * 3 * 2);
}

void BM_BeginCpu(benchmark::State& state) {
  Frame& f = TheFrame();
  for (auto _ : state) {
    BeginExposureFusionHalide(nullptr, f.input, f.tone, f.weights, true, f.lerp, true, f.level0,
                              f.level1);
  }
  SetBytes(state);
}

void BM_BeginTwin(benchmark::State& state) {
  Frame& f = TheFrame();
  exposure_fusion::ModelTwinRuntime runtime;
  for (auto _ : state) {
    runtime.Clear();
    // As the driver does: the outputs are read back (zero copy) before the
    // next call.
    f.level0.set_device_dirty(false);
    f.level1.set_device_dirty(false);
    IpuBeginExposureFusionHalide(nullptr, f.input, f.tone, f.weights, true, f.lerp, true,
                                 f.level0, f.level1);
  }
  SetBytes(state);
}

void BM_EndCpu(benchmark::State& state) {
  Frame& f = TheFrame();
  Buffer<int16_t> level1 = f.level1.sliced(2, 0);
  for (auto _ : state) {
    EndExposureFusionHalide(nullptr, f.input, level1, f.level0, f.inverse, f.output);
  }
  SetBytes(state);
}

void BM_EndTwin(benchmark::State& state) {
  Frame& f = TheFrame();
  Buffer<int16_t> level1 = f.level1.sliced(2, 0);
  exposure_fusion::ModelTwinRuntime runtime;
  for (auto _ : state) {
    runtime.Clear();
    f.output.set_device_dirty(false);
    IpuEndExposureFusionHalide(nullptr, f.input, level1, f.level0, f.inverse, f.output);
  }
  SetBytes(state);
}

BENCHMARK(BM_BeginCpu)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BeginTwin)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EndCpu)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EndTwin)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
