// Three hand-designed models built with the model toolkit and run through
// graphs and contexts: a Sobel edge filter, a template classifier on a small
// drawn font and an LSTM that integrates its input sequence.
#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "nn/compute_context.h"
#include "nn/compute_graph.h"
#include "nn/derived_parameters.h"
#include "nn/float_gemm.h"
#include "nn/matrix_product.h"
#include "nn/ops/hand_models.h"
#include "nn/ops/ops_test_util.h"
#include "nn/proto/operator_params.pb.h"
#include "nn/toolkit/model_builder.h"
#include "nn/worker_threads.h"

namespace norvane {
namespace tessel {
namespace {

using hand_models::GlyphPixels;
using hand_models::IntegratorModel;
using hand_models::kClasses;
using hand_models::kGlyphs;
using hand_models::SobelModel;
using hand_models::StepImage;
using hand_models::TemplateClassifier;
using testing::MakeFloat;

std::vector<float> RunModel(ComputeContext* context, const Shape& shape,
                            const std::vector<float>& in) {
  auto x = MakeFloat(shape, in);
  context->ComputeWithTensor({x.get()});
  const Tensor<float>& y = context->GetOutput(0)->Get<float>();
  return std::vector<float>(y.data(), y.data() + y.count());
}

TEST(SobelModelTest, FindsTheStepEdge) {
  ComputeGraph graph(SobelModel());
  std::unique_ptr<ComputeContext> context(graph.NewContext());
  // Edge between columns 2 and 3: the windows at output columns 1 and 2 span
  // it with weights 1 + 2 + 1.
  const std::vector<float> dx = RunModel(context.get(), {1, 5, 6, 1}, StepImage(false, 5, 6));
  ASSERT_EQ(dx.size(), 3u * 4 * 2);
  for (int y = 0; y < 3; ++y) {
    const float want[] = {0, 4, 4, 0};
    for (int x = 0; x < 4; ++x) {
      EXPECT_EQ(dx[(y * 4 + x) * 2], want[x]) << y << "," << x;
      EXPECT_EQ(dx[(y * 4 + x) * 2 + 1], 0) << y << "," << x;
    }
  }
  const std::vector<float> dy = RunModel(context.get(), {1, 6, 5, 1}, StepImage(true, 6, 5));
  ASSERT_EQ(dy.size(), 4u * 3 * 2);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 3; ++x) {
      EXPECT_EQ(dy[(y * 3 + x) * 2], 0);
      EXPECT_EQ(dy[(y * 3 + x) * 2 + 1], (y == 1 || y == 2) ? 4 : 0);
    }
  }
}

TEST(SobelModelTest, EightBitRunCalibratesAndStaysCloseToFloat) {
  ComputeGraph graph(SobelModel());
  std::unique_ptr<ComputeContext> context(graph.NewContext());
  const int32_t saved = matrix_product_mode();
  set_matrix_product_mode(6);
  const std::vector<float> dx = RunModel(context.get(), {1, 5, 6, 1}, StepImage(false, 5, 6));
  set_matrix_product_mode(saved);
  EXPECT_TRUE(context->HasMinMax());
  const float want[] = {0, 4, 4, 0};
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) {
      // Calibrated ranges: input [0, 1], weights [-2, 2], output [0, 4].
      // Each of the 9 taps may be one weight step (4/255) off, and the
      // result one output step: 10 * 4/255 at most.
      EXPECT_NEAR(dx[(y * 4 + x) * 2], want[x], 0.16) << y << "," << x;
      EXPECT_NEAR(dx[(y * 4 + x) * 2 + 1], 0, 0.16) << y << "," << x;
    }
  }
}

TEST(TemplateClassifierTest, NamesEveryGlyphAlsoWithOnePixelFlipped) {
  ComputeGraph graph(TemplateClassifier());
  std::unique_ptr<ComputeContext> context(graph.NewContext());
  for (int c = 0; c < kClasses; ++c) {
    for (int flip = -1; flip < 25; flip += 6) {
      std::vector<float> pixels = GlyphPixels(kGlyphs[c]);
      if (flip >= 0) pixels[flip] = 1 - pixels[flip];
      // All glyphs in one batch would do as well; one at a time checks that
      // the context's tensors are reused correctly between runs.
      const std::vector<float> p = RunModel(context.get(), {1, 5, 5, 1}, pixels);
      ASSERT_EQ(p.size(), static_cast<size_t>(kClasses));
      const int best = static_cast<int>(std::max_element(p.begin(), p.end()) - p.begin());
      EXPECT_EQ(best, c) << "glyph " << c << " flip " << flip;
      // The nearest other glyph scores at least 2 * (4 - 2) = 4 lower.
      EXPECT_GT(p[c], 0.98f) << "glyph " << c << " flip " << flip;
    }
  }
}

