/*
 * Numeric kernels for dense layers: conversion of floats to 16-bit fixed point, integer dot
 * products against four weight rows at a time, the float matrix product, and the turning of class
 * scores into sparse pairs. The integer entry points pick an AVX2 version at run time and use
 * plain loops for the rest or on other processors. Both routes are built to give identical bits,
 * so results don't depend on the machine. Apart from one cached processor check, the functions
 * keep no state and work only on the caller's buffers.
 */
#include "ocr/scene/classifiers/tessel_classifier_client_kernels.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Eigen/Core"
#include "nn/float_gemm.h"
#include "nn/float_gemv.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define OCR_DENSE_INT16_AVX2 1
#endif

namespace ocr {
namespace scene {
namespace dense_internal {
namespace {

#if defined(OCR_DENSE_INT16_AVX2)
// Asked at run time because only the functions marked with the avx2 target are built for it; they
// must not be reached before this returns true.
bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

// A sum modulo 2^32 is the same in any order, so the pair-add instruction
// gives the plain loop's bits: a pair of products of -32768 wraps there
// exactly as it does in the sum.
__attribute__((target("avx2"))) void Int16Dots4Avx2(const int16_t* x, const int16_t* const w[4],
                                                    int32_t n, uint32_t acc[4]) {
  __m256i sums[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(),
                     _mm256_setzero_si256()};
  int32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256i xv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + i));
    for (int r = 0; r < 4; ++r) {
      const __m256i wv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w[r] + i));
      sums[r] = _mm256_add_epi32(sums[r], _mm256_madd_epi16(xv, wv));
    }
  }
  // Lane r of the reduction holds row r's sum.
  const __m256i a = _mm256_hadd_epi32(sums[0], sums[1]);
  const __m256i b = _mm256_hadd_epi32(sums[2], sums[3]);
  const __m256i c = _mm256_hadd_epi32(a, b);
  const __m128i d = _mm_add_epi32(_mm256_castsi256_si128(c), _mm256_extracti128_si256(c, 1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(acc), d);
  // The store above overwrote acc, so the tail must come after it. With n = 35, two blocks cover
  // 32 elements and this loop adds the last 3.
  for (; i < n; ++i) {
    for (int r = 0; r < 4; ++r) {
      acc[r] += static_cast<uint32_t>(static_cast<int32_t>(x[i]) * w[r][i]);
    }
  }
}

// Eight values at a time: the same product, truncation and clamp, NaN to 0.
// Returns how many values it wrote.
__attribute__((target("avx2"))) size_t ToInt16Avx2(const float* in, size_t n, int16_t* out) {
  const __m256 scale = _mm256_set1_ps(256.0f);
  const __m256 lo = _mm256_set1_ps(-32768.0f), hi = _mm256_set1_ps(32767.0f);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 t = _mm256_round_ps(_mm256_mul_ps(_mm256_loadu_ps(in + i), scale),
                                     _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    // Clamping has to precede the integer conversion: a float beyond the int32 range would convert
    // to the most negative integer, turning a large positive value into -32768.
    __m256 c = _mm256_min_ps(_mm256_max_ps(t, lo), hi);
    // The maximum turned NaN into the lower bound; t compared with itself is false only for NaN,
    // so the mask clears those lanes to 0.
    c = _mm256_and_ps(c, _mm256_cmp_ps(t, t, _CMP_ORD_Q));
    const __m256i q = _mm256_cvttps_epi32(c);
    const __m128i packed =
        _mm_packs_epi32(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), packed);
  }
  return i;
}
#endif

// Truncates toward zero and saturates: 1.5 gives 384, -0.999 gives -255 and 200 gives 32767.
int16_t ToInt16Value(float v) {
  const double t = std::trunc(v * 256.0f);
  // The negated comparison is also true for NaN, which must be caught before the cast.
  if (!(t >= -32768.0)) return std::isnan(t) ? 0 : std::numeric_limits<int16_t>::min();
  if (t > 32767.0) return std::numeric_limits<int16_t>::max();
  return static_cast<int16_t>(t);
}

}  // namespace

void Int16Dots4Plain(const int16_t* x, const int16_t* const w[4], int32_t n, uint32_t acc[4]) {
  for (int r = 0; r < 4; ++r) {
    // Unsigned, so that overflow wraps; a single product of two int16 values still fits in int32.
    uint32_t sum = 0;
    for (int32_t i = 0; i < n; ++i)
      sum += static_cast<uint32_t>(static_cast<int32_t>(x[i]) * w[r][i]);
    acc[r] = sum;
  }
}

