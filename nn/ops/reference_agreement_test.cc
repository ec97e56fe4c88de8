// Every operator against the double-precision reference interpreter on random
// shapes and values. Tolerance: |library - reference| <= 1e-4 * (1 + |reference|),
// a few single-precision roundings per accumulated term.
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "nn/operator.h"
#include "nn/ops/reference_interpreter.h"
#include "nn/proto/operator_params.pb.h"
#include "nn/registry.h"

namespace norvane {
namespace tessel {
namespace {

using reference::RefTensor;

// Generates random operator cases and checks the library's float results against the reference
// interpreter. A table maps each entry name to a generator, which draws a proto, its inputs and
// the expected number of outputs from a random source seeded by that name. The test converts the
// inputs to library tensors, runs the operator made by the registry, runs the reference on the
// same case, and compares shapes before values. Generators must draw shapes that fit together,
// since a mismatch would break the case rather than test the operator. LSTM cases follow a fixed
// input layout that the generator and the test loop both rely on.
struct Case {
  OperatorProto proto;
  std::vector<RefTensor> inputs;
  int outputs = 1;
};

class Rng {
 public:
  explicit Rng(uint32_t seed) : gen_(seed) {}
  // Both ends are inclusive, and lo must not exceed hi.
  int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen_); }
  bool Bool() { return Int(0, 1) == 1; }
  // Values are drawn as floats and only then stored in the reference tensor, so converting them
  // back for the library loses nothing and both sides start from identical numbers.
  RefTensor Tensor(int b, int h, int w, int d, double lo = -1, double hi = 1) {
    RefTensor t;
    t.shape = {b, h, w, d};
    std::uniform_real_distribution<float> u(static_cast<float>(lo), static_cast<float>(hi));
    for (int i = 0; i < t.count(); ++i) t.v.push_back(u(gen_));
    return t;
  }

