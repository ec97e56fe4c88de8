#include "nn/ops/lstm_base.h"

#include <math.h>

#include <algorithm>
#include <cmath>

#include "Eigen/Core"
#include "base/logging.h"
#include "nn/proto/operator_params.pb.h"
#include "nn/registry.h"

namespace norvane {
namespace tessel {
namespace {

using RowMatrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using ConstRowMap = Eigen::Map<const RowMatrix>;
using RowMap = Eigen::Map<RowMatrix>;
using ConstRowVector = Eigen::Map<const Eigen::Matrix<float, 1, Eigen::Dynamic>>;

float Sigmoid(float v) { return 1.0f / (1.0f + expf(-v)); }
// Written through exp(2v) so that a large |v| saturates to +-1 instead of
// dividing infinities.
float Tanh(float v) { return 1.0f - 2.0f / (1.0f + expf(2.0f * v)); }

int64_t RowLength(const Tensor<float>& t) {
  return static_cast<int64_t>(t.height()) * t.width() * t.depth();
}

// A (rows x cols) weight matrix.
ConstRowMap Matrix(const Tensor<float>& t, int32_t rows, int64_t cols, const char* what) {
  CHECK(t.batch() == rows && RowLength(t) == cols)
      << "LSTM " << what << " must be " << rows << " rows of " << cols << " values, not "
      << t.batch() << " of " << RowLength(t);
  return ConstRowMap(t.data(), rows, cols);
}

ConstRowVector Vector(const Tensor<float>& t, int32_t n, const char* what) {
  CHECK_GE(t.count(), n) << "LSTM " << what << " needs " << n << " values";
  return ConstRowVector(t.data(), n);
}

}  // namespace

template <int kVariant>
LSTM<kVariant>::LSTM(const OperatorProto& proto) : Operator(proto) {
  if (proto.HasExtension(LSTMParam::ext)) {
    clip_lstm_c_ = proto.GetExtension(LSTMParam::ext).clip_lstm_c();
    CHECK(clip_lstm_c_ > 0) << "clip_lstm_c should be positive if set.";
  }
}

template <int kVariant>
void LSTM<kVariant>::Compute(const InputList& in, OutputList* out) {
  CHECK(in.size() >= 18) << "LSTM needs 18 or 20 inputs, not " << in.size();
  CHECK_GE(out->size(), 2u);
  const bool projection = in.size() == 20;
  Tensor<float>* h_state = (*out)[0]->GetMutable<float>();
  Tensor<float>* c_state = (*out)[1]->GetMutable<float>();
  const Tensor<float>& x = in[0]->Get<float>();
  const int32_t b = x.batch();
  const int64_t f = RowLength(x);
  const Tensor<float>& w_i_t = in[3]->Get<float>();
  const int32_t u = w_i_t.batch();
  const int32_t p = projection ? in[18]->Get<float>().batch() : u;
  CHECK(h_state->count() == static_cast<int64_t>(b) * p)
      << "LSTM output state must hold " << b << " rows of " << p << " values, not "
      << h_state->count();
  CHECK(c_state->count() == static_cast<int64_t>(b) * u)
      << "LSTM cell state must hold " << b << " rows of " << u << " values, not "
      << c_state->count();

  const ConstRowMap xm(x.data(), b, f);
  const ConstRowMap h_prev(h_state->data(), b, p);
  RowMap c(c_state->data(), b, u);
  // Every product with x and h_prev is formed before a state is written, so
  // an input that is also a state still gives the previous step's values.
  auto pre_activation = [&](size_t w_at, size_t bias_at, size_t r_at) -> RowMatrix {
    const ConstRowMap w = Matrix(in[w_at]->Get<float>(), u, f, "input weights");
    const ConstRowMap r = Matrix(in[r_at]->Get<float>(), u, p, "recurrent weights");
    const ConstRowVector bias = Vector(in[bias_at]->Get<float>(), u, "bias");
    RowMatrix rec = h_prev * r.transpose();
    rec.rowwise() += bias;
    RowMatrix pre = xm * w.transpose();
    pre += rec;
    return pre;
  };
  const RowMatrix gi = pre_activation(3, 4, 5);
  const RowMatrix gf = pre_activation(7, 8, 9);
  const RowMatrix gc = pre_activation(11, 12, 13);
  const RowMatrix go = pre_activation(14, 15, 16);
  const ConstRowVector p_i = Vector(in[6]->Get<float>(), u, "input peephole");
  const ConstRowVector p_f = Vector(in[10]->Get<float>(), u, "forget peephole");
  const ConstRowVector p_o = Vector(in[17]->Get<float>(), u, "output peephole");

  for (int32_t n = 0; n < b; ++n) {
    for (int32_t j = 0; j < u; ++j) {
      const float c_prev = c(n, j);
      const float i_gate = Sigmoid(std::fma(p_i(j), c_prev, gi(n, j)));
      const float f_gate = Sigmoid(std::fma(p_f(j), c_prev, gf(n, j)));
      float cell = f_gate * c_prev + i_gate * Tanh(gc(n, j));
      if (clip_lstm_c_ != 0.0f) cell = std::min(std::max(cell, -clip_lstm_c_), clip_lstm_c_);
      c(n, j) = cell;
    }
  }
  RowMatrix m(b, u);
  for (int32_t n = 0; n < b; ++n) {
    for (int32_t j = 0; j < u; ++j) {
      const float o_gate = Sigmoid(std::fma(p_o(j), c(n, j), go(n, j)));
      m(n, j) = o_gate * Tanh(c(n, j));
    }
  }
  RowMap h(h_state->data(), b, p);
  if (projection) {
    const ConstRowMap w_p = Matrix(in[18]->Get<float>(), p, u, "projection weights");
    const ConstRowVector b_p = Vector(in[19]->Get<float>(), p, "projection bias");
    RowMatrix projected = m * w_p.transpose();
    projected.rowwise() += b_p;
    h = projected;
  } else {
    h = m;
  }
}

template class LSTM<0>;

REGISTER_TESSEL_OPERATOR("LSTM", LSTM<0>);

}  // namespace tessel
}  // namespace norvane
