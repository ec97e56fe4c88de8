#include "ocr/scene/line_detector/image_kernels.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/vector_clones.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif
#if defined(__aarch64__)
#include <arm_neon.h>
#endif

namespace kyro {

namespace {

// A byte image record and its pixels from the arena, or null.
ByteImage* NewArenaImage(int32_t width, int32_t height, const MemStackRef* arena) {
  if (arena == nullptr) return nullptr;
  void* record = arena->Alloc(sizeof(ByteImage));
  if (record == nullptr) return nullptr;
  ByteImage* image = new (record) ByteImage();
  if (ByteImage::Init(image, width, height, arena) == nullptr) return nullptr;
  return image;
}

}  // namespace

bool Blur3x3(const ByteImage& src, ByteImage* dst) {
  if (dst == nullptr || dst->width != src.width || dst->height != src.height) return false;
  const int32_t w = src.width;
  const int32_t h = src.height;
  if (w <= 0 || h <= 0) return true;
  if (w < 3 || h < 3) {
    std::memcpy(dst->data, src.data, static_cast<size_t>(w) * h);
    return true;
  }
  // The kernel is (1 2 1) x (1 2 1) / 16: a vertical pass into 16-bit sums,
  // then a horizontal one, gives the same integers with fewer operations.
  uint16_t stack_sums[4096];
  uint16_t* sums = w <= 4096 ? stack_sums : new (std::nothrow) uint16_t[w];
  if (sums == nullptr) return false;
  for (int32_t y = 1; y < h - 1; ++y) {
    const uint8_t* a = src.data + static_cast<int64_t>(y - 1) * w;
    const uint8_t* b = a + w;
    const uint8_t* c = b + w;
    for (int32_t x = 0; x < w; ++x) sums[x] = static_cast<uint16_t>(a[x] + 2 * b[x] + c[x]);
    uint8_t* out = dst->data + static_cast<int64_t>(y) * w;
    for (int32_t x = 1; x < w - 1; ++x) {
      out[x] = static_cast<uint8_t>((sums[x - 1] + 2 * sums[x] + sums[x + 1]) >> 4);
    }
  }
  if (sums != stack_sums) delete[] sums;
  uint8_t* d = dst->data;
  std::memcpy(d, d + w, w);
  std::memcpy(d + static_cast<int64_t>(h - 1) * w, d + static_cast<int64_t>(h - 2) * w, w);
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = d + static_cast<int64_t>(y) * w;
    row[0] = row[1];
    row[w - 1] = row[w - 2];
  }
  return true;
}

// On x86-64 a second form built for AVX2 (twice the bytes a step) is
// chosen at load time where the processor has it; the extremes are the same.
CALYRA_AVX2_CLONES
void BlockMinMax(const ByteImage& src, int32_t block_width, int32_t block_height,
                 ByteImage** out_min, ByteImage** out_max, const MemStackRef* arena) {
  *out_min = *out_max = nullptr;
  const int32_t ow = block_width > 0 ? src.width / block_width : 0;
  const int32_t oh = block_height > 0 ? src.height / block_height : 0;
  ByteImage* mx = NewArenaImage(ow, oh, arena);
  ByteImage* mn = mx ? NewArenaImage(ow, oh, arena) : nullptr;
  if (mn == nullptr) return;
  const int32_t counted = (block_width / 4) * 4;
  if (ow == 0 || oh == 0) {
    *out_min = mn;
    *out_max = mx;
    return;
  }
  // Column extremes over the block's rows first (whole rows at a time, which
  // vectorises), then the extremes of each block's counted columns.
  const int32_t used = ow * block_width;
  uint8_t stack_columns[2 * 4096];
  uint8_t* columns =
      used <= 4096 ? stack_columns : new (std::nothrow) uint8_t[2 * static_cast<size_t>(used)];
  if (columns == nullptr) return;
  uint8_t* __restrict col_max = columns;
  uint8_t* __restrict col_min = columns + used;
  for (int32_t y = 0; y < oh; ++y) {
    // The block's first row starts the extremes (oh > 0: block_height >= 1).
    const uint8_t* __restrict first_row =
        src.data + static_cast<int64_t>(y) * block_height * src.width;
    std::memcpy(col_max, first_row, used);
    std::memcpy(col_min, first_row, used);
    for (int32_t r = 1; r < block_height; ++r) {
      const uint8_t* __restrict p =
          src.data + (static_cast<int64_t>(y) * block_height + r) * src.width;
      for (int32_t x = 0; x < used; ++x) {
        col_max[x] = std::max(col_max[x], p[x]);
        col_min[x] = std::min(col_min[x], p[x]);
      }
    }
    uint8_t* pmax = mx->data + static_cast<int64_t>(y) * ow;
    uint8_t* pmin = mn->data + static_cast<int64_t>(y) * ow;
    int32_t x = 0;
#if defined(__x86_64__) && defined(__GNUC__)
    if (block_width == 4) {
      // The line finder's blocks: the extremes of each four columns, four
      // blocks at a time, by folding each 32-bit lane onto its low byte.
      const __m128i low_byte = _mm_set1_epi32(0xFF);
      for (; x + 4 <= ow; x += 4) {
        __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(col_max + 4 * x));
        __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(col_min + 4 * x));
        hi = _mm_max_epu8(hi, _mm_srli_epi32(hi, 16));
        lo = _mm_min_epu8(lo, _mm_srli_epi32(lo, 16));
        hi = _mm_and_si128(_mm_max_epu8(hi, _mm_srli_epi32(hi, 8)), low_byte);
        lo = _mm_and_si128(_mm_min_epu8(lo, _mm_srli_epi32(lo, 8)), low_byte);
        // Each lane holds 0..255: two packs take the low bytes in order.
        const __m128i both = _mm_packus_epi16(_mm_packs_epi32(hi, lo), _mm_setzero_si128());
        const uint64_t bytes = static_cast<uint64_t>(_mm_cvtsi128_si64(both));
        const uint32_t hi4 = static_cast<uint32_t>(bytes), lo4 = static_cast<uint32_t>(bytes >> 32);
        std::memcpy(pmax + x, &hi4, 4);
        std::memcpy(pmin + x, &lo4, 4);
      }
    }
