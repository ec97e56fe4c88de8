#include "nn/float_gemm.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#elif defined(__aarch64__) && defined(__ARM_NEON)
#include <arm_neon.h>
#define NN_FLOAT_GEMM_NEON 1
#endif

#include <algorithm>
#include <vector>

#include "Eigen/Core"
#include "nn/cpu_features.h"

namespace norvane {
namespace tessel {
namespace {

constexpr int kPixels = 4;

#if defined(__x86_64__) && defined(__GNUC__)
// kVecs * 8 channels of P pixels over one depth block: each sum from zero,
// then sum + weight * value one step at a time (unfused, the operands in
// Eigen's order), then the block's sum added to the result.
template <int kVecs, int P>
__attribute__((target("avx"))) inline void Tile(const float* packed, int64_t ldp,
                                                const float* const* pixel, int64_t depth,
                                                float* const* out) {
  __m256 acc[P][kVecs];
  for (int p = 0; p < P; ++p) {
    for (int v = 0; v < kVecs; ++v) acc[p][v] = _mm256_setzero_ps();
  }
  for (int64_t d = 0; d < depth; ++d) {
    const float* w = packed + d * ldp;
    __m256 wv[kVecs];
    for (int v = 0; v < kVecs; ++v) wv[v] = _mm256_loadu_ps(w + 8 * v);
    for (int p = 0; p < P; ++p) {
      const __m256 b = _mm256_broadcast_ss(pixel[p] + d);
      for (int v = 0; v < kVecs; ++v) acc[p][v] = _mm256_add_ps(acc[p][v], _mm256_mul_ps(wv[v], b));
    }
  }
  for (int p = 0; p < P; ++p) {
    for (int v = 0; v < kVecs; ++v) {
      float* o = out[p] + 8 * v;
      _mm256_storeu_ps(o, _mm256_add_ps(acc[p][v], _mm256_loadu_ps(o)));
    }
  }
}

// The same with sixteen channels per AVX-512 register: half the
// instructions for the same sums.
template <int kVecs, int P>
__attribute__((target("avx512f"))) inline void Tile512(const float* packed, int64_t ldp,
                                                       const float* const* pixel, int64_t depth,
                                                       float* const* out) {
  __m512 acc[P][kVecs];
  for (int p = 0; p < P; ++p) {
    for (int v = 0; v < kVecs; ++v) acc[p][v] = _mm512_setzero_ps();
  }
  for (int64_t d = 0; d < depth; ++d) {
    const float* w = packed + d * ldp;
    __m512 wv[kVecs];
    for (int v = 0; v < kVecs; ++v) wv[v] = _mm512_loadu_ps(w + 16 * v);
    for (int p = 0; p < P; ++p) {
      const __m512 b = _mm512_set1_ps(pixel[p][d]);
      for (int v = 0; v < kVecs; ++v) acc[p][v] = _mm512_add_ps(acc[p][v], _mm512_mul_ps(wv[v], b));
    }
  }
  for (int p = 0; p < P; ++p) {
    for (int v = 0; v < kVecs; ++v) {
      float* o = out[p] + 16 * v;
      _mm512_storeu_ps(o, _mm512_add_ps(acc[p][v], _mm512_loadu_ps(o)));
    }
  }
}

template <int P>
__attribute__((target("avx512f"))) int64_t PixelGroup512(const float* packed, int64_t ldp,
                                                         int64_t m, const float* const* pixel,
                                                         int64_t depth, float* const* out) {
  int64_t o = 0;
  float* co[P];
  for (; o + 32 <= m; o += 32) {
    for (int p = 0; p < P; ++p) co[p] = out[p] + o;
    Tile512<2, P>(packed + o, ldp, pixel, depth, co);
  }
  for (; o + 16 <= m; o += 16) {
    for (int p = 0; p < P; ++p) co[p] = out[p] + o;
    Tile512<1, P>(packed + o, ldp, pixel, depth, co);
  }
  return o;
}

template <int P>
__attribute__((target("avx"))) void PixelGroup(const float* packed, int64_t ldp, int64_t m,
                                               const float* const* pixel, int64_t depth,
                                               float* const* out) {
  int64_t o = HasAvx512() ? PixelGroup512<P>(packed, ldp, m, pixel, depth, out) : 0;
  float* co[P];
  for (; o + 16 <= m; o += 16) {
    for (int p = 0; p < P; ++p) co[p] = out[p] + o;
    Tile<2, P>(packed + o, ldp, pixel, depth, co);
  }
  for (; o < m; o += 8) {
    for (int p = 0; p < P; ++p) co[p] = out[p] + o;
    Tile<1, P>(packed + o, ldp, pixel, depth, co);
  }
}

__attribute__((target("avx"))) void BlockProduct(const float* packed, int64_t ldp, const float* l,
                                                 int64_t k, int64_t first, int64_t depth, int32_t n,
                                                 int32_t m, float* c, int32_t ldc) {
  int32_t p = 0;
  const float* pixel[kPixels];
  float* out[kPixels];
  for (; p + kPixels <= n; p += kPixels) {
    for (int q = 0; q < kPixels; ++q) {
      pixel[q] = l + (p + q) * k + first;
      out[q] = c + static_cast<int64_t>(p + q) * ldc;
    }
    PixelGroup<kPixels>(packed, ldp, m, pixel, depth, out);
  }
  for (; p < n; ++p) {
    pixel[0] = l + p * k + first;
    out[0] = c + static_cast<int64_t>(p) * ldc;
    PixelGroup<1>(packed, ldp, m, pixel, depth, out);
  }
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
// packed[d * m + o] = r[o * k + d]. A channel-by-channel copy writes each
// float a whole weight row apart and misses the cache on nearly every store;
// here eight channels by eight depths are transposed in registers, each
// packed row written eight floats at a time, the edges copied one by one.
__attribute__((target("avx"))) void PackDepthMajor(const float* r, int32_t k, int32_t m,
                                                   float* packed) {
  const int32_t m8 = m - m % 8, k8 = k - k % 8;
  for (int32_t o = 0; o < m8; o += 8) {
    const float* from = r + static_cast<int64_t>(o) * k;
    for (int32_t d = 0; d < k8; d += 8) {
      __m256 row[8];
      for (int i = 0; i < 8; ++i) row[i] = _mm256_loadu_ps(from + static_cast<int64_t>(i) * k + d);
      const __m256 t0 = _mm256_unpacklo_ps(row[0], row[1]), t1 = _mm256_unpackhi_ps(row[0], row[1]);
      const __m256 t2 = _mm256_unpacklo_ps(row[2], row[3]), t3 = _mm256_unpackhi_ps(row[2], row[3]);
      const __m256 t4 = _mm256_unpacklo_ps(row[4], row[5]), t5 = _mm256_unpackhi_ps(row[4], row[5]);
      const __m256 t6 = _mm256_unpacklo_ps(row[6], row[7]), t7 = _mm256_unpackhi_ps(row[6], row[7]);
      const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
      const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
      const __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44), u5 = _mm256_shuffle_ps(t4, t6, 0xEE);
      const __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44), u7 = _mm256_shuffle_ps(t5, t7, 0xEE);
      const __m256 col[8] = {
          _mm256_permute2f128_ps(u0, u4, 0x20), _mm256_permute2f128_ps(u1, u5, 0x20),
          _mm256_permute2f128_ps(u2, u6, 0x20), _mm256_permute2f128_ps(u3, u7, 0x20),
          _mm256_permute2f128_ps(u0, u4, 0x31), _mm256_permute2f128_ps(u1, u5, 0x31),
          _mm256_permute2f128_ps(u2, u6, 0x31), _mm256_permute2f128_ps(u3, u7, 0x31)};
      for (int i = 0; i < 8; ++i) {
        _mm256_storeu_ps(packed + static_cast<int64_t>(d + i) * m + o, col[i]);
      }
    }
    for (int32_t d = k8; d < k; ++d) {
      for (int32_t i = 0; i < 8; ++i) {
        packed[static_cast<int64_t>(d) * m + o + i] = from[static_cast<int64_t>(i) * k + d];
      }
    }
  }
  for (int32_t o = m8; o < m; ++o) {
    const float* from = r + static_cast<int64_t>(o) * k;
    for (int32_t d = 0; d < k; ++d) packed[static_cast<int64_t>(d) * m + o] = from[d];
  }
}
#endif

#if defined(NN_FLOAT_GEMM_NEON)
// On 64-bit ARM Eigen fuses every multiply-add (one rounding per depth
// step), takes rows (our channels) in panels of twelve, then eight, then
// four, and columns (pixels) in groups of four within each column block. The
// panel of four summed over a group of four pixels alternates two partial
// sums over the depth steps of every whole eight (even steps in one, odd in
// the other), adds them, then sums the remaining steps into the first; every
// other result takes one fused sum. Each block's sum is added to the result.

// V weight vectors in one load.
template <int V>
inline void Load(const float* w, float32x4_t (&wv)[V]) {
  if constexpr (V == 4) {
    const float32x4x4_t t = vld1q_f32_x4(w);
    wv[0] = t.val[0], wv[1] = t.val[1], wv[2] = t.val[2], wv[3] = t.val[3];
  } else if constexpr (V == 3) {
    const float32x4x3_t t = vld1q_f32_x3(w);
    wv[0] = t.val[0], wv[1] = t.val[1], wv[2] = t.val[2];
  } else if constexpr (V == 2) {
    const float32x4x2_t t = vld1q_f32_x2(w);
    wv[0] = t.val[0], wv[1] = t.val[1];
  } else {
    wv[0] = vld1q_f32(w);
  }
}

// One fused step at depth lane L of the pixel vectors x: V weight vectors
// w[0..4V) times lane L of each pixel.
template <int V, int P, int L>
inline void LaneStep(const float* w, float32x4_t (&acc)[P][V], const float32x4_t (&x)[P]) {
  float32x4_t wv[V];
  Load<V>(w, wv);
  for (int p = 0; p < P; ++p) {
    for (int v = 0; v < V; ++v) acc[p][v] = vfmaq_laneq_f32(acc[p][v], wv[v], x[p], L);
  }
}

// Steps [from, to) of the depth into acc, four at a time where whole: the
// pixels' four depths in one load, multiplied by lane.
template <int V, int P>
inline void FusedSteps(const float* packed, int64_t ldp, const float* const* pixel, int64_t from,
                       int64_t to, float32x4_t (&acc)[P][V]) {
  int64_t d = from;
  for (; d + 4 <= to; d += 4) {
    float32x4_t x[P];
    for (int p = 0; p < P; ++p) x[p] = vld1q_f32(pixel[p] + d);
    const float* w = packed + d * ldp;
    LaneStep<V, P, 0>(w, acc, x);
    LaneStep<V, P, 1>(w + ldp, acc, x);
    LaneStep<V, P, 2>(w + 2 * ldp, acc, x);
    LaneStep<V, P, 3>(w + 3 * ldp, acc, x);
  }
  for (; d < to; ++d) {
    float32x4_t x[P];
    for (int p = 0; p < P; ++p) x[p] = vld1q_dup_f32(pixel[p] + d);
    LaneStep<V, P, 0>(packed + d * ldp, acc, x);
  }
}

template <int V, int P>
inline void AddToResult(const float32x4_t (&acc)[P][V], float* const* out) {
  for (int p = 0; p < P; ++p) {
    for (int v = 0; v < V; ++v) {
      float* o = out[p] + 4 * v;
      vst1q_f32(o, vaddq_f32(acc[p][v], vld1q_f32(o)));
    }
  }
}

// V * 4 channels of P pixels over one depth block, one fused sum each.
template <int V, int P>
inline void NeonTile(const float* packed, int64_t ldp, const float* const* pixel, int64_t depth,
                     float* const* out) {
  float32x4_t acc[P][V];
  for (int p = 0; p < P; ++p) {
    for (int v = 0; v < V; ++v) acc[p][v] = vdupq_n_f32(0.0f);
  }
  FusedSteps<V, P>(packed, ldp, pixel, 0, depth, acc);
  AddToResult<V, P>(acc, out);
}

// Four channels of P pixels (one or two of Eigen's groups of four) with the
// two alternating partial sums.
template <int P>
inline void NeonSplitTile(const float* packed, int64_t ldp, const float* const* pixel,
                          int64_t depth, float* const* out) {
  float32x4_t even[P][1], odd[P][1];
  for (int p = 0; p < P; ++p) even[p][0] = odd[p][0] = vdupq_n_f32(0.0f);
  const int64_t peeled = depth & ~int64_t{7};
  for (int64_t d = 0; d < peeled; d += 4) {
    float32x4_t x[P];
    for (int p = 0; p < P; ++p) x[p] = vld1q_f32(pixel[p] + d);
    const float* w = packed + d * ldp;
    LaneStep<1, P, 0>(w, even, x);
    LaneStep<1, P, 1>(w + ldp, odd, x);
    LaneStep<1, P, 2>(w + 2 * ldp, even, x);
    LaneStep<1, P, 3>(w + 3 * ldp, odd, x);
  }
  for (int p = 0; p < P; ++p) even[p][0] = vaddq_f32(even[p][0], odd[p][0]);
  FusedSteps<1, P>(packed, ldp, pixel, peeled, depth, even);
  AddToResult<1, P>(even, out);
}

// Channels [o, o + 4V) of every pixel, P pixels at a time, one fused sum
// each.
template <int V, int P>
void PlainRun(const float* packed, int64_t ldp, const float* l, int64_t k, int64_t first,
              int64_t depth, int32_t n, float* c, int32_t ldc, int32_t o) {
  const float* pixel[P];
  float* out[P];
  int32_t p = 0;
  for (; p + P <= n; p += P) {
    for (int q = 0; q < P; ++q) {
      pixel[q] = l + static_cast<int64_t>(p + q) * k + first;
      out[q] = c + static_cast<int64_t>(p + q) * ldc + o;
    }
    NeonTile<V, P>(packed + o, ldp, pixel, depth, out);
  }
  for (; p < n; ++p) {
    pixel[0] = l + static_cast<int64_t>(p) * k + first;
    out[0] = c + static_cast<int64_t>(p) * ldc + o;
    NeonTile<V, 1>(packed + o, ldp, pixel, depth, out);
  }
}

// The four channels from o that Eigen sums in its panel of four: over its
// groups of four pixels within each column block of nc, two alternating
// sums; over the pixels after the last group, one.
void SplitRun(const float* packed, int64_t ldp, const float* l, int64_t k, int64_t first,
              int64_t depth, int32_t n, float* c, int32_t ldc, int32_t o, int64_t nc) {
  const float* pixel[8];
  float* out[8];
  for (int64_t j2 = 0; j2 < n; j2 += nc) {
    const int64_t end = j2 + std::min<int64_t>(nc, n - j2);
    const int64_t grouped = j2 + (end - j2) / 4 * 4;
    for (int64_t p = j2; p < end;) {
      const int count = p + 8 <= grouped ? 8 : p < grouped ? 4 : 1;
      for (int q = 0; q < count; ++q) {
        pixel[q] = l + (p + q) * k + first;
        out[q] = c + (p + q) * ldc + o;
      }
      if (count == 8) {
        NeonSplitTile<8>(packed + o, ldp, pixel, depth, out);
      } else if (count == 4) {
        NeonSplitTile<4>(packed + o, ldp, pixel, depth, out);
      } else {
        NeonTile<1, 1>(packed + o, ldp, pixel, depth, out);
      }
      p += count;
    }
  }
}

// One depth block [first, first + depth) of every result, with Eigen's row
// blocks of mc channels (a multiple of four, or all the channels) and
// column blocks of nc pixels. Each result's sum hangs only on the panel its
// channel falls in; tiles of other shapes serve the single sums.
void NeonBlockProduct(const float* packed, int64_t ldp, const float* l, int64_t k, int64_t first,
                      int64_t depth, int32_t n, int32_t m, float* c, int32_t ldc, int64_t mc,
                      int64_t nc) {
  for (int64_t i2 = 0; i2 < m; i2 += mc) {
    const int32_t start = static_cast<int32_t>(i2);
    const int32_t rows = static_cast<int32_t>(std::min<int64_t>(mc, m - i2));
    const int32_t by12 = rows / 12 * 12;
    const int32_t plain = start + by12 + (rows - by12) / 8 * 8;
    int32_t o = start;
    for (; o + 16 <= plain; o += 16) PlainRun<4, 4>(packed, ldp, l, k, first, depth, n, c, ldc, o);
    for (; o + 12 <= plain; o += 12) PlainRun<3, 6>(packed, ldp, l, k, first, depth, n, c, ldc, o);
    for (; o + 8 <= plain; o += 8) PlainRun<2, 8>(packed, ldp, l, k, first, depth, n, c, ldc, o);
    for (; o < plain; o += 4) PlainRun<1, 8>(packed, ldp, l, k, first, depth, n, c, ldc, o);
    if (plain < start + rows) SplitRun(packed, ldp, l, k, first, depth, n, c, ldc, plain, nc);
  }
}

// packed[d * m + o] = r[o * k + d], four channels by four depths transposed
// in registers, the edges copied one by one.
void NeonPackDepthMajor(const float* r, int32_t k, int32_t m, float* packed) {
  const int32_t m4 = m - m % 4, k4 = k - k % 4;
  for (int32_t o = 0; o < m4; o += 4) {
    const float* from = r + static_cast<int64_t>(o) * k;
    for (int32_t d = 0; d < k4; d += 4) {
      const float32x4_t r0 = vld1q_f32(from + d), r1 = vld1q_f32(from + k + d);
      const float32x4_t r2 = vld1q_f32(from + 2 * static_cast<int64_t>(k) + d);
      const float32x4_t r3 = vld1q_f32(from + 3 * static_cast<int64_t>(k) + d);
      const float64x2_t t0 = vreinterpretq_f64_f32(vtrn1q_f32(r0, r1));
      const float64x2_t t1 = vreinterpretq_f64_f32(vtrn2q_f32(r0, r1));
      const float64x2_t t2 = vreinterpretq_f64_f32(vtrn1q_f32(r2, r3));
      const float64x2_t t3 = vreinterpretq_f64_f32(vtrn2q_f32(r2, r3));
      float* to = packed + static_cast<int64_t>(d) * m + o;
      vst1q_f32(to, vreinterpretq_f32_f64(vtrn1q_f64(t0, t2)));
      vst1q_f32(to + m, vreinterpretq_f32_f64(vtrn1q_f64(t1, t3)));
      vst1q_f32(to + 2 * static_cast<int64_t>(m), vreinterpretq_f32_f64(vtrn2q_f64(t0, t2)));
      vst1q_f32(to + 3 * static_cast<int64_t>(m), vreinterpretq_f32_f64(vtrn2q_f64(t1, t3)));
    }
    for (int32_t d = k4; d < k; ++d) {
      for (int32_t i = 0; i < 4; ++i) {
        packed[static_cast<int64_t>(d) * m + o + i] = from[static_cast<int64_t>(i) * k + d];
      }
    }
  }
  for (int32_t o = m4; o < m; ++o) {
    const float* from = r + static_cast<int64_t>(o) * k;
    for (int32_t d = 0; d < k; ++d) packed[static_cast<int64_t>(d) * m + o] = from[d];
  }
}
#endif

// The blocks Eigen's product of a row-major result takes: it computes the
// transposed product, whose rows are the m channels and columns the n
// pixels. False, with nothing set, for the shapes this kernel leaves to
// Eigen: Eigen forms smaller or one-sided products another way, and on
// x86-64 rows of a group of four (or fewer) with other sequences.
bool ServedBlocks(int32_t k, int32_t n, int32_t m, int64_t* depth_block, int64_t* row_block,
                  int64_t* column_block) {
  if (!PackedFloatProductTakes(k, n, m) ||
      static_cast<int64_t>(k) + n + m < EIGEN_GEMM_TO_COEFFBASED_THRESHOLD) {
    return false;
  }
  Eigen::Index kc = k, mc = m, nc = n;
  Eigen::internal::computeProductBlockingSizes<float, float, 1, Eigen::Index>(kc, mc, nc, 1);
#if defined(NN_FLOAT_GEMM_NEON)
  constexpr int kRowStep = 4;
#else
  constexpr int kRowStep = 8;
#endif
  if (kc < 1 || mc < 1 || nc < 1 || (mc < m && mc % kRowStep != 0)) return false;
  *depth_block = kc;
  *row_block = mc;
  *column_block = nc;
  return true;
}

}  // namespace

bool PackedFloatProductAvailable() {
#if defined(__x86_64__) && defined(__GNUC__)
  return HasAvx();
#elif defined(NN_FLOAT_GEMM_NEON)
  return true;
#else
  return false;
#endif
}

bool PackedFloatProductTakes(int32_t k, int32_t n, int32_t m) {
  return PackedFloatProductAvailable() && n >= 2 && m >= 8 && m % 8 == 0 && k >= 1;
}

void PackFloatProductWeights(const float* r, int32_t k, int32_t m, float* packed) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (HasAvx()) {
    PackDepthMajor(r, k, m, packed);
    return;
  }
#elif defined(NN_FLOAT_GEMM_NEON)
  NeonPackDepthMajor(r, k, m, packed);
  return;
#endif
  for (int32_t o = 0; o < m; ++o) {
    const float* from = r + static_cast<int64_t>(o) * k;
    for (int32_t d = 0; d < k; ++d) packed[static_cast<int64_t>(d) * m + o] = from[d];
  }
}

