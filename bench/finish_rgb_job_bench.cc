// A 12-megapixel finish of the non-Bayer pipeline as glazer runs it: its six
// clusters as cluster jobs on the fake IPU driver through the Halide IPU
// runtime (the start-up preload, the refit of each preloaded graph, the
// parameter upload, every stripe's channel set-ups and the cluster models'
// pixels), against the same pipeline with each cluster's CPU pipeline called
// at the twin seam on the same frame. The raw HDR stage runs its fusion
// twins at the seam in both, so the ratio job / seam is the cluster jobs'
// cost over the clusters' own work. Run with 2>/dev/null: the runtime logs.
#include <cstdint>
#include <cstdlib>

#include "bench/fake_ipu.h"
#include "benchmark/benchmark.h"
#include "pipelines/finish_raw/finish_rgb_cluster_models.h"
#include "pipelines/finish_raw/testing/emulated_finish.h"
#include "pipelines/ipu_twin/twin_runtime.h"
#include "runtime/ipu/ipu.h"

namespace {

using finish_raw::testing::EmulatedTwinRuntime;
using finish_raw::testing::JobTwinRuntime;
using finish_raw::testing::Request;

constexpr int kWidth = 4000, kHeight = 3000;

Request& TheFrame() {
  static Request* r = [] {
    bench::StartFakeIpu(finish_raw::RegisterFinishRgbClusterModels);
    auto* request = new Request(kWidth, kHeight);
    request->raw.for_each_element([&](int x, int y, int c) {
      request->raw(x, y, c) = static_cast<uint16_t>((200 + 3 * x + 5 * y + 700 * c) % 4000);
    });
    return request;
  }();
  return *r;
}

void SetPixels(benchmark::State& state) {
  state.SetItemsProcessed(int64_t{state.iterations()} * kWidth * kHeight);
}

// The device held as a request holds it, around each run; `installed` is
// the twin runtime the pipeline calls through.
template <typename Runtime>
void Run(benchmark::State& state, [[maybe_unused]] Runtime& installed) {
  Request& r = TheFrame();
  for (auto _ : state) {
    halide_ipu_acquire_hardware();
    const int e = r.RunOnIpu(false);
    halide_ipu_wait_for_job_queue_empty(nullptr);
    halide_ipu_release_hardware();
    r.FreeDeviceSides();
    if (e != 0) {
      state.SkipWithError("the pipeline failed");
      break;
    }
  }
  SetPixels(state);
}

void BM_FinishRgbAtTheSeam(benchmark::State& state) {
  TheFrame();
  EmulatedTwinRuntime runtime;
  Run(state, runtime);
}

void BM_FinishRgbThroughClusterJobs(benchmark::State& state) {
  TheFrame();
  JobTwinRuntime runtime(&ipu_twin::CurrentTwinRuntime());
  Run(state, runtime);
}

BENCHMARK(BM_FinishRgbAtTheSeam)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_FinishRgbThroughClusterJobs)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
