// The begin and end exposure-fusion steps of a 4048 x 3036 frame with three
// exposures as the server runs them: each IPU twin on the fake IPU driver
// through the Halide IPU runtime (the start-up preload, the device held as
// a request holds it, the refit of the preloaded graph, the parameter
// upload, every stripe's channel set-ups and the cluster model's pixels),
// against the CPU pipeline of the same step. The ratio twin / CPU is the job
// path's cost over the kernels' own work. Run with 2>/dev/null: the
// runtime logs.
#include <cstdint>
#include <cstdlib>

#include "BeginExposureFusionHalide.h"
#include "EndExposureFusionHalide.h"
#include "HalideBuffer.h"
#include "apps/halide/common/buffer_utils.h"
#include "bench/exposure_fusion_frame.h"
#include "benchmark/benchmark.h"
#include "platform/device/device.h"
#include "platform/fake_ion/fake_ion.h"
#include "platform/fake_mosaro/fake_mosaro.h"
#include "pipelines/exposure_fusion/cluster_models.h"
#include "pipelines/exposure_fusion/ipu_exposure_fusion.h"
#include "runtime/ipu/ipu.h"
#include "runtime/ipu/ipu_device.h"
#include "runtime/ipu/ipu_internal.h"

namespace {

using Halide::Runtime::Buffer;

constexpr int kWidth = 4048, kHeight = 3036, kExposures = 3;

// The server's start-up once, then the device held for every run.
void StartUp() {
  static const bool started = [] {
    static platform::FakeMosaro* fake =
        new platform::FakeMosaro(platform::FakeMosaroOptionsForHardwareId(6));
    platform::RegisterFakeDevice(fake_ion::kPath, &fake_ion::Instance());
    platform::RegisterFakeDevice("/dev/mosaro", fake);
    exposure_fusion::RegisterExposureFusionClusterModels();
    setenv("HL_IPU_SAVE_LOAD_PRECOMPILED_GRAPH", "load", 1);
    halide_ipu_set_default_timeout_ms(20000);
    halide_ipu_preload_precompiled_graphs();
    halide_ipu_set_async_execution(0);
    halide_ipu_acquire_hardware();
    return true;
  }();
  (void)started;
}

// The frame in zero-copy IPU images, as the driver holds its levels.
struct Frame {
  Frame() {
    StartUp();
    input = AllocateIpuBuffer<int16_t>(kWidth, kHeight, 3);
    lerp = AllocateIpuBuffer<uint8_t>(kWidth, kHeight, 0);
    level0 = AllocateIpuBuffer<int16_t>(kWidth, kHeight, 0);
    level1 = AllocateIpuBuffer<int16_t>((kWidth + 1) / 2, (kHeight + 1) / 2, 2 * kExposures - 1);
    output = AllocateIpuBuffer<int16_t>(kWidth, kHeight, 3);
    bench::FillFusionImage(input);
    bench::FillFusionCurves(tone, weights);
    for (int i = 0; i < 4096; ++i) inverse(i) = static_cast<int16_t>(i);
    lerp.fill(128);
    for (Buffer<int16_t>* b : {&input, &level0, &level1, &output}) b->set_host_dirty(false);
    lerp.set_host_dirty(false);
  }
  // Zero copy: the samples of a run are in place; the next run starts from
  // clean flags, as the driver's next step does after its copy back.
  void Settle() {
    halide_ipu_wait_for_job_queue_empty(nullptr);
    for (Buffer<int16_t>* b : {&level0, &level1, &output}) {
      b->set_device_dirty(false);
      b->set_host_dirty(false);
    }
  }
  Buffer<int16_t> input, level0, level1, output;
  Buffer<uint8_t> lerp;
  Buffer<int16_t> tone{4096, kExposures}, weights{4096, kExposures - 1}, inverse{4096};
};

Frame& TheFrame() {
  static Frame* frame = new Frame;
  frame->Settle();
  return *frame;
}

void SetBytes(benchmark::State& state) {
  state.SetBytesProcessed(int64_t{state.iterations()} * kWidth * kHeight * 3 * 2);
}

void BM_BeginCpu(benchmark::State& state) {
  Frame& f = TheFrame();
  Buffer<int16_t> level0(kWidth, kHeight), level1(f.level1.width(), f.level1.height(),
                                                  f.level1.channels());
  for (auto _ : state) {
    BeginExposureFusionHalide(nullptr, f.input, f.tone, f.weights, true, f.lerp, true, level0,
                              level1);
  }
  SetBytes(state);
}

void BM_BeginTwinJob(benchmark::State& state) {
  Frame& f = TheFrame();
  for (auto _ : state) {
    if (IpuBeginExposureFusionHalide(nullptr, f.input, f.tone, f.weights, true, f.lerp, true,
                                     f.level0, f.level1) != 0) {
      state.SkipWithError("the twin failed");
      break;
    }
    f.Settle();
  }
  SetBytes(state);
}

void BM_EndCpu(benchmark::State& state) {
  Frame& f = TheFrame();
  Buffer<int16_t> level1 = f.level1.sliced(2, 0);
  Buffer<int16_t> output(kWidth, kHeight, 3);
  for (auto _ : state) {
    EndExposureFusionHalide(nullptr, f.input, level1, f.level0, f.inverse, output);
  }
  SetBytes(state);
}

void BM_EndTwinJob(benchmark::State& state) {
  Frame& f = TheFrame();
  Buffer<int16_t> level1 = f.level1.sliced(2, 0);
  for (auto _ : state) {
    if (IpuEndExposureFusionHalide(nullptr, f.input, level1, f.level0, f.inverse, f.output) != 0) {
      state.SkipWithError("the twin failed");
      break;
    }
    f.Settle();
  }
  SetBytes(state);
}

BENCHMARK(BM_BeginCpu)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BeginTwinJob)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EndCpu)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EndTwinJob)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