void Int16Dots4(const int16_t* x, const int16_t* const w[4], int32_t n, uint32_t acc[4]) {
#if defined(OCR_DENSE_INT16_AVX2)
  if (HasAvx2()) return Int16Dots4Avx2(x, w, n, acc);
#endif
  Int16Dots4Plain(x, w, n, acc);
}

void ToInt16Plain(const float* in, size_t n, int16_t* out) {
  for (size_t i = 0; i < n; ++i) out[i] = ToInt16Value(in[i]);
}

void ToInt16(const float* in, size_t n, int16_t* out) {
  size_t i = 0;
#if defined(OCR_DENSE_INT16_AVX2)
  if (HasAvx2()) i = ToInt16Avx2(in, n, out);
#endif
  // Finishes what the vector loop left: of 20 values it wrote 16, leaving 4. Without AVX2, i is
  // still 0 and everything is converted here.
  ToInt16Plain(in + i, n - i, out + i);
}

// Multiplies n input rows by the transposed weights, one weight row per output, giving n rows of
// out_dim values. The final product writes straight into out, so out must not overlap the inputs.
void FloatDense(const float* in, int32_t n, const float* w, int32_t in_dim, int32_t out_dim,
                float* out) {
  using RowMatrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
  // One row with two or more outputs and past Eigen's small-product size:
  // Eigen's row-major matrix-vector product, from a zero result.
  if (norvane::tessel::kGemvSumsAsEigen && n == 1 && out_dim >= 2 && in_dim >= 1 &&
      static_cast<int64_t>(in_dim) + 1 + out_dim >= EIGEN_GEMM_TO_COEFFBASED_THRESHOLD) {
    std::fill(out, out + out_dim, 0.0f);
    norvane::tessel::AddRowMajorGemv(w, out_dim, in_dim, in_dim, in, out);
    return;
  }
  if (norvane::tessel::EigenOrderFloatProduct(in, w, out, in_dim, n, out_dim, out_dim)) return;
  Eigen::Map<RowMatrix>(out, n, out_dim).noalias() =
      Eigen::Map<const RowMatrix>(in, n, in_dim) *
      Eigen::Map<const RowMatrix>(w, out_dim, in_dim).transpose();
}

namespace {

template <bool kStrict>
inline bool Passes(float s, float threshold) {
  return kStrict ? s > threshold : s >= threshold;
}

// Counted first (a loop without branches) so that the list grows once; the
// best class is looked for only in the rare case that it is kept.
template <bool kStrict>
bool AppendSparseAs(const float* values, int32_t num_classes, float threshold, bool keep_top,
                    int32_t first_class, ScorePairs* out) {
  const int32_t n = std::max(num_classes, 0);
  const int32_t first = std::min(std::max(first_class, 0), n);
  // Only passes from first_class on suppress the kept top class. With scores 0.9, 0.3, 0.4,
  // threshold 0.5, first_class 1 and keep_top, class 0 is listed and class 2 is still added.
  int32_t passed_before = 0, passed_after = 0;
  for (int32_t i = 0; i < first; ++i) passed_before += Passes<kStrict>(values[i], threshold);
  for (int32_t i = first; i < n; ++i) passed_after += Passes<kStrict>(values[i], threshold);
  const bool add_top = keep_top && passed_after == 0;
  const size_t start = out->size();
  // Existing entries stay in front. The write loop must use the same test as the counts, or p
  // would miss the reserved end.
  out->resize(start + passed_before + passed_after + (add_top ? 1 : 0));
  std::pair<float, int32_t>* p = out->data() + start;
  for (int32_t i = 0; i < n; ++i) {
    if (Passes<kStrict>(values[i], threshold)) *p++ = {values[i], i};
  }
  if (add_top) {
    int32_t best = -1;
    float best_score = -1.0f;
    for (int32_t i = first; i < n; ++i) {
      // The first candidate is taken whatever its score, and on ties the lowest class wins. If no
      // class lies at or after first, the pair stays (-1, -1).
      if (best < 0 || values[i] > best_score) {
        best = i;
        best_score = values[i];
      }
    }
    *p = {best_score, best};
  }
  return add_top;
}

}  // namespace

// Fixes the comparison at compile time for the loops. Returns true when a top class that missed
// the threshold was appended.
bool AppendSparse(const float* values, int32_t num_classes, float threshold, bool strict,
                  bool keep_top, int32_t first_class, ScorePairs* out) {
  if (strict) {
    return AppendSparseAs<true>(values, num_classes, threshold, keep_top, first_class, out);
  } else {
    return AppendSparseAs<false>(values, num_classes, threshold, keep_top, first_class, out);
  }
}

}  // namespace dense_internal
}  // namespace scene
}  // namespace ocr
