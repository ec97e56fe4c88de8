// One stripe's re-fit of a 10-stage stencil chain compiled for 4032 x 3024:
// the regions with the original shape's phases, the line-buffer sizes
// restored from it and the stripe's shape snapshot, against memcpy of one
// 16-bit frame of that size.
#include <cstring>
#include <vector>

#include "benchmark/benchmark.h"
#include "compiler/mapping/pipeline_refit.h"
#include "compiler/mapping/pipeline_runner_test_pipelines.h"
#include "compiler/mapping/pipeline_shape_record.h"
#include "compiler/representation/pipeline.h"
#include "compiler/translation/translator_options.h"
#include "hardware/interfaces/ipu_description.h"

namespace {

constexpr int64_t kWidth = 4032;
constexpr int64_t kHeight = 3024;

void BM_RefitOneStripe(benchmark::State& state) {
  auto builder = sizing_testing::MakeStencilChain(10, kWidth, kHeight);
  Pipeline* pipeline = builder->pipeline();
  for (PipelineStage* stage : pipeline->compute_stages()) {
    stage->GetBufferDependencies()->Reset(stage);
  }
  hardware::IpuDescription ipu;
  ipu.stp_desc.simd_width_ = 16;
  ipu.stp_desc.simd_height_ = 16;
  const TranslatorOptions options;
  // The graph as compiled: the whole image with its sizes.
  mapping::CalculatePipelineBufferSizes(pipeline, ipu, options);
  const mapping::PipelineShape original = mapping::GetPipelineShape(*pipeline);
  // The left stripe: the output transfer writes the first half of the columns.
  DmaOperation* out = builder->stage("out")->dma_operation();
  out->buffer_desc->width_ = kWidth / 2;
  out->second_buffer_desc->width_ = kWidth / 2;
  for (auto _ : state) {
    mapping::CalculatePipelineShapeWithOriginal(pipeline, options, original);
    pipeline->ComputeLinebufferSizes(original);
    mapping::PipelineShape shape = mapping::GetPipelineShape(*pipeline);
    benchmark::DoNotOptimize(shape);
  }
  // The stripe must have taken: the first stage needs only the left half
  // and the stencils' reach.
  const base::ImageRegion& first = builder->stage("stage0")->image_region();
  if (first.right >= kWidth - 1) state.SkipWithError("the stripe was not applied");
}
BENCHMARK(BM_RefitOneStripe)->Unit(benchmark::kMicrosecond);

// Reference: copying one 16-bit frame of the same size.
void BM_MemcpyFrame(benchmark::State& state) {
  std::vector<uint16_t> source(kWidth * kHeight, 1), target(kWidth * kHeight);
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), source.size() * sizeof(uint16_t));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * source.size() * sizeof(uint16_t));
}
BENCHMARK(BM_MemcpyFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
