/*
 * Turns floats into int8 values and runs int8 matrix products and dense layers on them, with float
 * or int8 results. The outer functions pass CpuHasSimd() to their quant_internal namesakes, which
 * choose a portable loop, SSE4.1 or AVX2 code; the choice changes speed, not the result. Matrix
 * products add to the output, so it must be initialised, while the dense layers overwrite theirs.
 * Matrix weights are interleaved in groups of four rows when dim is a multiple of 32 and plain
 * row-major otherwise; the dense layers expect 16-byte slices. The AVX2 choice rests on a flag set
 * during detection, so CpuHasSimd() has to run first for it to take effect.
 */
#include "ocr/scene/utils/quant_util.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

#include "base/logging.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Gates all code that uses intrinsics. Those functions carry their own target attributes, so the
// rest of the code needs no AVX2 or SSE4.1 support from the CPU.
#define OCR_QUANT_X86 1
#endif

namespace ocr {
namespace scene {
namespace {

// Both flags are written only by DetectSimd and keep their values afterwards, so they are plain
// bools; readers rely on simd_once for the ordering between threads.
bool simd_flag = false;
// The 256-bit forms of the same instructions; the sums are exact integers, so
// either width gives the same bits.
bool avx2_flag = false;
std::once_flag simd_once;

void DetectSimd() {
#if defined(OCR_QUANT_X86)
  // Fills the CPU data that __builtin_cpu_supports reads, which matters if detection runs before
  // static constructors have.
  __builtin_cpu_init();
  simd_flag = __builtin_cpu_supports("sse4.1");
  // FMA is required as well as AVX2 because the matrix kernels chosen by this flag use fused
  // multiply-adds.
  avx2_flag = simd_flag && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
  // The 64-bit Arm target has its 128-bit SIMD instructions in the base
  // architecture.
  simd_flag = true;
#endif
}

// For a sum of two int8 products only the upper bound can bite: 2 * (-128 * -128) = 32768 becomes
// 32767, while the lowest sum, 2 * (-128 * 127) = -32512, already fits.
inline int32_t SaturateToInt16(int32_t v) { return std::min(32767, std::max(-32768, v)); }

// Dot product of 16-column blocks with the pairwise 16-bit saturation.
inline int32_t PairSaturatedDot(const int8_t* x, const int8_t* w, int32_t n) {
  int32_t acc = 0;
  for (int32_t t = 0; t + 1 < n; t += 2) {
    // Each pair is clamped before it is added, not the total: two pairs of 32768 give 65534, where
    // an exact dot product would give 65536. The SIMD versions must clamp at the same point to
    // match.
    acc += SaturateToInt16(int32_t{x[t]} * w[t] + int32_t{x[t + 1]} * w[t + 1]);
  }
  return acc;
}

// Offset of row r's 16-byte (layout B) or 32-byte (layout A) slice of block
// `blk` within the group holding row r.
inline const int8_t* InterleavedRow(const int8_t* weights, int32_t dim, int32_t row, int32_t blk,
                                    int32_t block_cols) {
  // With dim 64 and 32-column blocks, row 5 and blk 1 give g = 1 and r = 1, so the offset is 256 +
  // 128 + 32 = 416.
  const int32_t g = row / 4, r = row % 4;
  return weights + static_cast<int64_t>(g) * dim * 4 + static_cast<int64_t>(blk) * block_cols * 4 +
         r * block_cols;
}

// The reference result for the vector kernels. Plain row-major weights work with any out_dim,
// since rows are then addressed one by one.
void MatMulPortable(const int8_t* input, const int8_t* weights, const float* multipliers,
                    int32_t batch, int32_t dim, int32_t out_dim, float* output) {
  const bool interleaved = dim % 32 == 0;
  for (int32_t b = 0; b < batch; ++b) {
    const int8_t* x = input + static_cast<int64_t>(b) * dim;
    float* y = output + static_cast<int64_t>(b) * out_dim;
    for (int32_t o = 0; o < out_dim; ++o) {
      // One product is at most 16384 in magnitude, so the 32-bit sum cannot overflow for dim up to
      // 131071.
      int32_t acc = 0;
      if (interleaved) {
        for (int32_t blk = 0; blk < dim / 32; ++blk) {
          const int8_t* w = InterleavedRow(weights, dim, o, blk, 32);
          const int8_t* xb = x + blk * 32;
          for (int32_t k = 0; k < 32; ++k) acc += int32_t{xb[k]} * w[k];
        }
      } else {
        const int8_t* w = weights + static_cast<int64_t>(o) * dim;
        for (int32_t k = 0; k < dim; ++k) acc += int32_t{x[k]} * w[k];
      }
      // std::fma rounds once. A separate multiply and add could differ in the last bit from the
      // fused vector updates.
      y[o] = std::fma(multipliers[o], static_cast<float>(acc), y[o]);
    }
  }
}

// The layout-B accumulators of one sample and unit.
void DenseAccumulatePortable(const int8_t* x, const int8_t* weights, int32_t in_dim, int32_t o,
                             int32_t* acc) {
  int32_t sum = 0;
  // Columns are taken in whole blocks of 16, so in_dim has to be a multiple of 16 for all of them
  // to count.
  for (int32_t blk = 0; blk < in_dim / 16; ++blk) {
    sum += PairSaturatedDot(x + blk * 16, InterleavedRow(weights, in_dim, o, blk, 16), 16);
  }
  *acc = sum;
}

#if defined(OCR_QUANT_X86)
// The four sums of acc[0..3] in one vector, lane r holding acc[r]'s.
__attribute__((target("avx2"))) inline __m128i FourSums(const __m256i* acc) {
  // hadd adds neighbours within each 128-bit half only. After two levels, each half of c holds one
  // partial sum for each of the four accumulators, and adding the halves completes them.
  const __m256i a = _mm256_hadd_epi32(acc[0], acc[1]);
  const __m256i b = _mm256_hadd_epi32(acc[2], acc[3]);
  const __m256i c = _mm256_hadd_epi32(a, b);
  return _mm_add_epi32(_mm256_castsi256_si128(c), _mm256_extracti128_si256(c, 1));
}

// Sign-extends 16 bytes to 16-bit lanes so that madd can multiply them exactly. The load is
// unaligned, so p needs 16 readable bytes but no alignment.
__attribute__((target("avx2"))) inline __m256i Widen(const int8_t* p) {
  return _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// The eight sums of acc[0..7] in one vector, lane r holding acc[r]'s.
__attribute__((target("avx2"))) inline __m256i EightSums(const __m256i* acc) {
  const __m256i a =
      _mm256_hadd_epi32(_mm256_hadd_epi32(acc[0], acc[1]), _mm256_hadd_epi32(acc[2], acc[3]));
  const __m256i b =
      _mm256_hadd_epi32(_mm256_hadd_epi32(acc[4], acc[5]), _mm256_hadd_epi32(acc[6], acc[7]));
  // Each half of a and b holds partial sums for four accumulators. Selector 0x20 joins the two low
  // halves and 0x31 the two high halves, so the addition lines up lanes 0 to 7 with acc[0] to
  // acc[7].
  return _mm256_add_epi32(_mm256_permute2x128_si256(a, b, 0x20),
                          _mm256_permute2x128_si256(a, b, 0x31));
}

// Rows eight at a time (two groups of layout A) against one input row
// widened once to 16 bits (a small buffer kept per thread); the sums are
// exact integers, so the grouping changes no bit.
__attribute__((target("avx2,fma"))) void MatMulAvx2(const int8_t* input, const int8_t* weights,
                                                    const float* multipliers, int32_t batch,
                                                    int32_t dim, int32_t out_dim, float* output) {
  const int32_t blocks = dim / 32;
  thread_local std::vector<int16_t> widened;
  // The buffer grows to the largest dim the thread has seen and is not shrunk. Its contents are
  // rewritten for every sample, so nothing carries over between calls.
  if (widened.size() < static_cast<size_t>(dim)) widened.resize(dim);
  for (int32_t b = 0; b < batch; ++b) {
    const int8_t* x = input + static_cast<int64_t>(b) * dim;
    float* y = output + static_cast<int64_t>(b) * out_dim;
    __m256i* xw = reinterpret_cast<__m256i*>(widened.data());
    // Each 32-column block becomes two vectors of 16 columns. The unaligned store is needed
    // because the vector's storage is not guaranteed to be 32-byte aligned.
    for (int32_t i = 0; i < 2 * blocks; ++i) _mm256_storeu_si256(xw + i, Widen(x + i * 16));
    int32_t g = 0;
    // With out_dim 12 there are three groups: this loop takes rows 0 to 7 and the next one rows 8
    // to 11.
    for (; g + 2 <= out_dim / 4; g += 2) {
      __m256i acc[8];
      for (int r = 0; r < 8; ++r) acc[r] = _mm256_setzero_si256();
      const int8_t* w0 = weights + static_cast<int64_t>(g) * dim * 4;
      const int8_t* w1 = w0 + static_cast<int64_t>(dim) * 4;
      for (int32_t blk = 0; blk < blocks; ++blk) {
        const __m256i xa = _mm256_loadu_si256(xw + 2 * blk);
        const __m256i xb = _mm256_loadu_si256(xw + 2 * blk + 1);
        for (int r = 0; r < 8; ++r) {
          // Rows 0 to 3 come from the first group and 4 to 7 from the second. A block takes 4 * 32
          // = 128 bytes in a group, so r = 5 in block 1 starts at w1 + 128 + 32.
          const int8_t* wb = (r < 4 ? w0 : w1) + blk * 128 + (r % 4) * 32;
          const __m256i s = _mm256_add_epi32(_mm256_madd_epi16(xa, Widen(wb)),
                                             _mm256_madd_epi16(xb, Widen(wb + 16)));
          acc[r] = _mm256_add_epi32(acc[r], s);
        }
      }
      // The eight updates as one fused multiply-add each, as std::fma does.
      float* yg = y + g * 4;
      const __m256 sums = _mm256_cvtepi32_ps(EightSums(acc));
      _mm256_storeu_ps(
          yg, _mm256_fmadd_ps(_mm256_loadu_ps(multipliers + g * 4), sums, _mm256_loadu_ps(yg)));
    }
    // At most one group is left here, because the loop above stops only when fewer than two
    // remain.
    for (; g < out_dim / 4; ++g) {
      __m256i acc[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(),
                        _mm256_setzero_si256()};
      const int8_t* wg = weights + static_cast<int64_t>(g) * dim * 4;
      for (int32_t blk = 0; blk < blocks; ++blk) {
        const __m256i xa = _mm256_loadu_si256(xw + 2 * blk);
        const __m256i xb = _mm256_loadu_si256(xw + 2 * blk + 1);
        const int8_t* wb = wg + blk * 128;
        for (int r = 0; r < 4; ++r) {
          const __m256i s = _mm256_add_epi32(_mm256_madd_epi16(xa, Widen(wb + r * 32)),
                                             _mm256_madd_epi16(xb, Widen(wb + r * 32 + 16)));
          acc[r] = _mm256_add_epi32(acc[r], s);
        }
      }
      float* yg = y + g * 4;
      const __m128 sums = _mm_cvtepi32_ps(FourSums(acc));
      _mm_storeu_ps(yg, _mm_fmadd_ps(_mm_loadu_ps(multipliers + g * 4), sums, _mm_loadu_ps(yg)));
    }
  }
}

// kRows rows (one or two groups of layout A from `w0`) of MatMulSymmetricAvx2:
// |x| as unsigned bytes times w with x's sign, pairs added in 16 bits. Each
// pair is at most 2 * 128 * 127 = 32512 in magnitude, so the saturating
// pair-add is exact, and the sums are the same integers.
template <int kRows>
__attribute__((target("avx2,fma"), always_inline)) inline void SymmetricRowsAvx2(
    const int8_t* x, const int8_t* w0, const float* multipliers, int32_t dim, float* y) {
  // Multiplying by one in madd adds neighbouring 16-bit sums into 32-bit lanes, widening them
  // before they are accumulated.
  const __m256i ones = _mm256_set1_epi16(1);
  __m256i acc[kRows];
  for (int r = 0; r < kRows; ++r) acc[r] = _mm256_setzero_si256();
  for (int32_t blk = 0; blk < dim / 32; ++blk) {
    const __m256i xv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + blk * 32));
    // The absolute value of -128 keeps the bit pattern 0x80, which maubs reads as unsigned 128, so
    // this input value is handled exactly.
    const __m256i magnitude = _mm256_abs_epi8(xv);
    for (int r = 0; r < kRows; ++r) {
      const int8_t* wb = w0 + static_cast<int64_t>(r / 4) * dim * 4 + blk * 128 + (r % 4) * 32;
      // Moves the sign of x onto w: x = -3 and w = 5 become 3 * -5 = -15. Negating a weight of
      // -128 would wrap back to -128 and give the wrong sign, hence the limit on the weights.
      const __m256i signed_w =
          _mm256_sign_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(wb)), xv);
      acc[r] = _mm256_add_epi32(acc[r],
                                _mm256_madd_epi16(_mm256_maddubs_epi16(magnitude, signed_w), ones));
    }
  }
  // The updates as one fused multiply-add each, as std::fma does.
  if (kRows == 8) {
    const __m256 sums = _mm256_cvtepi32_ps(EightSums(acc));
    _mm256_storeu_ps(y, _mm256_fmadd_ps(_mm256_loadu_ps(multipliers), sums, _mm256_loadu_ps(y)));
  } else {
    const __m128 sums = _mm_cvtepi32_ps(FourSums(acc));
    _mm_storeu_ps(y, _mm_fmadd_ps(_mm_loadu_ps(multipliers), sums, _mm_loadu_ps(y)));
  }
}

