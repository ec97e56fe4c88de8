#include "ocr/scene/segmentation/kernels/conv_kernels.h"

#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <limits>
#include <tuple>
#include <vector>

#include "Eigen/Core"
#include "base/logging.h"
#include "base/vector_clones.h"
#include "gemmlowp/fixedpoint/fixedpoint.h"
#include "gemmlowp/public/gemmlowp.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace ocr {
namespace scene {
namespace kernels {
namespace {

// The widest tensor of any compiled model; the depthwise sums of one position
// live on the stack.
constexpr int kMaxDepth = 256;

size_t Positions(const Shape& shape) {
  return static_cast<size_t>(shape.width) * shape.height * shape.batch;
}

// The 3x3 window around (y, x) clipped to the grid, as tap ranges.
struct Window {
  int y0, y1, x0, x1;
};
Window ClippedWindow(int y, int x, const Shape& shape) {
  return {y > 0 ? -1 : 0, y + 1 < shape.height ? 1 : 0, x > 0 ? -1 : 0,
          x + 1 < shape.width ? 1 : 0};
}

template <typename In, typename Acc, typename Tap, typename Out>
void DepthwiseLoop(const In* input, const Shape& shape, Tap tap, Out out) {
  const int depth = shape.depth;
  CHECK_LE(depth, kMaxDepth);
  const size_t row = static_cast<size_t>(shape.width) * depth;
  const size_t image = row * shape.height;
  Acc acc[kMaxDepth];
  for (int b = 0; b < shape.batch; ++b) {
    const In* item = input + b * image;
    for (int y = 0; y < shape.height; ++y) {
      for (int x = 0; x < shape.width; ++x) {
        const size_t at = b * image + y * row + static_cast<size_t>(x) * depth;
        out(at, acc, /*init=*/true);
        const Window w = ClippedWindow(y, x, shape);
        for (int ky = w.y0; ky <= w.y1; ++ky) {
          for (int kx = w.x0; kx <= w.x1; ++kx) {
            const In* in = item + (y + ky) * row + static_cast<size_t>(x + kx) * depth;
            tap(in, ((ky + 1) * 3 + (kx + 1)) * depth, acc);
          }
        }
        out(at, acc, /*init=*/false);
      }
    }
  }
}

// The eight-bit depthwise sums of row y of one image (`item`), into `sums`
// (width x depth): the taps' products as int16 times int16 (both offsets
// applied first: bytes plus an offset of -255..0 fit), which vectorise
// wider than int32 products. Integer sums, so the same in every form. The
// requantisation runs outside: SSE code called from the AVX2 form would
// pay for every switch.
CALYRA_AVX2_CLONES
void DepthwiseRowSums(const uint8_t* __restrict item, const Shape& shape, int y,
                      const int16_t* __restrict filter, const int32_t* __restrict bias,
                      int16_t input_offset, int32_t* __restrict sums) {
  const int depth = shape.depth;
  const size_t row = static_cast<size_t>(shape.width) * depth;
  for (int x = 0; x < shape.width; ++x) {
    int32_t* acc = sums + static_cast<size_t>(x) * depth;
    for (int c = 0; c < depth; ++c) acc[c] = bias[c];
    const Window w = ClippedWindow(y, x, shape);
    for (int ky = w.y0; ky <= w.y1; ++ky) {
      for (int kx = w.x0; kx <= w.x1; ++kx) {
        const uint8_t* in = item + (y + ky) * row + static_cast<size_t>(x + kx) * depth;
        const int16_t* f = filter + ((ky + 1) * 3 + (kx + 1)) * depth;
        for (int c = 0; c < depth; ++c) {
          const int16_t v = static_cast<int16_t>(in[c] + input_offset);
          acc[c] += static_cast<int32_t>(v) * static_cast<int32_t>(f[c]);
        }
      }
    }
  }
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define COMPAX_REQUANTIZE_AVX2 1
// The doubled high word of 64-bit products, rounded as gemmlowp rounds
// it: a nudge of 2^30 away from zero, then the quotient by 2^31 truncated
// toward zero. Bits 31..62 of the sum are the low word of that quotient,
// whichever shift fills the top.
__attribute__((target("avx2"))) inline __m256i HighWordsOfDoubled(__m256i products) {
  const __m256i negative = _mm256_cmpgt_epi64(_mm256_setzero_si256(), products);
  const __m256i nudge = _mm256_blendv_epi8(_mm256_set1_epi64x(int64_t{1} << 30),
                                           _mm256_set1_epi64x(1 - (int64_t{1} << 30)), negative);
  __m256i t = _mm256_add_epi64(products, nudge);
  t = _mm256_add_epi64(t, _mm256_and_si256(negative, _mm256_set1_epi64x((int64_t{1} << 31) - 1)));
  return _mm256_srli_epi64(t, 31);
}

// Eight sums at a time, the arithmetic of gemmlowp's scalar
// SaturatingRoundingDoublingHighMul and RoundingDivideByPOT spelled out in
// AVX2 lanes (the same bits); returns how many were done.
__attribute__((target("avx2"))) int RequantizeAvx2(const int32_t* sums, int n,
                                                   const QuantizedParams& params, uint8_t* out) {
  const __m256i multiplier = _mm256_set1_epi32(params.multiplier);
  const __m256i multiplier64 = _mm256_set1_epi64x(params.multiplier);
  const __m256i int_min = _mm256_set1_epi32(std::numeric_limits<int32_t>::min());
  const __m256i int_max = _mm256_set1_epi32(std::numeric_limits<int32_t>::max());
  const __m256i zero = _mm256_setzero_si256();
  const __m256i one = _mm256_set1_epi32(1);
  const int exponent = params.shift;
  const __m256i mask = _mm256_set1_epi32(static_cast<int32_t>((int64_t{1} << exponent) - 1));
  const __m256i half_mask =
      _mm256_set1_epi32(static_cast<int32_t>(((int64_t{1} << exponent) - 1) >> 1));
  const __m128i shift = _mm_cvtsi32_si128(exponent);
  const __m256i offset = _mm256_set1_epi32(params.output_offset);
  const __m256i lo = _mm256_set1_epi32(params.act_min);
  const __m256i hi = _mm256_set1_epi32(params.act_max);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + i));
    const __m256i even = HighWordsOfDoubled(_mm256_mul_epi32(a, multiplier64));
    const __m256i odd =
        HighWordsOfDoubled(_mm256_mul_epi32(_mm256_srli_epi64(a, 32), multiplier64));
    __m256i v = _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xaa);
    const __m256i overflow =
        _mm256_and_si256(_mm256_cmpeq_epi32(a, multiplier), _mm256_cmpeq_epi32(a, int_min));
    v = _mm256_blendv_epi8(v, int_max, overflow);
    // RoundingDivideByPOT.
    const __m256i remainder = _mm256_and_si256(v, mask);
    const __m256i threshold =
        _mm256_add_epi32(half_mask, _mm256_and_si256(_mm256_cmpgt_epi32(zero, v), one));
    v = _mm256_add_epi32(_mm256_sra_epi32(v, shift),
                         _mm256_and_si256(_mm256_cmpgt_epi32(remainder, threshold), one));
    v = _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(v, offset), lo), hi);
    // Values lie in 0..255 here (the activation range), so the packs keep them.
    const __m256i words = _mm256_packus_epi32(v, v);
    const __m256i bytes = _mm256_packus_epi16(words, words);
    const uint32_t low = static_cast<uint32_t>(_mm256_extract_epi32(bytes, 0));
    const uint32_t high = static_cast<uint32_t>(_mm256_extract_epi32(bytes, 4));
    memcpy(out + i, &low, 4);
    memcpy(out + i + 4, &high, 4);
  }
  return i;
}
#endif

}  // namespace