#endif
    for (; x < ow; ++x) {
      uint8_t hi = 0, lo = 255;
      const int32_t first = x * block_width;
      for (int32_t k = 0; k < counted; ++k) {
        hi = std::max(hi, col_max[first + k]);
        lo = std::min(lo, col_min[first + k]);
      }
      pmax[x] = hi;
      pmin[x] = lo;
    }
  }
  if (columns != stack_columns) delete[] columns;
  *out_min = mn;
  *out_max = mx;
}

void MinMaxPyramid2x2(const ByteImage& src_max, const ByteImage& src_min, ByteImage** out_max,
                      ByteImage** out_min, const MemStackRef* arena) {
  *out_max = *out_min = nullptr;
  const int32_t ow = std::min(src_max.width, src_min.width) / 2;
  const int32_t oh = std::min(src_max.height, src_min.height) / 2;
  ByteImage* mx = NewArenaImage(ow, oh, arena);
  ByteImage* mn = mx ? NewArenaImage(ow, oh, arena) : nullptr;
  if (mn == nullptr) return;
  for (int32_t y = 0; y < oh; ++y) {
    const uint8_t* a = src_max.data + static_cast<int64_t>(2 * y) * src_max.width;
    const uint8_t* b = a + src_max.width;
    const uint8_t* c = src_min.data + static_cast<int64_t>(2 * y) * src_min.width;
    const uint8_t* d = c + src_min.width;
    uint8_t* pmax = mx->data + static_cast<int64_t>(y) * ow;
    uint8_t* pmin = mn->data + static_cast<int64_t>(y) * ow;
    for (int32_t x = 0; x < ow; ++x) {
      pmax[x] = std::max(std::max(a[2 * x], a[2 * x + 1]), std::max(b[2 * x], b[2 * x + 1]));
      pmin[x] = std::min(std::min(c[2 * x], c[2 * x + 1]), std::min(d[2 * x], d[2 * x + 1]));
    }
  }
  *out_max = mx;
  *out_min = mn;
}

// The per-pixel loop of one row: the interpolated maximum and minimum from
// their numerators (over the cell width, by a shift when it is a power of
// two, else by a float division), then both levels from one reciprocal of
// the range. Without branches, it vectorises.
template <bool kShift>
[[gnu::always_inline]] inline void LevelRow(int32_t span, const uint8_t* __restrict in,
                                            const int32_t* __restrict hn,
                                            const int32_t* __restrict ln, int32_t shift, float fL,
                                            int32_t bias, uint8_t* __restrict lv,
                                            uint8_t* __restrict li) {
  for (int32_t x = 0; x < span; ++x) {
    // Every quotient here is below 2^17 over a divisor below 2^17, so a
    // correctly rounded float quotient never reaches an integer that the
    // exact one does not: truncating it is the truncating integer division.
    // The numerators are not negative, so a shift is that division too.
    const int32_t hi =
        kShift ? hn[x] >> shift : static_cast<int32_t>(static_cast<float>(hn[x]) / fL);
    const int32_t lo =
        kShift ? ln[x] >> shift : static_cast<int32_t>(static_cast<float>(ln[x]) / fL);
    const int32_t narrow = -static_cast<int32_t>(hi - lo < 62);  // all ones when narrow
    const int32_t range = (62 & narrow) | ((hi - lo) & ~narrow);
    const int32_t low = ((hi - 62) & narrow) | (lo & ~narrow);
    const int32_t high = ((lo + 62) & narrow) | (hi & ~narrow);
    const float reciprocal = 1.0f / static_cast<float>(range);
    const int32_t p = in[x];
    int32_t a = LevelQuotient((p - low) * 256, reciprocal) - bias;
    int32_t b = bias + 255 - LevelQuotient((high - p) * 256, reciprocal);
    a = a < 0 ? 0 : a;
    a = a > 255 ? 255 : a;
    b = b < 0 ? 0 : b;
    b = b > 255 ? 255 : b;
    lv[x] = static_cast<uint8_t>(a);
    li[x] = static_cast<uint8_t>(b);
  }
}