// MatMulAvx2 for weights without -128, eight rows at a time.
__attribute__((target("avx2,fma"))) void MatMulSymmetricAvx2(const int8_t* input,
                                                             const int8_t* weights,
                                                             const float* multipliers,
                                                             int32_t batch, int32_t dim,
                                                             int32_t out_dim, float* output) {
  const int32_t groups = out_dim / 4;
  for (int32_t b = 0; b < batch; ++b) {
    const int8_t* x = input + static_cast<int64_t>(b) * dim;
    float* y = output + static_cast<int64_t>(b) * out_dim;
    int32_t g = 0;
    for (; g + 2 <= groups; g += 2) {
      SymmetricRowsAvx2<8>(x, weights + static_cast<int64_t>(g) * dim * 4, multipliers + g * 4, dim,
                           y + g * 4);
    }
    // An odd number of groups leaves one, handled by the four-row form.
    if (g < groups) {
      SymmetricRowsAvx2<4>(x, weights + static_cast<int64_t>(g) * dim * 4, multipliers + g * 4, dim,
                           y + g * 4);
    }
  }
}

// DenseAccumulateSimd's sums, sixteen columns a pass.
__attribute__((target("avx2"))) void DenseAccumulateAvx2(const int8_t* x, const int8_t* weights,
                                                         int32_t in_dim, int32_t g, int32_t* acc) {
  const __m256i lo = _mm256_set1_epi32(-32768), hi = _mm256_set1_epi32(32767);
  __m256i sums[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(),
                     _mm256_setzero_si256()};
  // A group of four units takes in_dim * 4 bytes, and each 16-column block within it 64 bytes, 16
  // for each unit.
  const int8_t* wg = weights + static_cast<int64_t>(g) * in_dim * 4;
  for (int32_t blk = 0; blk < in_dim / 16; ++blk) {
    const __m256i xa = Widen(x + blk * 16);
    for (int r = 0; r < 4; ++r) {
      __m256i p = _mm256_madd_epi16(xa, Widen(wg + blk * 64 + r * 16));
      // madd leaves the pair sums unclamped in 32 bits, so the 16-bit saturation of
      // PairSaturatedDot is applied here, before accumulation.
      p = _mm256_min_epi32(_mm256_max_epi32(p, lo), hi);
      sums[r] = _mm256_add_epi32(sums[r], p);
    }
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(acc), FourSums(sums));
}

