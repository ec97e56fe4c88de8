// Element-wise arithmetic: Add, Sub and Mul repeat their second operand over
// the first in flat element order; ScaleAndBias applies a per-channel scale
// and offset.
#include <stdint.h>

#include <cmath>

#include "base/logging.h"
#include "base/vector_clones.h"
#include "nn/operator.h"
#include "nn/ops/op_support.h"
#include "nn/ops/scale_and_bias.h"
#include "nn/registry.h"

#if defined(__aarch64__)
#include <arm_neon.h>
#endif

namespace norvane {
namespace tessel {
namespace {

using ops_internal::PrepareOutput;

template <typename Derived>
class BinaryArithmetic : public Operator {
 public:
  using Operator::Operator;

  void Compute(const InputList& in, OutputList* out) override {
    CHECK_EQ(in.size(), 2u);
    CHECK_EQ(out->size(), 1u);
    const Tensor<float>& tensor_in_a = in[0]->Get<float>();
    const Tensor<float>& tensor_in_b = in[1]->Get<float>();
    const int32_t nb = tensor_in_b.count();
    const int32_t na = tensor_in_a.count();
    // The second operand may only alias the output when it is as large as
    // the first: otherwise its repeated values would be overwritten early.
    const bool b_whole = nb == na;
    Tensor<float>* y =
        PrepareOutput(b_whole ? in : InputList{in[0]}, (*out)[0], tensor_in_a.batch(),
                      tensor_in_a.height(), tensor_in_a.width(), tensor_in_a.depth(),
                      /*in_place_ok=*/true);
    if (!b_whole) {
      CHECK(!ops_internal::AliasesInput({in[1]}, (*out)[0]))
          << "An operator output may not be one of its own inputs here.";
    }
    // A count that is not a multiple (or an empty second operand with a
    // non-empty first) leaves no way to repeat b.
    const int32_t remainder = nb == 0 ? na : na % nb;
    CHECK_AS(remainder == 0, "tensor_in_a.count() % tensor_in_b.count() == 0")
        << "(" << na << " vs. " << nb << ")";
    if (nb == 0) return;
    const float* a = tensor_in_a.data();
    const float* b = tensor_in_b.data();
    float* o = y->data();
    for (int32_t i = 0; i < na; i += nb) {
      for (int32_t j = 0; j < nb; ++j) o[i + j] = Derived::Apply(a[i + j], b[j]);
    }
  }
};

// dst = src * scale + bias, each rounded once, over `rows` rows of `depth`
// channels. The x86-64 baseline has no fused multiply-add instruction, so
// std::fma there is a library call per element; a second form built for
// processors that have one is chosen at load time. All forms round alike.
//
// The plain loop: any overlap of dst with the operands reads what the rows
// before wrote.
CALYRA_FMA_CLONES
void PlainRows(const float* src, const float* scale, const float* bias, int32_t rows, int32_t depth,
               float* dst) {
  for (int32_t r = 0; r < rows; ++r) {
    const int64_t base = static_cast<int64_t>(r) * depth;
    for (int32_t c = 0; c < depth; ++c) dst[base + c] = std::fma(src[base + c], scale[c], bias[c]);
  }
}

// The same in place. The graph runs this operator in place after each
// product, where the plain loop's overlap checks send every row down its
// one-element path; each element reads only itself, so vectors of it give
// the same values.
CALYRA_FMA_CLONES
void RowsInPlace(float* __restrict x, const float* __restrict scale, const float* __restrict bias,
                 int32_t rows, int32_t depth) {
  for (int32_t r = 0; r < rows; ++r) {
    float* __restrict row = x + static_cast<int64_t>(r) * depth;
    for (int32_t c = 0; c < depth; ++c) row[c] = std::fma(row[c], scale[c], bias[c]);
  }
}

// The same into a buffer that overlaps no operand.
CALYRA_FMA_CLONES
void RowsApart(const float* __restrict src, const float* __restrict scale,
               const float* __restrict bias, int32_t rows, int32_t depth, float* __restrict dst) {
  for (int32_t r = 0; r < rows; ++r) {
    const int64_t base = static_cast<int64_t>(r) * depth;
    const float* __restrict in = src + base;
    float* __restrict out = dst + base;
    for (int32_t c = 0; c < depth; ++c) out[c] = std::fma(in[c], scale[c], bias[c]);
  }
}

#if defined(__aarch64__)
// Sixteen elements a turn, each fused as std::fma rounds it, where the
// compiler's loop takes four and pays its own instructions on every turn;
// the number done is returned. dst may be src.
int64_t OneChannelNeon(const float* src, float scale, float bias, int64_t count, float* dst) {
  const float32x4_t s = vdupq_n_f32(scale), b = vdupq_n_f32(bias);
  int64_t i = 0;
  for (; i + 16 <= count; i += 16) {
    float32x4x4_t v = vld1q_f32_x4(src + i);
    v.val[0] = vfmaq_f32(b, v.val[0], s);
    v.val[1] = vfmaq_f32(b, v.val[1], s);
    v.val[2] = vfmaq_f32(b, v.val[2], s);
    v.val[3] = vfmaq_f32(b, v.val[3], s);
    vst1q_f32_x4(dst + i, v);
  }
  return i;
}
#endif

// One channel (a grey image's pixels): the rows are single elements, too
// short for the loops above to vectorise, so they run as one flat row.
CALYRA_FMA_CLONES
void OneChannelInPlace(float* __restrict x, float scale, float bias, int64_t count) {
  int64_t i = 0;
#if defined(__aarch64__)
  i = OneChannelNeon(x, scale, bias, count, x);
#endif
  for (; i < count; ++i) x[i] = std::fma(x[i], scale, bias);
}

CALYRA_FMA_CLONES
void OneChannelApart(const float* __restrict src, float scale, float bias, int64_t count,
                     float* __restrict dst) {
  int64_t i = 0;
#if defined(__aarch64__)
  i = OneChannelNeon(src, scale, bias, count, dst);
#endif
  for (; i < count; ++i) dst[i] = std::fma(src[i], scale, bias);
}

bool Overlap(const float* a, int64_t a_count, const float* b, int64_t b_count) {
  const uintptr_t a0 = reinterpret_cast<uintptr_t>(a), b0 = reinterpret_cast<uintptr_t>(b);
  return a0 < b0 + sizeof(float) * b_count && b0 < a0 + sizeof(float) * a_count;
}

class Add : public BinaryArithmetic<Add> {
 public:
  using BinaryArithmetic::BinaryArithmetic;
  static float Apply(float a, float b) { return a + b; }
};

class Sub : public BinaryArithmetic<Sub> {
 public:
  using BinaryArithmetic::BinaryArithmetic;
  static float Apply(float a, float b) { return a - b; }
};

class Mul : public BinaryArithmetic<Mul> {
 public:
  using BinaryArithmetic::BinaryArithmetic;
  static float Apply(float a, float b) { return a * b; }
};

class ScaleAndBias : public Operator {
 public:
  using Operator::Operator;

