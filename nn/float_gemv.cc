#include "nn/float_gemv.h"

#include <stddef.h>

#include "nn/cpu_features.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#elif defined(__aarch64__) && defined(__ARM_NEON)
#include <arm_neon.h>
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
  // The last one to three rows side by side: each is still its own chain of
  // sums, but their additions wait on each other's latency no more.
  const int64_t left = rows - i;
  if (left <= 0) return;
  const float* r0 = a + i * stride;
  const float* r1 = left > 1 ? r0 + stride : r0;
  const float* r2 = left > 2 ? r1 + stride : r1;
  __m128 c0 = _mm_setzero_ps(), c1 = c0, c2 = c0;
  for (int64_t j = 0; j < whole; j += 4) {
    const __m128 b = _mm_loadu_ps(x + j);
    c0 = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(r0 + j), b), c0);
    c1 = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(r1 + j), b), c1);
    c2 = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(r2 + j), b), c2);
  }
  y[i] += FinishRow(c0, r0, x, whole, cols);
  if (left > 1) y[i + 1] += FinishRow(c1, r1, x, whole, cols);
  if (left > 2) y[i + 2] += FinishRow(c2, r2, x, whole, cols);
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
#endif

#if defined(__x86_64__) && defined(__GNUC__)
// kBlocks blocks of four rows from packed groups: one 512-bit load holds a
// group of four columns of all four rows, and each 128-bit lane is still one
// row's own four running sums. Block q's group k is at p + k * step + q * 16.
template <int kBlocks>
__attribute__((target("avx512f"))) inline void BlocksAvx512(const float* packed, int64_t step,
                                                            const float* a, int64_t groups,
                                                            int64_t cols, const float* x,
                                                            float* y) {
  // Unrolled, so that the sums stay in registers (a loop over them kept
  // them in memory, cleared by a string store on every call).
  __m512 c[kBlocks];
#pragma GCC unroll 8
  for (int q = 0; q < kBlocks; ++q) c[q] = _mm512_setzero_ps();
  const float* p = packed;
  for (int64_t k = 0; k < groups; ++k, p += step) {
    const __m512 b = _mm512_maskz_broadcast_f32x4(0xffff, _mm_loadu_ps(x + 4 * k));
#pragma GCC unroll 8
    for (int q = 0; q < kBlocks; ++q) {
      c[q] = _mm512_add_ps(_mm512_mul_ps(_mm512_loadu_ps(p + q * 16), b), c[q]);
    }
  }
  const int64_t whole = groups * 4;
#pragma GCC unroll 8
  for (int q = 0; q < kBlocks; ++q) {
    // Each row's lanes reduced as (0 + 2) + (1 + 3) within its own 128 bits
    // (an addition's operands may swap without changing a bit), the four
    // row sums gathered, then the columns past the last group one by one.
    const __m512 pairs =
        _mm512_add_ps(c[q], _mm512_maskz_permute_ps(0xffff, c[q], _MM_SHUFFLE(1, 0, 3, 2)));
    const __m512 sums =
        _mm512_add_ps(pairs, _mm512_maskz_permute_ps(0xffff, pairs, _MM_SHUFFLE(2, 3, 0, 1)));
    __m128 sum = _mm512_maskz_extractf32x4_ps(0xf, _mm512_maskz_compress_ps(0x1111, sums), 0);
    const float* r = a + 4 * q * cols;
    for (int64_t j = whole; j < cols; ++j) {
      const __m128 column = _mm_setr_ps(r[j], r[cols + j], r[2 * cols + j], r[3 * cols + j]);
      sum = _mm_add_ps(sum, _mm_mul_ps(column, _mm_set1_ps(x[j])));
    }
    _mm_storeu_ps(y + 4 * q, _mm_add_ps(_mm_loadu_ps(y + 4 * q), sum));
  }
}

__attribute__((target("avx512f"))) int64_t PackedAvx512(const float* packed, const float* a,
                                                        int64_t rows, int64_t cols, const float* x,
                                                        float* y) {
  const int64_t blocks = rows / 4, groups = cols / 4, block_size = groups * 16;
  int64_t b = 0;
  for (; b + 8 <= blocks; b += 8) {
    BlocksAvx512<8>(packed + b * block_size, 8 * 16, a + 4 * b * cols, groups, cols, x, y + 4 * b);
  }
  for (; b + 4 <= blocks; b += 4) {
    BlocksAvx512<4>(packed + b * block_size, 4 * 16, a + 4 * b * cols, groups, cols, x, y + 4 * b);
  }
  for (; b < blocks; ++b) {
    BlocksAvx512<1>(packed + b * block_size, 16, a + 4 * b * cols, groups, cols, x, y + 4 * b);
  }
  return 4 * blocks;
}