// QuantizeValue four values a pass: the same float product, the same double
// sum and truncation, the same clamp, NaN to 0.
__attribute__((target("avx2"))) void QuantizeAvx2(const float* input, int64_t n, float scale,
                                                  int8_t* output) {
  const __m256d half = _mm256_set1_pd(0.5), minus_half = _mm256_set1_pd(-0.5);
  const __m256d lo = _mm256_set1_pd(-128.0), hi = _mm256_set1_pd(127.0);
  const __m256d zero = _mm256_setzero_pd();
  const __m128 s = _mm_set1_ps(scale);
  int64_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128 x = _mm_loadu_ps(input + i);
    const __m128 y = _mm_mul_ps(x, s);
    // The offset follows the sign of the input, not of the product, as in QuantizeValue. The
    // ordered compare is false for NaN, which picks -0.5, but NaN lanes are cleared below.
    const __m256d offset =
        _mm256_blendv_pd(minus_half, half, _mm256_cmp_pd(_mm256_cvtps_pd(x), zero, _CMP_GT_OQ));
    // The sum is taken in double because a float sum can round up: 0.49999997 + 0.5 would become
    // 1.0 in float, but stays below 1 here and truncates to 0.
    const __m256d rounded = _mm256_round_pd(_mm256_add_pd(_mm256_cvtps_pd(y), offset),
                                            _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    // Clamping has to come before the conversion, which returns INT_MIN for values outside the
    // int32 range. Infinities end up as 127 or -128.
    __m128i q = _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(rounded, lo), hi));
    // max_pd returns its second operand for NaN, so such a lane holds -128 at this point; the mask
    // turns it into 0.
    q = _mm_andnot_si128(_mm_castps_si128(_mm_cmpunord_ps(y, y)), q);
    // The values already fit in int8, so the saturating packs only narrow them. The low four bytes
    // then hold the four results in input order.
    q = _mm_packs_epi16(_mm_packs_epi32(q, q), q);
    const int32_t four = _mm_cvtsi128_si32(q);
    // memcpy writes exactly four bytes and puts no alignment demand on output.
    memcpy(output + i, &four, 4);
  }
  // The last one to three values go through the scalar form, which gives the same result for a
  // value wherever it falls.
  for (; i < n; ++i) output[i] = quant_internal::QuantizeValue(input[i], scale);
}

