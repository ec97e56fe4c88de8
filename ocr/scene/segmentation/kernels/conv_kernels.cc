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
// A register's worth, held in containers.
struct alignas(32) Lanes256 {
  __m256i v;
};

struct RequantizeLanes {
  __m256i multiplier64, multiplier, int_min, int_max, nudge, mask, half_mask, one, offset, lo, hi;
  __m128i shift;
  bool overflow_possible;
};

__attribute__((target("avx2"))) inline RequantizeLanes LanesOf(int32_t multiplier, int exponent,
                                                               int32_t offset, int32_t lo,
                                                               int32_t hi) {
  RequantizeLanes k;
  k.multiplier64 = _mm256_set1_epi64x(multiplier);
  k.multiplier = _mm256_set1_epi32(multiplier);
  k.int_min = _mm256_set1_epi32(std::numeric_limits<int32_t>::min());
  k.int_max = _mm256_set1_epi32(std::numeric_limits<int32_t>::max());
  k.nudge = _mm256_set1_epi64x(int64_t{1} << 30);
  k.mask = _mm256_set1_epi32(static_cast<int32_t>((int64_t{1} << exponent) - 1));
  k.half_mask = _mm256_set1_epi32(static_cast<int32_t>(((int64_t{1} << exponent) - 1) >> 1));
  k.one = _mm256_set1_epi32(1);
  k.shift = _mm_cvtsi32_si128(exponent);
  k.offset = _mm256_set1_epi32(offset);
  k.lo = _mm256_set1_epi32(lo);
  k.hi = _mm256_set1_epi32(hi);
  k.overflow_possible = multiplier == std::numeric_limits<int32_t>::min();
  return k;
}

// Eight lanes of RoundingDivideByPOT(SaturatingRoundingDoublingHighMul(a,
// multiplier), exponent) + offset, clamped to [lo, hi]: gemmlowp's scalar
// arithmetic, the same bits.
// gemmlowp's SaturatingRoundingDoublingHighMul(a, m) is floor((a m + 2^30) /
// 2^31) for every pair but a == m == INT_MIN: its nudge of 1 - 2^30 for
// negative products with a quotient truncated toward zero is that floor.
// Bits 31..62 of the biased product are the low word of that quotient, so
// a logical shift serves where AVX2 has no arithmetic one.
__attribute__((target("avx2"))) inline __m256i Requantize8(__m256i a, const RequantizeLanes& k) {
  const __m256i even =
      _mm256_srli_epi64(_mm256_add_epi64(_mm256_mul_epi32(a, k.multiplier64), k.nudge), 31);
  const __m256i odd = _mm256_slli_epi64(
      _mm256_add_epi64(_mm256_mul_epi32(_mm256_srli_epi64(a, 32), k.multiplier64), k.nudge), 1);
  __m256i v = _mm256_blend_epi32(even, odd, 0xaa);
  if (k.overflow_possible) {
    const __m256i overflow =
        _mm256_and_si256(_mm256_cmpeq_epi32(a, k.multiplier), _mm256_cmpeq_epi32(a, k.int_min));
    v = _mm256_blendv_epi8(v, k.int_max, overflow);
  }
  // RoundingDivideByPOT.
  const __m256i remainder = _mm256_and_si256(v, k.mask);
  const __m256i threshold = _mm256_sub_epi32(k.half_mask, _mm256_srai_epi32(v, 31));
  v = _mm256_add_epi32(_mm256_sra_epi32(v, k.shift),
                       _mm256_and_si256(_mm256_cmpgt_epi32(remainder, threshold), k.one));
  return _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(v, k.offset), k.lo), k.hi);
}

// Sixteen requantised lanes as bytes in lane order: `a` and `b` hold lanes
// 0-7 and 8-15.
__attribute__((target("avx2"))) inline __m128i PackBytes(__m256i a, __m256i b) {
  const __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(a, b), 0xd8);
  const __m256i bytes = _mm256_packus_epi16(words, words);
  return _mm256_castsi256_si128(_mm256_permute4x64_epi64(bytes, 0x08));
}

