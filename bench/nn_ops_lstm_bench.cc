// The LSTM operator against a plain Eigen step written the usual way (the
// four gates' input and recurrent weights stacked into one matrix each, one
// product per step), on the same sizes. Compare BM_TesselLstm with
// BM_PlainEigenLstm of the same arguments: batch, input features, units.
#include <cmath>
#include <memory>
#include <vector>

#include "Eigen/Core"
#include "benchmark/benchmark.h"
#include "nn/ops/ops_test_util.h"

namespace {

using norvane::tessel::GenericTensor;
using norvane::tessel::Operator;
using norvane::tessel::OperatorProto;
using norvane::tessel::OperatorRegistry;
using norvane::tessel::testing::MakeFloat;

std::vector<float> Values(size_t n, float phase, float scale) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = scale * std::sin(phase * static_cast<float>(i + 1));
  return v;
}

void BM_TesselLstm(benchmark::State& state) {
  const int b = state.range(0), f = state.range(1), u = state.range(2);
  std::vector<std::unique_ptr<GenericTensor>> inputs;
  inputs.push_back(MakeFloat({b, 1, 1, f}, Values(b * f, 0.3f, 1)));
  inputs.push_back(MakeFloat({1, 1, 1, 1}, {0}));
  inputs.push_back(MakeFloat({1, 1, 1, 1}, {0}));
  // Inputs are told apart by position only. Each gate adds input weights, bias and recurrent
  // weights, and every gate but 2 adds a peephole vector, so the list ends at 3 + 4 * 4 - 1 = 18
  // tensors. Adding gate to the phase gives each gate its own weights.
  for (int gate = 0; gate < 4; ++gate) {
    inputs.push_back(MakeFloat({u, 1, 1, f}, Values(u * f, 0.1f + gate, 0.1f)));
    inputs.push_back(MakeFloat({1, 1, 1, u}, Values(u, 0.2f + gate, 0.1f)));
    inputs.push_back(MakeFloat({u, 1, 1, u}, Values(u * u, 0.4f + gate, 0.1f)));
    if (gate != 2) inputs.push_back(MakeFloat({1, 1, 1, u}, Values(u, 0.5f + gate, 0.1f)));
  }
  Operator::InputList in;
  // These are borrowed pointers, so inputs has to outlive the Compute calls.
  for (auto& t : inputs) in.push_back(t.get());
  GenericTensor h(norvane::tessel::testing::NewFloat({b, 1, 1, u}, std::vector<float>(b * u, 0)));
  GenericTensor c(norvane::tessel::testing::NewFloat({b, 1, 1, u}, std::vector<float>(b * u, 0)));
  Operator::OutputList out = {&h, &c};
  OperatorProto p;
  p.set_name("LSTM");
  std::unique_ptr<Operator> op(OperatorRegistry::CreateOperator(p));
  for (auto _ : state) {
    op->Compute(in, &out);
    benchmark::DoNotOptimize(h.Get<float>().data());
  }
}

void BM_PlainEigenLstm(benchmark::State& state) {
  using Matrix = Eigen::MatrixXf;
  using Vector = Eigen::VectorXf;
  const int b = state.range(0), f = state.range(1), u = state.range(2);
  auto fill = [](Matrix* m, float phase) {
    for (int i = 0; i < m->size(); ++i) m->data()[i] = 0.1f * std::sin(phase * (i + 1));
  };
  // Each gate takes u rows and each batch item one column: for {8, 128, 128}, w is 512 by 128, x
  // is 128 by 8 and gates is 512 by 8.
  Matrix w(4 * u, f), r(4 * u, u), x(f, b);
  Vector bias(4 * u), peep(3 * u);
  fill(&w, 0.1f);
  fill(&r, 0.4f);
  for (int i = 0; i < x.size(); ++i) x.data()[i] = std::sin(0.3f * (i + 1));
  for (int i = 0; i < bias.size(); ++i) bias[i] = 0.1f * std::sin(0.2f * (i + 1));
  for (int i = 0; i < peep.size(); ++i) peep[i] = 0.1f * std::sin(0.5f * (i + 1));
  Matrix h = Matrix::Zero(u, b), c = Matrix::Zero(u, b), gates(4 * u, b);
  auto sigmoid = [](float v) { return 1.0f / (1.0f + std::exp(-v)); };
  for (auto _ : state) {
    // noalias skips the temporary Eigen makes for a product, which is allowed because gates is not
    // an operand of either product.
    gates.noalias() = w * x;
    gates.noalias() += r * h;
    gates.colwise() += bias;
    // i_gate and f_gate are unevaluated Eigen expressions that read c while the assignment to c
    // runs. Updating in place works because each new coefficient depends only on the old c at its
    // own position.
    auto i_gate =
        (gates.topRows(u).array() + c.array().colwise() * peep.head(u).array()).unaryExpr(sigmoid);
    auto f_gate =
        (gates.middleRows(u, u).array() + c.array().colwise() * peep.segment(u, u).array())
            .unaryExpr(sigmoid);
    c = (f_gate * c.array() + i_gate * gates.middleRows(2 * u, u).array().tanh()).matrix();
    // This is lazy too and is evaluated in the assignment to h, so its peephole term sees the new
    // cell state.
    auto o_gate = (gates.bottomRows(u).array() + c.array().colwise() * peep.tail(u).array())
                      .unaryExpr(sigmoid);
    h = (o_gate * c.array().tanh()).matrix();
    benchmark::DoNotOptimize(h.data());
  }
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->Args({1, 64, 128})->Args({1, 256, 256})->Args({8, 128, 128})->Args({32, 96, 192});
}

BENCHMARK(BM_TesselLstm)->Apply(Sizes);
BENCHMARK(BM_PlainEigenLstm)->Apply(Sizes);

}  // namespace
