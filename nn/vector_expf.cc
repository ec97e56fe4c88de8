#include "nn/vector_expf.h"

#include <math.h>

#include "nn/cpu_features.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

namespace norvane {
namespace tessel {
namespace {

#if (defined(__x86_64__) && defined(__GNUC__)) || defined(__aarch64__)
// 2^(i/32) as the bits of a double, less i << 47, so that adding k << 47 for
// k = 32 q + i gives 2^(k/32).
alignas(64) constexpr uint64_t kExp2Table[32] = {
    0x3ff0000000000000, 0x3fefd9b0d3158574, 0x3fefb5586cf9890f, 0x3fef9301d0125b51,
    0x3fef72b83c7d517b, 0x3fef54873168b9aa, 0x3fef387a6e756238, 0x3fef1e9df51fdee1,
    0x3fef06fe0a31b715, 0x3feef1a7373aa9cb, 0x3feedea64c123422, 0x3feece086061892d,
    0x3feebfdad5362a27, 0x3feeb42b569d4f82, 0x3feeab07dd485429, 0x3feea47eb03a5585,
    0x3feea09e667f3bcd, 0x3fee9f75e8ec5f74, 0x3feea11473eb0187, 0x3feea589994cce13,
    0x3feeace5422aa0db, 0x3feeb737b0cdc5e5, 0x3feec49182a3f090, 0x3feed503b23e255d,
    0x3feee89f995ad3ad, 0x3feeff76f2fb5e47, 0x3fef199bdd85529c, 0x3fef3720dcef9069,
    0x3fef5818dcfba487, 0x3fef7c97337b9b5f, 0x3fefa4afa2a490da, 0x3fefd0765b6e4540};
constexpr double kInvLn2N = 0x1.71547652b82fep+5;  // 32 / ln 2
constexpr double kC0 = 0x1.c6af84b912394p-20;
constexpr double kC1 = 0x1.ebfce50fac4f3p-13;
constexpr double kC2 = 0x1.62e42ff0c52d6p-6;
#endif

#if defined(__x86_64__) && defined(__GNUC__)
constexpr double kShift = 0x1.8p+52;  // rounds to an integer in the low bits

// Four values in doubles: x * 32 / ln 2 = k + r, exp(x) = 2^(k/32) * p(r).
__attribute__((target("avx2,fma"))) inline __m128 Exp4(__m128 x) {
  const __m256d xd = _mm256_cvtps_pd(x);
  const __m256d kd = _mm256_fmadd_pd(_mm256_set1_pd(kInvLn2N), xd, _mm256_set1_pd(kShift));
  const __m256i ki = _mm256_castpd_si256(kd);
  const __m256d k = _mm256_sub_pd(kd, _mm256_set1_pd(kShift));
  const __m256d r = _mm256_fmsub_pd(_mm256_set1_pd(kInvLn2N), xd, k);
  const __m256i index = _mm256_and_si256(ki, _mm256_set1_epi64x(31));
  const __m256i t = _mm256_add_epi64(
      _mm256_i64gather_epi64(reinterpret_cast<const long long*>(kExp2Table), index, 8),
      _mm256_slli_epi64(ki, 47));
  const __m256d s = _mm256_castsi256_pd(t);
  const __m256d z = _mm256_fmadd_pd(r, _mm256_set1_pd(kC0), _mm256_set1_pd(kC1));
  const __m256d r2 = _mm256_mul_pd(r, r);
  __m256d y = _mm256_fmadd_pd(r, _mm256_set1_pd(kC2), _mm256_set1_pd(1.0));
  y = _mm256_fmadd_pd(z, r2, y);
  return _mm256_cvtpd_ps(_mm256_mul_pd(y, s));
}

// The same in eight doubles, the table lookup done by two-register
// permutes instead of a gather. (The zero-masked forms of the conversions
// and the shift: the plain ones leave GCC 12 warning about their undefined
// passthrough operand.)
__attribute__((target("avx512f"))) inline __m256 Exp8(__m256 x) {
  const __m512d xd = _mm512_maskz_cvtps_pd(0xff, x);
  const __m512d kd = _mm512_fmadd_pd(_mm512_set1_pd(kInvLn2N), xd, _mm512_set1_pd(kShift));
  const __m512i ki = _mm512_castpd_si512(kd);
  const __m512d k = _mm512_sub_pd(kd, _mm512_set1_pd(kShift));
  const __m512d r = _mm512_fmsub_pd(_mm512_set1_pd(kInvLn2N), xd, k);
  const __m512i* table = reinterpret_cast<const __m512i*>(kExp2Table);
  const __m512i low =
      _mm512_permutex2var_epi64(_mm512_load_si512(table), ki, _mm512_load_si512(table + 1));
  const __m512i high =
      _mm512_permutex2var_epi64(_mm512_load_si512(table + 2), ki, _mm512_load_si512(table + 3));
  const __m512i entry =
      _mm512_mask_blend_epi64(_mm512_test_epi64_mask(ki, _mm512_set1_epi64(16)), low, high);
  const __m512d s =
      _mm512_castsi512_pd(_mm512_add_epi64(entry, _mm512_maskz_slli_epi64(0xff, ki, 47)));
  const __m512d z = _mm512_fmadd_pd(r, _mm512_set1_pd(kC0), _mm512_set1_pd(kC1));
  const __m512d r2 = _mm512_mul_pd(r, r);
  __m512d y = _mm512_fmadd_pd(r, _mm512_set1_pd(kC2), _mm512_set1_pd(1.0));
  y = _mm512_fmadd_pd(z, r2, y);
  return _mm512_maskz_cvtpd_ps(0xff, _mm512_mul_pd(y, s));
}

__attribute__((target("avx2,fma"))) inline __m256 Exp8Avx2(__m256 x) {
  return _mm256_set_m128(Exp4(_mm256_extractf128_ps(x, 1)), Exp4(_mm256_castps256_ps128(x)));
}

// The library's special results, as its own arithmetic forms them:
// 0x1.4p-75f squared (the least subnormal), 0x1p-95f squared (zero),
// 0x1p97f squared (infinity), and x + x for a NaN. Between these edges and
// 88 its common path applies, as in the kernels.
__attribute__((target("avx2,fma"))) inline __m256 SpecialResults(__m256 x, __m256 y) {
  const __m256 overflows = _mm256_set1_ps(0x1.62e42ep6f);       // log(0x1p128)
  const __m256 underflows = _mm256_set1_ps(-0x1.9fe368p6f);     // log(0x1p-150)
  const __m256 may_underflow = _mm256_set1_ps(-0x1.9d1d9ep6f);  // log(0x1p-149)
  y = _mm256_blendv_ps(y, _mm256_set1_ps(0x1p-149f), _mm256_cmp_ps(x, may_underflow, _CMP_LT_OQ));
  y = _mm256_blendv_ps(y, _mm256_setzero_ps(), _mm256_cmp_ps(x, underflows, _CMP_LT_OQ));
  y = _mm256_blendv_ps(y, _mm256_set1_ps(INFINITY), _mm256_cmp_ps(x, overflows, _CMP_GT_OQ));
  return _mm256_blendv_ps(y, _mm256_add_ps(x, x), _mm256_cmp_ps(x, x, _CMP_UNORD_Q));
}

// Eight values at a time, the last few through a padded block (which gives
// the same bits).
#define CALYRA_EXPF_LOOP(KERNEL)                           \
  int64_t i = 0;                                           \
  for (; i + 8 <= n; i += 8) {                             \
    const __m256 x = _mm256_loadu_ps(v + i);               \
    _mm256_storeu_ps(v + i, SpecialResults(x, KERNEL(x))); \
  }                                                        \
  if (i < n) {                                             \
    alignas(32) float rest[8] = {};                        \
    for (int64_t j = i; j < n; ++j) rest[j - i] = v[j];    \
    const __m256 x = _mm256_load_ps(rest);                 \
    _mm256_store_ps(rest, SpecialResults(x, KERNEL(x)));   \
    for (int64_t j = i; j < n; ++j) v[j] = rest[j - i];    \
  }

__attribute__((target("avx2,fma"))) void ExpfAvx2(float* v, int64_t n) {
  CALYRA_EXPF_LOOP(Exp8Avx2)
}

__attribute__((target("avx512f,avx2,fma"))) void ExpfAvx512(float* v, int64_t n) {
  CALYRA_EXPF_LOOP(Exp8)
}
#undef CALYRA_EXPF_LOOP
#elif defined(__aarch64__)
// Two values in doubles by the library's sequence on this architecture:
// z = x * 32 / ln 2 rounded to the nearest integer k, ties away from zero
// (frinta and fcvtas, where the x86-64 form adds a shift), r = z - k, the
// polynomial fused as the library's fmadds, then times 2^(k/32).
inline float64x2_t Exp2Lanes(float64x2_t xd) {
  const float64x2_t z = vmulq_f64(xd, vdupq_n_f64(kInvLn2N));
  const float64x2_t kd = vrndaq_f64(z);
  const int64x2_t ki = vcvtaq_s64_f64(z);
  const float64x2_t r = vsubq_f64(z, kd);
  const float64x2_t p = vfmaq_f64(vdupq_n_f64(kC1), vdupq_n_f64(kC0), r);
  float64x2_t y = vfmaq_f64(vdupq_n_f64(1.0), vdupq_n_f64(kC2), r);
  const float64x2_t r2 = vmulq_f64(r, r);
  // Both entries' places found in one vector and.
  const uint64x2_t place = vandq_u64(vreinterpretq_u64_s64(ki), vdupq_n_u64(31));
  const uint64x2_t table = {kExp2Table[vgetq_lane_u64(place, 0)],
                            kExp2Table[vgetq_lane_u64(place, 1)]};
  const uint64x2_t s = vaddq_u64(table, vshlq_n_u64(vreinterpretq_u64_s64(ki), 47));
  y = vfmaq_f64(y, p, r2);
  return vmulq_f64(y, vreinterpretq_f64_u64(s));
}

// From v[i], four values at a time while all four take the library's
// common path (the top bits of |x| below those of 88); returns where it
// stopped. Apart from the calls below, so that its constants stay in
// registers (around a call GCC formed them afresh every turn: a call keeps
// no vector register whole).
__attribute__((noinline)) int64_t ExpfCommonPath(float* v, int64_t i, int64_t n) {
  for (; i + 4 <= n; i += 4) {
    const float32x4_t x = vld1q_f32(v + i);
    const uint32x4_t top = vandq_u32(vshrq_n_u32(vreinterpretq_u32_f32(x), 20), vdupq_n_u32(0x7ff));
    if (vmaxvq_u32(top) > 0x42a) break;
    const float64x2_t low = Exp2Lanes(vcvt_f64_f32(vget_low_f32(x)));
    const float64x2_t high = Exp2Lanes(vcvt_high_f64_f32(x));
    vst1q_f32(v + i, vcvt_high_f32_f64(vcvt_f32_f64(low), high));
  }
  return i;
}

// A four with any value off the common path, and the last few, go through
// expf itself, which also sets errno as it would.
void ExpfNeon(float* v, int64_t n) {
  int64_t i = 0;
  while ((i = ExpfCommonPath(v, i, n)) + 4 <= n) {
    for (int64_t j = i; j < i + 4; ++j) v[j] = expf(v[j]);
    i += 4;
  }
  for (; i < n; ++i) v[i] = expf(v[i]);
}
#endif

}  // namespace

int ExpfInPlaceVectorBits() {
#if defined(__x86_64__) && defined(__GNUC__)
  if (!HasAvx2Fma()) return 0;
  return HasAvx512() ? 512 : 256;
#elif defined(__aarch64__)
  return 128;
#else
  return 0;
#endif
}

void ExpfInPlace(float* v, int64_t n) { ExpfInPlaceAtWidth(512, v, n); }

void ExpfInPlaceAtWidth(int bits, float* v, int64_t n) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (bits >= 256 && HasAvx2Fma()) {
    if (bits >= 512 && HasAvx512()) {
      ExpfAvx512(v, n);
    } else {
      ExpfAvx2(v, n);
    }
    return;
  }
#elif defined(__aarch64__)
  if (bits >= 128) {
    ExpfNeon(v, n);
    return;
  }
#else
  (void)bits;
#endif
  for (int64_t i = 0; i < n; ++i) v[i] = expf(v[i]);
}

}  // namespace tessel
}  // namespace norvane