// Eight sums at a time, plus `bias` lane by lane where it is given (added
// modulo 2^32, as gemmlowp's vector stage adds); returns how many were done.
__attribute__((target("avx2"))) int RequantizeAvx2(const int32_t* sums, const int32_t* bias, int n,
                                                   const QuantizedParams& params, uint8_t* out) {
  const RequantizeLanes k = LanesOf(params.multiplier, params.shift, params.output_offset,
                                    params.act_min, params.act_max);
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + i));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + i + 8));
    if (bias != nullptr) {
      a = _mm256_add_epi32(a, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bias + i)));
      b = _mm256_add_epi32(b, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bias + i + 8)));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     PackBytes(Requantize8(a, k), Requantize8(b, k)));
  }
  for (; i + 8 <= n; i += 8) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + i));
    if (bias != nullptr) {
      a = _mm256_add_epi32(a, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bias + i)));
    }
    const __m256i v = Requantize8(a, k);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), PackBytes(v, v));
  }
  return i;
}

// The gate form of the LSTM: sums plus bias, shifted left by `left` (modulo
// 2^32, as gemmlowp's vector ShiftLeft), scaled, divided by 2^right and
// saturated to int16. Returns how many were done.
__attribute__((target("avx2"))) int ScaleToInt16Avx2(const int32_t* sums, const int32_t* bias,
                                                     int n, int32_t multiplier, int left, int right,
                                                     int16_t* out) {
  const RequantizeLanes k = LanesOf(multiplier, right, 0, std::numeric_limits<int16_t>::min(),
                                    std::numeric_limits<int16_t>::max());
  const __m128i left_shift = _mm_cvtsi32_si128(left);
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    __m256i a = _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + i)),
                                 _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bias + i)));
    __m256i b =
        _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + i + 8)),
                         _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bias + i + 8)));
    a = Requantize8(_mm256_sll_epi32(a, left_shift), k);
    b = Requantize8(_mm256_sll_epi32(b, left_shift), k);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                        _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xd8));
  }
  return i;
}

