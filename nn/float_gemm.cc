#include "nn/float_gemm.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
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

// The blocks Eigen's product of a row-major result takes: it computes the
// transposed product, whose rows are the m channels. False, with nothing
// set, for the shapes this kernel leaves to Eigen: Eigen forms smaller or
// one-sided products another way, and rows of a group of four (or fewer)
// with other sequences.
bool ServedDepthBlock(int32_t k, int32_t n, int32_t m, int64_t* depth_block) {
  if (!PackedFloatProductTakes(k, n, m) ||
      static_cast<int64_t>(k) + n + m < EIGEN_GEMM_TO_COEFFBASED_THRESHOLD) {
    return false;
  }
  Eigen::Index kc = k, mc = m, nc = n;
  Eigen::internal::computeProductBlockingSizes<float, float, 1, Eigen::Index>(kc, mc, nc, 1);
  if (kc < 1 || (mc < m && mc % 8 != 0)) return false;
  *depth_block = kc;
  return true;
}

}  // namespace

bool PackedFloatProductAvailable() {
#if defined(__x86_64__) && defined(__GNUC__)
  return HasAvx();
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
#endif
  for (int32_t o = 0; o < m; ++o) {
    const float* from = r + static_cast<int64_t>(o) * k;
    for (int32_t d = 0; d < k; ++d) packed[static_cast<int64_t>(d) * m + o] = from[d];
  }
}

bool EigenOrderFloatProductPacked(const float* l, const float* packed, int32_t ldp, float* c,
                                  int32_t k, int32_t n, int32_t m, int32_t ldc) {
#if defined(__x86_64__) && defined(__GNUC__)
  int64_t kc = 0;
  if (ldp < m || !ServedDepthBlock(k, n, m, &kc)) return false;
  for (int32_t p = 0; p < n; ++p)
    std::fill(c + static_cast<int64_t>(p) * ldc, c + static_cast<int64_t>(p) * ldc + m, 0.0f);
  for (int64_t first = 0; first < k; first += kc) {
    const int64_t depth = std::min<int64_t>(kc, k - first);
    BlockProduct(packed + first * ldp, ldp, l, k, first, depth, n, m, c, ldc);
  }
  return true;
#else
  (void)l, (void)packed, (void)ldp, (void)c, (void)k, (void)n, (void)m, (void)ldc;
  return false;
#endif
}

bool EigenOrderFloatProduct(const float* l, const float* r, float* c, int32_t k, int32_t n,
                            int32_t m, int32_t ldc) {
  int64_t kc = 0;
  if (!ServedDepthBlock(k, n, m, &kc)) return false;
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