// Requantises n sums into bytes; four at a time through gemmlowp's SIMD forms
// of the same fixed-point functions where the build has them.
void RequantizeRow(const int32_t* sums, int n, const QuantizedParams& params, uint8_t* out) {
  int i = 0;
#ifdef COMPAX_REQUANTIZE_AVX2
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2 && params.shift >= 0 && params.shift <= 31) i = RequantizeAvx2(sums, n, params, out);
#endif
#ifdef GEMMLOWP_SSE4
  const __m128i multiplier = _mm_set1_epi32(params.multiplier);
  const __m128i offset = _mm_set1_epi32(params.output_offset);
  const __m128i lo = _mm_set1_epi32(params.act_min);
  const __m128i hi = _mm_set1_epi32(params.act_max);
  for (; i + 4 <= n; i += 4) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + i));
    v = gemmlowp::RoundingDivideByPOT(gemmlowp::SaturatingRoundingDoublingHighMul(v, multiplier),
                                      params.shift);
    v = _mm_min_epi32(_mm_max_epi32(_mm_add_epi32(v, offset), lo), hi);
    // Values lie in 0..255 here (the activation range), so the packs keep them.
    v = _mm_packus_epi32(v, v);
    v = _mm_packus_epi16(v, v);
    const int32_t bytes = _mm_cvtsi128_si32(v);
    memcpy(out + i, &bytes, 4);
  }
#endif
  for (; i < n; ++i) out[i] = static_cast<uint8_t>(Requantize(sums[i], params));
}

int32_t Requantize(int32_t sum, const QuantizedParams& params) {
  const int32_t scaled = gemmlowp::RoundingDivideByPOT(
      gemmlowp::SaturatingRoundingDoublingHighMul(sum, params.multiplier), params.shift);
  return std::min(std::max(scaled + params.output_offset, params.act_min), params.act_max);
}