// The same with 256-bit registers: a block's group is two loads of two rows.
template <int kBlocks>
__attribute__((target("avx"))) inline void BlocksAvx(const float* packed, int64_t step,
                                                     const float* a, int64_t groups, int64_t cols,
                                                     const float* x, float* y) {
  __m256 c[2 * kBlocks];
#pragma GCC unroll 8
  for (int q = 0; q < 2 * kBlocks; ++q) c[q] = _mm256_setzero_ps();
  const float* p = packed;
  for (int64_t k = 0; k < groups; ++k, p += step) {
    const __m256 b = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(x + 4 * k));
#pragma GCC unroll 8
    for (int q = 0; q < kBlocks; ++q) {
      const float* at = p + q * 16;
      c[2 * q] = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(at), b), c[2 * q]);
      c[2 * q + 1] = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(at + 8), b), c[2 * q + 1]);
    }
  }
  const int64_t whole = groups * 4;
#pragma GCC unroll 8
  for (int q = 0; q < 2 * kBlocks; ++q) {
    const float* r = a + 2 * q * cols;
    y[2 * q] += FinishRow(_mm256_castps256_ps128(c[q]), r, x, whole, cols);
    y[2 * q + 1] += FinishRow(_mm256_extractf128_ps(c[q], 1), r + cols, x, whole, cols);
  }
}

__attribute__((target("avx"))) int64_t PackedAvx(const float* packed, const float* a, int64_t rows,
                                                 int64_t cols, const float* x, float* y) {
  const int64_t blocks = rows / 4, groups = cols / 4, block_size = groups * 16;
  int64_t b = 0;
  // A run of eight blocks as two of four, each half a group's 128 values.
  for (; b + 8 <= blocks; b += 8) {
    const float* run = packed + b * block_size;
    BlocksAvx<4>(run, 8 * 16, a + 4 * b * cols, groups, cols, x, y + 4 * b);
    BlocksAvx<4>(run + 4 * 16, 8 * 16, a + 4 * (b + 4) * cols, groups, cols, x, y + 4 * (b + 4));
  }
  for (; b + 4 <= blocks; b += 4) {
    BlocksAvx<4>(packed + b * block_size, 4 * 16, a + 4 * b * cols, groups, cols, x, y + 4 * b);
  }
  for (; b < blocks; ++b) {
    BlocksAvx<1>(packed + b * block_size, 16, a + 4 * b * cols, groups, cols, x, y + 4 * b);
  }
  return 4 * blocks;
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
// Sixteen columns of four rows from r (rows `stride` floats apart) into c,
// whose 128-bit lane s holds row s's four running sums: each row's sixteen
// products in one multiply, then its four groups of four gathered across
// the rows (a transpose of 128-bit lanes) and added group after group, the
// order of the sums in four lanes. (The zero-masked forms of the shuffles
// keep GCC from warning of the undefined register the others start from.)
__attribute__((target("avx512f"))) inline __m512 WideStep(const float* r, int64_t stride, __m512 b,
                                                          __m512 c) {
  const __m512 p0 = _mm512_mul_ps(_mm512_loadu_ps(r), b);
  const __m512 p1 = _mm512_mul_ps(_mm512_loadu_ps(r + stride), b);
  const __m512 p2 = _mm512_mul_ps(_mm512_loadu_ps(r + 2 * stride), b);
  const __m512 p3 = _mm512_mul_ps(_mm512_loadu_ps(r + 3 * stride), b);
  const __m512 t0 = _mm512_maskz_shuffle_f32x4(0xffff, p0, p1, 0x44),
               t1 = _mm512_maskz_shuffle_f32x4(0xffff, p0, p1, 0xee);
  const __m512 t2 = _mm512_maskz_shuffle_f32x4(0xffff, p2, p3, 0x44),
               t3 = _mm512_maskz_shuffle_f32x4(0xffff, p2, p3, 0xee);
  c = _mm512_add_ps(_mm512_maskz_shuffle_f32x4(0xffff, t0, t2, 0x88), c);
  c = _mm512_add_ps(_mm512_maskz_shuffle_f32x4(0xffff, t0, t2, 0xdd), c);
  c = _mm512_add_ps(_mm512_maskz_shuffle_f32x4(0xffff, t1, t3, 0x88), c);
  return _mm512_add_ps(_mm512_maskz_shuffle_f32x4(0xffff, t1, t3, 0xdd), c);
}

// The end of four rows' sums from c (WideStep's lanes over the first
// `from` columns): each row's remaining groups of four, then its lanes
// reduced and the last columns added one by one.
__attribute__((target("avx512f"))) inline void FinishWide(__m512 c, const float* r, int64_t stride,
                                                          const float* x, int64_t from,
                                                          int64_t cols, float* y) {
  const int64_t whole = cols & ~int64_t{3};
  const __m128 lanes[4] = {
      _mm512_maskz_extractf32x4_ps(0xf, c, 0), _mm512_maskz_extractf32x4_ps(0xf, c, 1),
      _mm512_maskz_extractf32x4_ps(0xf, c, 2), _mm512_maskz_extractf32x4_ps(0xf, c, 3)};
  for (int s = 0; s < 4; ++s) {
    const float* row = r + s * stride;
    __m128 sum = lanes[s];
    for (int64_t j = from; j < whole; j += 4) {
      sum = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(row + j), _mm_loadu_ps(x + j)), sum);
    }
    y[s] += FinishRow(sum, row, x, whole, cols);
  }
}