// Adds the swapped halves, then the swapped neighbours: 1, 2, 3, 4 becomes 4, 6, 4, 6 and then 10
// in every lane.
__attribute__((target("sse4.1"))) inline int32_t HorizontalSum(__m128i v) {
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_cvtsi128_si32(v);
}

__attribute__((target("sse4.1"))) void MatMulSimd(const int8_t* input, const int8_t* weights,
                                                  const float* multipliers, int32_t batch,
                                                  int32_t dim, int32_t out_dim, float* output) {
  // Such weights are not interleaved, so the block addressing below would read the wrong bytes.
  if (dim % 32 != 0) {
    MatMulPortable(input, weights, multipliers, batch, dim, out_dim, output);
    return;
  }
  if (avx2_flag) {
    MatMulAvx2(input, weights, multipliers, batch, dim, out_dim, output);
    return;
  }
  const int32_t blocks = dim / 32;
  for (int32_t b = 0; b < batch; ++b) {
    const int8_t* x = input + static_cast<int64_t>(b) * dim;
    float* y = output + static_cast<int64_t>(b) * out_dim;
    for (int32_t g = 0; g < out_dim / 4; ++g) {
      __m128i acc[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(),
                        _mm_setzero_si128()};
      const int8_t* wg = weights + static_cast<int64_t>(g) * dim * 4;
      for (int32_t blk = 0; blk < blocks; ++blk) {
        const __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + blk * 32));
        const __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + blk * 32 + 16));
        // cvtepi8_epi16 widens only the low eight bytes, so the upper eight are shifted down
        // first.
        const __m128i xa = _mm_cvtepi8_epi16(x0), xb = _mm_cvtepi8_epi16(_mm_srli_si128(x0, 8));
        const __m128i xc = _mm_cvtepi8_epi16(x1), xd = _mm_cvtepi8_epi16(_mm_srli_si128(x1, 8));
        const int8_t* wb = wg + blk * 128;
        for (int r = 0; r < 4; ++r) {
          const __m128i w0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(wb + r * 32));
          const __m128i w1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(wb + r * 32 + 16));
          // Each pair of products is at most 2 * 128 * 128: exact in 32 bits.
          __m128i s = _mm_madd_epi16(xa, _mm_cvtepi8_epi16(w0));
          s = _mm_add_epi32(s, _mm_madd_epi16(xb, _mm_cvtepi8_epi16(_mm_srli_si128(w0, 8))));
          s = _mm_add_epi32(s, _mm_madd_epi16(xc, _mm_cvtepi8_epi16(w1)));
          s = _mm_add_epi32(s, _mm_madd_epi16(xd, _mm_cvtepi8_epi16(_mm_srli_si128(w1, 8))));
          acc[r] = _mm_add_epi32(acc[r], s);
        }
      }
      for (int r = 0; r < 4; ++r) {
        const int32_t o = g * 4 + r;
        // SSE4.1 has no fused multiply-add instruction, so the update is done one unit at a time
        // with std::fma to keep the single rounding.
        y[o] = std::fma(multipliers[o], static_cast<float>(HorizontalSum(acc[r])), y[o]);
      }
    }
  }
}