namespace {

// (k b + (K - k) a) / K, truncated, for n sample pairs: a row's vertical
// interpolation of the cell samples above and below it. The numerator is at
// most 255 K < 2^24, exact in a float, and the quotient below 256, where a
// float's half step (2^-17) is less than the 1/K by which a quotient that is
// not whole misses the next integer: truncating the correctly rounded float
// quotient is the integer division, without one integer division a sample.
// Cells a power of two high (the line finder's 8) divide the numerator,
// never negative, by a shift: the same truncated quotient.
CALYRA_AVX2_CLONES
void InterpolateSampleRows(const uint8_t* __restrict a, const uint8_t* __restrict b, int32_t n,
                           int32_t k, int32_t K, int32_t* __restrict out) {
  if (K > 0 && (K & (K - 1)) == 0) {
    const int32_t shift = __builtin_ctz(static_cast<uint32_t>(K));
    for (int32_t j = 0; j < n; ++j) out[j] = (k * b[j] + (K - k) * a[j]) >> shift;
    return;
  }
  const float fK = static_cast<float>(K);
  for (int32_t j = 0; j < n; ++j) {
    out[j] = static_cast<int32_t>(static_cast<float>(k * b[j] + (K - k) * a[j]) / fK);
  }
}

// The numerators of a row's horizontal interpolation between its sample
// columns, L * left + n * (right - left) for column n of each cell, up to
// `span`. Cells 8 columns wide (the line finder's) are made a whole cell at
// a time in one vector.
CALYRA_AVX2_CLONES
void CellNumerators(const int32_t* __restrict column, int32_t mw, int32_t L, int32_t span,
                    int32_t* __restrict num) {
  typedef int32_t Lanes8 __attribute__((vector_size(32)));
  const Lanes8 n8 = {0, 1, 2, 3, 4, 5, 6, 7};
  int32_t j = 0;
  if (L == 8) {
    for (; j + 1 < mw && 8 * j + 8 <= span; ++j) {
      const int32_t left = column[j], step = column[j + 1] - column[j];
      const Lanes8 cell = left * 8 + n8 * step;
      std::memcpy(num + 8 * j, &cell, sizeof(cell));
    }
  }
  for (; j + 1 < mw; ++j) {
    const int32_t left = column[j], step = column[j + 1] - column[j];
    const int32_t first = L * j;
    const int32_t columns = std::min(L, span - first);
    for (int32_t n = 0; n < columns; ++n) num[first + n] = left * L + n * step;
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
// The levels before their clamp, in 32-bit lanes (*a for lv, *b for li),
// from each pixel's range and its two numerators over 256 (p - low and
// high - p).
template <bool kBiasNotNegative>
__attribute__((target("avx2"), always_inline)) inline void LevelQuotients8(__m256i range,
                                                                           __m256i na, __m256i nb,
                                                                           __m256i vbias,
                                                                           __m256i* a, __m256i* b) {
  const __m256i top = _mm256_set1_epi32(255);
  // 2^-10 with the numerator's sign (and + for 0), as LevelQuotient nudges.
  const __m256i nudge = _mm256_set1_epi32(0x3A800000);
  const __m256i sign = _mm256_set1_epi32(static_cast<int32_t>(0x80000000u));
  // 256 / range is 256 times 1 / range, exactly (a power of two scales a
  // float without rounding), and so are the quotients below: the numerators
  // need not be shifted by 8 first.
  const __m256 c256 = _mm256_set1_ps(256.0f);
  const __m256 reciprocal = _mm256_div_ps(c256, _mm256_cvtepi32_ps(range));
  const __m256i nudge_a =
      kBiasNotNegative ? nudge : _mm256_or_si256(nudge, _mm256_and_si256(na, sign));
  const __m256i nudge_b =
      kBiasNotNegative ? nudge : _mm256_or_si256(nudge, _mm256_and_si256(nb, sign));
  const __m256 qa = _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(na), reciprocal),
                                  _mm256_castsi256_ps(nudge_a));
  const __m256 qb = _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(nb), reciprocal),
                                  _mm256_castsi256_ps(nudge_b));
  *a = _mm256_sub_epi32(_mm256_cvttps_epi32(qa), vbias);
  *b = _mm256_sub_epi32(_mm256_add_epi32(vbias, top), _mm256_cvttps_epi32(qb));
}

// The levels of cell j of LevelRowCells8 before their clamp, in 32-bit
// lanes: *a for lv, *b for li.
template <bool kBiasNotNegative>
__attribute__((target("avx2"), always_inline)) inline void LevelCell8(
    int32_t j, const uint8_t* __restrict in, const int32_t* __restrict max_column,
    const int32_t* __restrict min_column, __m256i vbias, __m256i* a, __m256i* b) {
  const __m256i n8 = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i window = _mm256_set1_epi32(62);
  const __m256i max_left = _mm256_set1_epi32(max_column[j]);
  const __m256i max_right = _mm256_set1_epi32(max_column[j + 1]);
  const __m256i min_left = _mm256_set1_epi32(min_column[j]);
  const __m256i min_right = _mm256_set1_epi32(min_column[j + 1]);
  // Each cell's interpolation, the same integers as CellNumerators'.
  const __m256i hn =
      _mm256_add_epi32(_mm256_slli_epi32(max_left, 3),
                       _mm256_mullo_epi32(n8, _mm256_sub_epi32(max_right, max_left)));
  const __m256i ln =
      _mm256_add_epi32(_mm256_slli_epi32(min_left, 3),
                       _mm256_mullo_epi32(n8, _mm256_sub_epi32(min_right, min_left)));
  const __m256i hi = _mm256_srai_epi32(hn, 3), lo = _mm256_srai_epi32(ln, 3);
  // A range narrower than the window widens to it about the other end:
  // with d = hi - lo, range max(d, 62), low min(lo, hi - 62) and high
  // max(hi, lo + 62) are LevelRow's choices.
  const __m256i range = _mm256_max_epi32(_mm256_sub_epi32(hi, lo), window);
  const __m256i low = _mm256_min_epi32(lo, _mm256_sub_epi32(hi, window));
  const __m256i high = _mm256_max_epi32(hi, _mm256_add_epi32(lo, window));
  const __m256i p =
      _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 8 * j)));
  LevelQuotients8<kBiasNotNegative>(range, _mm256_sub_epi32(p, low), _mm256_sub_epi32(high, p),
                                    vbias, a, b);
}

// Eight 16-bit lanes of `first`, then eight of `second`.
__attribute__((target("avx2"), always_inline)) inline __m256i SamplePair16(int32_t first,
                                                                           int32_t second) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_set1_epi16(static_cast<int16_t>(first))),
      _mm_set1_epi16(static_cast<int16_t>(second)), 1);
}
// The low and the high eight 16-bit lanes of v, widened to 32 bits.
__attribute__((target("avx2"), always_inline)) inline __m256i LowHalf32(__m256i v) {
  return _mm256_cvtepi16_epi32(_mm256_castsi256_si128(v));
}
__attribute__((target("avx2"), always_inline)) inline __m256i HighHalf32(__m256i v) {
  return _mm256_cvtepi16_epi32(_mm256_extracti128_si256(v, 1));
}