// Rows in passes of eight, two blocks of four, the second kLag columns
// behind the first: rows whose stride is a multiple of the cache's way size
// (a row of 1024 floats) fall into the same cache sets at the same column,
// and eight of them at once evict each other's lines; a lag of 1 KB puts the
// two blocks in other sets. Then a last block of four alone. Returns the
// rows done.
__attribute__((target("avx512f"))) int64_t RowsAvx512(const float* a, int64_t rows, int64_t cols,
                                                      int64_t stride, const float* x, float* y) {
  constexpr int64_t kLag = 256;
  const int64_t whole = cols & ~int64_t{15};
  const int64_t lag = whole < kLag ? whole : kLag;
  int64_t i = 0;
  for (; i + 8 <= rows; i += 8) {
    const float* r = a + i * stride;
    const float* s = r + 4 * stride;
    __m512 c = _mm512_setzero_ps(), e = c;
    int64_t j = 0;
    for (; j < lag; j += 16) c = WideStep(r + j, stride, _mm512_loadu_ps(x + j), c);
    for (; j < whole; j += 16) {
      c = WideStep(r + j, stride, _mm512_loadu_ps(x + j), c);
      e = WideStep(s + j - lag, stride, _mm512_loadu_ps(x + j - lag), e);
    }
    for (j = whole - lag; j < whole; j += 16)
      e = WideStep(s + j, stride, _mm512_loadu_ps(x + j), e);
    FinishWide(c, r, stride, x, whole, cols, y + i);
    FinishWide(e, s, stride, x, whole, cols, y + i + 4);
  }
  if (i + 4 <= rows) {
    const float* r = a + i * stride;
    __m512 c = _mm512_setzero_ps();
    for (int64_t j = 0; j < whole; j += 16) c = WideStep(r + j, stride, _mm512_loadu_ps(x + j), c);
    FinishWide(c, r, stride, x, whole, cols, y + i);
    i += 4;
  }
  return i;
}
#endif

}  // namespace

std::vector<float> PackGemvBlocks(const float* a, int64_t rows, int64_t cols) {
  const int64_t blocks = rows / 4, groups = cols / 4;
  std::vector<float> packed(static_cast<size_t>(blocks * groups * 16));
  float* out = packed.data();
  int64_t b = 0;
  while (b < blocks) {
    const int64_t run = blocks - b >= 8 ? 8 : blocks - b >= 4 ? 4 : 1;
    for (int64_t k = 0; k < groups; ++k) {
      for (int64_t q = b; q < b + run; ++q) {
        for (int64_t r = 0; r < 4; ++r) {
          for (int64_t l = 0; l < 4; ++l) *out++ = a[(4 * q + r) * cols + 4 * k + l];
        }
      }
    }
    b += run;
  }
  return packed;
}

void AddPackedGemv(const float* packed, const float* a, int64_t rows, int64_t cols, const float* x,
                   float* y) {
  AddPackedGemvAtWidth(512, packed, a, rows, cols, x, y);
}

void AddPackedGemvAtWidth(int bits, const float* packed, const float* a, int64_t rows, int64_t cols,
                          const float* x, float* y) {
  int64_t i = 0;
#if defined(__x86_64__) && defined(__GNUC__)
  if (cols >= 4) {
    if (bits >= 512 && HasAvx512()) {
      i = PackedAvx512(packed, a, rows, cols, x, y);
    } else if (bits >= 256 && HasAvx()) {
      i = PackedAvx(packed, a, rows, cols, x, y);
    }
  }
#else
  (void)bits;
  (void)packed;
#endif
  if (i == 0) {
    AddRowMajorGemv(a, rows, cols, cols, x, y);
    return;
  }
  RowsSse(a, i, rows, cols, cols, x, y);
}