void DepthwiseConv3x3(const uint8_t* input, const Shape& shape, const uint8_t* filter,
                      const int32_t* bias, const QuantizedParams& params, uint8_t* output) {
  const int depth = shape.depth;
  const int32_t input_offset = params.input_offset;
  const int32_t filter_offset = params.filter_offset;
  // Offsets of a byte's zero point (-255..0) keep every factor in int16.
  if (input_offset >= -255 && input_offset <= 0 && filter_offset >= -255 && filter_offset <= 0) {
    CHECK_LE(depth, kMaxDepth);
    int16_t taps[9 * kMaxDepth];
    for (int i = 0; i < 9 * depth; ++i) taps[i] = static_cast<int16_t>(filter[i] + filter_offset);
    const size_t row = static_cast<size_t>(shape.width) * depth;
    std::vector<int32_t> sums(row);
    for (int b = 0; b < shape.batch; ++b) {
      const uint8_t* item = input + b * row * shape.height;
      for (int y = 0; y < shape.height; ++y) {
        DepthwiseRowSums(item, shape, y, taps, bias, static_cast<int16_t>(input_offset),
                         sums.data());
        RequantizeRow(sums.data(), static_cast<int>(row), params,
                      output + (static_cast<size_t>(b) * shape.height + y) * row);
      }
    }
    return;
  }
  DepthwiseLoop<uint8_t, int32_t>(
      input, shape,
      [&](const uint8_t* in, int filter_at, int32_t* acc) {
        const uint8_t* f = filter + filter_at;
        for (int c = 0; c < depth; ++c) {
          acc[c] += (in[c] + input_offset) * (f[c] + filter_offset);
        }
      },
      [&](size_t at, int32_t* acc, bool init) {
        if (init) {
          std::copy(bias, bias + depth, acc);
          return;
        }
        RequantizeRow(acc, depth, params, output + at);
      });
}

void DepthwiseConv3x3(const float* input, const Shape& shape, const float* filter,
                      const float* bias, float* output) {
  const int depth = shape.depth;
  DepthwiseLoop<float, float>(
      input, shape,
      [&](const float* in, int filter_at, float* acc) {
        const float* f = filter + filter_at;
        for (int c = 0; c < depth; ++c) acc[c] += in[c] * f[c];
      },
      [&](size_t at, float* acc, bool init) {
        if (init) {
          std::copy(bias, bias + depth, acc);
          return;
        }
        for (int c = 0; c < depth; ++c) output[at + c] = std::min(std::max(acc[c], 0.0f), 6.0f);
      });
}

void PointwiseConv(const uint8_t* input, const Shape& shape, const uint8_t* filter,
                   int output_depth, const int32_t* bias, const QuantizedParams& params,
                   gemmlowp::GemmContext* gemm, uint8_t* output) {
  const size_t positions = Positions(shape);
  if (positions == 0) return;
  const int cols = static_cast<int>(positions);
  CHECK_EQ(static_cast<size_t>(cols), positions);
  using gemmlowp::MapOrder;
  const gemmlowp::MatrixMap<const uint8_t, MapOrder::RowMajor> lhs(filter, output_depth,
                                                                   shape.depth);
  const gemmlowp::MatrixMap<const uint8_t, MapOrder::ColMajor> rhs(input, shape.depth, cols);
  gemmlowp::MatrixMap<uint8_t, MapOrder::ColMajor> result(output, output_depth, cols);

  using BiasVector = gemmlowp::VectorMap<const int32_t, gemmlowp::VectorShape::Col>;
  gemmlowp::OutputStageBiasAddition<BiasVector> bias_stage;
  bias_stage.bias_vector = BiasVector(bias, output_depth);
  gemmlowp::OutputStageQuantizeDownInt32ByFixedPoint quantize;
  quantize.result_fixedpoint_multiplier = params.multiplier;
  quantize.result_shift = params.shift;
  quantize.result_offset_after_shift = params.output_offset;
  gemmlowp::OutputStageClamp clamp;
  clamp.min = params.act_min;
  clamp.max = params.act_max;
  const auto pipeline =
      std::make_tuple(bias_stage, quantize, clamp, gemmlowp::OutputStageSaturatingCastToUint8());
  gemmlowp::GemmWithOutputPipeline<uint8_t, uint8_t, gemmlowp::DefaultL8R8BitDepthParams>(
      gemm, lhs, rhs, &result, params.filter_offset, params.input_offset, pipeline);
}

void PointwiseConv(const float* input, const Shape& shape, const float* filter, int output_depth,
                   const float* bias, float* output) {
  const Eigen::Index positions = static_cast<Eigen::Index>(Positions(shape));
  if (positions == 0) return;
  using RowMajorMatrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
  const Eigen::Map<const RowMajorMatrix> weights(filter, output_depth, shape.depth);
  const Eigen::Map<const Eigen::MatrixXf> in(input, shape.depth, positions);
  Eigen::Map<Eigen::MatrixXf> out(output, output_depth, positions);
  out.noalias() = weights * in;
  const Eigen::Map<const Eigen::VectorXf> b(bias, output_depth);
  out = (out.colwise() + b).cwiseMax(0.0f).cwiseMin(6.0f);
}

}  // namespace kernels
}  // namespace scene
}  // namespace ocr
