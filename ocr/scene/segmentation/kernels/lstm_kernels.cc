#include "ocr/scene/segmentation/kernels/lstm_kernels.h"

#include <stddef.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <tuple>

#include "Eigen/Core"
#include "gemmlowp/fixedpoint/fixedpoint.h"
#include "gemmlowp/public/gemmlowp.h"
#include "ocr/scene/segmentation/kernels/activations.h"

namespace ocr {
namespace scene {
namespace kernels {
namespace {

using RowMajorMatrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// The gate sums: weights (4u x depth) times concat (depth x batch), into
// int16 gate values through gemmlowp's scaling output stage.
void GateSums(const uint8_t* concat, int depth, int rows, const uint8_t* weights,
              const int32_t* bias, const LstmParams& params, int batch, gemmlowp::GemmContext* gemm,
              int16_t* gates) {
  using gemmlowp::MapOrder;
  const gemmlowp::MatrixMap<const uint8_t, MapOrder::RowMajor> lhs(weights, rows, depth);
  const gemmlowp::MatrixMap<const uint8_t, MapOrder::ColMajor> rhs(concat, depth, batch);
  gemmlowp::MatrixMap<int16_t, MapOrder::ColMajor> result(gates, rows, batch);
  using BiasVector = gemmlowp::VectorMap<const int32_t, gemmlowp::VectorShape::Col>;
  gemmlowp::OutputStageBiasAddition<BiasVector> bias_stage;
  bias_stage.bias_vector = BiasVector(bias, rows);
  gemmlowp::OutputStageScaleInt32ByFixedPointAndExponent scale;
  scale.result_fixedpoint_multiplier = params.multiplier;
  scale.result_exponent = params.shift;
  scale.result_offset_after_shift = 0;
  const auto pipeline =
      std::make_tuple(bias_stage, scale, gemmlowp::OutputStageSaturatingCastToInt16());
  gemmlowp::GemmWithOutputPipeline<uint8_t, int16_t, gemmlowp::DefaultL8R8BitDepthParams>(
      gemm, lhs, rhs, &result, -params.weights_zero_point, -128, pipeline);
}

}  // namespace

void LstmCell(const uint8_t* concat, int depth, int units, const uint8_t* weights,
              const int32_t* bias, const LstmParams& params, const int16_t* prev_state, int batch,
              gemmlowp::GemmContext* gemm, int16_t* gates, int16_t* new_state,
              uint8_t* new_activation) {
  if (batch == 0) return;
  GateSums(concat, depth, 4 * units, weights, bias, params, batch, gemm, gates);
  using F0 = gemmlowp::FixedPoint<int16_t, 0>;
  using F3 = gemmlowp::FixedPoint<int16_t, 3>;
  using FS = gemmlowp::FixedPoint<int16_t, 4>;
  for (int b = 0; b < batch; ++b) {
    const int16_t* g = gates + static_cast<size_t>(b) * 4 * units;
    const size_t at = static_cast<size_t>(b) * units;
    for (int i = 0; i < units; ++i) {
      const F0 input_gate = gemmlowp::logistic(F3::FromRaw(g[i]));
      const F0 modulation = gemmlowp::tanh(F3::FromRaw(g[units + i]));
      const F0 forget_gate = gemmlowp::logistic(F3::FromRaw(g[2 * units + i]));
      const F0 output_gate = gemmlowp::logistic(F3::FromRaw(g[3 * units + i]));
      const FS prev = FS::FromRaw(prev_state[at + i]);
      const FS state = gemmlowp::SaturatingAdd(gemmlowp::Rescale<4>(input_gate * modulation),
                                               forget_gate * prev);
      const F0 activation = output_gate * gemmlowp::tanh(gemmlowp::Rescale<3>(state));
      new_state[at + i] = state.raw();
      const int32_t v = gemmlowp::RoundingDivideByPOT(static_cast<int32_t>(activation.raw()), 8);
      new_activation[at + i] = static_cast<uint8_t>(128 + std::min(127, std::max(-128, v)));
    }
  }
}

void FullyConnected(const uint8_t* input, int depth, const uint8_t* weights, int outputs,
                    const int32_t* bias, const QuantizedParams& params, int batch,
                    gemmlowp::GemmContext* gemm, uint8_t* output) {
  PointwiseConv(input, Shape{depth, 1, 1, batch}, weights, outputs, bias, params, gemm, output);
}

void Softmax(const uint8_t* logits, int classes, int batch, const SoftmaxParams& params,
             uint8_t* output) {
  constexpr int kScaledDiffIntegerBits = 5;
  constexpr int kAccumulationIntegerBits = 12;
  using ScaledDiff = gemmlowp::FixedPoint<int32_t, kScaledDiffIntegerBits>;
  using Accum = gemmlowp::FixedPoint<int32_t, kAccumulationIntegerBits>;
  using F0 = gemmlowp::FixedPoint<int32_t, 0>;
  // Every exponential depends only on the difference from the row maximum,
  // one of 256 values: compute each once per call. The difference times
  // 2^left_shift fits int32 for left shifts up to 23.
  F0 exps[256];
  for (int d = 0; d < 256; ++d) {
    const int32_t diff = -d;
    exps[d] = diff < params.diff_min
                  ? F0::Zero()
                  : gemmlowp::exp_on_negative_values(
                        ScaledDiff::FromRaw(gemmlowp::SaturatingRoundingDoublingHighMul(
                            diff * (1 << params.beta_left_shift), params.beta_multiplier)));
  }
  for (int b = 0; b < batch; ++b) {
    const uint8_t* row = logits + static_cast<size_t>(b) * classes;
    uint8_t* out = output + static_cast<size_t>(b) * classes;
    const int32_t max_in_row = *std::max_element(row, row + classes);
    Accum sum = Accum::Zero();
    for (int c = 0; c < classes; ++c) {
      const int32_t diff = row[c] - max_in_row;
      if (diff >= params.diff_min) {
        sum = sum + gemmlowp::Rescale<kAccumulationIntegerBits>(exps[-diff]);
      }
    }
    // The reciprocal of the sum, normalised into [1, 2) by its leading zeros.
    const uint32_t fixed_sum = static_cast<uint32_t>(sum.raw());
    const int headroom_plus_one = __builtin_clz(fixed_sum);
    const int bits_over_unit = kAccumulationIntegerBits - headroom_plus_one;
    const int32_t shifted_sum_minus_one =
        static_cast<int32_t>((fixed_sum << headroom_plus_one) - (static_cast<uint32_t>(1) << 31));
    const F0 scale = gemmlowp::one_over_one_plus_x_for_x_in_0_1(F0::FromRaw(shifted_sum_minus_one));
    for (int c = 0; c < classes; ++c) {
      const int32_t diff = row[c] - max_in_row;
      if (diff < params.diff_min) {
        out[c] = 0;
        continue;
      }
      const int32_t v =
          gemmlowp::RoundingDivideByPOT((scale * exps[-diff]).raw(), bits_over_unit + 31 - 8);
      out[c] = static_cast<uint8_t>(std::min(255, std::max(0, v)));
    }
  }
}

void FullyConnected(const float* input, int depth, const float* weights, int outputs,
                    const float* bias, int batch, float* output) {
  if (batch == 0) return;
  const Eigen::Map<const RowMajorMatrix> w(weights, outputs, depth);
  const Eigen::Map<const Eigen::MatrixXf> in(input, depth, batch);
  Eigen::Map<Eigen::MatrixXf> out(output, outputs, batch);
  out.noalias() = w * in;
  const Eigen::Map<const Eigen::VectorXf> b(bias, outputs);
  out = (out.colwise() + b).cwiseMax(-FLT_MAX).cwiseMin(FLT_MAX);
}

void LstmCell(const float* concat, int depth, int units, const float* weights, const float* bias,
              const float* prev_state, int batch, float* gates, float* new_state,
              float* new_activation) {
  if (batch == 0) return;
  const Eigen::Map<const RowMajorMatrix> w(weights, 4 * units, depth);
  const Eigen::Map<const Eigen::MatrixXf> in(concat, depth, batch);
  Eigen::Map<Eigen::MatrixXf> g(gates, 4 * units, batch);
  g.noalias() = w * in;
  g.colwise() += Eigen::Map<const Eigen::VectorXf>(bias, 4 * units);
  for (int b = 0; b < batch; ++b) {
    const float* gb = gates + static_cast<size_t>(b) * 4 * units;
    const size_t at = static_cast<size_t>(b) * units;
    for (int i = 0; i < units; ++i) {
      const float state =
          Logistic(gb[i]) * Tanh(gb[units + i]) + Logistic(gb[2 * units + i]) * prev_state[at + i];
      new_state[at + i] = state;
      new_activation[at + i] = Logistic(gb[3 * units + i]) * Tanh(state);
    }
  }
}

void Softmax(const float* logits, int classes, int batch, float* output) {
  for (int b = 0; b < batch; ++b) {
    const float* row = logits + static_cast<size_t>(b) * classes;
    float* out = output + static_cast<size_t>(b) * classes;
    const float max_in_row = *std::max_element(row, row + classes);
    float sum = 0;
    for (int c = 0; c < classes; ++c) {
      out[c] = std::exp(row[c] - max_in_row);
      sum += out[c];
    }
    for (int c = 0; c < classes; ++c) out[c] /= sum;
  }
}

}  // namespace kernels
}  // namespace scene
}  // namespace ocr
