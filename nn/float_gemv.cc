#include "nn/float_gemv.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace norvane {
namespace tessel {
namespace {

#if defined(__x86_64__) && defined(__GNUC__)
// The lanes reduced in Eigen's order, then the columns past the last group
// of four, one by one.
inline float FinishRow(__m128 lanes, const float* a, const float* x, int64_t from, int64_t cols) {
  const __m128 pairs = _mm_add_ps(lanes, _mm_movehl_ps(lanes, lanes));
  float sum = _mm_cvtss_f32(_mm_add_ss(pairs, _mm_shuffle_ps(pairs, pairs, 1)));
  for (int64_t j = from; j < cols; ++j) sum = sum + a[j] * x[j];
  return sum;
}

// Rows [i, rows) four at a time, then one at a time, with 128-bit packets.
void RowsSse(const float* a, int64_t i, int64_t rows, int64_t cols, int64_t stride, const float* x,
             float* y) {
  const int64_t whole = cols & ~int64_t{3};
  for (; i + 4 <= rows; i += 4) {
    const float* r0 = a + i * stride;
    const float* r1 = r0 + stride;
    const float* r2 = r1 + stride;
    const float* r3 = r2 + stride;
    __m128 c0 = _mm_setzero_ps(), c1 = c0, c2 = c0, c3 = c0;
    for (int64_t j = 0; j < whole; j += 4) {
      const __m128 b = _mm_loadu_ps(x + j);
      c0 = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(r0 + j), b), c0);
      c1 = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(r1 + j), b), c1);
      c2 = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(r2 + j), b), c2);
      c3 = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(r3 + j), b), c3);
    }
    y[i] += FinishRow(c0, r0, x, whole, cols);
    y[i + 1] += FinishRow(c1, r1, x, whole, cols);
    y[i + 2] += FinishRow(c2, r2, x, whole, cols);
    y[i + 3] += FinishRow(c3, r3, x, whole, cols);
  }
  for (; i < rows; ++i) {
    const float* r = a + i * stride;
    __m128 c = _mm_setzero_ps();
    for (int64_t j = 0; j < whole; j += 4) {
      c = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(r + j), _mm_loadu_ps(x + j)), c);
    }
    y[i] += FinishRow(c, r, x, whole, cols);
  }
}
#else
// The same sums without vector registers: four running sums a row over whole
// groups of four columns, reduced as (0 + 2) + (1 + 3), the rest one by one.
void RowsSse(const float* a, int64_t i, int64_t rows, int64_t cols, int64_t stride, const float* x,
             float* y) {
  const int64_t whole = cols & ~int64_t{3};
  for (; i < rows; ++i) {
    const float* r = a + i * stride;
    float lane[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int64_t j = 0; j < whole; j += 4) {
      for (int l = 0; l < 4; ++l) lane[l] = r[j + l] * x[j + l] + lane[l];
    }
    float sum = (lane[0] + lane[2]) + (lane[1] + lane[3]);
    for (int64_t j = whole; j < cols; ++j) sum = sum + r[j] * x[j];
    y[i] += sum;
  }
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
// kPairs * 2 rows per pass: two rows' four lanes share a 256-bit register,
// each lane still one row's own running sum, multiplied and added unfused.
// Sixteen rows keep eight independent sums in flight, which the latency of
// the additions needs.
template <int kPairs>
__attribute__((target("avx"))) inline void RowGroupAvx(const float* r, int64_t cols, int64_t stride,
                                                       const float* x, float* y) {
  const int64_t whole = cols & ~int64_t{3};
  __m256 c[kPairs];
  for (int q = 0; q < kPairs; ++q) c[q] = _mm256_setzero_ps();
  for (int64_t j = 0; j < whole; j += 4) {
    const __m256 b = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(x + j));
    const float* p = r + j;
    for (int q = 0; q < kPairs; ++q, p += 2 * stride) {
      c[q] = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu2_m128(p + stride, p), b), c[q]);
    }
  }
  for (int q = 0; q < kPairs; ++q) {
    const float* lo = r + 2 * q * stride;
    y[2 * q] += FinishRow(_mm256_castps256_ps128(c[q]), lo, x, whole, cols);
    y[2 * q + 1] += FinishRow(_mm256_extractf128_ps(c[q], 1), lo + stride, x, whole, cols);
  }
}

__attribute__((target("avx"))) int64_t RowsAvx(const float* a, int64_t rows, int64_t cols,
                                               int64_t stride, const float* x, float* y) {
  int64_t i = 0;
  for (; i + 16 <= rows; i += 16) RowGroupAvx<8>(a + i * stride, cols, stride, x, y + i);
  for (; i + 8 <= rows; i += 8) RowGroupAvx<4>(a + i * stride, cols, stride, x, y + i);
  return i;
}

bool HasAvx() {
  static const bool has = __builtin_cpu_supports("avx");
  return has;
}
#endif

}  // namespace

void AddRowMajorGemv(const float* a, int64_t rows, int64_t cols, int64_t stride, const float* x,
                     float* y) {
  int64_t i = 0;
#if defined(__x86_64__) && defined(__GNUC__)
  if (HasAvx()) i = RowsAvx(a, rows, cols, stride, x, y);
#endif
  RowsSse(a, i, rows, cols, stride, x, y);
}

}  // namespace tessel
}  // namespace norvane