// The eight-bit depthwise layer with AVX2, for input and filter offsets that
// keep every factor in int16. Each item is widened once into int16 with its
// offset applied, inside a border of zeros, and its channels padded to
// sixteen with zeros: taps off the grid then add nothing, as in the
// definition, and no window is clipped. Taps go in pairs through one
// multiply-add (each pair's sum is at most 2 x 255^2), sixteen channels in
// two registers of eight sums, requantised there. Integer sums, so any order
// gives the definition's bits.
__attribute__((target("avx2"))) void DepthwiseConv3x3Avx2(const uint8_t* input, const Shape& shape,
                                                          const uint8_t* filter,
                                                          const int32_t* bias,
                                                          const QuantizedParams& params,
                                                          uint8_t* output) {
  const int depth = shape.depth;
  const int chunks = (depth + 15) / 16;
  const size_t padded_depth = static_cast<size_t>(chunks) * 16;
  const size_t padded_row = (static_cast<size_t>(shape.width) + 2) * padded_depth;
  const size_t row = static_cast<size_t>(shape.width) * depth;
  // The padded filter, tap t at t * padded_depth, then per chunk the five tap
  // pairs (0, 1), (2, 3), (4, 5), (6, 7), (8, none) interleaved as the
  // unpacks below interleave the input, and the bias in the same lane order.
  std::vector<int16_t> taps(9 * padded_depth, 0);
  for (int t = 0; t < 9; ++t)
    for (int c = 0; c < depth; ++c)
      taps[t * padded_depth + c] =
          static_cast<int16_t>(filter[t * depth + c] + params.filter_offset);
  std::vector<Lanes256> pairs(static_cast<size_t>(chunks) * 10);
  std::vector<Lanes256> biases(static_cast<size_t>(chunks) * 2);
  for (int k = 0; k < chunks; ++k) {
    for (int p = 0; p < 5; ++p) {
      const __m256i a = _mm256_loadu_si256(
          reinterpret_cast<const __m256i*>(&taps[2 * p * padded_depth + 16 * k]));
      const __m256i c = p == 4 ? _mm256_setzero_si256()
                               : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(
                                     &taps[(2 * p + 1) * padded_depth + 16 * k]));
      pairs[k * 10 + 2 * p].v = _mm256_unpacklo_epi16(a, c);
      pairs[k * 10 + 2 * p + 1].v = _mm256_unpackhi_epi16(a, c);
    }
    alignas(32) int32_t lanes[16] = {};
    for (int c = 16 * k; c < std::min(depth, 16 * k + 16); ++c) lanes[c - 16 * k] = bias[c];
    // unpacklo holds channels 0-3 and 8-11 of the chunk, unpackhi 4-7 and 12-15.
    biases[2 * k].v = _mm256_setr_epi32(lanes[0], lanes[1], lanes[2], lanes[3], lanes[8], lanes[9],
                                        lanes[10], lanes[11]);
    biases[2 * k + 1].v = _mm256_setr_epi32(lanes[4], lanes[5], lanes[6], lanes[7], lanes[12],
                                            lanes[13], lanes[14], lanes[15]);
  }
  const RequantizeLanes q = LanesOf(params.multiplier, params.shift, params.output_offset,
                                    params.act_min, params.act_max);
  const int16_t input_offset = static_cast<int16_t>(params.input_offset);
  std::vector<int16_t> padded((static_cast<size_t>(shape.height) + 2) * padded_row, 0);
  std::vector<Lanes256> row_sums(static_cast<size_t>(shape.width) * chunks * 2);
  ptrdiff_t tap_at[9];
  for (int t = 0; t < 9; ++t) tap_at[t] = (t / 3) * padded_row + (t % 3) * padded_depth;
  for (int b = 0; b < shape.batch; ++b) {
    const uint8_t* item = input + b * row * shape.height;
    for (int y = 0; y < shape.height; ++y) {
      int16_t* dest = &padded[(y + 1) * padded_row + padded_depth];
      for (int x = 0; x < shape.width; ++x) {
        const uint8_t* src = item + y * row + static_cast<size_t>(x) * depth;
        for (int c = 0; c < depth; ++c) dest[x * padded_depth + c] = src[c] + input_offset;
      }
    }
    uint8_t* out_item = output + b * row * shape.height;
    for (int y = 0; y < shape.height; ++y) {
      // A chunk's filter pairs stay in registers across the row; the row's
      // sums are requantised after, with the requantisation's constants.
      for (int k = 0; k < chunks; ++k) {
        const Lanes256* f = &pairs[k * 10];
        const __m256i f0 = f[0].v, f1 = f[1].v, f2 = f[2].v, f3 = f[3].v, f4 = f[4].v, f5 = f[5].v,
                      f6 = f[6].v, f7 = f[7].v, f8 = f[8].v, f9 = f[9].v;
        const int16_t* w = &padded[y * padded_row + 16 * k];
        Lanes256* sums = &row_sums[2 * k];
        for (int x = 0; x < shape.width; ++x, w += padded_depth, sums += 2 * chunks) {
          __m256i lo = biases[2 * k].v, hi = biases[2 * k + 1].v;
#define COMPAX_LOAD(at) _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at))
#define COMPAX_TAP_PAIR(t, lo_taps, hi_taps, second)                                    \
  {                                                                                     \
    const __m256i a = COMPAX_LOAD(w + tap_at[t]);                                       \
    const __m256i c = second;                                                           \
    lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, c), lo_taps)); \
    hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, c), hi_taps)); \
  }
          COMPAX_TAP_PAIR(0, f0, f1, COMPAX_LOAD(w + tap_at[1]))
          COMPAX_TAP_PAIR(2, f2, f3, COMPAX_LOAD(w + tap_at[3]))
          COMPAX_TAP_PAIR(4, f4, f5, COMPAX_LOAD(w + tap_at[5]))
          COMPAX_TAP_PAIR(6, f6, f7, COMPAX_LOAD(w + tap_at[7]))
          COMPAX_TAP_PAIR(8, f8, f9, _mm256_setzero_si256())
