// Three hand-designed models built with the model toolkit and run through
// graphs and contexts: a Sobel edge filter, a template classifier on a small
// drawn font and an LSTM that integrates its input sequence.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "nn/compute_context.h"
#include "nn/compute_graph.h"
#include "nn/matrix_product.h"
#include "nn/ops/hand_models.h"
#include "nn/ops/ops_test_util.h"
#include "nn/proto/operator_params.pb.h"
#include "nn/toolkit/model_builder.h"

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