  void Compute(const InputList& in, OutputList* out) override {
    CHECK_EQ(in.size(), 3u);
    CHECK_EQ(out->size(), 1u);
    const Tensor<float>& x = in[0]->Get<float>();
    const Tensor<float>& scale = in[1]->Get<float>();
    const Tensor<float>& bias = in[2]->Get<float>();
    Tensor<float>* y = PrepareOutput(in, (*out)[0], x.batch(), x.height(), x.width(), x.depth(),
                                     /*in_place_ok=*/true);
    const int32_t depth = x.depth();
    if (x.count() == 0) return;
    // Scale and bias come from the model: fewer values than channels would
    // be read past their ends.
    CHECK_GE(scale.count(), depth) << "ScaleAndBias needs one scale per channel";
    CHECK_GE(bias.count(), depth) << "ScaleAndBias needs one bias per channel";
    ScaleAndBiasRows(x.data(), scale.data(), bias.data(), x.count() / depth, depth, y->data());
  }
};

REGISTER_TESSEL_OPERATOR("Add", Add);
REGISTER_TESSEL_OPERATOR("Sub", Sub);
REGISTER_TESSEL_OPERATOR("Mul", Mul);
REGISTER_TESSEL_OPERATOR("ScaleAndBias", ScaleAndBias);

}  // namespace

void ScaleAndBiasRows(const float* src, const float* scale, const float* bias, int32_t rows,
                      int32_t depth, float* dst) {
  if (rows <= 0 || depth <= 0) return;
  const int64_t count = static_cast<int64_t>(rows) * depth;
  if (Overlap(dst, count, scale, depth) || Overlap(dst, count, bias, depth)) {
    PlainRows(src, scale, bias, rows, depth, dst);
  } else if (dst == src) {
    if (depth == 1) {
      OneChannelInPlace(dst, scale[0], bias[0], count);
    } else {
      RowsInPlace(dst, scale, bias, rows, depth);
    }
  } else if (!Overlap(dst, count, src, count)) {
    if (depth == 1) {
      OneChannelApart(src, scale[0], bias[0], count, dst);
    } else {
      RowsApart(src, scale, bias, rows, depth, dst);
    }
  } else {
    PlainRows(src, scale, bias, rows, depth, dst);
  }
}
}  // namespace tessel
}  // namespace norvane
