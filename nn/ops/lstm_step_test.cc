// The one-row LSTM step against the general Eigen expressions it replaces,
// bit for bit: sizes with tails in every group of the products, a
// projection, clipping, saturated gates, and values wide enough that a
// changed order of sums shows.
#include <string.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "Eigen/Core"
#include "gtest/gtest.h"
#include "nn/derived_parameters.h"
#include "nn/float_gemv.h"
#include "nn/ops/ops_test_util.h"
#include "nn/proto/operator_params.pb.h"
#include "nn/testing/float_bits.h"

namespace norvane {
namespace tessel {
namespace {

using RowMatrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using ConstRowMap = Eigen::Map<const RowMatrix>;
using ConstRowVector = Eigen::Map<const Eigen::Matrix<float, 1, Eigen::Dynamic>>;

using testing::SameBits;
using testing::Wide;

float Sigmoid(float v) { return 1.0f / (1.0f + expf(-v)); }
float Tanh(float v) { return 1.0f - 2.0f / (1.0f + expf(2.0f * v)); }

struct LstmWeights {
  int f, u, p;
  bool projection;
  float clip;
  // Per gate i, f, c, o: input weights, bias, recurrent weights; peepholes
  // of i, f, o; projection weights and bias.
  std::vector<float> w[4], b[4], r[4], peep[3], wp, bp;
};

// The step as the operator has always computed it: one Eigen product per
// gate and input.
void ReferenceStep(const LstmWeights& lw, const std::vector<float>& x, std::vector<float>* h,
                   std::vector<float>* c) {
  const int u = lw.u, p = lw.p;
  const ConstRowMap xm(x.data(), 1, lw.f);
  const ConstRowMap h_prev(h->data(), 1, p);
  RowMatrix g[4];
  for (int k = 0; k < 4; ++k) {
    RowMatrix rec = h_prev * ConstRowMap(lw.r[k].data(), u, p).transpose();
    rec.rowwise() += ConstRowVector(lw.b[k].data(), u);
    RowMatrix pre = xm * ConstRowMap(lw.w[k].data(), u, lw.f).transpose();
    pre += rec;
    g[k] = pre;
  }
  for (int j = 0; j < u; ++j) {
    const float c_prev = (*c)[j];
    const float i_gate = Sigmoid(std::fma(lw.peep[0][j], c_prev, g[0](0, j)));
    const float f_gate = Sigmoid(std::fma(lw.peep[1][j], c_prev, g[1](0, j)));
    float cell = f_gate * c_prev + i_gate * Tanh(g[2](0, j));
    if (lw.clip != 0.0f) cell = std::min(std::max(cell, -lw.clip), lw.clip);
    (*c)[j] = cell;
  }
  RowMatrix m(1, u);
  for (int j = 0; j < u; ++j) {
    const float o_gate = Sigmoid(std::fma(lw.peep[2][j], (*c)[j], g[3](0, j)));
    m(0, j) = o_gate * Tanh((*c)[j]);
  }
  if (lw.projection) {
    RowMatrix projected = m * ConstRowMap(lw.wp.data(), p, u).transpose();
    projected.rowwise() += ConstRowVector(lw.bp.data(), p);
    std::copy(projected.data(), projected.data() + p, h->data());
  } else {
    std::copy(m.data(), m.data() + u, h->data());
  }
}

TEST(LstmStepTest, OneRowSameBitsAsTheEigenExpressions) {
  struct Case {
    int f, u, p;  // p 0: no projection
    float clip, scale;
  } cases[] = {{32, 64, 0, 0.0f, 1.0f},   {5, 17, 0, 0.0f, 1.0f},    {13, 23, 9, 0.5f, 1.0f},
               {1, 19, 0, 0.0f, 4.0f},    {64, 31, 0, 2.0f, 30.0f},  {7, 40, 3, 0.0f, 1.0f},
               {128, 16, 0, 0.0f, 0.3f},  {3, 2, 0, 0.0f, 1.0f},     {2, 9, 4, 0.0f, 1.0f},
               {37, 130, 0, 0.0f, 0.02f}, {96, 36, 13, 1.0f, 0.05f}, {512, 64, 0, 0.0f, 0.01f}};
  std::mt19937 rng(9);
  for (const Case& cs : cases) {
    LstmWeights lw;
    lw.f = cs.f;
    lw.u = cs.u;
    lw.projection = cs.p != 0;
    lw.p = lw.projection ? cs.p : cs.u;
    lw.clip = cs.clip;
    for (int k = 0; k < 4; ++k) {
      lw.w[k] = Wide(static_cast<size_t>(lw.u) * lw.f, &rng, cs.scale);
      lw.b[k] = Wide(lw.u, &rng, cs.scale);
      lw.r[k] = Wide(static_cast<size_t>(lw.u) * lw.p, &rng, cs.scale);
    }
    for (auto& v : lw.peep) v = Wide(lw.u, &rng);
    lw.wp = Wide(static_cast<size_t>(lw.p) * lw.u, &rng);
    lw.bp = Wide(lw.p, &rng);

    // The operator alone, and bound to a graph's store of parameter forms,
    // where its products read the gate matrices packed.
    for (bool bound : {false, true}) {
      OperatorProto proto = testing::MakeOp("LSTM");
      if (lw.clip != 0.0f) proto.MutableExtension(LSTMParam::ext)->set_clip_lstm_c(lw.clip);
      testing::OpRunner runner(proto, 2);
      DerivedParameters store;
      if (bound) runner.op()->BindGraphParameters(&store, std::vector<bool>(20, true));
      std::vector<float> h(lw.p, 0.0f), c(lw.u, 0.0f);
      runner.slot(0)->Reset(testing::NewFloat({1, 1, 1, lw.p}, h));
      runner.slot(1)->Reset(testing::NewFloat({1, 1, 1, lw.u}, c));
      std::mt19937 input_rng(cs.f * 1000 + cs.u);
      std::vector<float> x = Wide(lw.f, &input_rng, cs.scale);
      runner.In({1, 1, 1, lw.f}, x).Empty().Empty();
      for (int k = 0; k < 4; ++k) {
        runner.In({lw.u, 1, 1, lw.f}, lw.w[k]).In({1, 1, 1, lw.u}, lw.b[k]);
        runner.In({lw.u, 1, 1, lw.p}, lw.r[k]);
        if (k != 2) runner.In({1, 1, 1, lw.u}, lw.peep[k == 3 ? 2 : k]);
      }
      if (lw.projection) runner.In({lw.p, 1, 1, lw.u}, lw.wp).In({1, 1, 1, lw.p}, lw.bp);
      // Steps from a zero state and from the states the steps before left.
      for (int step = 0; step < 4; ++step) {
        runner.Run();
        ReferenceStep(lw, x, &h, &c);
        EXPECT_TRUE(SameBits(runner.Values(0), h))
            << "h, f " << cs.f << " u " << cs.u << " step " << step << " bound " << bound;
        EXPECT_TRUE(SameBits(runner.Values(1), c))
            << "c, f " << cs.f << " u " << cs.u << " step " << step << " bound " << bound;
        x = Wide(lw.f, &input_rng, cs.scale);
        runner.SetInput(0, x);
      }
      // Other tensors in place of two gate matrices: the next step reads
      // them, not the ones the steps before were bound to.
      lw.w[1] = Wide(static_cast<size_t>(lw.u) * lw.f, &rng, cs.scale);
      lw.r[3] = Wide(static_cast<size_t>(lw.u) * lw.p, &rng, cs.scale);
      runner.ReplaceInput(7, {lw.u, 1, 1, lw.f}, lw.w[1]);
      runner.ReplaceInput(16, {lw.u, 1, 1, lw.p}, lw.r[3]);
      runner.Run();
      ReferenceStep(lw, x, &h, &c);
      EXPECT_TRUE(SameBits(runner.Values(0), h))
          << "h after new weights, f " << cs.f << " u " << cs.u << " bound " << bound;
      EXPECT_TRUE(SameBits(runner.Values(1), c))
          << "c after new weights, f " << cs.f << " u " << cs.u << " bound " << bound;
      // A bound one-row step packs its eight gate matrices, once.
      const bool one_row = cs.u >= 2 && cs.f + 1 + cs.u >= 20 && lw.p + 1 + cs.u >= 20;
      EXPECT_EQ(store.size(), bound && kGemvSumsAsEigen && one_row ? 8u : 0u)
          << "f " << cs.f << " u " << cs.u;
    }
  }
}

}  // namespace
}  // namespace tessel
}  // namespace norvane