// The four layout-B accumulators of units 4g .. 4g+3 for one sample.
__attribute__((target("sse4.1"))) void DenseAccumulateSimd(const int8_t* x, const int8_t* weights,
                                                           int32_t in_dim, int32_t g,
                                                           int32_t* acc) {
  const __m128i lo = _mm_set1_epi32(-32768), hi = _mm_set1_epi32(32767);
  __m128i sums[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(),
                     _mm_setzero_si128()};
  const int8_t* wg = weights + static_cast<int64_t>(g) * in_dim * 4;
  for (int32_t blk = 0; blk < in_dim / 16; ++blk) {
    const __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + blk * 16));
    const __m128i xa = _mm_cvtepi8_epi16(x0), xb = _mm_cvtepi8_epi16(_mm_srli_si128(x0, 8));
    for (int r = 0; r < 4; ++r) {
      const __m128i w0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(wg + blk * 64 + r * 16));
      __m128i pa = _mm_madd_epi16(xa, _mm_cvtepi8_epi16(w0));
      __m128i pb = _mm_madd_epi16(xb, _mm_cvtepi8_epi16(_mm_srli_si128(w0, 8)));
      // pa and pb hold four pair sums each. They are clamped separately before being added, as
      // clamping their sum would give different totals.
      pa = _mm_min_epi32(_mm_max_epi32(pa, lo), hi);
      pb = _mm_min_epi32(_mm_max_epi32(pb, lo), hi);
      sums[r] = _mm_add_epi32(sums[r], _mm_add_epi32(pa, pb));
    }
  }
  for (int r = 0; r < 4; ++r) acc[r] = HorizontalSum(sums[r]);
}
#endif