void AddRowMajorGemv(const float* a, int64_t rows, int64_t cols, int64_t stride, const float* x,
                     float* y) {
  int64_t i = 0;
#if defined(__x86_64__) && defined(__GNUC__)
  if (HasAvx()) i = RowsAvx(a, rows, cols, stride, x, y);
#endif
  RowsSse(a, i, rows, cols, stride, x, y);
}

bool AddWideRowMajorGemv(const float* a, int64_t rows, int64_t cols, int64_t stride, const float* x,
                         float* y) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (cols < kWideColumns || !HasAvx512()) return false;
  const int64_t i = RowsAvx512(a, rows, cols, stride, x, y);
  RowsSse(a, i, rows, cols, stride, x, y);
  return true;
#else
  (void)a, (void)rows, (void)cols, (void)stride, (void)x, (void)y;
  return false;
#endif
}

#if defined(__aarch64__) && defined(__ARM_NEON)
namespace {

// Lanes reduced as (0 + 2) + (1 + 3), as Eigen reduces a packet there.
inline float Reduce(float32x4_t c) {
  const float32x2_t sum = vadd_f32(vget_low_f32(c), vget_high_f32(c));
  return vget_lane_f32(vpadd_f32(sum, sum), 0);
}

// R rows from a, each summed fused in four lanes over the whole groups of
// four columns (sixteen columns to a load of each row), reduced; then, for
// the matrix's last row when it stands alone, a pair of columns in two
// fused lanes added; then the remaining columns one product and one sum at a
// time.
// The end of one row's sum: the lanes c over its first `from` columns
// reduced, then (for the matrix's last row when it stands alone) a pair of
// columns in two fused lanes added, then the remaining columns one product
// and one sum at a time.
inline float FinishFused(float32x4_t c, const float* row, const float* x, int64_t from,
                         int64_t cols, bool alone) {
  float sum = Reduce(c);
  int64_t i = from;
  if (alone && i + 2 <= cols) {
    const float32x2_t h = vfma_f32(vdup_n_f32(0.0f), vld1_f32(row + i), vld1_f32(x + i));
    sum = sum + vget_lane_f32(vpadd_f32(h, h), 0);
    i += 2;
  }
  for (; i < cols; ++i) sum = sum + row[i] * x[i];
  return sum;
}

// R rows from a, each summed fused in four lanes over the whole groups of
// four columns (sixteen columns to a load of each row), then finished.
template <int R>
void FusedRows(const float* a, int64_t stride, int64_t cols, const float* x, bool alone, float* y) {
  const float* row[R];
  float32x4_t c[R];
  for (int q = 0; q < R; ++q) {
    row[q] = a + q * stride;
    c[q] = vdupq_n_f32(0.0f);
  }
  const int64_t by16 = cols / 16, whole = cols & ~int64_t{3};
  const float* b = x;
  for (int64_t t = 0; t < by16; ++t, b += 16) {
    const float32x4x4_t bv = vld1q_f32_x4(b);
#pragma GCC unroll 8
    for (int q = 0; q < R; ++q) {
      const float32x4x4_t v = vld1q_f32_x4(row[q]);
      row[q] += 16;
      c[q] = vfmaq_f32(c[q], v.val[0], bv.val[0]);
      c[q] = vfmaq_f32(c[q], v.val[1], bv.val[1]);
      c[q] = vfmaq_f32(c[q], v.val[2], bv.val[2]);
      c[q] = vfmaq_f32(c[q], v.val[3], bv.val[3]);
    }
  }
  for (int64_t j = by16 * 16; j < whole; j += 4) {
    const float32x4_t bv = vld1q_f32(b);
    b += 4;
#pragma GCC unroll 8
    for (int q = 0; q < R; ++q) {
      c[q] = vfmaq_f32(c[q], vld1q_f32(row[q]), bv);
      row[q] += 4;
    }
  }
#pragma GCC unroll 8
  for (int q = 0; q < R; ++q) y[q] += FinishFused(c[q], a + q * stride, x, whole, cols, alone);
}

}  // namespace
#endif

bool AddRowMajorGemvFused(const float* a, int64_t rows, int64_t cols, int64_t stride,
                          const float* x, float* y) {
#if defined(__aarch64__) && defined(__ARM_NEON)
  int64_t i = 0;
  for (; i + 8 <= rows; i += 8) FusedRows<8>(a + i * stride, stride, cols, x, false, y + i);
  for (; i + 2 <= rows; i += 2) FusedRows<2>(a + i * stride, stride, cols, x, false, y + i);
  if (i < rows) FusedRows<1>(a + i * stride, stride, cols, x, true, y + i);
  return true;
#else
  (void)a, (void)rows, (void)cols, (void)stride, (void)x, (void)y;
  return false;
#endif
}

}  // namespace tessel
}  // namespace norvane
