// The glyph classifier's graph run on a line's batch of crops as the
// classifier client runs it (a fresh context per batch, the batch built just
// before): with the batch copied into the context (ComputeWithTensor) against
// handed over (ComputeWithTakenTensors). Reference: memcpy of the batch's
// bytes, the copy the second form saves. Range: crops per batch.
#include <string.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "nn/compute_context.h"
#include "nn/compute_graph.h"
#include "nn/proto/model.pb.h"
#include "util/files/file.h"

namespace {

using norvane::tessel::ComputeContext;
using norvane::tessel::ComputeGraph;
using norvane::tessel::ComputeGraphProto;
using norvane::tessel::GenericTensor;
using norvane::tessel::Tensor;

constexpr int kSide = 32;  // the glyph crops' side

const ComputeGraph* GlyphGraph() {
  static const ComputeGraph* graph = [] {
    std::string bytes;
    ComputeGraphProto proto;
    if (!file::GetContents(std::string(LATIN_DIR) + "/glyphs.graph", &bytes, file::Defaults())
             .ok() ||
        !proto.ParseFromString(bytes)) {
      return static_cast<ComputeGraph*>(nullptr);
    }
    return new ComputeGraph(proto);
  }();
  return graph;
}

// Crops of about a quarter ink, as a line's glyphs are.
std::vector<float> Crops(int n) {
  std::mt19937 rng(5);
  std::bernoulli_distribution ink(0.25);
  std::uniform_real_distribution<float> level(0.2f, 1.0f);
  std::vector<float> v(static_cast<size_t>(n) * kSide * kSide);
  for (float& x : v) x = ink(rng) ? level(rng) : 0.0f;
  return v;
}

void Fill(const std::vector<float>& crops, int n, GenericTensor* t) {
  Tensor<float>* f = t->GetMutable<float>();
  f->Resize(n, kSide, kSide, 1, /*skip_copy=*/true);
  memcpy(f->data(), crops.data(), crops.size() * sizeof(float));
}

template <bool kTaken>
void RunGlyphBatch(benchmark::State& state) {
  const ComputeGraph* graph = GlyphGraph();
  if (graph == nullptr) {
    state.SkipWithError("no glyphs.graph in the build's data directory");
    return;
  }
  const int n = static_cast<int>(state.range(0));
  const std::vector<float> crops = Crops(n);
  for (auto _ : state) {
    GenericTensor input;
    Fill(crops, n, &input);
    std::unique_ptr<ComputeContext> context(graph->NewContext());
    if (kTaken) {
      context->ComputeWithTakenTensors({&input});
    } else {
      context->ComputeWithTensor({&input});
    }
    benchmark::DoNotOptimize(context->GetOutput(0)->Get<float>().data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_GlyphBatchCopied(benchmark::State& state) { RunGlyphBatch<false>(state); }
void BM_GlyphBatchTaken(benchmark::State& state) { RunGlyphBatch<true>(state); }

void BM_MemcpyBatch(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<float> crops = Crops(n);
  std::vector<float> copy(crops.size());
  for (auto _ : state) {
    memcpy(copy.data(), crops.data(), crops.size() * sizeof(float));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(crops.size() * sizeof(float)));
}

void Batches(benchmark::internal::Benchmark* b) {
  b->Arg(100)->Arg(300)->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_GlyphBatchCopied)->Apply(Batches);
BENCHMARK(BM_GlyphBatchTaken)->Apply(Batches);
BENCHMARK(BM_MemcpyBatch)->Apply(Batches);

}  // namespace
