#include "nn/ops/lstm_base.h"

#include <math.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Eigen/Core"
#include "base/logging.h"
#include "base/vector_clones.h"
#include "nn/float_gemv.h"
#include "nn/proto/operator_params.pb.h"
#include "nn/registry.h"
#include "nn/vector_expf.h"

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

// Eigen forms a one-row product by its matrix-vector kernel only from these
// sizes on (below them, or with one unit, it sums in another order).
bool TakesGemvPath(int32_t rows, int64_t depth, int32_t units) {
  return rows == 1 && units >= 2 && depth > 0 && depth + rows + units >= 20;
}

// The two products of one gate of a one-row step, x W^T into w_sum and
// h R^T into r_sum, each summed as Eigen's matrix-vector kernel sums it
// and added onto the zeros they must hold. A null packed form takes the
// plain kernel.
void GateProducts(const float* w, const float* w_packed, const float* r, const float* r_packed,
                  const float* x, int64_t f, const float* h, int32_t p, int32_t u, float* w_sum,
                  float* r_sum) {
  if (r_packed != nullptr) {
    AddPackedGemv(r_packed, r, u, p, h, r_sum);
  } else {
    AddRowMajorGemv(r, u, p, p, h, r_sum);
  }
  if (w_packed != nullptr) {
    AddPackedGemv(w_packed, w, u, f, x, w_sum);
  } else {
    AddRowMajorGemv(w, u, f, f, x, w_sum);
  }
}