// The shared body of ReluLayer and BiasLayer; `store` writes d for unit o.
template <typename Store>
void DenseLayer(bool simd, const int8_t* input, const int8_t* weights, const int32_t* biases,
                int32_t batch, int32_t in_dim, int32_t out_dim, float multiplier, Store store) {
  // Layers of up to 64 units keep their scaled biases on the stack. Larger ones allocate, and
  // heap_biases frees the array on return.
  constexpr int32_t kStackUnits = 64;
  float stack_biases[kStackUnits];
  std::unique_ptr<float[]> heap_biases;
  float* fb = stack_biases;
  if (out_dim > kStackUnits) {
    heap_biases.reset(new float[out_dim]);
    fb = heap_biases.get();
  }
  // Biases are in the units of the accumulator, so they take the same multiplier. With multiplier
  // 0.5, bias 100 and a sum of 40, the result is 20 + 50 = 70. Doing this once here saves
  // repeating it for every sample.
  for (int32_t o = 0; o < out_dim; ++o) fb[o] = static_cast<float>(biases[o]) * multiplier;
#if !defined(OCR_QUANT_X86)
  // CpuHasSimd() is true on other targets too, but the dense kernels exist only for x86, so the
  // portable loop runs there.
  simd = false;
#endif
  for (int32_t s = 0; s < batch; ++s) {
    const int8_t* x = input + static_cast<int64_t>(s) * in_dim;
    // Only whole groups of four units are computed, so out_dim has to be a multiple of 4 for every
    // output to be written.
    for (int32_t g = 0; g < out_dim / 4; ++g) {
      int32_t acc[4];
#if defined(OCR_QUANT_X86)
      // AVX2 is tested first because simd is also true on CPUs that have it.
      if (simd && avx2_flag) {
        DenseAccumulateAvx2(x, weights, in_dim, g, acc);
      } else if (simd) {
        DenseAccumulateSimd(x, weights, in_dim, g, acc);
      } else
#endif
      {
        for (int r = 0; r < 4; ++r) DenseAccumulatePortable(x, weights, in_dim, g * 4 + r, &acc[r]);
      }
      for (int r = 0; r < 4; ++r) {
        const int32_t o = g * 4 + r;
        store(s, o, std::fma(static_cast<float>(acc[r]), multiplier, fb[o]));
      }
    }
  }
}

}  // namespace

// call_once lets concurrent first callers wait until detection has finished, so none of them reads
// a half-set pair of flags.
bool CpuHasSimd() {
  std::call_once(simd_once, DetectSimd);
  return simd_flag;
}

int32_t CpuType() { return CpuHasSimd() ? 3 : 4; }

