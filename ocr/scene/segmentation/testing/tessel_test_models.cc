/*
 * Builds small LSTM graphs whose output either follows from hand-set weights or is reproducible
 * from a seed. A builder declares the input and the recurrent states, adds the LSTM layers and a
 * softmax head, and returns the embedded graph. The order in which parameters are added matters as
 * well as their names. Random models draw from one generator in sequence, so moving or adding a
 * draw changes the weights drawn after it.
 */
#include "ocr/scene/segmentation/testing/tessel_test_models.h"

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "nn/proto/operator_params.pb.h"
#include "nn/toolkit/model_builder.h"

namespace ocr {
namespace scene {
namespace testing {
namespace {

using norvane::tessel::ComputeGraphProto;
using norvane::tessel::ModelBuilder;

// Arrays of four are indexed by gate in the order i, f, c, o; `peep` holds i, f, o, as the cell
// input has no peephole.
struct LayerValues {
  std::vector<float> w[4], wm[4], b[4], peep[3];
};

// Adds the layer's parameters in the order the client relies on (input
// weights i, f, c, o, recurrent weights, biases, peepholes) and the LSTM
// operator reading `x`.
void AddLstm(ModelBuilder* mb, const std::string& x, int32_t inputs, int32_t cells, int32_t outputs,
             const LayerValues& v, bool projection, const std::string& prefix = "lstm") {
  const char* gates[4] = {"i", "f", "c", "o"};
  auto name = [&prefix](const std::string& what) { return prefix + "_" + what; };
  for (int g = 0; g < 4; ++g)
    mb->Parameter(name(std::string("w_") + gates[g]), {cells, 1, 1, inputs}, v.w[g]);
  for (int g = 0; g < 4; ++g)
    mb->Parameter(name(std::string("wm_") + gates[g]), {cells, 1, 1, outputs}, v.wm[g]);
  for (int g = 0; g < 4; ++g)
    mb->Parameter(name(std::string("b_") + gates[g]), {1, 1, 1, cells}, v.b[g]);
  const char* peeps[3] = {"peep_i", "peep_f", "peep_o"};
  for (int p = 0; p < 3; ++p) mb->Parameter(name(peeps[p]), {1, 1, 1, cells}, v.peep[p]);
  // The operator's inputs are grouped by gate, while the parameters above are grouped by kind;
  // keep the two orders apart.
  std::vector<std::string> in = {x, name("m"), name("c")};
  for (const char* g : {"i", "f", "c", "o"}) {
    in.push_back(name(std::string("w_") + g));
    in.push_back(name(std::string("b_") + g));
    in.push_back(name(std::string("wm_") + g));
    if (std::string(g) != "c") in.push_back(name(std::string("peep_") + g));
  }
  if (projection) {
    in.push_back(name("w_proj"));
    in.push_back(name("b_proj"));
  }
  // The states are both inputs and outputs, which carries them to the next step. The caller must
  // have declared them with `RnnState` under the same prefix.
  norvane::tessel::OperatorProto* op = mb->Op("LSTM", in, {name("m"), name("c")});
  op->MutableExtension(norvane::tessel::LSTMParam::ext)->set_clip_lstm_c(100.0f);
}

// Makes each cell respond to the ink of the current column alone. The forget bias of -10 nearly
// closes that gate (sigmoid about 0.00005), so earlier columns are dropped, while +10 holds the
// input and output gates open. A blank column, all pixels 1, gives height - height = 0.
LayerValues GapLayer(int32_t height, int32_t cells) {
  LayerValues v;
  for (int g = 0; g < 4; ++g) {
    v.w[g].assign(cells * height, 0.0f);
    v.wm[g].assign(cells * cells, 0.0f);
  }
  // Ink = sum(1 - pixel): weight -1 per pixel, bias +height.
  v.w[2].assign(cells * height, -1.0f);
  v.b[0].assign(cells, 10.0f);
  v.b[1].assign(cells, -10.0f);
  v.b[2].assign(cells, static_cast<float>(height));
  v.b[3].assign(cells, 10.0f);
  for (auto& p : v.peep) p.assign(cells, 0.0f);
  return v;
}

// With S the sum of the cell outputs, the logits are 2 - S / 2 and S / 2 - 2, which cross at S =
// 4. A blank column has S near 0, so class 0 wins with probability about 0.98. With 32 equal cells
// the switch comes at 0.125 each.
void AddGapHead(ModelBuilder* mb, const std::string& from, int32_t cells) {
  std::vector<float> w(2 * cells);
  for (int32_t u = 0; u < cells; ++u) {
    w[u] = -0.5f;
    w[cells + u] = 0.5f;
  }
  mb->Parameter("softmax_w", {2, 1, 1, cells}, w);
  mb->Parameter("softmax_b", {1, 1, 1, 2}, {2.0f, -2.0f});
  mb->Op("Gemm", {from, "softmax_w", "softmax_b"}, {"logits"});
  mb->Op("SoftmaxActivation", {"logits"}, {"softmax"});
  mb->Output("softmax");
}

std::vector<float> Random(std::mt19937* rng, int n, float range) {
  std::uniform_real_distribution<float> d(-range, range);
  std::vector<float> v(n);
  for (float& x : v) x = d(*rng);
  return v;
}

// Scaling by 1 / sqrt(width) keeps the weighted sums of similar size for any width: 16 inputs give
// a range of 0.25.
LayerValues RandomLayer(std::mt19937* rng, int32_t inputs, int32_t cells) {
  LayerValues v;
  const float range = 1.0f / std::sqrt(static_cast<float>(inputs));
  for (int g = 0; g < 4; ++g) {
    v.w[g] = Random(rng, cells * inputs, range);
    v.wm[g] = Random(rng, cells * cells, 1.0f / std::sqrt(static_cast<float>(cells)));
    v.b[g] = Random(rng, cells, 0.5f);
  }
  for (auto& p : v.peep) p = Random(rng, cells, 0.2f);
  return v;
}

}  // namespace

ComputeGraphProto GapDetectorModel(int32_t height, int32_t cells) {
  ModelBuilder mb;
  mb.Input("input").RnnState("lstm_m", {1, 1, 1, cells}).RnnState("lstm_c", {1, 1, 1, cells});
  AddLstm(&mb, "input", height, cells, cells, GapLayer(height, cells), false);
  AddGapHead(&mb, "lstm_m", cells);
  return mb.BuildEmbedded();
}

ComputeGraphProto DelayedGapDetectorModel(int32_t height) {
  const int32_t cells = 32;
  ModelBuilder mb;
  mb.Input("input").RnnState("lstm_m", {1, 1, 1, cells}).RnnState("lstm_c", {1, 1, 1, cells});
  // Must precede the LSTM operator: the copy then holds the preceding step's output, and the head
  // lags one column behind. Placed after it, the delay would vanish.
  mb.Op("Copy", {"lstm_m"}, {"previous"});
  AddLstm(&mb, "input", height, cells, cells, GapLayer(height, cells), false);
  AddGapHead(&mb, "previous", cells);
  return mb.BuildEmbedded();
}

ComputeGraphProto ProjectionModel(int32_t height, int32_t cells, int32_t outputs, bool singular) {
  std::mt19937 rng(17);
  LayerValues v;
  for (int g = 0; g < 4; ++g) {
    v.w[g] = Random(&rng, cells * height, 0.3f);
    v.wm[g] = Random(&rng, cells * outputs, 0.3f);
    v.b[g] = Random(&rng, cells, 0.5f);
  }
  for (auto& p : v.peep) p = Random(&rng, cells, 0.2f);
  std::vector<float> proj = Random(&rng, outputs * cells, 0.05f);
  // Brings a square projection near the identity. Up to 19 cells, the other entries of a row add
  // up to at most 18 * 0.05 = 0.9, below the diagonal's 0.95, so the matrix is invertible.
  if (outputs == cells) {
    for (int32_t i = 0; i < cells; ++i) proj[i * cells + i] += 1.0f;
  }
  // Overwritten after the draw, so the generator has advanced equally and the other weights match
  // those of the non-singular model of the same sizes.
  if (singular) proj.assign(outputs * cells, 0.0f);
  ModelBuilder mb;
  mb.Input("input").RnnState("lstm_m", {1, 1, 1, outputs}).RnnState("lstm_c", {1, 1, 1, cells});
  AddLstm(&mb, "input", height, cells, outputs, v, true);
  // The projection closes the layer: its parameters follow the gates.
  mb.Parameter("lstm_w_proj", {outputs, 1, 1, cells}, proj);
  mb.Parameter("lstm_b_proj", {1, 1, 1, outputs}, Random(&rng, outputs, 0.3f));
  const int32_t classes = 5;
  mb.Parameter("softmax_w", {classes, 1, 1, outputs}, Random(&rng, classes * outputs, 1.0f));
  mb.Parameter("softmax_b", {1, 1, 1, classes}, Random(&rng, classes, 0.5f));
  mb.Op("Gemm", {"lstm_m", "softmax_w", "softmax_b"}, {"logits"});
  mb.Op("SoftmaxActivation", {"logits"}, {"softmax"});
  mb.Output("softmax");
  return mb.BuildEmbedded();
}

ComputeGraphProto RandomLstmModel(int32_t inputs, int32_t cells, int32_t classes, uint32_t seed) {
  std::mt19937 rng(seed);
  const LayerValues v = RandomLayer(&rng, inputs, cells);
  ModelBuilder mb;
  mb.Input("input").RnnState("lstm_m", {1, 1, 1, cells}).RnnState("lstm_c", {1, 1, 1, cells});
  AddLstm(&mb, "input", inputs, cells, cells, v, false);
  mb.Parameter("softmax_w", {classes, 1, 1, cells}, Random(&rng, classes * cells, 1.0f));
  mb.Parameter("softmax_b", {1, 1, 1, classes}, Random(&rng, classes, 0.5f));
  mb.Op("Gemm", {"lstm_m", "softmax_w", "softmax_b"}, {"logits"});
  mb.Op("SoftmaxActivation", {"logits"}, {"softmax"});
  mb.Output("softmax");
  return mb.BuildEmbedded();
}

ComputeGraphProto TwoLayerLstmModel(int32_t inputs, int32_t cells, int32_t classes, uint32_t seed) {
  std::mt19937 rng(seed);
  ModelBuilder mb;
  mb.Input("input");
  for (const char* l : {"lstm0", "lstm1"}) {
    mb.RnnState(std::string(l) + "_m", {1, 1, 1, cells})
        .RnnState(std::string(l) + "_c", {1, 1, 1, cells});
  }
  AddLstm(&mb, "input", inputs, cells, cells, RandomLayer(&rng, inputs, cells), false, "lstm0");
  // Reads layer 0's output of the same step, so the input width is `cells`.
  AddLstm(&mb, "lstm0_m", cells, cells, cells, RandomLayer(&rng, cells, cells), false, "lstm1");
  mb.Parameter("softmax_w", {classes, 1, 1, cells}, Random(&rng, classes * cells, 1.0f));
  mb.Parameter("softmax_b", {1, 1, 1, classes}, Random(&rng, classes, 0.5f));
  mb.Op("Gemm", {"lstm1_m", "softmax_w", "softmax_b"}, {"logits"});
  mb.Op("SoftmaxActivation", {"logits"}, {"softmax"});
  mb.Output("softmax");
  return mb.BuildEmbedded();
}

// One cell counts columns whatever the pixels hold: the input and recurrent weights are zero, and
// the open forget gate lets the cell state grow by a near-constant amount per step.
ComputeGraphProto ColumnCounterModel(int32_t height, int32_t buckets, float step) {
  LayerValues v;
  for (int g = 0; g < 4; ++g) {
    v.w[g].assign(height, 0.0f);
    v.wm[g].assign(1, 0.0f);
  }
  // Input, forget and output gates open; the cell input a constant.
  v.b[0] = {10.0f};
  v.b[1] = {10.0f};
  v.b[2] = {step};
  v.b[3] = {10.0f};
  for (auto& p : v.peep) p.assign(1, 0.0f);
  ModelBuilder mb;
  mb.Input("input").RnnState("lstm_m", {1, 1, 1, 1}).RnnState("lstm_c", {1, 1, 1, 1});
  AddLstm(&mb, "input", height, 1, 1, v, false);
  // argmax_k of k x - k^2 / 2 is the k nearest x, with x = 10 m.
  std::vector<float> w(buckets), b(buckets);
  for (int k = 0; k < buckets; ++k) {
    // Logit k equals -10 * (k - x)^2 plus a term common to all buckets. At x = 3, bucket 3 gets 90
    // and its neighbours 80; an x beyond the last bucket selects the last one.
    w[k] = 20.0f * 10.0f * k;
    b[k] = -20.0f * k * k / 2.0f;
  }
  mb.Parameter("softmax_w", {buckets, 1, 1, 1}, w);
  mb.Parameter("softmax_b", {1, 1, 1, buckets}, b);
  mb.Op("Gemm", {"lstm_m", "softmax_w", "softmax_b"}, {"logits"});
  mb.Op("SoftmaxActivation", {"logits"}, {"softmax"});
  mb.Output("softmax");
  return mb.BuildEmbedded();
}

}  // namespace testing
}  // namespace scene
}  // namespace ocr