#undef COMPAX_TAP_PAIR
#undef COMPAX_LOAD
          sums[0].v = lo;
          sums[1].v = hi;
        }
      }
      uint8_t* out = out_item + y * row;
      const Lanes256* sums = row_sums.data();
      for (int x = 0; x < shape.width; ++x) {
        for (int k = 0; k < chunks; ++k, sums += 2, out += 16) {
          // packus_epi32 within lanes puts channels back in order as words.
          const __m256i words =
              _mm256_packus_epi32(Requantize8(sums[0].v, q), Requantize8(sums[1].v, q));
          const __m128i bytes = _mm256_castsi256_si128(
              _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), 0x08));
          if (16 * k + 16 <= depth) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
          } else {
            alignas(16) uint8_t tail[16];
            _mm_store_si128(reinterpret_cast<__m128i*>(tail), bytes);
            memcpy(out, tail, depth - 16 * k);
            out -= 16 * (k + 1) - depth;
          }
        }
      }
    }
  }
}

bool Avx2Requantizes(const QuantizedParams& params) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2 && params.shift >= 0 && params.shift <= 31;
}
// A byte of the scalar form, saturated as gemmlowp's last output stage does.
uint8_t RequantizedByte(int32_t sum, const QuantizedParams& params) {
  return static_cast<uint8_t>(std::min(255, std::max(0, Requantize(sum, params))));
}

int32_t WrappingAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// The raw int32 sums of filter (rows x depth, row-major) times input (depth x
// cols, column-major), a block of columns at a time so that the sums stay in
// cache, each block handed to finish(sums, first column, columns) before the
// next is made.
constexpr int kSumsPerBlock = 32768;
template <typename Finish>
void ProductInColumnBlocks(const uint8_t* filter, int rows, int depth, const uint8_t* input,
                           int cols, int32_t filter_offset, int32_t input_offset,
                           gemmlowp::GemmContext* gemm, Finish finish) {
  using gemmlowp::MapOrder;
  // At least 64 columns a block, so that repacking the filter for each stays
  // small beside the block's products.
  const int block = std::min(cols, std::max(64, kSumsPerBlock / std::max(rows, 1) / 8 * 8));
  thread_local std::vector<int32_t> sums;
  const size_t needed = static_cast<size_t>(rows) * block;
  if (sums.size() < needed) sums.resize(needed);
  const gemmlowp::MatrixMap<const uint8_t, MapOrder::RowMajor> lhs(filter, rows, depth);
  for (int first = 0; first < cols; first += block) {
    const int n = std::min(block, cols - first);
    const gemmlowp::MatrixMap<const uint8_t, MapOrder::ColMajor> rhs(
        input + static_cast<size_t>(first) * depth, depth, n);
    gemmlowp::MatrixMap<int32_t, MapOrder::ColMajor> result(sums.data(), rows, n);
    gemmlowp::GemmWithOutputPipeline<uint8_t, int32_t, gemmlowp::DefaultL8R8BitDepthParams>(
        gemm, lhs, rhs, &result, filter_offset, input_offset, std::make_tuple());
    finish(sums.data(), first, n);
  }
}

#endif

}  // namespace

