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

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#include <immintrin.h>
#define COMPAX_SOFTMAX_AVX2 1
#endif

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
  ProductToInt16(weights, rows, depth, concat, batch, -params.weights_zero_point, -128, bias,
                 params.multiplier, params.shift, gemm, gates);
}

using F3 = gemmlowp::FixedPoint<int16_t, 3>;

// The logistic and tanh of every int16 gate value (three integer bits),
// made once: each activation of the cell is a function of one int16, and
// its rational form costs far more than a load. Indexed by raw + 32768.
struct GateTables {
  int16_t logistic[65536];
  int16_t tanh[65536];
};

const GateTables& Tables() {
  static const GateTables* const tables = [] {
    auto* t = new GateTables;
    for (int32_t x = -32768; x < 32768; ++x) {
      const F3 v = F3::FromRaw(static_cast<int16_t>(x));
      t->logistic[x + 32768] = gemmlowp::logistic(v).raw();
      t->tanh[x + 32768] = gemmlowp::tanh(v).raw();
    }
    return t;
  }();
  return *tables;
}

#ifdef COMPAX_SOFTMAX_AVX2
// Maps each logit v of a row to by_difference[max_in_row - v], 32 at a
// time, where only the first 16 x `tables` (at most 8) differences give
// anything but 0: a byte shuffle per run of sixteen, indexed by the
// difference with that run's high nibble cleared and bit 7 set (shuffle
// zero) when the nibble was not the run's. Returns how many were done.
__attribute__((target("avx2"))) int MapByDifferenceAvx2(const uint8_t* row, int n,
                                                        uint8_t max_in_row,
                                                        const uint8_t* by_difference, int tables,
                                                        uint8_t* out) {
  __m256i runs[8];
  for (int j = 0; j < tables; ++j) {
    runs[j] = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(by_difference + 16 * j)));
  }
  const __m256i top = _mm256_set1_epi8(static_cast<char>(max_in_row));
  const __m256i low_only = _mm256_set1_epi8(0x70);
  int i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + i));
    const __m256i d = _mm256_sub_epi8(top, v);
    __m256i r = _mm256_setzero_si256();
    for (int j = 0; j < tables; ++j) {
      const __m256i nibble = _mm256_set1_epi8(static_cast<char>(16 * j));
      const __m256i index = _mm256_adds_epu8(_mm256_xor_si256(d, nibble), low_only);
      r = _mm256_or_si256(r, _mm256_shuffle_epi8(runs[j], index));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), r);
  }
  return i;
}
#endif

}  // namespace