// LevelCell8 of cells j and j + 1 at once, their integers in 16-bit lanes
// (cell j in the low eight): samples are at most 255, so an interpolation
// numerator is at most 8 x 255 and every range, low, high and numerator
// lies within -255..317, exact in 16 bits.
template <bool kBiasNotNegative>
__attribute__((target("avx2"), always_inline)) inline void LevelCellPair8(
    int32_t j, const uint8_t* __restrict in, const int32_t* __restrict max_column,
    const int32_t* __restrict min_column, __m256i vbias, __m256i* a0, __m256i* b0, __m256i* a1,
    __m256i* b1) {
  const __m256i n8 = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i window = _mm256_set1_epi16(62);
  // The left and right samples of both cells: columns j, j + 1 and j + 2.
  const __m256i max_left = SamplePair16(max_column[j], max_column[j + 1]);
  const __m256i max_right = SamplePair16(max_column[j + 1], max_column[j + 2]);
  const __m256i min_left = SamplePair16(min_column[j], min_column[j + 1]);
  const __m256i min_right = SamplePair16(min_column[j + 1], min_column[j + 2]);
  const __m256i hn =
      _mm256_add_epi16(_mm256_slli_epi16(max_left, 3),
                       _mm256_mullo_epi16(n8, _mm256_sub_epi16(max_right, max_left)));
  const __m256i ln =
      _mm256_add_epi16(_mm256_slli_epi16(min_left, 3),
                       _mm256_mullo_epi16(n8, _mm256_sub_epi16(min_right, min_left)));
  const __m256i hi = _mm256_srai_epi16(hn, 3), lo = _mm256_srai_epi16(ln, 3);
  const __m256i range = _mm256_max_epi16(_mm256_sub_epi16(hi, lo), window);
  const __m256i low = _mm256_min_epi16(lo, _mm256_sub_epi16(hi, window));
  const __m256i high = _mm256_max_epi16(hi, _mm256_add_epi16(lo, window));
  const __m256i p =
      _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8 * j)));
  const __m256i na = _mm256_sub_epi16(p, low), nb = _mm256_sub_epi16(high, p);
  LevelQuotients8<kBiasNotNegative>(LowHalf32(range), LowHalf32(na), LowHalf32(nb), vbias, a0, b0);
  LevelQuotients8<kBiasNotNegative>(HighHalf32(range), HighHalf32(na), HighHalf32(nb), vbias, a1,
                                    b1);
}

// LevelRow<true> with a shift of 3 for cells 8 pixels wide, each cell's
// numerators made in registers from its two sample columns instead of in a
// row array first: the same integers and products, lane by lane, in the
// same order of operations (no fused products), but for a factor of 256
// moved from the numerators into the reciprocal, which changes no bit.
// Covers the whole cells of the span and returns how many pixels that is.
//
// With a bias of 0 or more the nudge may be +2^-10 for every numerator: a
// negative one is at most -256 over a range below 256, so its quotient is
// at most -1 either way and both levels clamp to their ends (0, and 255 for
// the inverted one). The clamping itself is the packs' saturation.
template <bool kBiasNotNegative>
__attribute__((target("avx2"))) int32_t LevelRowCells8(int32_t span, const uint8_t* __restrict in,
                                                       const int32_t* __restrict max_column,
                                                       const int32_t* __restrict min_column,
                                                       int32_t mw, int32_t bias,
                                                       uint8_t* __restrict lv,
                                                       uint8_t* __restrict li) {
  const __m256i vbias = _mm256_set1_epi32(bias);
  // Saturating to 16 bits, then to 0..255, is the clamp of each level. For
  // two cells the packs leave the dwords a0 a1 b0 b1 in each half (the low
  // four lanes, then the high four): a0's and a1's bytes go to lv, b0's and
  // b1's to li.
  const __m256i pair_order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  // For one cell the bytes of a sit in dwords 0 and 4, b's in 1 and 5.
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 0, 0, 0, 0);
  int32_t j = 0;
  for (; j + 2 < mw && 8 * j + 16 <= span; j += 2) {
    __m256i a0, b0, a1, b1;
    LevelCellPair8<kBiasNotNegative>(j, in, max_column, min_column, vbias, &a0, &b0, &a1, &b1);
    const __m256i bytes = _mm256_permutevar8x32_epi32(
        _mm256_packus_epi16(_mm256_packs_epi32(a0, a1), _mm256_packs_epi32(b0, b1)), pair_order);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lv + 8 * j), _mm256_castsi256_si128(bytes));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(li + 8 * j), _mm256_extracti128_si256(bytes, 1));
  }
  for (; j + 1 < mw && 8 * j + 8 <= span; ++j) {
    __m256i a, b;
    LevelCell8<kBiasNotNegative>(j, in, max_column, min_column, vbias, &a, &b);
    const __m256i words = _mm256_packs_epi32(a, b);
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(words, words), order);
    const __m128i both = _mm256_castsi256_si128(bytes);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(lv + 8 * j), both);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(li + 8 * j), _mm_unpackhi_epi64(both, both));
  }
  return 8 * j;
}

bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