// The element-wise step of one row, the same expressions as the general
// path taken a stage at a time, so that every stage runs in vectors; the
// peephole products round once in either form. Gate g's pre-activation is
// w[g u + j] + (r[g u + j] + b_g[j]), as (x W^T) + ((h R^T) + b) there. `e`
// holds 3 * u floats of scratch; no two of the arrays overlap.
CALYRA_FMA_CLONES void CellRow(const float* __restrict w, const float* __restrict r,
                               const float* __restrict b_i, const float* __restrict b_f,
                               const float* __restrict b_c, const float* __restrict b_o,
                               const float* __restrict p_i, const float* __restrict p_f,
                               const float* __restrict p_o, float clip, int32_t u,
                               float* __restrict c, float* __restrict m, float* __restrict e) {
  float* e_i = e;
  float* e_f = e + u;
  float* e_c = e + 2 * static_cast<size_t>(u);
  const float* w_f = w + u;
  const float* w_c = w + 2 * static_cast<size_t>(u);
  const float* w_o = w + 3 * static_cast<size_t>(u);
  const float* r_f = r + u;
  const float* r_c = r + 2 * static_cast<size_t>(u);
  const float* r_o = r + 3 * static_cast<size_t>(u);
  // Sigmoid(v) is 1 / (1 + expf(-v)), Tanh(v) is 1 - 2 / (1 + expf(2 v)).
  for (int32_t j = 0; j < u; ++j) {
    e_i[j] = -std::fma(p_i[j], c[j], w[j] + (r[j] + b_i[j]));
    e_f[j] = -std::fma(p_f[j], c[j], w_f[j] + (r_f[j] + b_f[j]));
    e_c[j] = 2.0f * (w_c[j] + (r_c[j] + b_c[j]));
  }
  // e_i, e_f and e_c are one run of 3 u values.
  ExpfInPlace(e_i, 3 * static_cast<int64_t>(u));
  for (int32_t j = 0; j < u; ++j) {
    const float i_gate = 1.0f / (1.0f + e_i[j]);
    const float f_gate = 1.0f / (1.0f + e_f[j]);
    float cell = f_gate * c[j] + i_gate * (1.0f - 2.0f / (1.0f + e_c[j]));
    if (clip != 0.0f) cell = std::min(std::max(cell, -clip), clip);
    c[j] = cell;
  }
  float* e_o = e_i;
  float* e_m = e_f;
  for (int32_t j = 0; j < u; ++j) {
    e_o[j] = -std::fma(p_o[j], c[j], w_o[j] + (r_o[j] + b_o[j]));
    e_m[j] = 2.0f * c[j];
  }
  ExpfInPlace(e_o, 2 * static_cast<int64_t>(u));
  for (int32_t j = 0; j < u; ++j) {
    m[j] = (1.0f / (1.0f + e_o[j])) * (1.0f - 2.0f / (1.0f + e_m[j]));
  }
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

  if (kGemvSumsAsEigen && TakesGemvPath(b, f, u) && TakesGemvPath(b, p, u)) {
    OneRowStep(in, projection, x.data(), f, u, p, h_state->data(), c_state->data());
    return;
  }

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

template <int kVariant>
typename LSTM<kVariant>::GateView LSTM<kVariant>::ViewGates(const InputList& in, int32_t u,
                                                            int64_t f, int32_t p) const {
  GateView v;
  for (int g = 0; g < 4; ++g) {
    const size_t w_at = kGateInputs[g][0], b_at = kGateInputs[g][1], r_at = kGateInputs[g][2];
    v.w[g] = Matrix(in[w_at]->Get<float>(), u, f, "input weights").data();
    v.r[g] = Matrix(in[r_at]->Get<float>(), u, p, "recurrent weights").data();
    v.bias[g] = Vector(in[b_at]->Get<float>(), u, "bias").data();
    const bool w_packed = packed_[g] != nullptr && packed_from_[g] == in[w_at];
    const bool r_packed = packed_[4 + g] != nullptr && packed_from_[4 + g] == in[r_at];
    v.w_packed[g] = w_packed ? packed_[g]->data() : nullptr;
    v.r_packed[g] = r_packed ? packed_[4 + g]->data() : nullptr;
  }
  v.peep[0] = Vector(in[6]->Get<float>(), u, "input peephole").data();
  v.peep[1] = Vector(in[10]->Get<float>(), u, "forget peephole").data();
  v.peep[2] = Vector(in[17]->Get<float>(), u, "output peephole").data();
  return v;
}

template <int kVariant>
void LSTM<kVariant>::OneRowStep(const InputList& in, bool projection, const float* x, int64_t f,
                                int32_t u, int32_t p, float* h_state, float* c_state) {
  // Scratch per thread: contexts on several threads share this operator.
  thread_local std::vector<float> scratch;
  const size_t n = static_cast<size_t>(u);
  scratch.resize(12 * n);
  float* w_sums = scratch.data();  // 4 u, then the 4 u of r_sums
  float* r_sums = w_sums + 4 * n;
  float* m = r_sums + 4 * n;
  std::fill(w_sums, m, 0.0f);
  std::call_once(pack_once_, [&] { PackGates(in, u, f, p); });
  // The gates of the graph's own parameters were looked up and checked on
  // the first step; those tensors never change, so a step over the same
  // ones and sizes reads them as they were.
  bool same = bound_ && f == bound_f_ && p == bound_p_;
  for (size_t k = kFirstGateInput; same && k < kGateInputEnd; ++k) same = in[k] == bound_in_[k];
  const GateView view = same ? bound_view_ : ViewGates(in, u, f, p);
  // Every product with x and h_prev is formed before a state is written.
  for (int g = 0; g < 4; ++g) {
    GateProducts(view.w[g], view.w_packed[g], view.r[g], view.r_packed[g], x, f, h_state, p, u,
                 w_sums + g * n, r_sums + g * n);
  }
  CellRow(w_sums, r_sums, view.bias[0], view.bias[1], view.bias[2], view.bias[3], view.peep[0],
          view.peep[1], view.peep[2], clip_lstm_c_, u, c_state, m, m + u);
  if (projection) {
    const ConstRowMap w_p = Matrix(in[18]->Get<float>(), p, u, "projection weights");
    const ConstRowVector b_p = Vector(in[19]->Get<float>(), p, "projection bias");
    RowMatrix projected = ConstRowMap(m, 1, u) * w_p.transpose();
    projected.rowwise() += b_p;
    RowMap(h_state, 1, p) = projected;
  } else {
    std::copy(m, m + u, h_state);
  }
}

template <int kVariant>
void LSTM<kVariant>::PackGates(const InputList& in, int32_t u, int64_t f, int32_t p) {
  static constexpr size_t kMatrices[8] = {3, 7, 11, 14, 5, 9, 13, 16};
  for (int k = 0; k < 8; ++k) {
    const size_t at = kMatrices[k];
    DerivedParameters* store = DerivedStoreFor(at);
    if (store == nullptr) continue;
    const GenericTensor* t = in[at];
    const int64_t cols = k < 4 ? f : p;
    // Checked before the form is made: the form must hold the whole blocks
    // of a u x cols matrix.
    const float* a =
        Matrix(t->Get<float>(), u, cols, k < 4 ? "input weights" : "recurrent weights").data();
    packed_[k] =
        store->Get(t, DerivedParameters::kGemvBlocks, [&] { return PackGemvBlocks(a, u, cols); });
    // Another operator may have made the form of this tensor with other
    // sizes; such a form is not used.
    if (packed_[k]->size() != static_cast<size_t>((u / 4) * (cols / 4) * 16)) {
      packed_[k].reset();
      continue;
    }
    packed_from_[k] = t;
  }
  for (size_t k = kFirstGateInput; k < kGateInputEnd; ++k) {
    if (DerivedStoreFor(k) == nullptr) return;
  }
  bound_view_ = ViewGates(in, u, f, p);
  for (size_t k = kFirstGateInput; k < kGateInputEnd; ++k) bound_in_[k] = in[k];
  bound_f_ = f;
  bound_p_ = p;
  bound_ = true;
}

template class LSTM<0>;

REGISTER_TESSEL_OPERATOR("LSTM", LSTM<0>);

}  // namespace tessel
}  // namespace norvane
