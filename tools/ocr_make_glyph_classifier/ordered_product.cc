/*
 * Computes a float matrix product in tiles of up to six rows by 32 or 16 columns, keeping the
 * order in which each element is summed. OrderedProduct finds the depth block once and walks the
 * tiles, Rows turns the run-time row count into a template argument, and Tile sums its elements
 * over the whole depth before storing them. Tiles write disjoint parts of c, so their shape does
 * not affect the bits, while the block length does. Callers must ask OrderedProductFits first:
 * without the wide build it returns false and OrderedProduct leaves c untouched.
 */
#include "tools/ocr_make_glyph_classifier/ordered_product.h"

#include <Eigen/Dense>
#include <algorithm>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define ORDERED_PRODUCT_WIDE 1
#endif

namespace ocr {
namespace glyphs {

namespace {

constexpr int kLanes = 16;

#ifdef ORDERED_PRODUCT_WIDE

// Eigen's block along the inner index for this product, from the same
// blocking function and cache sizes its product uses (the block depends on
// the depth and the caches alone, whichever way Eigen turns the result).
int64_t EigenDepthBlock(int64_t m, int64_t n, int64_t depth) {
  Eigen::Index k = depth, rows = n, cols = m;
  // The call shrinks k in place to the block length; what it does to rows and cols is dropped.
  Eigen::internal::computeProductBlockingSizes<float, float, 1>(k, rows, cols, Eigen::Index{1});
  return std::max<Eigen::Index>(1, k);
}

// R rows by V * 16 columns of c. Products and sums stay separate
// instructions (the build's -ffp-contract=off): a fused multiply-add
// rounds once where Eigen's SSE product rounds twice.
template <int R, int V>
__attribute__((target("avx512f"))) void Tile(const float* p, int64_t p_row, int64_t p_col,
                                             const float* q, int64_t n, int64_t depth,
                                             int64_t block, float* c) {
  __m512 out[R][V];
  for (int r = 0; r < R; ++r) {
    for (int v = 0; v < V; ++v) out[r][v] = _mm512_setzero_ps();
  }
  for (int64_t k0 = 0; k0 < depth; k0 += block) {
    const int64_t k1 = std::min(depth, k0 + block);
    // Each block sums from zero and joins the total afterwards; carrying one sum across blocks
    // would round differently.
    __m512 acc[R][V];
    for (int r = 0; r < R; ++r) {
      for (int v = 0; v < V; ++v) acc[r][v] = _mm512_setzero_ps();
    }
    for (int64_t k = k0; k < k1; ++k) {
      __m512 b[V];
      for (int v = 0; v < V; ++v) b[v] = _mm512_loadu_ps(q + k * n + v * kLanes);
      for (int r = 0; r < R; ++r) {
        const __m512 a = _mm512_set1_ps(p[r * p_row + k * p_col]);
        for (int v = 0; v < V; ++v) acc[r][v] = _mm512_add_ps(acc[r][v], _mm512_mul_ps(a, b[v]));
      }
    }
    for (int r = 0; r < R; ++r) {
      for (int v = 0; v < V; ++v) out[r][v] = _mm512_add_ps(acc[r][v], out[r][v]);
    }
  }
  for (int r = 0; r < R; ++r) {
    for (int v = 0; v < V; ++v) _mm512_storeu_ps(c + r * n + v * kLanes, out[r][v]);
  }
}

template <int V>
void Rows(int rows, const float* p, int64_t p_row, int64_t p_col, const float* q, int64_t n,
          int64_t depth, int64_t block, float* c) {
  switch (rows) {
    case 1:
      return Tile<1, V>(p, p_row, p_col, q, n, depth, block, c);
    case 2:
      return Tile<2, V>(p, p_row, p_col, q, n, depth, block, c);
    case 3:
      return Tile<3, V>(p, p_row, p_col, q, n, depth, block, c);
    case 4:
      return Tile<4, V>(p, p_row, p_col, q, n, depth, block, c);
    case 5:
      return Tile<5, V>(p, p_row, p_col, q, n, depth, block, c);
    // Only 6 gets here, as OrderedProduct passes 1 to 6 rows.
    default:
      return Tile<6, V>(p, p_row, p_col, q, n, depth, block, c);
  }
}

#endif

}  // namespace

bool OrderedProductAvailable() {
#ifdef ORDERED_PRODUCT_WIDE
  static const bool available = __builtin_cpu_supports("avx512f");
  return available;
#else
  return false;
#endif
}

bool OrderedProductFits(int64_t m, int64_t n, int64_t depth) {
  // Tile loads and stores whole vectors, so a partial lane in n would run past the row's end.
  return OrderedProductAvailable() && n % kLanes == 0 && n > 0 && m % 8 == 0 && m > 0 && depth >= 2;
}

void OrderedProduct(const float* p, int64_t p_row, int64_t p_col, const float* q, int64_t m,
                    int64_t n, int64_t depth, float* c) {
#ifdef ORDERED_PRODUCT_WIDE
  const int64_t block = EigenDepthBlock(m, n, depth);
  constexpr int kRows = 6;
  // For m = 64 this gives ten tiles of 6 rows and a last one of 4.
  for (int64_t i = 0; i < m; i += kRows) {
    const int rows = static_cast<int>(std::min<int64_t>(kRows, m - i));
    int64_t j = 0;
    // With n = 48, one double-width tile covers columns 0 to 31 and the loop below covers 32 to
    // 47.
    for (; j + 2 * kLanes <= n; j += 2 * kLanes) {
      Rows<2>(rows, p + i * p_row, p_row, p_col, q + j, n, depth, block, c + i * n + j);
    }
    for (; j < n; j += kLanes) {
      Rows<1>(rows, p + i * p_row, p_row, p_col, q + j, n, depth, block, c + i * n + j);
    }
  }
#endif
}

}  // namespace glyphs
}  // namespace ocr
