// The compiled models against their matrix products run alone: gemmlowp for
// the eight-bit models, Eigen for the float one, on the same pointwise shapes
// and batch. A model's time over its reference's is the cost of everything
// but the products (space-to-depth, depthwise layers, requantisation).
//   BM_CompaxConvQuant/32   vs BM_GemmlowpConvShapes/32
//   BM_CompaxLatinConv/32   vs BM_EigenConvShapes/32
//   BM_CompaxRpnDetector/16 vs BM_GemmlowpRpnShapes/16
//   BM_CompaxZhLstmStep/32  vs BM_GemmlowpZhLstmShapes/32
//   BM_CompaxLatinLstmStep/32 vs BM_EigenLatinLstmShapes/32
//   BM_CompaxHwr/1          vs BM_EigenHwrShapes (time per item)
#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <random>
#include <tuple>
#include <utility>
#include <vector>

#include "Eigen/Core"
#include "benchmark/benchmark.h"
#include "gemmlowp/public/gemmlowp.h"
#include "ocr/scene/segmentation/compax_model_interface.h"
#include "ocr/scene/segmentation/testing/compax_blob.h"
#include "ocr/scene/segmentation/testing/compax_test_models.h"

namespace {

using ocr::scene::CompaxModelInterface;

// Memory from aligned_alloc is released with free(), and unique_ptr<void> cannot use the default
// deleter, which rejects incomplete types.
struct AlignedFree {
  void operator()(void* p) const { free(p); }
};

// Builds the registered model and gives it generated weights. A rejected blob aborts the run, so
// no timing comes from a model without weights.
std::unique_ptr<CompaxModelInterface> Loaded(const char* class_name) {
  std::unique_ptr<CompaxModelInterface> model(
      ocr::scene::CompaxModelRegistry::FindOrDie(class_name).factory->Run());
  ocr::scene::testing::CompaxBlob blob = ocr::scene::testing::MakeCompaxBlob(class_name, 1);
  if (!model->SetExternalWeights(blob.data(), blob.length)) abort();
  blob.release();
  return model;
}

// Element count of one batch item, taken from the outermost stride; the callers multiply it by the
// batch size to get their buffer lengths.
size_t Elements(const CompaxModelInterface& model, bool input) {
  ocr::scene::Dims<4> d;
  input ? model.InputDims(&d) : model.OutputDims(&d);
  return static_cast<size_t>(d.strides[3]);
}

// Times whole-model calls for T = uint8_t (quantized) or float. Model, buffers and scratch are set
// up once outside the loop, and scratch is sized per batch item times the batch. Unlike RunStep,
// it does not call ResetState, so a model that keeps state between calls belongs there instead.
template <typename T>
void RunModel(benchmark::State& state, const char* class_name) {
  const int batch = static_cast<int>(state.range(0));
  std::unique_ptr<CompaxModelInterface> model = Loaded(class_name);
  std::mt19937 rng(2);
  std::vector<T> input(Elements(*model, true) * batch), output(Elements(*model, false) * batch);
  // The cast applies before the division, so bytes keep their full 0 to 255 range while floats are
  // scaled to 0 to 1: a draw of 51 stays 51 as uint8_t and becomes 0.2 as float.
  for (T& v : input) v = static_cast<T>(rng() % 256) / (sizeof(T) == 1 ? 1 : 255);
  std::unique_ptr<void, AlignedFree> scratch(
      aligned_alloc(64, static_cast<size_t>(model->ScratchSizePerBatchItem()) * batch));
  gemmlowp::GemmContext gemm;
  // One thread, as in GemmlowpShapes, so that the ratio of the two times reflects work and not
  // parallelism.
  gemm.set_max_num_threads(1);
  for (auto _ : state) {
    bool ok;
    // With if constexpr the branch not taken is not instantiated, so the buffers need to match
    // only the call that fits T.
    if constexpr (sizeof(T) == 1) {
      ok = model->InvokeQuantizedSingle(input.data(), output.data(), scratch.get(), &gemm, batch);
    } else {
      ok = model->InvokeFloatSingle(input.data(), output.data(), scratch.get(), batch);
    }
    if (!ok) abort();
    benchmark::DoNotOptimize(output.data());
  }
  state.SetItemsProcessed(state.iterations() * batch);
}

// (input depth, output depth) of each pointwise layer.
using Shapes = std::vector<std::pair<int, int>>;
// One position costs 16 * 64 + 6 * 64 * 64 = 25600 multiply-adds; at 168 positions per item that
// is 4300800 per item.
const Shapes kConvShapes = {{16, 64}, {64, 64}, {64, 64}, {64, 64}, {64, 64}, {64, 64}, {64, 64}};
// Ten layers: the two narrowing ones, seven of 64 to 64, and the 7-channel output. They add up to
// 32768 + 8192 + 28672 + 448 = 70080 multiply-adds per position.
Shapes RpnShapes() {
  Shapes s = {{256, 128}, {128, 64}};
  for (int i = 0; i < 7; ++i) s.push_back({64, 64});
  s.push_back({64, 7});
  return s;
}

// Runs the products of all shapes one after another without chaining them: each reads the same
// random operands and overwrites the same output. The column count is positions per item times
// batch, for example 168 * 32 = 5376.
void GemmlowpShapes(benchmark::State& state, const Shapes& shapes, int positions_per_item) {
  const int cols = positions_per_item * static_cast<int>(state.range(0));
  size_t max_in = 0, max_out = 0, max_weights = 0;
  for (const auto& [in, out_depth] : shapes) {
    max_in = std::max<size_t>(max_in, in);
    max_out = std::max<size_t>(max_out, out_depth);
    // The largest single product is tracked, not max_in * max_out, because the two maxima can come
    // from different layers. For kZhLstmShapes it is 64 * 7083 = 453312, where 512 * 7083 would be
    // 3626496.
    max_weights = std::max<size_t>(max_weights, static_cast<size_t>(in) * out_depth);
  }
  std::mt19937 rng(3);
  std::vector<uint8_t> lhs(max_weights), rhs(max_in * cols), out(max_out * cols);
  std::vector<int32_t> bias(max_out, 1000);
  for (uint8_t& v : lhs) v = static_cast<uint8_t>(rng());
  for (uint8_t& v : rhs) v = static_cast<uint8_t>(rng());
  gemmlowp::GemmContext gemm;
  gemm.set_max_num_threads(1);
  using gemmlowp::MapOrder;
  using BiasVector = gemmlowp::VectorMap<const int32_t, gemmlowp::VectorShape::Col>;
  for (auto _ : state) {
    for (const auto& [in, out_depth] : shapes) {
      // The maps are views that own nothing. Each shape reinterprets the front of the shared
      // buffers with its own dimensions, which fits because the buffers were sized by the maxima
      // above.
      const gemmlowp::MatrixMap<const uint8_t, MapOrder::RowMajor> l(lhs.data(), out_depth, in);
      const gemmlowp::MatrixMap<const uint8_t, MapOrder::ColMajor> r(rhs.data(), in, cols);
      gemmlowp::MatrixMap<uint8_t, MapOrder::ColMajor> result(out.data(), out_depth, cols);
      gemmlowp::OutputStageBiasAddition<BiasVector> bias_stage;
      bias_stage.bias_vector = BiasVector(bias.data(), out_depth);
      gemmlowp::OutputStageQuantizeDownInt32ByFixedPoint quantize;
      // The multiplier is a fraction of 2^31, about 0.6985, and the shift divides by a further 64.
      // An accumulator of 10000, bias included, becomes 6985 and then 109.
      quantize.result_fixedpoint_multiplier = 1500000000;
      quantize.result_shift = 6;
      quantize.result_offset_after_shift = 0;
      gemmlowp::OutputStageClamp clamp;
      clamp.min = 0;
      clamp.max = 255;
      // The stages run in tuple order: the bias is added to the 32-bit sum before scaling, and
      // clamping comes before the narrowing to uint8_t.
      const auto pipeline = std::make_tuple(bias_stage, quantize, clamp,
                                            gemmlowp::OutputStageSaturatingCastToUint8());
      // The two offsets are added to the operand entries before multiplying, so left values act as
      // -128 to 127 and right values stay 0 to 255.
      gemmlowp::GemmWithOutputPipeline<uint8_t, uint8_t, gemmlowp::DefaultL8R8BitDepthParams>(
          &gemm, l, r, &result, -128, 0, pipeline);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Float counterpart of GemmlowpShapes, with the same unchained layers and the same meaning of an
// item. Smaller layers use the top-left part of matrices sized for the largest depths.
void EigenShapes(benchmark::State& state, const Shapes& shapes, int positions_per_item) {
  const Eigen::Index cols = positions_per_item * state.range(0);
  int max_in = 0, max_out = 0;
  for (const auto& [in, out_depth] : shapes) {
    max_in = std::max(max_in, in);
    max_out = std::max(max_out, out_depth);
  }
  Eigen::MatrixXf lhs = Eigen::MatrixXf::Random(max_out, max_in);
  Eigen::MatrixXf rhs = Eigen::MatrixXf::Random(max_in, cols);
  Eigen::MatrixXf out(max_out, cols);
  for (auto _ : state) {
    for (const auto& [in, out_depth] : shapes) {
      // noalias() writes the product straight into out; without it Eigen would evaluate into a
      // temporary and copy, adding time that is not part of the product. It is valid because out
      // shares no memory with the operands.
      out.topRows(out_depth).noalias() = lhs.topLeftCorner(out_depth, in) * rhs.topRows(in);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_CompaxConvQuant(benchmark::State& state) { RunModel<uint8_t>(state, "CompaxCyrillicConv"); }
void BM_GemmlowpConvShapes(benchmark::State& state) { GemmlowpShapes(state, kConvShapes, 168); }
void BM_CompaxLatinConv(benchmark::State& state) { RunModel<float>(state, "CompaxLatinConv"); }
void BM_EigenConvShapes(benchmark::State& state) { EigenShapes(state, kConvShapes, 168); }
void BM_CompaxRpnDetector(benchmark::State& state) {
  RunModel<uint8_t>(state, "CompaxRpnDetectorGraySpaceToDepthQuantized");
}
void BM_GemmlowpRpnShapes(benchmark::State& state) { GemmlowpShapes(state, RpnShapes(), 256); }

// One time step of the recurrent models: the LSTM layers' gate products
// (4u rows over input plus u) and the heads.
template <typename T>
void RunStep(benchmark::State& state, const char* class_name) {
  const int batch = static_cast<int>(state.range(0));
  std::unique_ptr<CompaxModelInterface> model = Loaded(class_name);
  std::vector<T> input(Elements(*model, true) * batch, 0), output(Elements(*model, false) * batch);
  std::unique_ptr<void, AlignedFree> scratch(
      aligned_alloc(64, static_cast<size_t>(model->ScratchSizePerBatchItem()) * batch));
  // aligned_alloc leaves the memory uninitialised, so the recurrent state has to be set up before
  // the first step, for the same batch size as the calls. It is done once, outside the timing;
  // later iterations go on with the same scratch.
  model->ResetState(scratch.get(), batch);
  gemmlowp::GemmContext gemm;
  gemm.set_max_num_threads(1);
  for (auto _ : state) {
    bool ok;
    if constexpr (sizeof(T) == 1) {
      ok = model->InvokeQuantizedSingle(input.data(), output.data(), scratch.get(), &gemm, batch);
    } else {
      ok = model->InvokeFloatSingle(input.data(), output.data(), scratch.get(), batch);
    }
    if (!ok) abort();
    benchmark::DoNotOptimize(output.data());
  }
  state.SetItemsProcessed(state.iterations() * batch);
}
// With u = 128 the gates have 4u = 512 rows. The first layer's 512 inputs are 384 plus u, the
// second's 256 are the first layer's 128 plus u. The last two pairs are the heads; 64 x 7083 alone
// is over half of the 854720 multiply-adds.
const Shapes kZhLstmShapes = {{512, 512}, {256, 512}, {128, 64}, {64, 7083}};
// Here u = 96, giving 384 rows: inputs are 384 + 96 = 480, then 96 + 96 = 192, followed by one
// head of 304 outputs.
const Shapes kLatinLstmShapes = {{480, 384}, {192, 384}, {96, 304}};
void BM_CompaxZhLstmStep(benchmark::State& state) { RunStep<uint8_t>(state, "CompaxZhLstm"); }
void BM_GemmlowpZhLstmShapes(benchmark::State& state) { GemmlowpShapes(state, kZhLstmShapes, 1); }
void BM_CompaxLatinLstmStep(benchmark::State& state) { RunStep<float>(state, "CompaxLatinLstm"); }
void BM_EigenLatinLstmShapes(benchmark::State& state) { EigenShapes(state, kLatinLstmShapes, 1); }

// The handwriting model on one item against Eigen's single-threaded products
// of all its convolutions (im2col shapes: output channels x window, window x
// positions), without the im2col copies and element-wise steps.
void BM_CompaxHwr(benchmark::State& state) { RunModel<float>(state, "CompaxHwrConv"); }
void BM_EigenHwrShapes(benchmark::State& state) {
  struct Product {
    int rows, depth, cols;
  };
  std::vector<Product> products;
  for (const auto& l : ocr::scene::testing::TestHwrLayers()) {
    products.push_back(
        {l.out_depth, l.kernel_rows * l.kernel_cols * l.in_depth, l.out_rows * l.out_cols});
  }
  for (const auto& b : ocr::scene::testing::TestHwrBlocks()) {
    // Each block counts as four products of channels rows by width * channels depth, each over 80
    // positions.
    for (int i = 0; i < 4; ++i) products.push_back({b.channels, b.width * b.channels, 80});
  }
  // These fixed sizes bound every product in the list: at most 512 rows, depth 2304 and 3200
  // columns. A 3 x 3 window over 256 channels, for instance, just fits with depth 2304. If the
  // test layers grow beyond this, the matrices must grow too, or the corners below reach outside
  // them.
  Eigen::MatrixXf lhs = Eigen::MatrixXf::Random(512, 2304);
  Eigen::MatrixXf rhs = Eigen::MatrixXf::Random(2304, 3200);
  Eigen::MatrixXf out(512, 3200);
  for (auto _ : state) {
    for (const Product& p : products) {
      out.topLeftCorner(p.rows, p.cols).noalias() =
          lhs.topLeftCorner(p.rows, p.depth) * rhs.topLeftCorner(p.depth, p.cols);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}

// Arg becomes state.range(0), the batch size. A model and its reference need the same value for
// their times to be comparable.
BENCHMARK(BM_CompaxConvQuant)->Arg(32);
BENCHMARK(BM_GemmlowpConvShapes)->Arg(32);
BENCHMARK(BM_CompaxLatinConv)->Arg(32);
BENCHMARK(BM_EigenConvShapes)->Arg(32);
BENCHMARK(BM_CompaxRpnDetector)->Arg(16);
BENCHMARK(BM_GemmlowpRpnShapes)->Arg(16);
BENCHMARK(BM_CompaxZhLstmStep)->Arg(32);
BENCHMARK(BM_GemmlowpZhLstmShapes)->Arg(32);
BENCHMARK(BM_CompaxLatinLstmStep)->Arg(32);
BENCHMARK(BM_EigenLatinLstmShapes)->Arg(32);
BENCHMARK(BM_CompaxHwr)->Arg(1)->Unit(benchmark::kMillisecond);
// Takes no Arg because the function does not read state.range(0); one iteration is one item, which
// matches the model's batch of 1.
BENCHMARK(BM_EigenHwrShapes)->Unit(benchmark::kMillisecond);

}  // namespace
