// Line-buffer sizing of a 10-stage stencil chain at 4032 x 3024: both
// runner passes along y and x, against memcpy of one 16-bit frame of that
// size. The trace variant turns the runner's step trace (verbose level 3)
// on; run it with standard error redirected.
#include <cstring>
#include <vector>

#include "base/vlog_is_on.h"
#include "benchmark/benchmark.h"
#include "compiler/mapping/pipeline_runner_test_pipelines.h"
#include "compiler/mapping/pipeline_shape_record.h"
#include "compiler/representation/pipeline.h"
#include "compiler/translation/translator_options.h"
#include "hardware/interfaces/ipu_description.h"

namespace {

constexpr int64_t kWidth = 4032;
constexpr int64_t kHeight = 3024;

void SizeChain(benchmark::State& state, int32_t trace_level) {
  auto builder = sizing_testing::MakeStencilChain(10, kWidth, kHeight);
  hardware::IpuDescription ipu;
  ipu.stp_desc.simd_width_ = 16;
  ipu.stp_desc.simd_height_ = 16;
  const TranslatorOptions options;
  base_logging::SetVLogLevel("pipeline_runner", trace_level);
  for (auto _ : state) {
    for (PipelineBuffer* buffer : builder->pipeline()->buffers()) {
      buffer->set_preferred_size(LinebufferSize::Unknown());
    }
    mapping::CalculatePipelineBufferSizes(builder->pipeline(), ipu, options);
    benchmark::DoNotOptimize(builder->pipeline()->buffers().front()->preferred_size());
  }
  base_logging::SetVLogLevel("pipeline_runner", 0);
}

void BM_CalculatePipelineBufferSizes(benchmark::State& state) { SizeChain(state, 0); }
BENCHMARK(BM_CalculatePipelineBufferSizes)->Unit(benchmark::kMillisecond);

void BM_CalculatePipelineBufferSizesWithTrace(benchmark::State& state) { SizeChain(state, 3); }
BENCHMARK(BM_CalculatePipelineBufferSizesWithTrace)->Unit(benchmark::kMillisecond)->Iterations(3);

// Reference: copying one 16-bit frame of the same size.
void BM_MemcpyFrame(benchmark::State& state) {
  std::vector<uint16_t> source(kWidth * kHeight, 1), target(kWidth * kHeight);
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), source.size() * sizeof(uint16_t));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * source.size() * sizeof(uint16_t));
}
BENCHMARK(BM_MemcpyFrame)->Unit(benchmark::kMillisecond);

}  // namespace