// x (rows of mostly zeros) times the weights w plus b through Gemm, w and b
// the graph's parameters, or w given with each run as a second input.
ComputeGraphProto SparseGemmModel(const std::vector<float>& w, int outputs, int features,
                                  bool weights_are_parameters) {
  ModelBuilder b;
  b.Input("x");
  if (weights_are_parameters) {
    b.Parameter("w", {outputs, 1, 1, features}, w);
  } else {
    b.Input("w");
  }
  b.Parameter("b", {1, 1, 1, outputs}, std::vector<float>(outputs, 0.5f));
  b.Op("Gemm", {"x", "w", "b"}, {"y"});
  b.Output("y");
  return b.BuildEmbedded();
}

// The graph's weights are regrouped for the sparse product once, in the
// graph's store, and read from there by every context, also by contexts
// running side by side; weights given as an input are read afresh each run.
TEST(SparseGemmModelTest, GraphWeightsAreRegroupedOnceComputedOnesEveryRun) {
  constexpr int kRows = 4, kFeatures = 64, kOutputs = 9;
  std::vector<float> x(kRows * kFeatures, 0.0f), w(kOutputs * kFeatures), w2(w.size());
  for (int i = 0; i < kRows * kFeatures; i += 3) x[i] = 0.5f - 0.125f * (i % 9);
  for (size_t i = 0; i < w.size(); ++i) {
    w[i] = std::sin(0.29f * static_cast<float>(i));
    w2[i] = std::cos(0.17f * static_cast<float>(i));
  }
  auto dense = [&](const std::vector<float>& weights) {
    std::vector<float> y(kRows * kOutputs);
    for (int r = 0; r < kRows; ++r) {
      for (int o = 0; o < kOutputs; ++o) {
        double sum = 0.5;
        for (int f = 0; f < kFeatures; ++f) {
          sum += static_cast<double>(x[r * kFeatures + f]) * weights[o * kFeatures + f];
        }
        y[r * kOutputs + o] = static_cast<float>(sum);
      }
    }
    return y;
  };
  auto near = [](const std::vector<float>& got, const std::vector<float>& want) {
    if (got.size() != want.size()) return false;
    for (size_t i = 0; i < got.size(); ++i) {
      if (std::fabs(got[i] - want[i]) > 1e-4f) return false;
    }
    return true;
  };
  auto input = MakeFloat({kRows, 1, 1, kFeatures}, x);

  ComputeGraph graph(SparseGemmModel(w, kOutputs, kFeatures, true));
  EXPECT_EQ(graph.derived_parameters()->size(), 0u);
  std::vector<std::vector<float>> outputs(4);
  std::vector<std::thread> threads;
  for (auto& out : outputs) {
    threads.emplace_back([&graph, &input, &out] {
      std::unique_ptr<ComputeContext> context(graph.NewContext());
      for (int run = 0; run < 3; ++run) {
        context->ComputeWithTensor({input.get()});
        const Tensor<float>& y = context->GetOutput(0)->Get<float>();
        out.assign(y.data(), y.data() + y.count());
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (const auto& out : outputs) EXPECT_TRUE(near(out, dense(w)));
  EXPECT_EQ(graph.derived_parameters()->size(), 1u);

  ComputeGraph computed(SparseGemmModel({}, kOutputs, kFeatures, false));
  std::unique_ptr<ComputeContext> context(computed.NewContext());
  for (const std::vector<float>* weights : {&w, &w2, &w}) {
    auto given = MakeFloat({kOutputs, 1, 1, kFeatures}, *weights);
    context->ComputeWithTensor({input.get(), given.get()});
    const Tensor<float>& y = context->GetOutput(0)->Get<float>();
    EXPECT_TRUE(near(std::vector<float>(y.data(), y.data() + y.count()), dense(*weights)));
  }
  EXPECT_EQ(computed.derived_parameters()->size(), 0u);
}

// The dense float product over the graph's own weights packs them once, in
// the graph's store, for every context, also contexts running side by side
// and products split over two workers, and gives the bits of a product that
// packs them afresh (the same graph with the weights as an input). Weights
// given as an input are packed anew each run: a run after a change of
// values sees the new values.
TEST(DenseGemmModelTest, GraphWeightsArePackedOnceComputedOnesEveryRun) {
  struct Shape {
    int rows, features, outputs;
  } shapes[] = {{2, 64, 16}, {3, 40, 24}, {17, 256, 64}, {40, 200, 24}, {17, 64, 12}};
  for (int workers : {1, 2}) {
    SetWorkerThreadCountOverride(workers);
    for (const Shape& sh : shapes) {
      std::vector<float> x(sh.rows * sh.features), w(sh.outputs * sh.features), w2(w.size());
      // No zeros: the input takes the dense product.
      for (size_t i = 0; i < x.size(); ++i) x[i] = 0.75f + std::sin(0.37f * static_cast<float>(i));
      for (size_t i = 0; i < w.size(); ++i) {
        w[i] = std::sin(0.29f * static_cast<float>(i));
        w2[i] = std::cos(0.17f * static_cast<float>(i));
      }
      auto input = MakeFloat({sh.rows, 1, 1, sh.features}, x);
      auto output = [](ComputeContext* context) {
        const Tensor<float>& y = context->GetOutput(0)->Get<float>();
        return std::vector<float>(y.data(), y.data() + y.count());
      };
      auto with_own_weights = [&](const std::vector<float>& weights) {
        ComputeGraph graph(SparseGemmModel(weights, sh.outputs, sh.features, true));
        std::vector<std::vector<float>> outputs(3);
        std::vector<std::thread> threads;
        for (auto& out : outputs) {
          threads.emplace_back([&graph, &input, &out, &output] {
            std::unique_ptr<ComputeContext> context(graph.NewContext());
            for (int run = 0; run < 2; ++run) {
              context->ComputeWithTensor({input.get()});
              out = output(context.get());
            }
          });
        }
        for (std::thread& t : threads) t.join();
        for (const auto& out : outputs) EXPECT_EQ(out, outputs[0]);
        EXPECT_EQ(graph.derived_parameters()->size(),
                  PackedFloatProductAvailable() && sh.outputs % 8 == 0 ? 1u : 0u)
            << "outputs " << sh.outputs;
        return outputs[0];
      };
      const std::vector<float> own = with_own_weights(w), own2 = with_own_weights(w2);
      ASSERT_NE(own, own2);

      ComputeGraph computed(SparseGemmModel({}, sh.outputs, sh.features, false));
      std::unique_ptr<ComputeContext> context(computed.NewContext());
      for (const std::vector<float>* weights : {&w, &w2, &w}) {
        auto given = MakeFloat({sh.outputs, 1, 1, sh.features}, *weights);
        context->ComputeWithTensor({input.get(), given.get()});
        EXPECT_EQ(output(context.get()), weights == &w ? own : own2)
            << "workers " << workers << " rows " << sh.rows << " outputs " << sh.outputs;
      }
      EXPECT_EQ(computed.derived_parameters()->size(), 0u);
    }
  }
  SetWorkerThreadCountOverride(0);
}

// A form is made once for a tensor and kind, also when the first requests
// come at once from several threads.
TEST(DerivedParametersTest, OneFormPerTensorAndKind) {
  DerivedParameters store;
  GenericTensor a, b;
  std::atomic<int> made{0};
  auto make = [&made] {
    ++made;
    return std::vector<float>{1, 2, 3};
  };
  std::vector<std::shared_ptr<const std::vector<float>>> got(8);
  std::vector<std::thread> threads;
  for (auto& g : got) {
    threads.emplace_back([&store, &a, &g, &make] {
      g = store.Get(&a, DerivedParameters::kGemmWeightsByFeature, make);
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(made.load(), 1);
  for (const auto& g : got) EXPECT_EQ(g, got[0]);
  EXPECT_NE(store.Get(&b, DerivedParameters::kGemmWeightsByFeature, make), got[0]);
  EXPECT_EQ(made.load(), 2);
  EXPECT_EQ(store.size(), 2u);
}

TEST(LstmIntegratorTest, OutputIsTheRunningSum) {
  ComputeGraph graph(IntegratorModel());
  std::unique_ptr<ComputeContext> context(graph.NewContext());
  const std::vector<float> sequence = {0.5f, -0.2f, 0.3f, 0.1f, -1.5f, 2.0f};
  float sum = 0;
  for (float x : sequence) {
    sum += x;
    const std::vector<float> h = RunModel(context.get(), {1, 1, 1, 1}, {x});
    ASSERT_EQ(h.size(), 1u);
    EXPECT_NEAR(h[0], sum, 1e-3) << "after " << x;
  }
  // A new context starts a new sequence from the zero states.
  std::unique_ptr<ComputeContext> fresh(graph.NewContext());
  EXPECT_NEAR(RunModel(fresh.get(), {1, 1, 1, 1}, {0.25f})[0], 0.25f, 1e-3);
  // A batch of two sequences runs side by side.
  std::unique_ptr<ComputeContext> batch(graph.NewContext());
  RunModel(batch.get(), {2, 1, 1, 1}, {1, -1});
  const std::vector<float> h = RunModel(batch.get(), {2, 1, 1, 1}, {0.5f, 0.5f});
  EXPECT_NEAR(h[0], 1.5f, 1e-3);
  EXPECT_NEAR(h[1], -0.5f, 1e-3);
}

}  // namespace
}  // namespace tessel
}  // namespace norvane