#if defined(__aarch64__)
// ((numerator) 256) / range truncated toward zero for the eight pixels of a
// cell (both levels), from one reciprocal of each range in floats: no
// nudge is added. (256 + 2^-12) / range, correctly rounded, is 256 / range
// times 1 + 2^-20 within 2^-23; times the numerator (within -255..317),
// rounded again, the product's size exceeds the exact quotient's by a
// factor in (1, 1 + 2^-19.8): by less than 1309 x 2^-19.8 < 1/255, the
// least distance from a quotient that is not whole to the next integer
// away from zero. So truncating it gives the exact quotient (0 for 0), the
// same integer as the other forms, for either sign of numerator.
[[gnu::always_inline]] inline int16x8_t LevelQuotients8(int16x8_t numerator,
                                                        float32x4_t reciprocal0,
                                                        float32x4_t reciprocal1) {
  const float32x4_t q0 = vmulq_f32(vcvtq_f32_s32(vmovl_s16(vget_low_s16(numerator))), reciprocal0);
  const float32x4_t q1 = vmulq_f32(vcvtq_f32_s32(vmovl_high_s16(numerator)), reciprocal1);
  // Each quotient is within -1310..1310: its low half is the integer.
  return vuzp1q_s16(vreinterpretq_s16_s32(vcvtq_s32_f32(q0)),
                    vreinterpretq_s16_s32(vcvtq_s32_f32(q1)));
}

// One cell of LevelRowCells8 below: both levels of its eight pixels before
// their clamp to 0..255, in 16-bit lanes.
struct CellLevels8 {
  int16x8_t a, b;
};
[[gnu::always_inline]] inline CellLevels8 LevelCell8(int16x8_t max_left, int16x8_t max_right,
                                                     int16x8_t min_left, int16x8_t min_right,
                                                     uint8x8_t pixels, int16x8_t bias,
                                                     int16x8_t top) {
  const int16x8_t n8 = {0, 1, 2, 3, 4, 5, 6, 7};
  const int16x8_t m8 = {8, 7, 6, 5, 4, 3, 2, 1};
  const int16x8_t window = vdupq_n_s16(62);
  const float32x4_t c = vdupq_n_f32(256.0f + 0x1p-12f);
  // left (8 - n) + right n is the integer 8 left + n (right - left) of
  // CellNumerators, never negative: the shift is its division by 8.
  const int16x8_t hi = vshrq_n_s16(vmlaq_s16(vmulq_s16(max_left, m8), max_right, n8), 3);
  const int16x8_t lo = vshrq_n_s16(vmlaq_s16(vmulq_s16(min_left, m8), min_right, n8), 3);
  // LevelRow's widening of a narrow range, as in the AVX2 form.
  const int16x8_t range = vmaxq_s16(vsubq_s16(hi, lo), window);
  const int16x8_t low = vminq_s16(lo, vsubq_s16(hi, window));
  const int16x8_t high = vmaxq_s16(hi, vaddq_s16(lo, window));
  const int16x8_t p = vreinterpretq_s16_u16(vmovl_u8(pixels));
  const float32x4_t r0 = vdivq_f32(c, vcvtq_f32_s32(vmovl_s16(vget_low_s16(range))));
  const float32x4_t r1 = vdivq_f32(c, vcvtq_f32_s32(vmovl_high_s16(range)));
  // The bias with saturation: where it saturated (beyond 16 bits) the
  // level still goes to the same end of its clamp, the quotients being far
  // smaller.
  return {vqsubq_s16(LevelQuotients8(vsubq_s16(p, low), r0, r1), bias),
          vqsubq_s16(top, LevelQuotients8(vsubq_s16(high, p), r0, r1))};
}

// The AVX2 LevelRowCells8 for NEON: a cell of 8 pixels in one vector of
// 16-bit integers (samples are at most 255, so every numerator, range, low
// and high lies within -255..2040), two cells a step. Covers the whole
// cells of the span and returns how many pixels that is.
int32_t LevelRowCells8(int32_t span, const uint8_t* __restrict in,
                       const int32_t* __restrict max_column, const int32_t* __restrict min_column,
                       int32_t mw, int32_t bias, uint8_t* __restrict lv, uint8_t* __restrict li) {
  if (mw < 2 || span < 8) return 0;
  auto to16 = [](int64_t v) {
    return static_cast<int16_t>(std::min<int64_t>(std::max<int64_t>(v, INT16_MIN), INT16_MAX));
  };
  const int16x8_t vbias = vdupq_n_s16(to16(bias));
  const int16x8_t vtop = vdupq_n_s16(to16(int64_t{bias} + 255));
  auto sample = [](const int32_t* column, int32_t j) {
    return vdupq_n_s16(static_cast<int16_t>(column[j]));
  };
  int16x8_t max_left = sample(max_column, 0), min_left = sample(min_column, 0);
  int32_t j = 0;
  for (; j + 2 < mw && 8 * j + 16 <= span; j += 2) {
    const int16x8_t max_mid = sample(max_column, j + 1), min_mid = sample(min_column, j + 1);
    const int16x8_t max_right = sample(max_column, j + 2), min_right = sample(min_column, j + 2);
    const uint8x16_t pixels = vld1q_u8(in + 8 * j);
    const CellLevels8 first =
        LevelCell8(max_left, max_mid, min_left, min_mid, vget_low_u8(pixels), vbias, vtop);
    const CellLevels8 second =
        LevelCell8(max_mid, max_right, min_mid, min_right, vget_high_u8(pixels), vbias, vtop);
    vst1q_u8(lv + 8 * j, vqmovun_high_s16(vqmovun_s16(first.a), second.a));
    vst1q_u8(li + 8 * j, vqmovun_high_s16(vqmovun_s16(first.b), second.b));
    max_left = max_right;
    min_left = min_right;
  }
  for (; j + 1 < mw && 8 * j + 8 <= span; ++j) {
    const int16x8_t max_right = sample(max_column, j + 1), min_right = sample(min_column, j + 1);
    const CellLevels8 cell =
        LevelCell8(max_left, max_right, min_left, min_right, vld1_u8(in + 8 * j), vbias, vtop);
    vst1_u8(lv + 8 * j, vqmovun_s16(cell.a));
    vst1_u8(li + 8 * j, vqmovun_s16(cell.b));
    max_left = max_right;
    min_left = min_right;
  }
  return 8 * j;
}
#endif

