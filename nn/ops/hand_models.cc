#include "nn/ops/hand_models.h"

#include <string>
#include <utility>

#include "nn/toolkit/model_builder.h"

namespace norvane {
namespace tessel {
namespace hand_models {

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

// The font: five 5x5 glyphs, at least four pixels apart from each other.
const char* const kGlyphs[kClasses] = {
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

}  // namespace hand_models
}  // namespace tessel
}  // namespace norvane