void LstmCell(const uint8_t* concat, int depth, int units, const uint8_t* weights,
              const int32_t* bias, const LstmParams& params, const int16_t* prev_state, int batch,
              gemmlowp::GemmContext* gemm, int16_t* gates, int16_t* new_state,
              uint8_t* new_activation) {
  if (batch == 0) return;
  GateSums(concat, depth, 4 * units, weights, bias, params, batch, gemm, gates);
  using F0 = gemmlowp::FixedPoint<int16_t, 0>;
  using FS = gemmlowp::FixedPoint<int16_t, 4>;
  const GateTables& t = Tables();
  const int16_t* const logistic_of = t.logistic + 32768;
  const int16_t* const tanh_of = t.tanh + 32768;
  for (int b = 0; b < batch; ++b) {
    const int16_t* g = gates + static_cast<size_t>(b) * 4 * units;
    const size_t at = static_cast<size_t>(b) * units;
    for (int i = 0; i < units; ++i) {
      const F0 input_gate = F0::FromRaw(logistic_of[g[i]]);
      const F0 modulation = F0::FromRaw(tanh_of[g[units + i]]);
      const F0 forget_gate = F0::FromRaw(logistic_of[g[2 * units + i]]);
      const F0 output_gate = F0::FromRaw(logistic_of[g[3 * units + i]]);
      const FS prev = FS::FromRaw(prev_state[at + i]);
      const FS state = gemmlowp::SaturatingAdd(gemmlowp::Rescale<4>(input_gate * modulation),
                                               forget_gate * prev);
      const F0 activation = output_gate * F0::FromRaw(tanh_of[gemmlowp::Rescale<3>(state).raw()]);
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
  // Each exponential as the sum takes it, 0 where the difference is below
  // diff_min.
  uint32_t addends[256];
  for (int d = 0; d < 256; ++d) {
    const int32_t diff = -d;
    exps[d] = diff < params.diff_min
                  ? F0::Zero()
                  : gemmlowp::exp_on_negative_values(
                        ScaledDiff::FromRaw(gemmlowp::SaturatingRoundingDoublingHighMul(
                            diff * (1 << params.beta_left_shift), params.beta_multiplier)));
    addends[d] =
        diff < params.diff_min
            ? 0u
            : static_cast<uint32_t>(gemmlowp::Rescale<kAccumulationIntegerBits>(exps[d]).raw());
  }
  for (int b = 0; b < batch; ++b) {
    const uint8_t* row = logits + static_cast<size_t>(b) * classes;
    uint8_t* out = output + static_cast<size_t>(b) * classes;
    // A row's sum and outputs depend only on how often each logit occurs:
    // one pass counts them, and the sum is taken over the 256 values. It
    // adds modulo 2^32, as the running sum over the row wrapped.
    // Four counts a value, so that runs of one logit do not wait on one
    // counter.
    uint32_t counts[4][256] = {};
    int c = 0;
    for (; c + 4 <= classes; c += 4) {
      ++counts[0][row[c]];
      ++counts[1][row[c + 1]];
      ++counts[2][row[c + 2]];
      ++counts[3][row[c + 3]];
    }
    for (; c < classes; ++c) ++counts[0][row[c]];
    uint32_t count[256];
    for (int v = 0; v < 256; ++v)
      count[v] = counts[0][v] + counts[1][v] + counts[2][v] + counts[3][v];
    int32_t max_in_row = 255;
    while (max_in_row > 0 && count[max_in_row] == 0) --max_in_row;
    uint32_t raw_sum = 0;
    for (int32_t v = 0; v <= max_in_row; ++v) raw_sum += count[v] * addends[max_in_row - v];
    const Accum sum = Accum::FromRaw(static_cast<int32_t>(raw_sum));
    // The reciprocal of the sum, normalised into [1, 2) by its leading zeros.
    const uint32_t fixed_sum = static_cast<uint32_t>(sum.raw());
    const int headroom_plus_one = __builtin_clz(fixed_sum);
    const int bits_over_unit = kAccumulationIntegerBits - headroom_plus_one;
    const int32_t shifted_sum_minus_one =
        static_cast<int32_t>((fixed_sum << headroom_plus_one) - (static_cast<uint32_t>(1) << 31));
    const F0 scale = gemmlowp::one_over_one_plus_x_for_x_in_0_1(F0::FromRaw(shifted_sum_minus_one));
    uint8_t value_of[256] = {};
    // The same by difference from the maximum, and one past the largest
    // difference that gives more than 0.
    [[maybe_unused]] uint8_t by_difference[256] = {};
    [[maybe_unused]] int differences = 0;
    for (int32_t v = 0; v <= max_in_row; ++v) {
      const int32_t diff = v - max_in_row;
      if (diff < params.diff_min) continue;
      const int32_t q =
          gemmlowp::RoundingDivideByPOT((scale * exps[-diff]).raw(), bits_over_unit + 31 - 8);
      value_of[v] = static_cast<uint8_t>(std::min(255, std::max(0, q)));
      by_difference[-diff] = value_of[v];
      if (value_of[v] != 0) differences = std::max(differences, 1 - diff);
    }
    c = 0;
#ifdef COMPAX_SOFTMAX_AVX2
    static const bool avx2 = __builtin_cpu_supports("avx2");
    const int tables = (differences + 15) / 16;
    if (avx2 && tables <= 8) {
      c = MapByDifferenceAvx2(row, classes, static_cast<uint8_t>(max_in_row), by_difference, tables,
                              out);
    }
#endif
    for (; c < classes; ++c) out[c] = value_of[row[c]];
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
