/*
 * Builds small classifier graphs for tests, either with random weights or with hand-set weights
 * that separate edges from blank windows. Both builders fill a Weights and pass it with the shape
 * to Build, which chains a 3x3 convolution, a pooling that halves the image, a 1x1 projection,
 * dense layers and a softmax. The sizes of the weight vectors must follow from the shape in the
 * same way on both sides.
 */
#include "ocr/scene/classifiers/testing/classifier_test_models.h"

#include <cmath>
#include <random>
#include <string>

#include "nn/proto/operator_params.pb.h"
#include "nn/toolkit/model_builder.h"

namespace ocr {
namespace scene {
namespace testing {

using norvane::tessel::ComputeGraphProto;
using norvane::tessel::Local2DConnection;
using norvane::tessel::ModelBuilder;
using norvane::tessel::OperatorProto;
using norvane::tessel::SoftmaxActivationParam;

namespace {

// A ksize of 0 leaves the field unset, as for the convolution, whose 3x3 size is in its weight
// shape. SAME padding makes the output size depend on the stride alone.
void SetWindow(OperatorProto* op, int32_t ksize, int32_t stride) {
  Local2DConnection* c = op->MutableExtension(Local2DConnection::ext);
  if (ksize > 0) c->set_ksize(ksize);
  c->set_stride(stride);
  c->set_padding(Local2DConnection::SAME);
}

// The front layer and dense layers of the shape, with the given values.
struct Weights {
  std::vector<float> conv_w, conv_b, proj_w, proj_b;
  std::vector<std::vector<float>> dense_w, dense_b;  // hidden layers, then the last
};

ComputeGraphProto Build(const ClassifierNetShape& s, const Weights& w) {
  const int32_t k = s.kernels;
  const int32_t p = s.projections;
  ModelBuilder b;
  b.Input("input");
  b.Parameter("conv0_w", {k, 3, 3, 1}, w.conv_w);
  b.Parameter("conv0_b", {1, 1, 1, k}, w.conv_b);
  b.Parameter("proj0_w", {p, 1, 1, k}, w.proj_w);
  b.Parameter("proj0_b", {1, 1, 1, p}, w.proj_b);
  const std::string relu = s.relu6 ? "Relu6" : "Relu";
  SetWindow(b.Op("Conv", {"input", "conv0_w", "conv0_b"}, {"c0"}), 0, 1);
  b.Op(relu, {"c0"}, {"r0"});
  SetWindow(b.Op("MaxPool", {"r0"}, {"m0"}), 3, 2);
  b.Op("Conv", {"m0", "proj0_w", "proj0_b"}, {"c1"});
  b.Op(relu, {"c1"}, {"r1"});
  // The first dense layer reads the whole pooled map: 24 x 36 with one projection gives 12 * 18 *
  // 1 = 216 inputs. Height and width should be even, since SAME pooling rounds up and this
  // division rounds down.
  int32_t in_dim = (s.height / 2) * (s.width / 2) * p;
  std::string x = "r1";
  const size_t layers = w.dense_w.size();
  for (size_t i = 0; i < layers; ++i) {
    const bool last = i + 1 == layers;
    // dense_w has one entry more than s.hidden; the last takes its width from s.classes and has no
    // activation before the softmax.
    const int32_t out = last ? s.classes : s.hidden[i];
    const std::string stem = last ? "softmax" : "nn" + std::to_string(i);
    b.Parameter(stem + "_w", {out, 1, 1, in_dim}, w.dense_w[i]);
    b.Parameter(stem + "_b", {1, 1, 1, out}, w.dense_b[i]);
    const std::string y = last ? "logits" : "h" + std::to_string(i);
    b.Op("Gemm", {x, stem + "_w", stem + "_b"}, {y});
    if (last) {
      x = y;
    } else {
      b.Op(relu, {y}, {y + "r"});
      x = y + "r";
    }
    in_dim = out;
  }
  OperatorProto* softmax = b.Op("SoftmaxActivation", {x}, {"prob"});
  // A multiplier of 0 leaves beta at the operator's default.
  if (s.softmax_multiplier != 0) {
    softmax->MutableExtension(SoftmaxActivationParam::ext)->set_beta(s.softmax_multiplier);
  }
  b.Output("prob");
  return b.BuildEmbedded();
}

}  // namespace

ComputeGraphProto RandomClassifierModel(const ClassifierNetShape& s) {
  // One generator feeds every draw in turn, so reordering the calls below changes the model a seed
  // gives.
  std::mt19937 rng(s.seed);
  auto normal = [&rng](int n, float stddev) {
    std::normal_distribution<float> d(0.0f, stddev);
    std::vector<float> v(n);
    for (float& x : v) x = d(rng);
    return v;
  };
  Weights w;
  // Each deviation is the square root of 1 / inputs per unit, 9 here, so a unit's sum keeps about
  // the variance of its inputs however wide the layer is.
  w.conv_w = normal(s.kernels * 9, std::sqrt(1.0f / 9));
  w.conv_b = normal(s.kernels, 0.1f);
  w.proj_w = normal(s.projections * s.kernels, std::sqrt(1.0f / s.kernels));
  w.proj_b = normal(s.projections, 0.1f);
  int32_t in_dim = (s.height / 2) * (s.width / 2) * s.projections;
  for (size_t i = 0; i <= s.hidden.size(); ++i) {
    const int32_t out = i == s.hidden.size() ? s.classes : s.hidden[i];
    w.dense_w.push_back(normal(out * in_dim, std::sqrt(1.0f / in_dim)));
    w.dense_b.push_back(normal(out, 0.1f));
    in_dim = out;
  }
  return Build(s, w);
}

ComputeGraphProto InkClassifierModel() {
  ClassifierNetShape s;
  s.width = 36;
  s.height = 24;
  s.kernels = 8;
  s.projections = 1;
  s.hidden = {4};
  s.classes = 2;
  Weights w;
  // Sobel kernels in four directions and their opposites: ReLU keeps the
  // edges of either polarity.
  const float sobel_x[9] = {-1, 0, 1, -2, 0, 2, -1, 0, 1};
  const float sobel_y[9] = {-1, -2, -1, 0, 0, 0, 1, 2, 1};
  const float diag_a[9] = {-2, -1, 0, -1, 0, 1, 0, 1, 2};
  const float diag_b[9] = {0, 1, 2, -1, 0, 1, -2, -1, 0};
  // Each kernel sums to 0, so flat areas give no response. After ReLU a kernel and its negative
  // add up to the absolute response, which the projection's eight weights of 1 sum over the
  // directions.
  for (const float* kernel : {sobel_x, sobel_y, diag_a, diag_b}) {
    for (float sign : {1.0f, -1.0f}) {
      for (int i = 0; i < 9; ++i) w.conv_w.push_back(sign * kernel[i]);
      w.conv_b.push_back(0);
    }
  }
  w.proj_w.assign(8, 1.0f);
  w.proj_b = {0};
  // The mean edge energy over the pooled positions away from the border,
  // where the zero padding around a bright background would look like ink.
  const int32_t rows = 12, cols = 18;
  std::vector<float> mean(rows * cols, 0.0f);
  // The inner 10 x 16 positions weigh 1/160 each and the border ring 0, so each of the four hidden
  // units yields the same mean m.
  const float share = 1.0f / ((rows - 2) * (cols - 2));
  for (int r = 1; r < rows - 1; ++r) {
    for (int c = 1; c < cols - 1; ++c) mean[r * cols + c] = share;
  }
  std::vector<float> hidden;
  for (int u = 0; u < 4; ++u) hidden.insert(hidden.end(), mean.begin(), mean.end());
  w.dense_w.push_back(hidden);
  w.dense_b.push_back({0, 0, 0, 0});
  // Class 0 "blank" starts ahead; a mean edge energy above about 0.5 turns
  // the window to class 1 "text".
  w.dense_w.push_back({0, 0, 0, 0, 3.0f, 3.0f, 3.0f, 3.0f});
  // The logits are 3 for class 0 and 4 * 3 * m - 3 for class 1, equal at m = 0.5; m = 0.75 gives 3
  // against 6, so text wins.
  w.dense_b.push_back({3.0f, -3.0f});
  return Build(s, w);
}

}  // namespace testing
}  // namespace scene
}  // namespace ocr