void ProductToInt16(const uint8_t* filter, int rows, int depth, const uint8_t* input, int cols,
                    int32_t filter_offset, int32_t input_offset, const int32_t* bias,
                    int32_t multiplier, int32_t exponent, gemmlowp::GemmContext* gemm,
                    int16_t* output) {
  if (rows == 0 || cols == 0) return;
#ifdef COMPAX_REQUANTIZE_AVX2
  const int left = std::max(0, exponent), right = std::max(0, -exponent);
  static const bool avx2 = __builtin_cpu_supports("avx2");
  // gemmlowp's vector and scalar forms part only on the product INT_MIN x
  // INT_MIN; that multiplier keeps gemmlowp's own stages.
  if (avx2 && left <= 31 && right <= 31 && multiplier != std::numeric_limits<int32_t>::min()) {
    ProductInColumnBlocks(
        filter, rows, depth, input, cols, filter_offset, input_offset, gemm,
        [&](const int32_t* sums, int first, int n) {
          for (int j = 0; j < n; ++j) {
            const int32_t* column = sums + static_cast<size_t>(j) * rows;
            int16_t* out = output + static_cast<size_t>(first + j) * rows;
            int i = ScaleToInt16Avx2(column, bias, rows, multiplier, left, right, out);
            for (; i < rows; ++i) {
              const int32_t shifted = static_cast<int32_t>(
                  static_cast<uint32_t>(WrappingAdd(column[i], bias[i])) << left);
              const int32_t v = gemmlowp::RoundingDivideByPOT(
                  gemmlowp::SaturatingRoundingDoublingHighMul(shifted, multiplier), right);
              out[i] = static_cast<int16_t>(
                  std::min<int32_t>(std::numeric_limits<int16_t>::max(),
                                    std::max<int32_t>(std::numeric_limits<int16_t>::min(), v)));
            }
          }
        });
    return;
  }
#endif
  using gemmlowp::MapOrder;
  const gemmlowp::MatrixMap<const uint8_t, MapOrder::RowMajor> lhs(filter, rows, depth);
  const gemmlowp::MatrixMap<const uint8_t, MapOrder::ColMajor> rhs(input, depth, cols);
  gemmlowp::MatrixMap<int16_t, MapOrder::ColMajor> result(output, rows, cols);
  using BiasVector = gemmlowp::VectorMap<const int32_t, gemmlowp::VectorShape::Col>;
  gemmlowp::OutputStageBiasAddition<BiasVector> bias_stage;
  bias_stage.bias_vector = BiasVector(bias, rows);
  gemmlowp::OutputStageScaleInt32ByFixedPointAndExponent scale;
  scale.result_fixedpoint_multiplier = multiplier;
  scale.result_exponent = exponent;
  scale.result_offset_after_shift = 0;
  const auto pipeline =
      std::make_tuple(bias_stage, scale, gemmlowp::OutputStageSaturatingCastToInt16());
  gemmlowp::GemmWithOutputPipeline<uint8_t, int16_t, gemmlowp::DefaultL8R8BitDepthParams>(
      gemm, lhs, rhs, &result, filter_offset, input_offset, pipeline);
}

// Requantises n sums into bytes; four at a time through gemmlowp's SIMD forms
// of the same fixed-point functions where the build has them.
void RequantizeRow(const int32_t* sums, int n, const QuantizedParams& params, uint8_t* out) {
  int i = 0;
#ifdef COMPAX_REQUANTIZE_AVX2
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2 && params.shift >= 0 && params.shift <= 31) {
    i = RequantizeAvx2(sums, nullptr, n, params, out);
  }
#endif
#ifdef GEMMLOWP_SSE4
  // gemmlowp's vector form saturates the one overflowing product to INT_MIN
  // where its scalar form gives INT_MAX; that multiplier takes the scalar form.
  const int vector_end = params.multiplier == std::numeric_limits<int32_t>::min() ? i : n;
  const __m128i multiplier = _mm_set1_epi32(params.multiplier);
  const __m128i offset = _mm_set1_epi32(params.output_offset);
  const __m128i lo = _mm_set1_epi32(params.act_min);
  const __m128i hi = _mm_set1_epi32(params.act_max);
  for (; i + 4 <= vector_end; i += 4) {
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
#ifdef COMPAX_REQUANTIZE_AVX2
    if (Avx2Requantizes(params)) {
      DepthwiseConv3x3Avx2(input, shape, filter, bias, params, output);
      return;
    }
#endif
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
#ifdef COMPAX_REQUANTIZE_AVX2
  // gemmlowp's vector and scalar forms part only on the product INT_MIN x
  // INT_MIN; that multiplier keeps gemmlowp's own stages.
  if (Avx2Requantizes(params) && params.multiplier != std::numeric_limits<int32_t>::min()) {
    ProductInColumnBlocks(filter, output_depth, shape.depth, input, cols, params.filter_offset,
                          params.input_offset, gemm, [&](const int32_t* sums, int first, int n) {
                            for (int j = 0; j < n; ++j) {
                              const int32_t* column = sums + static_cast<size_t>(j) * output_depth;
                              uint8_t* out = output + static_cast<size_t>(first + j) * output_depth;
                              int i = RequantizeAvx2(column, bias, output_depth, params, out);
                              for (; i < output_depth; ++i) {
                                out[i] = RequantizedByte(WrappingAdd(column[i], bias[i]), params);
                              }
                            }
                          });
    return;
  }
#endif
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
