// Single-input activations and the two pass-through operators: Relu, Relu6,
// Relu1, LogisticActivation, SoftsignActivation, TanhActivation,
// SoftmaxActivation, Copy and Dropout.
#include <math.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/logging.h"
#include "nn/operator.h"
#include "nn/ops/op_support.h"
#include "nn/proto/operator_params.pb.h"
#include "nn/registry.h"
#include "nn/vector_expf.h"

#if defined(__aarch64__)
#include <arm_neon.h>
#endif

namespace norvane {
namespace tessel {
namespace {

// One input, one output of its shape, out[k] = Derived::Apply(in[k]).
template <typename Derived>
class ElementwiseActivation : public Operator {
 public:
  using Operator::Operator;

  void Compute(const InputList& in, OutputList* out) override {
    Tensor<float>* y = ops_internal::PrepareUnaryOutput(in, out, /*in_place_ok=*/true);
    const Tensor<float>& x = in[0]->Get<float>();
    const float* src = x.data();
    float* dst = y->data();
    const int32_t n = x.count();
    for (int32_t k = 0; k < n; ++k) dst[k] = Derived::Apply(src[k]);
  }
};

class Relu : public ElementwiseActivation<Relu> {
 public:
  using ElementwiseActivation::ElementwiseActivation;
  static float Apply(float x) { return std::max(x, 0.0f); }
};

class Relu6 : public ElementwiseActivation<Relu6> {
 public:
  using ElementwiseActivation::ElementwiseActivation;
  static float Apply(float x) { return std::min(std::max(x, 0.0f), 6.0f); }
};

class Relu1 : public ElementwiseActivation<Relu1> {
 public:
  using ElementwiseActivation::ElementwiseActivation;
  static float Apply(float x) { return std::min(std::max(x, -1.0f), 1.0f); }
};

class LogisticActivation : public ElementwiseActivation<LogisticActivation> {
 public:
  using ElementwiseActivation::ElementwiseActivation;
  // exp(-x) overflows to infinity for large negative x, which still gives
  // the right limit 0 here.
  static float Apply(float x) {
    const float e = expf(-x);
    return static_cast<float>(1.0 / (static_cast<double>(e) + 1.0));
  }
};

class SoftsignActivation : public ElementwiseActivation<SoftsignActivation> {
 public:
  using ElementwiseActivation::ElementwiseActivation;
  static float Apply(float x) { return (1.0f / (1.0f + std::fabs(x))) * x; }
};

class TanhActivation : public ElementwiseActivation<TanhActivation> {
 public:
  using ElementwiseActivation::ElementwiseActivation;
  // Beyond |x| = 9.1 the hyperbolic tangent rounds to +-1 in single
  // precision; the exponential form would overflow into inf/inf (NaN) from
  // about 88.7 on, so large inputs take the limit directly.
  static float Apply(float x) {
    if (x > 9.1f) return 1.0f;
    if (x < -9.1f) return -1.0f;
    const float e = expf(x);
    const float inv = 1.0f / e;
    return (e - inv) / (inv + e);
  }
};

// The largest of a row's values as std::max_element finds it: NaNs after
// the first value are passed over, and of equal values the first is kept.
float RowMaximum(const float* row, int32_t depth) {
#if defined(__aarch64__)
  // Eight values a turn by the maximum that passes over quiet NaNs, unless
  // the first value is a NaN (then the maximum). The values' own bits
  // except where the maximum is a zero (zeros of both signs are equal, and
  // the first one is wanted) or a NaN (from a signalling one): those go to
  // the scan below.
  if (depth >= 8 && !std::isnan(row[0])) {
    float32x4_t low = vld1q_f32(row), high = vld1q_f32(row + 4);
    int32_t c = 8;
    for (; c + 8 <= depth; c += 8) {
      low = vmaxnmq_f32(low, vld1q_f32(row + c));
      high = vmaxnmq_f32(high, vld1q_f32(row + c + 4));
    }
    float maximum = vmaxnmvq_f32(vmaxnmq_f32(low, high));
    for (; c < depth; ++c) {
      if (maximum < row[c]) maximum = row[c];
    }
    if (maximum != 0.0f && !std::isnan(maximum)) return maximum;
  }
#endif
  return *std::max_element(row, row + depth);
}

class SoftmaxActivation : public Operator {
 public:
  explicit SoftmaxActivation(const OperatorProto& proto)
      : Operator(proto),
        beta_(proto.HasExtension(SoftmaxActivationParam::ext)
                  ? proto.GetExtension(SoftmaxActivationParam::ext).beta()
                  : 1.0f) {}

