// The Tessel LSTM client's eight-bit step against an Eigen float
// matrix-vector product of the same four gates and against the inference
// library's own float LSTM operator (the client without quantisation), per
// column; and Int8MatMulAccumulate against a naive int32 loop and against
// gemmlowp's eight-bit product of the same shape (one thread).
#include <stdint.h>

#include <memory>
#include <random>
#include <vector>

#include "Eigen/Core"
#include "benchmark/benchmark.h"
#include "gemmlowp/public/gemmlowp.h"
#include "nn/tensor.h"
#include "ocr/scene/segmentation/tessel_lstm_client.h"
#include "ocr/scene/segmentation/testing/tessel_test_models.h"
#include "ocr/scene/utils/quant_util.h"

namespace {

using norvane::tessel::GenericTensor;
using norvane::tessel::Tensor;
using ocr::scene::ColumnScores;
using ocr::scene::TesselLstmClient;

// Columns per iteration in the client runs and in the Eigen reference alike; each reports them as
// items, so the rates compare per column.
constexpr int kColumns = 64;

// The shape is 1 x 1 x width x depth, one row of width columns with depth features each. The fixed
// seed gives both client variants the same input.
std::unique_ptr<GenericTensor> RandomChunk(int32_t width, int32_t depth) {
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  auto* t = new Tensor<float>;
  t->Resize(1, 1, width, depth);
  for (int32_t i = 0; i < t->count(); ++i) t->data()[i] = d(rng);
  return std::unique_ptr<GenericTensor>(new GenericTensor(t));
}

// range(0) is the cell count and range(1) the input depth. Only the quantize flag separates the
// two benchmarks that call this, so model shape, input and counting stay equal.
void RunClientSteps(benchmark::State& state, bool quantize) {
  const int32_t cells = static_cast<int32_t>(state.range(0));
  const int32_t inputs = static_cast<int32_t>(state.range(1));
  ocr::scene::TesselLstmClientSettings s;
  s.set_graph_file("unused");
  s.set_padding_units(0);
  s.set_use_quantization(quantize);
  TesselLstmClient client(s, ocr::scene::testing::RandomLstmModel(inputs, cells, 4, 3));
  // Only the quantized run is skipped when CpuHasSimd is false; the float run goes ahead.
  // SkipWithError does not leave the function, hence the return.
  if (!client.initialized() || (quantize && !ocr::scene::CpuHasSimd())) {
    state.SkipWithError("client not ready");
    return;
  }
  auto chunk = RandomChunk(kColumns, inputs);
  std::vector<ColumnScores> scores;
  bool ok = false;
  for (auto _ : state) {
    client.RunBatch({chunk.get()}, &scores, &ok);
    benchmark::DoNotOptimize(scores.data());
  }
  state.SetItemsProcessed(state.iterations() * kColumns);  // columns (steps)
}

void BM_EightBitLstmStep(benchmark::State& state) { RunClientSteps(state, true); }
void BM_LibraryFloatLstmStep(benchmark::State& state) { RunClientSteps(state, false); }

// Reference: the float products of one step (input and recurrent, four
// gates stacked), Eigen matrix-vector products.
void BM_EigenFloatGateProducts(benchmark::State& state) {
  const int cells = static_cast<int>(state.range(0));
  const int inputs = static_cast<int>(state.range(1));
  // With the four gates stacked in rows, one product per operand serves them all: 128 cells and 32
  // inputs give w 512 x 32 and r 512 x 128.
  Eigen::MatrixXf w = Eigen::MatrixXf::Random(4 * cells, inputs);
  Eigen::MatrixXf r = Eigen::MatrixXf::Random(4 * cells, cells);
  Eigen::VectorXf x = Eigen::VectorXf::Random(inputs), m = Eigen::VectorXf::Random(cells);
  Eigen::VectorXf g(4 * cells);
  for (auto _ : state) {
    // The same x and m serve every column. Nothing is fed back and no activation is applied, so
    // this times the matrix products alone.
    for (int c = 0; c < kColumns; ++c) {
      g.noalias() = w * x;
      g.noalias() += r * m;
      // Inside the column loop, so that each column's result counts as used and the repeated
      // identical products cannot be dropped.
      benchmark::DoNotOptimize(g.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * kColumns);
}

// Nine pairs for each benchmark, with cells first and inputs second, the order in which the
// benchmarks read range(0) and range(1).
void StepSizes(benchmark::internal::Benchmark* b) {
  for (int cells : {64, 128, 256}) {
    for (int inputs : {32, 128, 512}) b->Args({cells, inputs});
  }
  b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_EightBitLstmStep)->Apply(StepSizes);
BENCHMARK(BM_LibraryFloatLstmStep)->Apply(StepSizes);
BENCHMARK(BM_EigenFloatGateProducts)->Apply(StepSizes);

// x holds batch rows of dim values and w holds out rows of dim values, both row-major.
// w_interleaved is the same weights reordered, mult has one factor per output, and y is batch x
// out.
struct ProductOperands {
  int batch, dim, out;
  std::vector<int8_t> x, w, w_interleaved;
  std::vector<float> mult, y;
};

// The fixed seed gives the three product benchmarks identical operands for a given size.
ProductOperands MakeProduct(const benchmark::State& state) {
  ProductOperands o;
  o.batch = static_cast<int>(state.range(0));
  o.dim = static_cast<int>(state.range(1));
  o.out = static_cast<int>(state.range(2));
  std::mt19937 rng(2);
  // Drawn as int because the standard does not allow int8_t as this distribution's type. The range
  // is exactly that of int8_t, so the casts below change no value.
  std::uniform_int_distribution<int> d(-128, 127);
  o.x.resize(o.batch * o.dim);
  o.w.resize(o.out * o.dim);
  for (auto& v : o.x) v = static_cast<int8_t>(d(rng));
  for (auto& v : o.w) v = static_cast<int8_t>(d(rng));
  // Sized first, since Interleave4Int8 receives only a bare pointer to write through.
  o.w_interleaved.resize(o.w.size());
  ocr::scene::Interleave4Int8(o.w.data(), o.out, o.dim, o.w_interleaved.data());
  o.mult.assign(o.out, 1e-4f);
  o.y.assign(o.batch * o.out, 0.0f);
  return o;
}

void BM_Int8MatMulAccumulate(benchmark::State& state) {
  ProductOperands o = MakeProduct(state);
  for (auto _ : state) {
    ocr::scene::Int8MatMulAccumulate(o.x.data(), o.w_interleaved.data(), o.mult.data(), o.batch,
                                     o.dim, o.out, o.y.data());
    benchmark::DoNotOptimize(o.y.data());
  }
  // Items are multiply-adds: batch 16, dim 512 and out 256 make 2097152 an iteration. The 64-bit
  // iteration count leads the product, so the whole of it is computed in 64 bits.
  state.SetItemsProcessed(state.iterations() * o.batch * o.dim * o.out);
}

// Reference: the plain int32 loop over row-major weights.
void BM_NaiveInt32Loop(benchmark::State& state) {
  ProductOperands o = MakeProduct(state);
  for (auto _ : state) {
    for (int b = 0; b < o.batch; ++b) {
      for (int u = 0; u < o.out; ++u) {
        // Room enough for the sum: a product is at most 128 x 128 = 16384, and the largest dim of
        // 512 gives 8388608.
        int32_t acc = 0;
        const int8_t* x = &o.x[b * o.dim];
        const int8_t* w = &o.w[u * o.dim];
        for (int k = 0; k < o.dim; ++k) acc += int32_t{x[k]} * w[k];
        // Adds to y, which is not reset between iterations, so the values differ from one
        // iteration to the next while the work stays the same.
        o.y[b * o.out + u] += o.mult[u] * static_cast<float>(acc);
      }
    }
    benchmark::DoNotOptimize(o.y.data());
  }
  state.SetItemsProcessed(state.iterations() * o.batch * o.dim * o.out);
}

// Reference: gemmlowp's eight-bit product with an int32 result (offsets of
// 128 make its unsigned operands the same signed values), one thread.
void BM_Gemmlowp(benchmark::State& state) {
  ProductOperands o = MakeProduct(state);
  std::vector<uint8_t> lhs_bytes(o.w.size()), rhs_bytes(o.x.size());
  // Maps -128 to 0 and 127 to 255. The -128 offsets passed to gemmlowp undo this: 3 is stored as
  // 131 and taken as 3 again.
  for (size_t i = 0; i < o.w.size(); ++i) lhs_bytes[i] = static_cast<uint8_t>(o.w[i] + 128);
  for (size_t i = 0; i < o.x.size(); ++i) rhs_bytes[i] = static_cast<uint8_t>(o.x[i] + 128);
  std::vector<int32_t> result(o.batch * o.out);
  gemmlowp::GemmContext context;
  context.set_max_num_threads(1);
  gemmlowp::MatrixMap<const uint8_t, gemmlowp::MapOrder::RowMajor> lhs(lhs_bytes.data(), o.out,
                                                                       o.dim, o.dim);
  // Each sample is a column here. Column-major order with stride dim describes the same byte
  // layout as the row-major x, so nothing is transposed.
  gemmlowp::MatrixMap<const uint8_t, gemmlowp::MapOrder::ColMajor> rhs(rhs_bytes.data(), o.dim,
                                                                       o.batch, o.dim);
  // Output u of sample b lands at b * out + u, the index the naive loop uses for y.
  gemmlowp::MatrixMap<int32_t, gemmlowp::MapOrder::ColMajor> res(result.data(), o.out, o.batch,
                                                                 o.out);
  // With no output stages the result stays the raw int32 sums; the scaling to float that the other
  // two do is not part of this run.
  const std::tuple<> empty_pipeline = {};
  for (auto _ : state) {
    gemmlowp::GemmWithOutputPipeline<uint8_t, int32_t, gemmlowp::DefaultL8R8BitDepthParams>(
        &context, lhs, rhs, &res, -128, -128, empty_pipeline);
    benchmark::DoNotOptimize(result.data());
  }
  state.SetItemsProcessed(state.iterations() * o.batch * o.dim * o.out);
}

// The order is batch, dim, out, as MakeProduct reads them: 32768, 524288 and 2097152
// multiply-adds.
void ProductSizes(benchmark::internal::Benchmark* b) {
  b->Args({1, 128, 256});
  b->Args({1, 512, 1024});
  b->Args({16, 512, 256});
  b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_Int8MatMulAccumulate)->Apply(ProductSizes);
BENCHMARK(BM_NaiveInt32Loop)->Apply(ProductSizes);
BENCHMARK(BM_Gemmlowp)->Apply(ProductSizes);

}  // namespace