// Sets the pixels of `image` outside rows [y0, y1) x columns [x0, x1) to
// `value`: what the levelling does not fill keeps its start value.
void ClearOutside(ByteImage* image, int32_t y0, int32_t y1, int32_t x0, int32_t x1, uint8_t value) {
  const int32_t w = image->width;
  uint8_t pattern[8];
  std::memset(pattern, value, sizeof(pattern));
  // The few pixels of a row's margins (half a cell each for the line
  // finder) in one or two stores of fixed size, which may overlap, rather
  // than a library call each.
  auto fill = [&](uint8_t* p, int32_t n) {
    if (n > 16) {
      std::memset(p, value, static_cast<size_t>(n));
    } else if (n >= 8) {
      std::memcpy(p, pattern, 8);
      std::memcpy(p + n - 8, pattern, 8);
    } else if (n >= 4) {
      std::memcpy(p, pattern, 4);
      std::memcpy(p + n - 4, pattern, 4);
    } else {
      for (int32_t i = 0; i < n; ++i) p[i] = value;
    }
  };
  for (int32_t y = 0; y < image->height; ++y) {
    uint8_t* row = image->data + static_cast<int64_t>(y) * w;
    if (y < y0 || y >= y1 || x1 <= x0) {
      std::memset(row, value, w);
    } else {
      fill(row, x0);
      fill(row + x1, w - x1);
    }
  }
}

// Packs `words` words of 32 pixels each: a bit of dark is 1 where a >= 128,
// a bit of light 1 where b < 128.
void PackWords(const uint8_t* a, const uint8_t* b, uint32_t* dark, uint32_t* light, int64_t words) {
  // A byte is >= 128 exactly when its top bit is set, so the bit of a pixel
  // is its top bit (dark) or the top bit's complement (light).
#if defined(__aarch64__)
  // Each byte's bit, weighted by its place in its group of 8 and summed
  // pairwise three times: a's 32 bits, then b's complement (b >= 0 as a
  // signed byte is b < 128), in one 64-bit lane.
  static const uint8_t kWeights[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
  const uint8x16_t weights = vld1q_u8(kWeights);
  for (int64_t i = 0; i < words; ++i, a += 32, b += 32) {
    const int8x16x2_t va = vld1q_s8_x2(reinterpret_cast<const int8_t*>(a));
    const int8x16x2_t vb = vld1q_s8_x2(reinterpret_cast<const int8_t*>(b));
    const uint8x16_t a0 = vandq_u8(vcltzq_s8(va.val[0]), weights);
    const uint8x16_t a1 = vandq_u8(vcltzq_s8(va.val[1]), weights);
    const uint8x16_t b0 = vandq_u8(vcgezq_s8(vb.val[0]), weights);
    const uint8x16_t b1 = vandq_u8(vcgezq_s8(vb.val[1]), weights);
    const uint8x16_t sums = vpaddq_u8(vpaddq_u8(a0, a1), vpaddq_u8(b0, b1));
    const uint64_t both = vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(sums, sums)), 0);
    dark[i] = static_cast<uint32_t>(both);
    light[i] = static_cast<uint32_t>(both >> 32);
  }
#else
  for (int64_t i = 0; i < words; ++i, a += 32, b += 32) {
#if defined(__SSE2__)
    const __m128i* va = reinterpret_cast<const __m128i*>(a);
    const __m128i* vb = reinterpret_cast<const __m128i*>(b);
    uint32_t da = static_cast<uint32_t>(_mm_movemask_epi8(_mm_loadu_si128(va))) |
                  static_cast<uint32_t>(_mm_movemask_epi8(_mm_loadu_si128(va + 1))) << 16;
    uint32_t lb = static_cast<uint32_t>(_mm_movemask_epi8(_mm_loadu_si128(vb))) |
                  static_cast<uint32_t>(_mm_movemask_epi8(_mm_loadu_si128(vb + 1))) << 16;
#else
    uint32_t da = 0, lb = 0;
    for (int k = 0; k < 32; ++k) {
      da |= static_cast<uint32_t>(a[k] >> 7) << k;
      lb |= static_cast<uint32_t>(b[k] >> 7) << k;
    }
#endif
    dark[i] = da;
    light[i] = ~lb;
  }
#endif
}

#if defined(__x86_64__) && defined(__GNUC__)
// PackWords with one 32-byte mask a word and image where the processor has
// AVX2.
__attribute__((target("avx2"))) void PackWordsAvx2(const uint8_t* a, const uint8_t* b,
                                                   uint32_t* dark, uint32_t* light, int64_t words) {
  for (int64_t i = 0; i < words; ++i, a += 32, b += 32) {
    dark[i] = static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a))));
    light[i] = ~static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b))));
  }
}
#endif

// Packs row y of the level images into the bit images (all of one size,
// the width a multiple of 32).
void PackRow(const ByteImage& level, const ByteImage& inverted, int32_t y, BitImage* dark,
             BitImage* light) {
  const int64_t first = static_cast<int64_t>(y) * level.width;
#if defined(__x86_64__) && defined(__GNUC__)
  if (HasAvx2()) {
    PackWordsAvx2(level.data + first, inverted.data + first, dark->Row(y), light->Row(y),
                  level.width / 32);
    return;
  }
#endif
  PackWords(level.data + first, inverted.data + first, dark->Row(y), light->Row(y),
            level.width / 32);
}