  void Compute(const InputList& in, OutputList* out) override {
    Tensor<float>* y = ops_internal::PrepareUnaryOutput(in, out, /*in_place_ok=*/true);
    const Tensor<float>& x = in[0]->Get<float>();
    const int32_t depth = x.depth();
    const int32_t rows = depth == 0 ? 0 : x.count() / depth;
    // A row at a time (in place, a row is read whole before it is written):
    // a recurrent model runs this once per column, where a scratch array
    // per call cost more than the row.
    float* dst = y->data();
    for (int32_t r = 0; r < rows; ++r) {
      const float* row = x.data() + static_cast<int64_t>(r) * depth;
      float* o = dst + static_cast<int64_t>(r) * depth;
      const float maximum = RowMaximum(row, depth);
      for (int32_t c = 0; c < depth; ++c) o[c] = (row[c] - maximum) * beta_;
      ExpfInPlace(o, depth);
      float s = 0.0f;
      int32_t t = 0;
#if defined(__aarch64__)
      // Four additions a turn, in order: the same sum for a part of the
      // loop's own instructions (for x86-64 GCC unrolls the loop below).
      for (; t + 4 <= depth; t += 4) s = s + o[t] + o[t + 1] + o[t + 2] + o[t + 3];
#endif
      for (; t < depth; ++t) s += o[t];
      const float inverse_sum = 1.0f / s;
      for (int32_t c = 0; c < depth; ++c) o[c] *= inverse_sum;
    }
  }

  float beta() const { return beta_; }

 private:
  const float beta_;
};

class Copy : public Operator {
 public:
  using Operator::Operator;

  void Compute(const InputList& in, OutputList* out) override {
    CHECK_EQ(in.size(), out->size());
    CopyAll(in, out);
  }

  // Output i takes a clone of input i, or becomes empty with it.
  static void CopyAll(const InputList& in, OutputList* out) {
    for (size_t i = 0; i < in.size(); ++i) {
      const TensorBase* t = in[i] == nullptr ? nullptr : in[i]->tensor();
      (*out)[i]->Reset(t == nullptr ? nullptr : t->Clone());
    }
  }
};

class Dropout : public Operator {
 public:
  using Operator::Operator;

  void Compute(const InputList& in, OutputList* out) override {
    CHECK_EQ(in.size(), 1u);
    CHECK_EQ(out->size(), 1u);
    LOG(ERROR) << "Dropout is not necessary in inference time. Consider removing it.";
    Copy::CopyAll(in, out);
  }
};

REGISTER_TESSEL_OPERATOR("Relu", Relu);
REGISTER_TESSEL_OPERATOR("Relu6", Relu6);
REGISTER_TESSEL_OPERATOR("Relu1", Relu1);
REGISTER_TESSEL_OPERATOR("LogisticActivation", LogisticActivation);
REGISTER_TESSEL_OPERATOR("SoftsignActivation", SoftsignActivation);
REGISTER_TESSEL_OPERATOR("TanhActivation", TanhActivation);
REGISTER_TESSEL_OPERATOR("SoftmaxActivation", SoftmaxActivation);
REGISTER_TESSEL_OPERATOR("Copy", Copy);
REGISTER_TESSEL_OPERATOR("Dropout", Dropout);

}  // namespace
}  // namespace tessel
}  // namespace norvane
