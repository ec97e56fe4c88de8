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
#include "nn/ops/ops_test_util.h"
#include "nn/proto/operator_params.pb.h"
#include "nn/toolkit/model_builder.h"

namespace norvane {
namespace tessel {
namespace {

using testing::MakeFloat;

std::vector<float> RunModel(ComputeContext* context, const Shape& shape,
                            const std::vector<float>& in) {
  auto x = MakeFloat(shape, in);
  context->ComputeWithTensor({x.get()});
  const Tensor<float>& y = context->GetOutput(0)->Get<float>();
  return std::vector<float>(y.data(), y.data() + y.count());
}

// Horizontal and vertical Sobel kernels over a grey image, VALID windows.
ComputeGraphProto SobelModel() {
  ModelBuilder b;
  b.Input("image").Parameter("sobel", {2, 3, 3, 1},
                             {-1, 0, 1, -2, 0, 2, -1, 0, 1,    // d/dx
                              -1, -2, -1, 0, 0, 0, 1, 2, 1});  // d/dy
  b.Op("Conv", {"image", "sobel"}, {"edges"});
  b.Output("edges");
  return b.BuildEmbedded();
}

// A 5x6 image: dark left half and bright right half, or its transpose
// (dark top, bright bottom) when `vertical`.
std::vector<float> StepImage(bool vertical, int h, int w) {
  std::vector<float> v(h * w);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) v[y * w + x] = (vertical ? y : x) >= (vertical ? h : w) / 2 ? 1 : 0;
  return v;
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

// The font: five 5x5 glyphs, at least four pixels apart from each other.
const char* const kGlyphs[] = {
    "..#.."
    "..#.."
    "..#.."
    "..#.."
    "..#..",
    "#...."
    "#...."
    "#...."
    "#...."
    "#####",
    "#####"
    "..#.."
    "..#.."
    "..#.."
    "..#..",
    ".###."
    "#...#"
    "#...#"
    "#...#"
    ".###.",
    "#...#"
    ".#.#."
    "..#.."
    ".#.#."
    "#...#",
};
constexpr int kClasses = 5;

std::vector<float> GlyphPixels(const char* g) {
  std::vector<float> v;
  for (int i = 0; i < 25; ++i) v.push_back(g[i] == '#' ? 1.0f : 0.0f);
  return v;
}

// Pixels in [0, 1] become +-1, each template row is its glyph in +-1, so a
// score is 25 minus twice the distance to the glyph; a softmax turns scores
// into class probabilities.
ComputeGraphProto TemplateClassifier() {
  std::vector<float> templates;
  for (const char* g : kGlyphs) {
    for (float p : GlyphPixels(g)) templates.push_back(2 * p - 1);
  }
  ModelBuilder b;
  b.Input("glyph")
      .Parameter("scale", {1, 1, 1, 1}, {2})
      .Parameter("offset", {1, 1, 1, 1}, {-1})
      .Parameter("templates", {kClasses, 5, 5, 1}, templates);
  b.Op("ScaleAndBias", {"glyph", "scale", "offset"}, {"signed"});
  b.Op("Gemm", {"signed", "templates"}, {"scores"});
  b.Op("SoftmaxActivation", {"scores"}, {"p"});
  b.Output("p");
  return b.BuildEmbedded();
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

// One unit: input and forget gates held open by a bias of 20, a cell input
// of tanh(0.01 x) ~ 0.01 x, an open output gate and a projection by 100, so
// h is the running sum of the inputs to within about 1e-4 relative.
ComputeGraphProto IntegratorModel() {
  ModelBuilder b;
  b.Input("x").RnnState("h", {1, 1, 1, 1}).RnnState("c", {1, 1, 1, 1});
  const std::vector<std::pair<std::string, float>> params = {
      {"w_i", 0},  {"b_i", 20}, {"r_i", 0},     {"p_i", 0},   {"w_f", 0}, {"b_f", 20},
      {"r_f", 0},  {"p_f", 0},  {"w_c", 0.01f}, {"b_c", 0},   {"r_c", 0}, {"w_o", 0},
      {"b_o", 20}, {"r_o", 0},  {"p_o", 0},     {"w_p", 100}, {"b_p", 0}};
  std::vector<std::string> inputs = {"x", "x", "x"};
  for (const auto& p : params) {
    b.Parameter(p.first, {1, 1, 1, 1}, {p.second});
    inputs.push_back(p.first);
  }
  b.Op("LSTM", inputs, {"h", "c"});
  b.Output("h");
  return b.BuildEmbedded();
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