// LevelImage; with bit images (then all images are of one size, the width a
// multiple of 32), each row it fills is also packed as ThresholdToBits
// would, while it is in cache, and *packed_begin, *packed_end (when given)
// get the rows so packed. Bands of rows go to `run` when it is given.
void LevelRows(const ByteImage& src, int32_t cell_width, int32_t cell_height,
               const ByteImage& min_image, const ByteImage& max_image, ByteImage* out_level,
               ByteImage* out_level_inverted, int32_t offset, BitImage* dark, BitImage* light,
               int32_t* packed_begin, int32_t* packed_end, const ItemRunner* run);

}  // namespace

void LevelImage(const ByteImage& src, int32_t cell_width, int32_t cell_height,
                const ByteImage& min_image, const ByteImage& max_image, ByteImage* out_level,
                ByteImage* out_level_inverted, int32_t offset) {
  LevelRows(src, cell_width, cell_height, min_image, max_image, out_level, out_level_inverted,
            offset, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void LevelImageToBits(const ByteImage& src, int32_t cell_width, int32_t cell_height,
                      const ByteImage& min_image, const ByteImage& max_image, ByteImage* out_level,
                      ByteImage* out_level_inverted, int32_t offset, BitImage* bits_dark,
                      BitImage* bits_light, const ItemRunner* run) {
  const int32_t w = src.width, h = src.height;
  auto same_size = [&](int32_t width, int32_t height) { return width == w && height == h; };
  if (w < 32 || w % 32 != 0 || h < 1 || !same_size(out_level->width, out_level->height) ||
      !same_size(out_level_inverted->width, out_level_inverted->height) ||
      !same_size(bits_dark->width, bits_dark->height) ||
      !same_size(bits_light->width, bits_light->height)) {
    LevelImage(src, cell_width, cell_height, min_image, max_image, out_level, out_level_inverted,
               offset);
    ThresholdToBits(bits_dark, *out_level, *out_level_inverted, bits_light);
    return;
  }
  int32_t begin = 0, end = 0;
  LevelRows(src, cell_width, cell_height, min_image, max_image, out_level, out_level_inverted,
            offset, bits_dark, bits_light, &begin, &end, run);
  for (int32_t y = 0; y < h; ++y) {
    if (y < begin || y >= end) PackRow(*out_level, *out_level_inverted, y, bits_dark, bits_light);
  }
}

namespace {

// The filled span of LevelRows' rows: columns [x0, x0 + span) of cells L
// wide and K high, with mw sample columns.
struct LevelSpan {
  int32_t x0, span, K, L, bias, mw;
};

// LevelRows' rows [y_begin, y_end) of the filled span, each packed into the
// bit images as well when `dark` is given. On x86-64 a second form built for
// AVX2 (twice the lanes) is chosen at load time where the processor has it;
// with no fused multiply-add in it, both forms give the same bits.
CALYRA_AVX2_CLONES
void LevelRowBand(const ByteImage& src, const LevelSpan& s, const ByteImage& min_image,
                  const ByteImage& max_image, ByteImage* out_level, ByteImage* out_level_inverted,
                  BitImage* dark, BitImage* light, int32_t* numerators, int32_t y_begin,
                  int32_t y_end) {
  const int32_t x0 = s.x0, span = s.span, K = s.K, L = s.L, bias = s.bias, mw = s.mw;
  int32_t* hi_num = numerators;
  int32_t* lo_num = numerators + span;
  int32_t* max_column = lo_num + span;
  int32_t* min_column = max_column + mw;
  const float fL = static_cast<float>(L);
  // Cells a power of two wide divide by a shift.
  const int32_t shift = (L & (L - 1)) == 0 ? __builtin_ctz(static_cast<uint32_t>(L)) : -1;
  for (int32_t y = y_begin; y < y_end; ++y) {
    const int32_t i = (y - K / 2) / K, k = (y - K / 2) % K;
    const uint8_t* max0 = max_image.data + static_cast<int64_t>(i) * max_image.width;
    const uint8_t* max1 = max0 + max_image.width;
    const uint8_t* min0 = min_image.data + static_cast<int64_t>(i) * min_image.width;
    const uint8_t* min1 = min0 + min_image.width;
    // Each sample column once, not once for each of the two cells it bounds.
    InterpolateSampleRows(max0, max1, mw, k, K, max_column);
    InterpolateSampleRows(min0, min1, mw, k, K, min_column);
    const int64_t row = y;
    const uint8_t* __restrict in = src.data + row * src.width + x0;
    uint8_t* __restrict lv = out_level->data + row * out_level->width + x0;
    uint8_t* __restrict li = out_level_inverted->data + row * out_level_inverted->width + x0;
#if (defined(__x86_64__) && defined(__GNUC__)) || defined(__aarch64__)
#if defined(__x86_64__)
    if (L == 8 && HasAvx2()) {
      // The line finder's cells; a last partial cell takes the row path.
      const int32_t done =
          bias >= 0 ? LevelRowCells8<true>(span, in, max_column, min_column, mw, bias, lv, li)
                    : LevelRowCells8<false>(span, in, max_column, min_column, mw, bias, lv, li);
#else
    if (L == 8) {
      const int32_t done = LevelRowCells8(span, in, max_column, min_column, mw, bias, lv, li);
#endif
      if (done < span) {
        const int32_t j = done / 8, rest = span - done;
        for (int32_t n = 0; n < rest; ++n) {
          hi_num[n] = max_column[j] * 8 + n * (max_column[j + 1] - max_column[j]);
          lo_num[n] = min_column[j] * 8 + n * (min_column[j + 1] - min_column[j]);
        }
        LevelRow<true>(rest, in + done, hi_num, lo_num, 3, fL, bias, lv + done, li + done);
      }
      if (dark != nullptr) PackRow(*out_level, *out_level_inverted, y, dark, light);
      continue;
    }
#endif
    CellNumerators(max_column, mw, L, span, hi_num);
    CellNumerators(min_column, mw, L, span, lo_num);
    if (shift >= 0) {
      LevelRow<true>(span, in, hi_num, lo_num, shift, fL, bias, lv, li);
    } else {
      LevelRow<false>(span, in, hi_num, lo_num, shift, fL, bias, lv, li);
    }
    if (dark != nullptr) PackRow(*out_level, *out_level_inverted, y, dark, light);
  }
}

void LevelRows(const ByteImage& src, int32_t cell_width, int32_t cell_height,
               const ByteImage& min_image, const ByteImage& max_image, ByteImage* out_level,
               ByteImage* out_level_inverted, int32_t offset, BitImage* dark, BitImage* light,
               int32_t* packed_begin, int32_t* packed_end, const ItemRunner* run) {
  const int32_t w = std::min({src.width, out_level->width, out_level_inverted->width});
  const int32_t h = std::min({src.height, out_level->height, out_level_inverted->height});
  // Every pixel starts at 0 (255 inverted); only those that no cell fills
  // are written so, the others once, by their cell.
  auto clear_all = [&]() {
    ClearOutside(out_level, 0, 0, 0, 0, 0);
    ClearOutside(out_level_inverted, 0, 0, 0, 0, 255);
  };
  // Cells beyond 65536 pixels would leave the exact range of the float
  // quotients below; no page has them.
  if (cell_width <= 0 || cell_height <= 0 || cell_width > 65536 || cell_height > 65536) {
    return clear_all();
  }
  const int32_t mw = std::min(min_image.width, max_image.width);
  const int32_t mh = std::min(min_image.height, max_image.height);
  const int32_t K = cell_height;
  const int32_t L = cell_width;
  const int32_t bias = offset - 128;
  if (mw < 2 || mh < 2) return clear_all();
  // The filled span of a row: the cells of the sample pairs, clipped.
  const int32_t x0 = L / 2;
  const int32_t x1 = static_cast<int32_t>(std::min<int64_t>(x0 + int64_t{L} * (mw - 1), w));
  if (x1 <= x0) return clear_all();
  const int32_t span = x1 - x0;
  const int64_t y_end = std::min<int64_t>(K / 2 + int64_t{K} * (mh - 1), h);
  ClearOutside(out_level, K / 2, static_cast<int32_t>(y_end), x0, x1, 0);
  ClearOutside(out_level_inverted, K / 2, static_cast<int32_t>(y_end), x0, x1, 255);
  // Per row, the numerators of the horizontal interpolation of the local
  // maximum and minimum, then one pass over the pixels that the compiler
  // can vectorise.
  // After them, the row's vertical interpolation of each sample column.
  const LevelSpan plan{x0, span, K, L, bias, mw};
  const size_t needed = 2 * static_cast<size_t>(span) + 2 * static_cast<size_t>(mw);
  constexpr size_t kStackNumerators = 2 * 4096 + 2 * 1024;
  const int32_t first = K / 2, rows = static_cast<int32_t>(y_end - first);
  // Rows are levelled independently, so they go out in bands: many more
  // than threads, so that a helper that comes late takes fewer, and each
  // worth more than its hand-off. Each band's numerators are on its own
  // stack, so a frame too wide for that stays on the caller.
  constexpr int64_t kMaxBands = 16, kMinBandPixels = 16384;
  const int32_t bands =
      run != nullptr && needed <= kStackNumerators
          ? static_cast<int32_t>(std::min(kMaxBands, int64_t{rows} * span / kMinBandPixels))
          : 1;
  if (bands > 1) {
    (*run)(bands, [&](int32_t b) {
      int32_t numerators[kStackNumerators];
      LevelRowBand(src, plan, min_image, max_image, out_level, out_level_inverted, dark, light,
                   numerators, first + static_cast<int32_t>(int64_t{rows} * b / bands),
                   first + static_cast<int32_t>(int64_t{rows} * (b + 1) / bands));
    });
  } else {
    int32_t stack_numerators[kStackNumerators];
    int32_t* numerators =
        needed <= kStackNumerators ? stack_numerators : new (std::nothrow) int32_t[needed];
    if (numerators == nullptr) return;
    LevelRowBand(src, plan, min_image, max_image, out_level, out_level_inverted, dark, light,
                 numerators, first, first + std::max(rows, 0));
    if (numerators != stack_numerators) delete[] numerators;
  }
  if (dark != nullptr && packed_begin != nullptr && packed_end != nullptr && K / 2 < y_end) {
    *packed_begin = K / 2;
    *packed_end = static_cast<int32_t>(y_end);
  }
}

}  // namespace

void ThresholdToBits(BitImage* bits_dark, const ByteImage& src_level,
                     const ByteImage& src_level_inverted, BitImage* bits_light) {
  auto words_of = [](int64_t pixels) { return pixels / 32; };
  const int64_t pixels = static_cast<int64_t>(src_level.width) * src_level.height;
  if (pixels < 4) return;
  const int64_t words = words_of(pixels);
  const int64_t inv_pixels =
      static_cast<int64_t>(src_level_inverted.width) * src_level_inverted.height;
  if (inv_pixels < pixels) return;
  if (words_of(static_cast<int64_t>(bits_dark->width) * bits_dark->height) < words ||
      words_of(static_cast<int64_t>(bits_light->width) * bits_light->height) < words) {
    return;
  }
  PackWords(src_level.data, src_level_inverted.data, bits_dark->words, bits_light->words, words);
}

}  // namespace kyro