namespace quant_internal {

int8_t QuantizeValue(float x, float scale) {
  const float y = x * scale;
  // Without this test NaN would come out of the clamp below as -128. It can arise from the product
  // too, as infinity times zero.
  if (std::isnan(y)) return 0;
  // With a positive scale, halves round away from zero: a product of 2.5 gives 3 and -2.5 gives
  // -3. An input of zero takes the -0.5 branch and still truncates to 0.
  const double rounded = std::trunc(static_cast<double>(y) + (x > 0 ? 0.5 : -0.5));
  // The clamp precedes the cast because converting an out-of-range double to int8_t is undefined.
  return static_cast<int8_t>(std::min(127.0, std::max(-128.0, rounded)));
}

void Int8MatMulAccumulate(bool simd, const int8_t* input, const int8_t* weights,
                          const float* multipliers, int32_t batch, int32_t dim, int32_t out_dim,
                          float* output) {
  // Interleaved rows come in groups of four and the vector kernels step over whole groups, so a
  // remainder would be left without an update.
  if (dim % 32 == 0) CHECK_AS((out_dim & 3) == 0, "out_dim & 3 == 0");
#if defined(OCR_QUANT_X86)
  if (simd) {
    MatMulSimd(input, weights, multipliers, batch, dim, out_dim, output);
    return;
  }
#endif
  MatMulPortable(input, weights, multipliers, batch, dim, out_dim, output);
}

void Int8MatMulAccumulateSymmetric(bool simd, const int8_t* input, const int8_t* weights,
                                   const float* multipliers, int32_t batch, int32_t dim,
                                   int32_t out_dim, float* output) {
#if defined(OCR_QUANT_X86)
  // Only this kernel depends on the weights being free of -128. The other paths are exact for
  // every int8 weight, so with valid weights all of them give the same sums.
  if (simd && dim % 32 == 0 && avx2_flag) {
    CHECK_AS((out_dim & 3) == 0, "out_dim & 3 == 0");
    MatMulSymmetricAvx2(input, weights, multipliers, batch, dim, out_dim, output);
    return;
  }
#endif
  Int8MatMulAccumulate(simd, input, weights, multipliers, batch, dim, out_dim, output);
}

void ReluLayer(bool simd, const int8_t* input, const int8_t* weights, const int32_t* biases,
               int32_t batch, int32_t in_dim, int32_t out_dim, int8_t* output, float multiplier) {
  DenseLayer(simd, input, weights, biases, batch, in_dim, out_dim, multiplier,
             [output, out_dim](int32_t s, int32_t o, float d) {
               int8_t q = 0;
               // NaN takes the zero of the negative branch.
               if (d >= 0) {
                 // No lower clamp is needed since d is not negative here. For example 3.5 gives 4
                 // and 200 is held at 127, while negative d keeps q at 0.
                 q = static_cast<int8_t>(std::min(127.0, std::trunc(static_cast<double>(d) + 0.5)));
               }
               output[static_cast<int64_t>(s) * out_dim + o] = q;
             });
}

void BiasLayer(bool simd, const int8_t* input, const int8_t* weights, const int32_t* biases,
               int32_t batch, int32_t in_dim, int32_t out_dim, float* output, float multiplier) {
  DenseLayer(simd, input, weights, biases, batch, in_dim, out_dim, multiplier,
             [output, out_dim](int32_t s, int32_t o, float d) {
               output[static_cast<int64_t>(s) * out_dim + o] = d;
             });
}

}  // namespace quant_internal

void QuantizeToInt8(const float* input, int32_t rows, int32_t dim, int8_t* output, float scale) {
  const int64_t n = static_cast<int64_t>(rows) * dim;
  int64_t saturated = 0;
  // The counting pass costs a second walk over the input, so it runs only when verbose logging is
  // on.
  const bool report = VLOG_IS_ON(1);
  if (report) {
    for (int64_t i = 0; i < n; ++i) {
      const float y = input[i] * scale;
      // The test looks at the product before rounding, so 127.3 counts although it rounds to 127.
      // The negated comparison makes NaN count as well, though it is stored as 0.
      if (y > 127 || !(y >= -128)) ++saturated;
    }
  }
  QuantizeValues(input, n, scale, output);
  // At least one counted value means n is above zero, so the percentage does not divide by zero.
  if (report && saturated >= 1) {
    LOG(INFO) << "Saturated " << saturated << " % " << saturated * 100.0 / n << " scale " << scale;
  }
}