 private:
  std::mt19937 gen_;
};

OperatorProto Op(const std::string& type) {
  OperatorProto p;
  p.set_name(type);
  return p;
}

// Draws window, stride and padding mode in one go. Callers whose operator demands a stride within
// the window, such as the pools, pass true; otherwise the stride may reach 3 even for a 1x1
// window.
void SetConnection(Rng& r, OperatorProto* p, int k_limit, bool stride_within_window) {
  Local2DConnection* c = p->MutableExtension(Local2DConnection::ext);
  const int kh = r.Int(1, k_limit), kw = r.Int(1, k_limit);
  c->set_kheight(kh);
  c->set_kwidth(kw);
  c->set_stride(r.Int(1, stride_within_window ? std::min(kh, kw) : 3));
  const int mode = r.Int(1, 3);
  c->set_padding(static_cast<Local2DConnection::Padding>(mode));
  // Only mode 3 takes an explicit pad. Keeping it below the smaller window side leaves a real
  // pixel in the first window: a window of 3 that starts 2 positions early still holds pixel 0.
  if (mode == 3) c->set_pad(r.Int(0, std::min(kh, kw) - 1));
}

using Generator = std::function<Case(Rng&)>;

// The scale sets the value range to -scale up to scale, so a clipping activation can see inputs on
// both sides of its bends: 9 for Relu6 reaches below 0 and above 6.
Case Unary(Rng& r, const std::string& type, double scale = 1) {
  Case c{Op(type), {r.Tensor(r.Int(1, 3), r.Int(1, 4), r.Int(1, 4), r.Int(1, 6), -scale, scale)}};
  return c;
}

// The table is built on the first call and is deliberately never deleted, so no destructor runs at
// exit. An entry's name is a label and a seed; the operator type is set inside the generator, so
// one entry can cover several operators.
const std::vector<std::pair<std::string, Generator>>& Generators() {
  static const auto* table = new std::vector<std::pair<std::string, Generator>>{
      {"Relu", [](Rng& r) { return Unary(r, "Relu", 4); }},
      {"Relu6", [](Rng& r) { return Unary(r, "Relu6", 9); }},
      {"Relu1", [](Rng& r) { return Unary(r, "Relu1", 3); }},
      {"LogisticActivation", [](Rng& r) { return Unary(r, "LogisticActivation", 12); }},
      {"SoftsignActivation", [](Rng& r) { return Unary(r, "SoftsignActivation", 5); }},
      {"TanhActivation", [](Rng& r) { return Unary(r, "TanhActivation", 12); }},
      {"SoftmaxActivation",
       [](Rng& r) {
         Case c = Unary(r, "SoftmaxActivation", 6);
         if (r.Bool()) {
           // Half of the trials set beta, between 0.25 and 2; the others run with the proto's
           // default.
           c.proto.MutableExtension(SoftmaxActivationParam::ext)->set_beta(r.Int(1, 8) * 0.25f);
         }
         return c;
       }},
      {"Copy",
       [](Rng& r) {
         // Two inputs of unlike shape, 6 and 8 elements, with one output for each.
         Case c{Op("Copy"), {r.Tensor(1, 2, 3, 1), r.Tensor(2, 1, 1, 4)}, 2};
         return c;
       }},
      {"Dropout", [](Rng& r) { return Unary(r, "Dropout"); }},
      {"Add/Sub/Mul",
       [](Rng& r) {
         const char* types[] = {"Add", "Sub", "Mul"};
         const int b = r.Int(1, 2), h = r.Int(1, 3), w = r.Int(1, 3), d = r.Int(1, 4);
         RefTensor a = r.Tensor(b, h, w, d);
         // The second operand has the full shape, one value per channel, a single value, or w * d
         // values with w placed in the height dimension.
         const int form = r.Int(0, 3);
         RefTensor bt = form == 0   ? r.Tensor(b, h, w, d)
                        : form == 1 ? r.Tensor(1, 1, 1, d)
                        : form == 2 ? r.Tensor(1, 1, 1, 1)
                                    : r.Tensor(1, w, 1, d);
         return Case{Op(types[r.Int(0, 2)]), {a, bt}};
       }},
      {"ScaleAndBias",
       [](Rng& r) {
         const int d = r.Int(1, 5);
         // Both vectors hold d values but lie along different axes, depth for one and width for
         // the other, so the operator has to go by the count.
         return Case{Op("ScaleAndBias"),
                     {r.Tensor(r.Int(1, 2), r.Int(1, 3), r.Int(1, 3), d), r.Tensor(1, 1, 1, d),
                      r.Tensor(1, 1, d, 1)}};
       }},
      {"Concat",
       [](Rng& r) {
         Case c{Op("Concat")};
         const int axis = r.Int(0, 3);
         c.proto.MutableExtension(ConcatParam::ext)->set_concat_axis(axis);
         std::array<int, 4> s = {r.Int(1, 2), r.Int(1, 3), r.Int(1, 3), r.Int(1, 3)};
         for (int i = r.Int(1, 3); i > 0; --i) {
           // Only the joined axis is redrawn for each input; the other three sizes stay equal, as
           // concatenation requires.
           s[axis] = r.Int(1, 3);
           c.inputs.push_back(r.Tensor(s[0], s[1], s[2], s[3]));
         }
         return c;
       }},
      {"DepthConcat",
       [](Rng& r) {
         Case c{Op("DepthConcat")};
         const bool flatten = r.Bool();
         c.proto.MutableExtension(DepthConcatParam::ext)->set_flatten(flatten);
         const int b = r.Int(1, 2), h = r.Int(1, 3), w = r.Int(1, 3);
         for (int i = r.Int(1, 3); i > 0; --i) {
           // Flattened inputs need to share only the batch size, so height, width and depth vary
           // freely; otherwise all but the depth must match.
           c.inputs.push_back(flatten ? r.Tensor(b, r.Int(1, 3), r.Int(1, 2), r.Int(1, 3))
                                      : r.Tensor(b, h, w, r.Int(1, 4)));
         }
         return c;
       }},
      {"DepthSplit",
       [](Rng& r) {
         Case c{Op("DepthSplit")};
         const int groups = r.Int(1, 3);
         c.proto.MutableExtension(DepthSplitParam::ext)->set_groups(groups);
         // The depth is a multiple of groups so that it splits evenly: 3 groups with factor 2 give
         // 6 channels.
         c.inputs = {r.Tensor(r.Int(1, 2), r.Int(1, 3), r.Int(1, 3), groups * r.Int(1, 3))};
         c.outputs = groups;
         return c;
       }},
      {"Reshape",
       [](Rng& r) {
         Case c{Op("Reshape")};
         const int h = r.Int(1, 3), w = r.Int(1, 3), d = r.Int(1, 3);
         auto* s = c.proto.MutableExtension(OutputShapeParam::ext);
         // The new shape keeps the element count per batch entry: a 2x3x2 input becomes 1x2x6, 12
         // values either way. The batch size is not part of the requested shape.
         s->set_height(1);
         s->set_width(d);
         s->set_depth(h * w);
         c.inputs = {r.Tensor(r.Int(1, 2), h, w, d)};
         return c;
       }},
      {"MaxPool/AveragePool/L2Pool",
       [](Rng& r) {
         const char* types[] = {"MaxPool", "AveragePool", "L2Pool"};
         Case c{Op(types[r.Int(0, 2)])};
         SetConnection(r, &c.proto, 3, /*stride_within_window=*/true);
         const Local2DConnection& k = c.proto.GetExtension(Local2DConnection::ext);
         // The input is at least as large as the window, so one window fits even without padding.
         c.inputs = {r.Tensor(r.Int(1, 2), k.kheight() + r.Int(0, 4), k.kwidth() + r.Int(0, 4),
                              r.Int(1, 4))};
         return c;
       }},
      {"DepthwiseMax",
       [](Rng& r) {
         Case c{Op("DepthwiseMax")};
         const int ps = r.Int(1, 3);
         c.proto.MutableExtension(DepthwiseMaxParam::ext)->set_pool_size(ps);
         // The depth is a multiple of the pool size, which the operator checks.
         c.inputs = {r.Tensor(r.Int(1, 2), r.Int(1, 3), r.Int(1, 3), ps * r.Int(1, 3))};
         return c;
       }},
      {"BatchNormalization",
       [](Rng& r) {
         Case c{Op("BatchNormalization")};
         const bool per_channel = r.Bool();
         c.proto.MutableExtension(BatchNormalizationParam::ext)->set_per_channel(per_channel);
         const int h = r.Int(1, 3), w = r.Int(1, 3), d = r.Int(1, 4);
         c.inputs.push_back(r.Tensor(r.Int(1, 3), h, w, d));
         // The three parameter tensors share one shape with batch 1: a value per channel, or one
         // per position and channel.
         for (int i = 0; i < 3; ++i) {
           c.inputs.push_back(per_channel ? r.Tensor(1, 1, 1, d) : r.Tensor(1, h, w, d));
         }
         return c;
       }},
      {"L2Normalization",
       [](Rng& r) {
         // Inputs from 0.1 up keep the norm away from zero, where dividing by it would magnify
         // rounding differences.
         return Case{Op("L2Normalization"),
                     {r.Tensor(r.Int(1, 2), r.Int(1, 3), r.Int(1, 3), r.Int(1, 5), 0.1, 2)}};
       }},
      {"LocalRespNorm",
       [](Rng& r) {
         Case c{Op("LocalRespNorm")};
         auto* p = c.proto.MutableExtension(LocalRespNormParam::ext);
         p->set_range(r.Int(1, 2));
         // Bias is at least 1 and alpha positive, so the base that is raised to beta never falls
         // below 1.
         p->set_bias(1.0f + r.Int(0, 4) * 0.25f);
         p->set_alpha(r.Int(1, 4) * 0.25f);
         // Powers of 1, 0.5 and 0.75 can be formed with square roots alone, while 0.6 needs a
         // general power function.
         const float betas[] = {1.0f, 0.5f, 0.75f, 0.6f};
         p->set_beta(betas[r.Int(0, 3)]);
         p->set_region_type(r.Bool() ? LocalRespNormParam::WITHIN_CHANNEL
                                     : LocalRespNormParam::ACROSS_CHANNELS);
         c.inputs = {r.Tensor(r.Int(1, 2), r.Int(1, 4), r.Int(1, 4), r.Int(2, 6))};
         return c;
       }},
      {"Interp",
       [](Rng& r) {
         Case c{Op("Interp")};
         c.proto.MutableExtension(InterpParam::ext)->set_zoom_factor(r.Int(1, 4));
         c.inputs = {r.Tensor(r.Int(1, 2), r.Int(1, 4), r.Int(1, 4), r.Int(1, 3))};
         return c;
       }},
      {"DepthwiseConv",
       [](Rng& r) {
         Case c{Op("DepthwiseConv")};
         SetConnection(r, &c.proto, 3, /*stride_within_window=*/false);
         // The multipliers include 8 and 9, an exact multiple of eight and one past it, besides
         // small ones. The filter needs ch * m channels, up to 6 * 9 = 54.
         const int m_choices[] = {1, 2, 3, 8, 9};
         const int m = m_choices[r.Int(0, 4)];
         c.proto.MutableExtension(DepthwiseConvParam::ext)->set_depth_multiplier(m);
         const Local2DConnection& k = c.proto.GetExtension(Local2DConnection::ext);
         const int ch = r.Int(1, 6);
         c.inputs = {r.Tensor(r.Int(1, 2), k.kheight() + r.Int(0, 4), k.kwidth() + r.Int(0, 4), ch),
                     r.Tensor(1, k.kheight(), k.kwidth(), ch * m)};
         // The bias is left out, a single value, or one value per output channel.
         if (r.Bool())
           c.inputs.push_back(r.Bool() ? r.Tensor(1, 1, 1, 1) : r.Tensor(1, 1, 1, ch * m));
         return c;
       }},
      {"LocallyConnected",
       [](Rng& r) {
         Case c{Op("LocallyConnected")};
         SetConnection(r, &c.proto, 3, /*stride_within_window=*/true);
         const Local2DConnection& k = c.proto.GetExtension(Local2DConnection::ext);
         const int h = k.kheight() + r.Int(0, 3), w = k.kwidth() + r.Int(0, 3), ch = r.Int(1, 3);
         int oh, ow;
         {
           // Each output position has its own filters, so the weight shape depends on the output
           // size. Running the reference MaxPool with the same connection on a one-channel probe
           // yields that size; the zeros in it do not matter.
           RefTensor probe;  // output size through the reference geometry
           OperatorProto pool = c.proto;
           pool.set_name("MaxPool");
           probe.shape = {1, h, w, 1};
           probe.v.assign(h * w, 0.0);
           const RefTensor out = reference::Run(pool, {probe})[0];
           oh = out.shape[1];
           ow = out.shape[2];
         }
         const int d = r.Int(1, 3);
         // The weight batch counts filters over all positions: a 5x4 input, window 3, stride 1 and
         // no padding give 3x2 positions, so d = 3 needs 18 filters.
         c.inputs = {r.Tensor(r.Int(1, 2), h, w, ch),
                     r.Tensor(oh * ow * d, k.kheight(), k.kwidth(), ch), r.Tensor(1, oh, ow, d)};
         return c;
       }},
      {"Gemm",
       [](Rng& r) {
         Case c{Op("Gemm")};
         const int n = r.Int(1, 3), h = r.Int(1, 3), w = r.Int(1, 3), d = r.Int(1, 4);
         const int j = r.Int(1, 6);
         if (r.Bool()) c.proto.MutableExtension(GemmParam::ext)->set_transpose_input(true);
         // The optional output shape only places the j results along the width, so its product
         // must stay j.
         if (r.Bool()) {
           auto* s = c.proto.MutableExtension(OutputShapeParam::ext);
           s->set_height(1);
           s->set_width(j);
           s->set_depth(1);
         }
         // Each of the j weight rows holds h * w * d values, as many as one batch entry of the
         // input.
         c.inputs = {r.Tensor(n, h, w, d), r.Tensor(j, 1, h * w, d)};
         if (r.Bool()) c.inputs.push_back(r.Tensor(1, 1, 1, j));
         return c;
       }},
      {"Conv",
       [](Rng& r) {
         Case c{Op("Conv")};
         SetConnection(r, &c.proto, 3, /*stride_within_window=*/false);
         const Local2DConnection& k = c.proto.GetExtension(Local2DConnection::ext);
         const int ch = r.Int(1, 5), o = r.Int(1, 5);
         c.inputs = {r.Tensor(r.Int(1, 2), k.kheight() + r.Int(0, 4), k.kwidth() + r.Int(0, 4), ch),
                     r.Tensor(o, k.kheight(), k.kwidth(), ch)};
         if (r.Bool()) c.inputs.push_back(r.Bool() ? r.Tensor(1, 1, 1, 1) : r.Tensor(1, 1, 1, o));
         return c;
       }},
      {"LSTM",
       [](Rng& r) {
         Case c{Op("LSTM")};
         const int b = r.Int(1, 3), f = r.Int(1, 5), u = r.Int(1, 5);
         const bool projection = r.Bool();
         // Without a projection the recurrent state is as wide as the cell state, so p falls back
         // to u.
         const int p = projection ? r.Int(1, 4) : u;
         if (r.Bool()) c.proto.MutableExtension(LSTMParam::ext)->set_clip_lstm_c(0.5f);
         c.inputs.push_back(r.Tensor(b, 1, f, 1));
         c.inputs.push_back(r.Tensor(1, 1, 1, 1));
         c.inputs.push_back(r.Tensor(1, 1, 1, 1));
         for (int gate = 0; gate < 4; ++gate) {
           c.inputs.push_back(r.Tensor(u, 1, 1, f));                 // W
           c.inputs.push_back(r.Tensor(1, 1, 1, u));                 // b
           c.inputs.push_back(r.Tensor(u, 1, p, 1));                 // R
           // Gate 2 has no peephole, so the gates add 4 + 4 + 3 + 4 = 15 tensors to the first 3,
           // making 18.
           if (gate != 2) c.inputs.push_back(r.Tensor(1, 1, 1, u));  // peephole
         }
         // The projection weights and bias take indices 18 and 19.
         if (projection) {
           c.inputs.push_back(r.Tensor(p, 1, 1, u));
           c.inputs.push_back(r.Tensor(1, 1, 1, p));
         }
         // Without a projection, the resize below fills indices 18 and 19 with empty tensors, so
         // the previous states sit at 20 and 21 in both cases.
         c.outputs = 2;
         // The previous states, read from the outputs.
         c.inputs.resize(20);
         c.inputs.push_back(r.Tensor(b, 1, 1, p));
         // Cell values of up to 2 in magnitude exceed the clip of 0.5, so clipping has something
         // to act on.
         c.inputs.push_back(r.Tensor(b, 1, 1, u, -2, 2));
         return c;
       }},
  };
  return *table;
}

// Copies by flat index, so both tensor types must use the same element order.
std::unique_ptr<GenericTensor> ToGeneric(const RefTensor& t) {
  auto* f = new Tensor<float>;
  f->Resize(t.shape[0], t.shape[1], t.shape[2], t.shape[3], /*skip_copy=*/true);
  for (int i = 0; i < t.count(); ++i) f->data()[i] = static_cast<float>(t.v[i]);
  return std::unique_ptr<GenericTensor>(new GenericTensor(f));
}

TEST(ReferenceAgreementTest, EveryOperatorAgreesOnRandomShapes) {
  constexpr int kTrials = 40;
  for (const auto& entry : Generators()) {
    // Every entry has its own seed, so changing one generator leaves the other entries' cases
    // alone, while renaming an entry changes its cases. The hash and the distributions depend on
    // the standard library, so a trial number repeats a case only with the same one.
    Rng rng(std::hash<std::string>()(entry.first) & 0xffffffffu);
    for (int trial = 0; trial < kTrials; ++trial) {
      const Case c = entry.second(rng);
      SCOPED_TRACE(entry.first + " trial " + std::to_string(trial) + ": " + c.proto.name());
      const bool lstm = c.proto.name() == "LSTM";
      std::vector<std::unique_ptr<GenericTensor>> inputs, outputs;
      Operator::InputList in;
      // The library receives only the real model inputs: an empty tensor at index 18 means no
      // projection and 18 inputs, otherwise 20.
      const size_t model_inputs = lstm ? (c.inputs[18].v.empty() ? 18 : 20) : c.inputs.size();
      for (size_t i = 0; i < model_inputs; ++i) {
        inputs.push_back(ToGeneric(c.inputs[i]));
        // The raw pointer stays valid when the vector grows, since only the owning pointers move.
        in.push_back(inputs.back().get());
      }
      Operator::OutputList out;
      for (int i = 0; i < c.outputs; ++i) {
        // LSTM outputs start out holding the previous states, which the operator reads there;
        // other operators get empty slots.
        outputs.push_back(lstm ? ToGeneric(c.inputs[20 + i])
                               : std::unique_ptr<GenericTensor>(new GenericTensor));
        out.push_back(outputs.back().get());
      }
      std::unique_ptr<Operator> op(OperatorRegistry::CreateOperator(c.proto));
      op->Compute(in, &out);
      // The reference takes the whole list, LSTM states included; the operator worked on converted
      // copies, so its writes cannot alter these values.
      const std::vector<RefTensor> expected = reference::Run(c.proto, c.inputs);
      ASSERT_EQ(expected.size(), static_cast<size_t>(c.outputs));
      for (int o = 0; o < c.outputs; ++o) {
        const Tensor<float>& got = out[o]->Get<float>();
        const RefTensor& want = expected[o];
        // Shapes are settled first because the loop below indexes the result by the reference's
        // element count.
        ASSERT_EQ(got.batch(), want.shape[0]);
        ASSERT_EQ(got.height(), want.shape[1]);
        ASSERT_EQ(got.width(), want.shape[2]);
        ASSERT_EQ(got.depth(), want.shape[3]);
        for (int i = 0; i < want.count(); ++i) {
          // The bound is absolute near zero and relative for large values: 1e-4 at 0, 1e-3 at 9. A
          // failure ends the whole test, so later entries do not run.
          ASSERT_NEAR(got.data()[i], want.v[i], 1e-4 * (1 + std::fabs(want.v[i])))
              << "output " << o << " element " << i;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tessel
}  // namespace norvane
