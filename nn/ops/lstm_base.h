// One time step of a long short-term memory layer with peephole connections,
// optional cell-state clipping and an optional output projection, registered
// as "LSTM". The operator reads the previous output h and cell state c from
// its own two outputs, which must be recurrent states of the graph (sized and
// initialised by the compute context on its first run), and overwrites them.
//
// Inputs (B rows of F features, U cell units, P output features; P = U
// without projection; a "matrix" (R x L) is a tensor of batch R whose
// height*width*depth is L; a "vector" of n holds at least n values):
//   0 x (B x F); 1, 2 not read;
//   3, 7, 11, 14 input weights W_i, W_f, W_c, W_o (U x F);
//   4, 8, 12, 15 biases b_i, b_f, b_c, b_o (vectors of U);
//   5, 9, 13, 16 recurrent weights R_i, R_f, R_c, R_o (U x P);
//   6, 10, 17 peepholes p_i, p_f, p_o (vectors of U);
//   with exactly 20 inputs: 18 projection W_p (P x U), 19 its bias (vector of P).
// Outputs: 0 h with B*P values, 1 c with B*U values. Tensors of other sizes
// are refused (fatal), so a model can never make the step read or write past
// a tensor.
#ifndef NN_OPS_LSTM_BASE_H_
#define NN_OPS_LSTM_BASE_H_

#include <memory>
#include <mutex>
#include <vector>

#include "nn/operator.h"

namespace norvane {
namespace tessel {

template <int kVariant>
class LSTM : public Operator {
 public:
  // With an LSTMParam extension its clip_lstm_c must be positive (fatal
  // otherwise); without one nothing is clipped.
  explicit LSTM(const OperatorProto& proto);

  void Compute(const InputList& in, OutputList* out) override;

  float clip_lstm_c() const { return clip_lstm_c_; }

 private:
  // The step of a single row whose products Eigen forms as matrix-vector
  // products: the same bits, without a temporary matrix per gate.
  void OneRowStep(const InputList& in, bool projection, const float* x, int64_t f, int32_t u,
                  int32_t p, float* h_state, float* c_state);

  // The gate matrices regrouped for the packed product, made on the first
  // one-row step from the graph's store (inputs 3, 7, 11, 14, then 5, 9,
  // 13, 16) and fixed afterwards; a null form (no store, or not a graph
  // parameter) keeps that product on the plain kernel. `packed_from_` holds
  // the tensors they were made from: a later step with other tensors uses
  // the plain kernel.
  // Where inputs 3 to 17 are all graph parameters it also keeps their
  // checked view for the later steps (bound_view_).
  void PackGates(const InputList& in, int32_t u, int64_t f, int32_t p);

  // The data a one-row step reads from inputs 3 to 17, each checked against
  // the sizes u, f and p; a null packed form keeps that product on the
  // plain kernel.
  struct GateView {
    const float* w[4];
    const float* r[4];
    const float* w_packed[4];
    const float* r_packed[4];
    const float* bias[4];
    const float* peep[3];  // i, f, o
  };
  GateView ViewGates(const InputList& in, int32_t u, int64_t f, int32_t p) const;

  // Inputs 3, 4, 5 of gate i, then those of f, c and o.
  static constexpr size_t kGateInputs[4][3] = {{3, 4, 5}, {7, 8, 9}, {11, 12, 13}, {14, 15, 16}};
  static constexpr size_t kFirstGateInput = 3, kGateInputEnd = 18;

  float clip_lstm_c_ = 0.0f;
  std::once_flag pack_once_;
  std::shared_ptr<const std::vector<float>> packed_[8];
  const GenericTensor* packed_from_[8] = {};
  // Written once, under pack_once_: the view of the graph's gate parameters
  // and the tensors and sizes it was made for.
  bool bound_ = false;
  GateView bound_view_ = {};
  const GenericTensor* bound_in_[kGateInputEnd] = {};
  int64_t bound_f_ = 0;
  int32_t bound_p_ = 0;
};

extern template class LSTM<0>;

}  // namespace tessel
}  // namespace norvane

#endif  // NN_OPS_LSTM_BASE_H_
