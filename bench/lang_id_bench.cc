// The language identifier over the compiled-in model on a 60-character line,
// and the embedding network's two dense layers (72 x 208 with a rectifier,
// then 208 x 110) against Eigen's matrix-vector products of the same shapes
// on the same weights. Compare BM_NetworkDenseLayers with BM_EigenDenseLayers.
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Eigen/Core"
#include "benchmark/benchmark.h"
#include "nlp/vetch/components/common/mobile/embedding-network-params-from-flatbuffer.h"
#include "nlp/vetch/components/common/mobile/embedding-network.h"
#include "nlp/vetch/components/common/mobile/testing/test-model.h"
#include "nlp/vetch/components/lang_id/mobile/compiled-model.h"

namespace {

using nlp_vetch::mobile::EmbeddingNetwork;
using nlp_vetch::mobile::EmbeddingNetworkParamsFromFlatbuffer;
using nlp_vetch::mobile::FeatureVector;
using nlp_vetch::mobile::FloatFeatureValue;
using nlp_vetch::mobile::NumericFeatureType;
namespace testing = nlp_vetch::mobile::testing;

constexpr int kInput = 72, kHidden = 208, kOutput = 110;

void BM_FindLanguages(benchmark::State& state) {
  auto lang_id = nlp_vetch::mobile::lang_id::GetLangIdFromCompiledModel();
  const std::string line = "The quick brown fox jumps over the lazy dog near the rivers.";
  std::vector<std::pair<std::string, float>> result;
  for (auto _ : state) {
    lang_id->FindLanguages(line.data(), line.size(), &result);
    benchmark::DoNotOptimize(result.data());
  }
  state.SetLabel(std::to_string(line.size()) + " characters");
}
BENCHMARK(BM_FindLanguages);

// Random weights; hidden biases positive so that the rectifier keeps every
// unit and both sides do the full products.
struct Weights {
  Weights() {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(-1, 1);
    for (auto* v : {&input, &w1, &w2, &b2}) {
      const size_t n = v == &input ? kInput
                       : v == &w1  ? kInput * kHidden
                       : v == &w2  ? kHidden * kOutput
                                   : kOutput;
      v->resize(n);
      for (float& x : *v) x = dist(rng);
    }
    b1.assign(kHidden, 100.0f);
  }
  std::vector<float> input, w1, b1, w2, b2;
};

void BM_NetworkDenseLayers(benchmark::State& state) {
  const Weights w;
  // One embedding row (the input vector) with one feature of weight 1.
  const std::string bytes = testing::NetworkBuffer(
      {{testing::FloatMatrix(1, kInput, w.input), 1}},
      {{testing::FloatMatrix(kInput, kHidden, w.w1), testing::FloatMatrix(kHidden, 1, w.b1)},
       {testing::FloatMatrix(kHidden, kOutput, w.w2), testing::FloatMatrix(kOutput, 1, w.b2)}});
  EmbeddingNetworkParamsFromFlatbuffer params(bytes.data(), bytes.size());
  EmbeddingNetwork network(&params);
  NumericFeatureType type("continuous", 1);
  std::vector<FeatureVector> features(1);
  features[0].add(&type, FloatFeatureValue(0, 1.0f).discrete_value());
  std::vector<float> scores;
  for (auto _ : state) {
    network.ComputeFinalScores(features, &scores);
    benchmark::DoNotOptimize(scores.data());
  }
}
BENCHMARK(BM_NetworkDenseLayers);

void BM_EigenDenseLayers(benchmark::State& state) {
  const Weights w;
  using RowMajor = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
  const Eigen::Map<const RowMajor> w1(w.w1.data(), kInput, kHidden);
  const Eigen::Map<const RowMajor> w2(w.w2.data(), kHidden, kOutput);
  const Eigen::Map<const Eigen::RowVectorXf> x(w.input.data(), kInput);
  const Eigen::Map<const Eigen::RowVectorXf> b1(w.b1.data(), kHidden);
  const Eigen::Map<const Eigen::RowVectorXf> b2(w.b2.data(), kOutput);
  Eigen::RowVectorXf h(kHidden), y(kOutput);
  for (auto _ : state) {
    h.noalias() = x * w1;
    h = (h + b1).cwiseMax(0.0f);
    y.noalias() = h * w2;
    y += b2;
    benchmark::DoNotOptimize(y.data());
  }
}
BENCHMARK(BM_EigenDenseLayers);

}  // namespace