bool EigenOrderFloatProductPacked(const float* l, const float* packed, int32_t ldp, float* c,
                                  int32_t k, int32_t n, int32_t m, int32_t ldc) {
#if (defined(__x86_64__) && defined(__GNUC__)) || defined(NN_FLOAT_GEMM_NEON)
  int64_t kc = 0, mc = 0, nc = 0;
  if (ldp < m || !ServedBlocks(k, n, m, &kc, &mc, &nc)) return false;
  for (int32_t p = 0; p < n; ++p)
    std::fill(c + static_cast<int64_t>(p) * ldc, c + static_cast<int64_t>(p) * ldc + m, 0.0f);
  for (int64_t first = 0; first < k; first += kc) {
    const int64_t depth = std::min<int64_t>(kc, k - first);
#if defined(NN_FLOAT_GEMM_NEON)
    NeonBlockProduct(packed + first * ldp, ldp, l, k, first, depth, n, m, c, ldc, mc, nc);
#else
    BlockProduct(packed + first * ldp, ldp, l, k, first, depth, n, m, c, ldc);
#endif
  }
  return true;
#else
  (void)l, (void)packed, (void)ldp, (void)c, (void)k, (void)n, (void)m, (void)ldc;
  return false;
#endif
}

bool EigenOrderFloatProduct(const float* l, const float* r, float* c, int32_t k, int32_t n,
                            int32_t m, int32_t ldc) {
  int64_t kc = 0, mc = 0, nc = 0;
  if (!ServedBlocks(k, n, m, &kc, &mc, &nc)) return false;
  // The weights depth-major: one load gives eight channels at a depth. Kept
  // per thread up to kKeptWeights floats (a layer of the compiled models);
  // a larger product packs into a buffer of its own.
  constexpr size_t kKeptWeights = size_t{1} << 20;
  thread_local std::vector<float> kept;
  std::vector<float> own;
  const size_t count = static_cast<size_t>(k) * m;
  std::vector<float>& packed = count <= kKeptWeights ? kept : own;
  packed.resize(count);
  PackFloatProductWeights(r, k, m, packed.data());
  return EigenOrderFloatProductPacked(l, packed.data(), m, c, k, n, m, ldc);
}

}  // namespace tessel
}  // namespace norvane