void QuantizeValues(const float* input, int64_t n, float scale, int8_t* output) {
#if defined(OCR_QUANT_X86)
  // CpuHasSimd() has to be evaluated first, since it is what fills avx2_flag.
  if (CpuHasSimd() && avx2_flag) {
    QuantizeAvx2(input, n, scale, output);
    return;
  }
#endif
  for (int64_t i = 0; i < n; ++i) output[i] = quant_internal::QuantizeValue(input[i], scale);
}

void QuantizeRowsAndInterleave(const float* input, int32_t dim, int32_t rows,
                               const float* row_scales, int8_t* output) {
  // Follows the same dim test as the matrix product, so the layout written here is the one
  // Int8MatMulAccumulate reads for that dim.
  const bool interleave = dim % 32 == 0;
  std::vector<int8_t> temporary;
  int8_t* quantized = output;
  if (interleave) {
    // Interleaving moves slices to new positions and cannot be done in place, so the rows are
    // quantized into a temporary first. Otherwise they go straight to output.
    temporary.resize(static_cast<size_t>(rows) * dim);
    quantized = temporary.data();
  }
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t k = 0; k < dim; ++k) {
      const int64_t i = static_cast<int64_t>(r) * dim + k;
      // Each row has its own scale, which the per-row multipliers of the matrix product can
      // account for.
      quantized[i] = quant_internal::QuantizeValue(input[i], row_scales[r]);
    }
  }
  if (interleave) {
    const int32_t batch = rows;
    // Fails when rows is not a multiple of 4, so such a matrix is accepted only with a dim that is
    // not interleaved.
    CHECK(Interleave4Int8(quantized, batch, dim, output));
  }
}

bool Interleave4Int8(const int8_t* matrix, int32_t rows, int32_t dim, int8_t* output) {
  // Refused before anything is written, so output is untouched on failure. Zero rows succeed and
  // write nothing.
  if (rows % 4 != 0) return false;
  for (int32_t g = 0; g < rows / 4; ++g) {
    for (int32_t b = 0; b < dim / 32; ++b) {
      for (int32_t r = 0; r < 4; ++r) {
        // With dim 64, row 5 and block 1, the 32 bytes at 5 * 64 + 32 = 352 move to 256 + 128 + 32
        // = 416, the offset InterleavedRow computes. Source and destination must not overlap.
        memcpy(output + static_cast<int64_t>(g) * dim * 4 + b * 128 + r * 32,
               matrix + static_cast<int64_t>(4 * g + r) * dim + 32 * b, 32);
      }
    }
  }
  return true;
}

void Int8MatMulAccumulate(const int8_t* input, const int8_t* weights, const float* multipliers,
                          int32_t batch, int32_t dim, int32_t out_dim, float* output) {
  quant_internal::Int8MatMulAccumulate(CpuHasSimd(), input, weights, multipliers, batch, dim,
                                       out_dim, output);
}

// The caller must make sure no weight is -128, as nothing here tests for it.
void Int8MatMulAccumulateSymmetric(const int8_t* input, const int8_t* weights,
                                   const float* multipliers, int32_t batch, int32_t dim,
                                   int32_t out_dim, float* output) {
  quant_internal::Int8MatMulAccumulateSymmetric(CpuHasSimd(), input, weights, multipliers, batch,
                                                dim, out_dim, output);
}

// The weights must already be in 16-byte slices; Interleave4Int8 writes 32-byte ones and does not
// suit this layer.
void ReluLayer(const int8_t* input, const int8_t* weights, const int32_t* biases, int32_t batch,
               int32_t in_dim, int32_t out_dim, int8_t* output, float multiplier) {
  quant_internal::ReluLayer(CpuHasSimd(), input, weights, biases, batch, in_dim, out_dim, output,
                            multiplier);
}

// Takes the same weight layout as ReluLayer but stores the scaled sums as floats, with no rounding
// to int8 and negative values kept.
void BiasLayer(const int8_t* input, const int8_t* weights, const int32_t* biases, int32_t batch,
               int32_t in_dim, int32_t out_dim, float* output, float multiplier) {
  quant_internal::BiasLayer(CpuHasSimd(), input, weights, biases, batch, in_dim, out_dim, output,
                            multiplier);
}

}  // namespace scene
}  // namespace ocr
