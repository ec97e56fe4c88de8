#include "ocr/scene/utils/image_scale.h"

#include <math.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "base/logging.h"
#include "base/vector_clones.h"
#include "ocr/scene/utils/row_bands.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define OCR_SCALE_X86 1
#elif defined(__aarch64__)
#include <arm_neon.h>
#define OCR_SCALE_NEON 1
#endif

namespace ocr {
namespace scene {

namespace {

inline uint8_t* Row(const ScaleImageView& v, int64_t y) {
  return v.first_row + y * static_cast<int64_t>(v.row_bytes);
}
// Byte offset of component `c` of column x.
inline int64_t Offset(const ScaleImageView& v, int64_t x, int c) {
  return v.components == 1 ? (x ^ 3) : x * 4 + c;
}
inline int Get(const ScaleImageView& v, int64_t x, int64_t y, int c) {
  return Row(v, y)[Offset(v, x, c)];
}
inline void Put(ScaleImageView* v, int64_t x, int64_t y, int c, int value) {
  Row(*v, y)[Offset(*v, x, c)] = static_cast<uint8_t>(value);
}

void CheckViews(const ScaleImageView& in, const ScaleImageView* out) {
  CHECK(out != nullptr);
  CHECK_EQ(in.components, out->components);
}

// round(v) clamped to [0, 255], without a call: clamping to [-1, 256] first changes no result
// (rounding is monotonic), and in that range the truncated integer and the
// exact remainder give round-half-away-from-zero. Branch-free, so that the
// loops around it vectorise.
inline uint8_t RoundClampInline(float v) {
  v = std::min(std::max(v, -1.0f), 256.0f);
  const int i = static_cast<int>(v);
  const float f = v - static_cast<float>(i);
  const int r = i + (f >= 0.5f) - (f <= -0.5f);
  return static_cast<uint8_t>(std::min(std::max(r, 0), 255));
}

// Rows are walked as elements in memory order: the byte j of a row. In a
// one-component view element j is column j ^ 3 (a row's last word may hold
// columns past the width: padding); with four components it is component
// j & 3 of column j >> 2.
inline int64_t RowElements(const ScaleImageView& v) {
  return v.components == 1 ? (int64_t{v.width} + 3) / 4 * 4 : int64_t{4} * v.width;
}
inline int64_t ColumnOfElement(int components, int64_t j) {
  return components == 1 ? (j ^ 3) : j >> 2;
}
// The byte of column x that holds the component of element j.
inline int64_t ByteOfColumn(int components, int64_t x, int64_t j) {
  return components == 1 ? (x ^ 3) : 4 * x + (j & 3);
}
// The padding bytes of a one-component row are 0, as a new image has them.
void ClearPadding(const ScaleImageView& v, uint8_t* row) {
  if (v.components != 1) return;
  for (int64_t j = RowElements(v) - 4; j < RowElements(v); ++j) {
    if (j >= 0 && (j ^ 3) >= v.width) row[j] = 0;
  }
}

// The rows of output row r: upper row, lower row and the upper weight.
struct RowTaps {
  int64_t upper, lower;
  int wy;
};
RowTaps BilinearRows(int64_t r, float ratio_y, int32_t h_in) {
  const float fy = static_cast<float>(r) * ratio_y;
  int64_t y0 = static_cast<int64_t>(std::floor(fy));
  y0 = std::clamp<int64_t>(y0, 0, h_in - 1);
  if (y0 + 1 >= h_in) return {h_in - 1, h_in - 1, 0};
  const int wy = 256 - static_cast<int>((fy - static_cast<float>(y0)) * 256);
  return {y0, y0 + 1, wy};
}

// The taps of a bilinear row: for element j of an output row (one
// component) or for output column j (four), the two input positions (bytes,
// or columns for four components) and the weight f of the second,
// (256 - f) p(first) + f p(second).
struct BilinearColumns {
  std::vector<int32_t> first, second;
  std::vector<uint16_t> weight;
  // One component: for each block of kAcrossBlock elements whose taps all
  // lie in the kAcrossWindow bytes of the input row from block_start[b]
  // (else -1), their offsets there, the first taps' in the low half of
  // block_taps[b], the second taps' in the high half.
  std::vector<int32_t> block_start;
  std::vector<uint8_t> block_taps;
};
constexpr int kAcrossBlock = 8;
constexpr int kAcrossWindow = 2 * kAcrossBlock;

// The blocks of taps for one component over input rows of n_in elements.
void BlockTapsOf(int64_t n_in, BilinearColumns* t) {
  const int64_t blocks = static_cast<int64_t>(t->first.size()) / kAcrossBlock;
  t->block_start.assign(static_cast<size_t>(blocks), -1);
  t->block_taps.assign(static_cast<size_t>(blocks) * kAcrossWindow, 0);
  for (int64_t b = 0; b < blocks; ++b) {
    const int64_t j0 = b * kAcrossBlock;
    int64_t lo = t->first[j0], hi = t->first[j0];
    for (int64_t j = j0; j < j0 + kAcrossBlock; ++j) {
      lo = std::min<int64_t>({lo, t->first[j], t->second[j]});
      hi = std::max<int64_t>({hi, t->first[j], t->second[j]});
    }
    // The window must lie inside the row: the last row has no bytes past it.
    const int64_t start = std::min(lo, n_in - kAcrossWindow);
    if (start < 0 || hi - start >= kAcrossWindow) continue;
    t->block_start[b] = static_cast<int32_t>(start);
    uint8_t* taps = t->block_taps.data() + b * kAcrossWindow;
    for (int k = 0; k < kAcrossBlock; ++k) {
      taps[k] = static_cast<uint8_t>(t->first[j0 + k] - start);
      taps[kAcrossBlock + k] = static_cast<uint8_t>(t->second[j0 + k] - start);
    }
  }
}

// The horizontal half of one component, a block of elements at a time from
// its window by a byte shuffle where the block has one. GCC's variable
// shuffle is a single instruction on SSSE3, AVX2 and NEON; other compilers
// take the loop of single taps.
CALYRA_AVX2_CLONES
void BilinearAcrossOne(const uint8_t* __restrict row, const BilinearColumns& t, int64_t n,
                       uint16_t* __restrict out) {
  const int32_t* first = t.first.data();
  const int32_t* second = t.second.data();
  const uint16_t* f = t.weight.data();
  int64_t j = 0;
#if defined(__GNUC__) && !defined(__clang__)
  typedef uint8_t Bytes16 __attribute__((vector_size(16)));
  typedef uint8_t Bytes8 __attribute__((vector_size(8)));
  typedef uint16_t Shorts8 __attribute__((vector_size(16)));
  static_assert(kAcrossBlock == 8 && kAcrossWindow == 16, "one 16-byte shuffle a block");
  const int64_t blocks =
      std::min<int64_t>(static_cast<int64_t>(t.block_start.size()), n / kAcrossBlock);
  for (int64_t b = 0; b < blocks; ++b) {
    j = b * kAcrossBlock;
    const int32_t start = t.block_start[b];
    if (start < 0) {
      for (int64_t e = j; e < j + kAcrossBlock; ++e) {
        out[e] = static_cast<uint16_t>((256 - f[e]) * row[first[e]] + f[e] * row[second[e]]);
      }
      continue;
    }
    Bytes16 window, taps;
    std::memcpy(&window, row + start, sizeof(window));
    std::memcpy(&taps, t.block_taps.data() + b * kAcrossWindow, sizeof(taps));
    const Bytes16 p = __builtin_shuffle(window, taps);
    Bytes8 p0, p1;
    std::memcpy(&p0, &p, sizeof(p0));
    std::memcpy(&p1, reinterpret_cast<const uint8_t*>(&p) + sizeof(p0), sizeof(p1));
    Shorts8 w1;
    std::memcpy(&w1, f + j, sizeof(w1));
    const Shorts8 h = (256 - w1) * __builtin_convertvector(p0, Shorts8) +
                      w1 * __builtin_convertvector(p1, Shorts8);
    std::memcpy(out + j, &h, sizeof(h));
  }
  j = blocks * kAcrossBlock;
#endif
  for (; j < n; ++j) {
    out[j] = static_cast<uint16_t>((256 - f[j]) * row[first[j]] + f[j] * row[second[j]]);
  }
}

#if defined(OCR_SCALE_X86)
bool HasAvx2();

// Four components, four output pixels at a time: each pixel's weight spread
// over its four components, (256 - f) p0 + f p1 in 16-bit lanes (at most
// 65280). Writes pixels [0, returned).
__attribute__((target("avx2"))) int64_t BilinearAcrossFourAvx2(const uint8_t* row,
                                                               const BilinearColumns& t,
                                                               int64_t columns, uint16_t* out) {
  const int32_t* first = t.first.data();
  const int32_t* second = t.second.data();
  const uint16_t* f = t.weight.data();
  const __m256i spread = _mm256_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 2, 3, 2, 3, 2, 3, 2, 3, 4, 5, 4,
                                          5, 4, 5, 4, 5, 6, 7, 6, 7, 6, 7, 6, 7);
  const __m256i full = _mm256_set1_epi16(256);
  auto pixel = [row](int32_t x) {
    int32_t v;
    std::memcpy(&v, row + 4 * int64_t{x}, 4);
    return v;
  };
  int64_t c = 0;
  for (; c + 4 <= columns; c += 4) {
    const __m128i p0 = _mm_setr_epi32(pixel(first[c]), pixel(first[c + 1]), pixel(first[c + 2]),
                                      pixel(first[c + 3]));
    const __m128i p1 = _mm_setr_epi32(pixel(second[c]), pixel(second[c + 1]), pixel(second[c + 2]),
                                      pixel(second[c + 3]));
    const __m256i w1 = _mm256_shuffle_epi8(
        _mm256_broadcastq_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(f + c))), spread);
    const __m256i w0 = _mm256_sub_epi16(full, w1);
    const __m256i h = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_cvtepu8_epi16(p0), w0),
                                       _mm256_mullo_epi16(_mm256_cvtepu8_epi16(p1), w1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * c), h);
  }
  return c;
}
#endif

// The horizontal half, for every element of an output row; at most 65280.
void BilinearAcross(const uint8_t* __restrict row, const BilinearColumns& t, int components,
                    int64_t n, uint16_t* __restrict out) {
  const int32_t* first = t.first.data();
  const int32_t* second = t.second.data();
  const uint16_t* f = t.weight.data();
  if (components == 1) {
    BilinearAcrossOne(row, t, n, out);
    return;
  }
  typedef uint8_t Bytes4 __attribute__((vector_size(4)));
  typedef uint16_t Shorts4 __attribute__((vector_size(8)));
  int64_t c = 0;
#if defined(OCR_SCALE_X86)
  if (HasAvx2()) c = BilinearAcrossFourAvx2(row, t, n / 4, out);
#endif
  for (; c < n / 4; ++c) {
    Bytes4 p0, p1;
    std::memcpy(&p0, row + 4 * int64_t{first[c]}, sizeof(p0));
    std::memcpy(&p1, row + 4 * int64_t{second[c]}, sizeof(p1));
    const uint16_t w1 = f[c], w0 = static_cast<uint16_t>(256 - w1);
    const Shorts4 h =
        __builtin_convertvector(p0, Shorts4) * w0 + __builtin_convertvector(p1, Shorts4) * w1;
    std::memcpy(out + 4 * c, &h, sizeof(h));
  }
}

// The vertical half: (lower (256 - wy) + upper wy + 32768) >> 16.
CALYRA_AVX2_CLONES
void BilinearDown(const uint16_t* __restrict upper, const uint16_t* __restrict lower, int64_t n,
                  uint32_t wy, uint8_t* __restrict out) {
  const uint32_t wl = 256 - wy;
  for (int64_t j = 0; j < n; ++j) {
    out[j] =
        static_cast<uint8_t>((uint32_t{lower[j]} * wl + uint32_t{upper[j]} * wy + 32768) >> 16);
  }
}

#if defined(OCR_SCALE_NEON)
// Sixteen elements of upper wy + lower (256 - wy) (wy in [0, 256]), in their
// order or with each word's bytes reversed (column order of one component).
template <bool kReverseWords = false>
inline void BlendRowsNeon(const uint8_t* upper, const uint8_t* lower, uint32_t wy, uint16_t* out) {
  uint8x16_t u = vld1q_u8(upper), l = vld1q_u8(lower);
  if (kReverseWords) {
    u = vrev32q_u8(u);
    l = vrev32q_u8(l);
  }
  // 256 does not fit a byte: p 256 is (p 255) + p.
  const uint8x8_t wu = vdup_n_u8(static_cast<uint8_t>(wy == 256 ? 255 : wy));
  const uint8x8_t wl = vdup_n_u8(static_cast<uint8_t>(wy == 0 ? 255 : 256 - wy));
  uint16x8_t lo = vmlal_u8(vmull_u8(vget_low_u8(u), wu), vget_low_u8(l), wl);
  uint16x8_t hi = vmlal_high_u8(vmull_high_u8(u, vcombine_u8(wu, wu)), l, vcombine_u8(wl, wl));
  if (wy == 256) {
    lo = vaddw_u8(lo, vget_low_u8(u));
    hi = vaddw_high_u8(hi, u);
  } else if (wy == 0) {
    lo = vaddw_u8(lo, vget_low_u8(l));
    hi = vaddw_high_u8(hi, l);
  }
  vst1q_u16(out, lo);
  vst1q_u16(out + 8, hi);
}
#endif

// When the output has fewer rows than the input, rows are blended first, over
// the input's elements (upper wy + lower (256 - wy), at most 65280), and the
// columns after: the same integer sum in another order. A one-component row
// is blended into column order (column x at entry x), so that each output
// column's two taps are neighbours, as a four-component pixel's are.
CALYRA_AVX2_CLONES
void BilinearRowsFirst(const uint8_t* __restrict upper, const uint8_t* __restrict lower, int64_t n,
                       uint32_t wy, uint16_t* __restrict out) {
  const uint32_t wl = 256 - wy;
  int64_t e = 0;
#if defined(OCR_SCALE_NEON)
  // 8-bit products in 16-bit lanes, as the sum is at most 65280; a weight of
  // 256 (wy) is 255 p + p.
  for (; e + 16 <= n; e += 16) BlendRowsNeon(upper + e, lower + e, wy, out + e);
#endif
  for (; e < n; ++e) {
    out[e] = static_cast<uint16_t>(uint32_t{upper[e]} * wy + uint32_t{lower[e]} * wl);
  }
}
CALYRA_AVX2_CLONES
void BilinearRowsFirstInColumnOrder(const uint8_t* __restrict upper,
                                    const uint8_t* __restrict lower, int64_t words, uint32_t wy,
                                    uint16_t* __restrict out) {
  const uint32_t wl = 256 - wy;
  int64_t q = 0;
#if defined(OCR_SCALE_NEON)
  // As BilinearRowsFirst, each word's bytes reversed first.
  for (; q + 4 <= words; q += 4) {
    BlendRowsNeon<true>(upper + 4 * q, lower + 4 * q, wy, out + 4 * q);
  }
#endif
  for (; q < words; ++q) {
    for (int b = 0; b < 4; ++b) {
      const int64_t e = 4 * q + (3 - b);
      out[4 * q + b] = static_cast<uint16_t>(uint32_t{upper[e]} * wy + uint32_t{lower[e]} * wl);
    }
  }
}

// The columns' taps over rows blended first: output column c is
// (w0 p(x) + w1 p(x + 1) + 32768) >> 16 with x = column[c], the weights
// packed as w0 | w1 << 16 in weights[c]. Where both taps are one column,
// (256 - f) p + f p is 256 p, so the weights are (256, 0). w0 + w1 is 256.
struct ColumnPairs {
  std::vector<int32_t> column;
  std::vector<int32_t> weights;
};
ColumnPairs ColumnPairsOf(const BilinearColumns& t, int components, int64_t columns) {
  ColumnPairs pairs;
  pairs.column.resize(static_cast<size_t>(columns));
  pairs.weights.resize(static_cast<size_t>(columns));
  for (int64_t c = 0; c < columns; ++c) {
    // One component's taps are kept by element, in bytes.
    const int64_t j = components == 1 ? (c ^ 3) : c;
    const int32_t x0 = components == 1 ? t.first[j] ^ 3 : t.first[j];
    const int32_t x1 = components == 1 ? t.second[j] ^ 3 : t.second[j];
    const int32_t f = x1 == x0 ? 0 : t.weight[j];
    CHECK(x1 == x0 || x1 == x0 + 1);
    pairs.column[c] = x0;
    pairs.weights[c] = (256 - f) | f << 16;
  }
  return pairs;
}

#if defined(OCR_SCALE_X86)
bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

// The pair sums by 16-bit multiply-adds: an entry p (at most 65280) is taken
// as the signed p - 32768, which takes 32768 (w0 + w1) = 2^23 off the sum.
constexpr int32_t kPairBias = (1 << 23) + 32768;

// One component, eight columns at a time: each column's two entries are one
// 32-bit load (a gather instruction is slower than eight loads on some
// processors). Writes columns [0, returned) into the row in its byte order.
__attribute__((target("avx2"))) int64_t PairColumnsOneAvx2(const uint16_t* rows,
                                                           const ColumnPairs& pairs,
                                                           int64_t columns, uint8_t* out) {
  const __m256i flip = _mm256_set1_epi16(static_cast<int16_t>(0x8000));
  const __m256i bias = _mm256_set1_epi32(kPairBias);
  const __m128i word_order = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 8, 9, 10, 11, 12, 13, 14, 15);
  const int32_t* column = pairs.column.data();
  const int32_t* weights = pairs.weights.data();
  int64_t c = 0;
  for (; c + 8 <= columns; c += 8) {
    int32_t pair[8];
    for (int k = 0; k < 8; ++k) std::memcpy(&pair[k], rows + column[c + k], 4);
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pair));
    v = _mm256_xor_si256(v, flip);
    const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights + c));
    const __m256i sum = _mm256_srli_epi32(_mm256_add_epi32(_mm256_madd_epi16(v, w), bias), 16);
    const __m128i shorts =
        _mm_packus_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
    const __m128i bytes = _mm_shuffle_epi8(_mm_packus_epi16(shorts, shorts), word_order);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + c), bytes);
  }
  return c;
}

// Four components, four pixels at a time: a pixel's two taps are 16
// consecutive bytes.
__attribute__((target("avx2"))) int64_t PairColumnsFourAvx2(const uint16_t* rows,
                                                            const ColumnPairs& pairs,
                                                            int64_t columns, uint8_t* out) {
  const __m256i flip = _mm256_set1_epi16(static_cast<int16_t>(0x8000));
  const __m256i bias = _mm256_set1_epi32(kPairBias);
  // Each component of the first tap beside the same of the second.
  const __m256i interleave = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15,
                                              0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
  const int32_t* column = pairs.column.data();
  const int32_t* weights = pairs.weights.data();
  int64_t c = 0;
  for (; c + 4 <= columns; c += 4) {
    __m256i sums[2];
    for (int h = 0; h < 2; ++h) {
      const int64_t a = c + 2 * h;
      const __m128i p0 =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows + 4 * int64_t{column[a]}));
      const __m128i p1 =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows + 4 * int64_t{column[a + 1]}));
      __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(p0), p1, 1);
      v = _mm256_xor_si256(_mm256_shuffle_epi8(v, interleave), flip);
      const __m256i w = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_set1_epi32(weights[a])),
                                                _mm_set1_epi32(weights[a + 1]), 1);
      sums[h] = _mm256_srli_epi32(_mm256_add_epi32(_mm256_madd_epi16(v, w), bias), 16);
    }
    // Lanes hold pixels (c, c + 2) and (c + 1, c + 3).
    const __m256i shorts = _mm256_packus_epi32(sums[0], sums[1]);
    const __m256i bytes = _mm256_packus_epi16(shorts, shorts);
    const __m128i in_order =
        _mm_unpacklo_epi32(_mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * c), in_order);
  }
  return c;
}
#endif

// Output row `out` from a row blended first (in column order for one
// component), whose entries past the input's last column may be read with
// weight 0: it holds at least 4 entries more than the input row's elements.
CALYRA_AVX2_CLONES
void PairColumnsPlain(const uint16_t* __restrict rows, const ColumnPairs& pairs, int components,
                      int64_t from, int64_t columns, uint8_t* __restrict out) {
  const int32_t* column = pairs.column.data();
  const int32_t* weights = pairs.weights.data();
  for (int64_t c = from; c < columns; ++c) {
    const uint32_t w0 = static_cast<uint32_t>(weights[c]) & 0xffff;
    const uint32_t w1 = static_cast<uint32_t>(weights[c]) >> 16;
    const int64_t x = int64_t{column[c]} * components;
    for (int k = 0; k < components; ++k) {
      const uint32_t sum = w0 * rows[x + k] + w1 * rows[x + components + k] + 32768;
      out[components == 1 ? (c ^ 3) : 4 * c + k] = static_cast<uint8_t>(sum >> 16);
    }
  }
}
#if defined(OCR_SCALE_NEON)
// One component, eight columns at a time: each column's two entries are one
// 32-bit load, and its weights (w0, w1) lie beside them in the same order, so
// the 16-bit products added pairwise are the sums. Writes columns
// [0, returned) into the row in its byte order.
int64_t PairColumnsOneNeon(const uint16_t* __restrict rows, const ColumnPairs& pairs,
                           int64_t columns, uint8_t* __restrict out) {
  const int32_t* column = pairs.column.data();
  const int32_t* weights = pairs.weights.data();
  int64_t c = 0;
  for (; c + 8 <= columns; c += 8) {
    uint16x4_t sums[2];
    for (int h = 0; h < 2; ++h) {
      uint32_t taps[4];
      for (int k = 0; k < 4; ++k) std::memcpy(&taps[k], rows + column[c + 4 * h + k], 4);
      const uint16x8_t p = vreinterpretq_u16_u32(vld1q_u32(taps));
      const uint16x8_t w = vreinterpretq_u16_s32(vld1q_s32(weights + c + 4 * h));
      const uint32x4_t sum =
          vpaddq_u32(vmull_u16(vget_low_u16(p), vget_low_u16(w)), vmull_high_u16(p, w));
      sums[h] = vrshrn_n_u32(sum, 16);
    }
    vst1_u8(out + c, vrev32_u8(vmovn_u16(vcombine_u16(sums[0], sums[1]))));
  }
  return c;
}

// Four components, four pixels at a time: a pixel's two taps are eight
// consecutive entries, times the weights (from their 16-bit halves) into
// 32-bit lanes, and (sum + 32768) >> 16 by a rounding narrowing shift.
// Writes pixels [0, returned).
int64_t PairColumnsFourNeon(const uint16_t* __restrict rows, const ColumnPairs& pairs,
                            int64_t columns, uint8_t* __restrict out) {
  const int32_t* column = pairs.column.data();
  const int32_t* weights = pairs.weights.data();
  int64_t c = 0;
  for (; c + 4 <= columns; c += 4) {
    const uint16x8_t w = vreinterpretq_u16_s32(vld1q_s32(weights + c));
    uint16x4_t pixel[4];
    for (int k = 0; k < 4; ++k) {
      const uint16x8_t taps = vld1q_u16(rows + 4 * int64_t{column[c + k]});
      uint32x4_t sum;
      switch (k) {
        case 0:
          sum = vmlal_high_laneq_u16(vmull_laneq_u16(vget_low_u16(taps), w, 0), taps, w, 1);
          break;
        case 1:
          sum = vmlal_high_laneq_u16(vmull_laneq_u16(vget_low_u16(taps), w, 2), taps, w, 3);
          break;
        case 2:
          sum = vmlal_high_laneq_u16(vmull_laneq_u16(vget_low_u16(taps), w, 4), taps, w, 5);
          break;
        default:
          sum = vmlal_high_laneq_u16(vmull_laneq_u16(vget_low_u16(taps), w, 6), taps, w, 7);
          break;
      }
      pixel[k] = vrshrn_n_u32(sum, 16);
    }
    vst1q_u8(out + 4 * c, vcombine_u8(vmovn_u16(vcombine_u16(pixel[0], pixel[1])),
                                      vmovn_u16(vcombine_u16(pixel[2], pixel[3]))));
  }
  return c;
}
#endif

void PairColumns(const uint16_t* rows, const ColumnPairs& pairs, int components, int64_t columns,
                 uint8_t* out) {
  int64_t done = 0;
#if defined(OCR_SCALE_X86)
  if (HasAvx2()) {
    done = components == 1 ? PairColumnsOneAvx2(rows, pairs, columns, out)
                           : PairColumnsFourAvx2(rows, pairs, columns, out);
  }
#elif defined(OCR_SCALE_NEON)
  done = components == 1 ? PairColumnsOneNeon(rows, pairs, columns, out)
                         : PairColumnsFourNeon(rows, pairs, columns, out);
#endif
  PairColumnsPlain(rows, pairs, components, done, columns, out);
}

// Four-component pixels first[c] of `from` into column c of `to`. Its own
// loop over its own pointers: inline, every store reloaded the tables.
CALYRA_AVX2_CLONES
void CopyPixels(const uint8_t* __restrict from, const int32_t* __restrict first, int64_t columns,
                uint8_t* __restrict to) {
  for (int64_t c = 0; c < columns; ++c) {
    uint32_t p;
    std::memcpy(&p, from + 4 * int64_t{first[c]}, 4);
    std::memcpy(to + 4 * c, &p, 4);
  }
}

// Both forms of the interpolation are one integer formula: with one
// component the fixed-point blend of the two rows' horizontal blends; with
// four, the float sum of the four products (weights k / 65536 with integer
// k, k p below 2^24) is exact, so that rounding it half away from zero is the
// same blend rounded by + 32768 >> 16. The columns past `main` have the
// last input column on both taps with weight 0, which is the copy of it.
void BilinearInterpolate(const ScaleImageView& in, ScaleImageView* out, float scale_x) {
  const int32_t w_in = in.width, h_in = in.height;
  const int comps = in.components;
  const float ratio_x = static_cast<float>(w_in) / static_cast<float>(out->width);
  const float ratio_y = static_cast<float>(h_in) / static_cast<float>(out->height);
  const int64_t step_x = static_cast<int64_t>(ratio_x * 65536.0f);
  int64_t main = static_cast<int64_t>(static_cast<float>(out->width + 1) - scale_x);
  main = std::clamp<int64_t>(main, 0, out->width);
  const int64_t n = RowElements(*out);
  // One component: a tap per element, in bytes; four: a tap per column.
  const int64_t entries = comps == 1 ? n : out->width;
  BilinearColumns taps;
  taps.first.resize(entries);
  taps.second.resize(entries);
  taps.weight.resize(entries);
  for (int64_t j = 0; j < entries; ++j) {
    const int64_t c = comps == 1 ? ColumnOfElement(comps, j) : j;
    int64_t x0 = w_in - 1, x1 = w_in - 1;
    int fx = 0;
    if (c < main) {
      const int64_t x = c * step_x;
      x0 = std::min<int64_t>(x >> 16, w_in - 1);
      fx = static_cast<int>((x >> 8) & 255);
      // A tap of weight 0 is never read: at the right end it may lie past
      // the row.
      x1 = fx == 0 ? x0 : std::min<int64_t>(x0 + 1, w_in - 1);
    }
    taps.first[j] = static_cast<int32_t>(comps == 1 ? (x0 ^ 3) : x0);
    taps.second[j] = static_cast<int32_t>(comps == 1 ? (x1 ^ 3) : x1);
    taps.weight[j] = static_cast<uint16_t>(fx);
  }
  if (out->height < h_in) {
    const int64_t n_in = RowElements(in);
    const bool no_column_weights =
        std::all_of(taps.weight.begin(), taps.weight.end(), [](uint16_t f) { return f == 0; });
    const int64_t columns = comps == 1 ? n : out->width;
    const ColumnPairs pairs = ColumnPairsOf(taps, comps, columns);
    ForEachRowBand(out->height, out->height * n, kMinBandWork, [&](int64_t begin, int64_t end) {
      // Room for the second taps of weight 0 past the last column.
      std::vector<uint16_t> rows(static_cast<size_t>(n_in + 8), 0);
      for (int64_t r = begin; r < end; ++r) {
        const RowTaps y = BilinearRows(r, ratio_y, h_in);
        uint8_t* to = Row(*out, r);
        if (y.wy == 256 && no_column_weights && comps == 4) {
          // The lower row weighs nothing and every column takes one pixel:
          // (256 x 256 p + 32768) >> 16 is p, a copy of the pixel.
          CopyPixels(Row(in, y.upper), taps.first.data(), out->width, to);
          continue;
        }
        if (comps == 1) {
          BilinearRowsFirstInColumnOrder(Row(in, y.upper), Row(in, y.lower), n_in / 4,
                                         static_cast<uint32_t>(y.wy), rows.data());
        } else {
          BilinearRowsFirst(Row(in, y.upper), Row(in, y.lower), n_in, static_cast<uint32_t>(y.wy),
                            rows.data());
        }
        PairColumns(rows.data(), pairs, comps, columns, to);
        ClearPadding(*out, to);
      }
    });
    return;
  }
  if (comps == 1) BlockTapsOf(RowElements(in), &taps);
  ForEachRowBand(out->height, out->height * n, kMinBandWork, [&](int64_t begin, int64_t end) {
    // The horizontal blends of the last two input rows, kept for the next
    // output rows that read them again.
    std::vector<uint16_t> across[2] = {std::vector<uint16_t>(n), std::vector<uint16_t>(n)};
    int64_t held[2] = {-1, -1};
    auto across_of = [&](int64_t y, int64_t keep) -> const uint16_t* {
      for (int k = 0; k < 2; ++k) {
        if (held[k] == y) return across[k].data();
      }
      const int k = held[0] == keep ? 1 : 0;
      BilinearAcross(Row(in, y), taps, comps, n, across[k].data());
      held[k] = y;
      return across[k].data();
    };
    for (int64_t r = begin; r < end; ++r) {
      const RowTaps rows = BilinearRows(r, ratio_y, h_in);
      const uint16_t* upper = across_of(rows.upper, rows.lower);
      const uint16_t* lower = across_of(rows.lower, rows.upper);
      uint8_t* to = Row(*out, r);
      BilinearDown(upper, lower, n, static_cast<uint32_t>(rows.wy), to);
      ClearPadding(*out, to);
    }
  });
}

// A plain average of the whole cells of output (c, r) inside the input, as
// the last row and column of the area average take it.
int PlainAverage(const ScaleImageView& in, int64_t dx, int64_t dy, int64_t c, int64_t r) {
  const int64_t xs = (c * dx) >> 16, xe = ((c + 1) * dx) >> 16;
  const int64_t ys = (r * dy) >> 16, ye = ((r + 1) * dy) >> 16;
  int64_t sum = 0, count = 0;
  for (int64_t y = ys; y <= ye && y < in.height; ++y) {
    for (int64_t x = xs; x <= xe && x < in.width; ++x) {
      sum += Get(in, x, y, 0);
      ++count;
    }
  }
  return count == 0 ? 0 : static_cast<int>(sum / count);
}

// floor(sum / area) for 0 <= sum < 2^53 and area > 0 without an integer
// division: the double quotient is off by at most one, and is mended.
inline int64_t Quotient(int64_t sum, int64_t area) {
  int64_t q = static_cast<int64_t>(static_cast<double>(sum) / static_cast<double>(area));
  if (q * area > sum) --q;
  if ((q + 1) * area <= sum) ++q;
  return q;
}

// The weighted rows of an output row summed into `down`, in column order
// (column x at entry x): down[x] += wy p(x), at most 255 x 256 for each of
// the output row's input rows.
CALYRA_AVX2_CLONES
void AreaRowDown(const uint8_t* __restrict row, int64_t words, uint32_t wy,
                 uint32_t* __restrict down) {
  for (int64_t q = 0; q < words; ++q) {
    for (int b = 0; b < 4; ++b) down[4 * q + b] += wy * row[4 * q + (3 - b)];
  }
}

// The weighted sums of the area average are integers, so the order they are
// taken in changes nothing: the rows of an output row are summed first,
// column by column, and the columns' taps after.
void AreaAverage(const ScaleImageView& in, ScaleImageView* out, float scale_x, float scale_y) {
  CHECK(scale_x <= 1.0f);
  CHECK(scale_y <= 1.0f);
  CHECK_EQ(in.components, 1);
  CHECK(scale_x >= 0.125f);
  CHECK(scale_y >= 0.125f);
  const float ratio_x = static_cast<float>(in.width) / static_cast<float>(out->width);
  const float ratio_y = static_cast<float>(in.height) / static_cast<float>(out->height);
  if (ratio_x == 2.0f && ratio_y == 2.0f) {
    DownscaleByTwo(in, out);
    return;
  }
  const int64_t dx = static_cast<int64_t>(ratio_x * 65536.0f);
  const int64_t dy = static_cast<int64_t>(ratio_y * 65536.0f);
  const int64_t area = (dx * dy) >> 16;
  // An output row reads at most dy / 65536 + 2 input rows, which keeps its
  // column sums in 32 bits (the scale's floor keeps them near 10).
  CHECK_LT(dy >> 16, 65536);
  const int64_t w_in = in.width, h_in = in.height;
  // The taps of every column but the last, padded to the same count with
  // taps of weight 0.
  const int64_t inner = out->width - 1;
  int64_t taps = 1;
  for (int64_t c = 0; c < inner; ++c) {
    const int64_t xs = (c * dx) >> 16, xe = ((c + 1) * dx) >> 16;
    taps = std::max(taps, std::min(xe, w_in - 1) - xs + 1);
  }
  // Input columns (not bytes), each column's taps consecutive.
  std::vector<int32_t> tap_byte(static_cast<size_t>(std::max<int64_t>(inner, 0) * taps));
  std::vector<int32_t> tap_weight(tap_byte.size(), 0);
  for (int64_t c = 0; c < inner; ++c) {
    const int64_t x_start = c * dx, x_end = (c + 1) * dx;
    const int64_t xs = x_start >> 16, xe = x_end >> 16;
    const int fx0 = static_cast<int>((x_start >> 8) & 255);
    const int fx1 = static_cast<int>((x_end >> 8) & 255);
    for (int64_t t = 0; t < taps; ++t) {
      const int64_t x = xs + t;
      tap_byte[c * taps + t] = static_cast<int32_t>(std::min(xs, w_in - 1));
      if (x > xe || x >= w_in) continue;
      int wx = x == xs ? 256 - fx0 : 256;
      if (x == xe) wx = fx1;
      tap_byte[c * taps + t] = static_cast<int32_t>(x);
      tap_weight[c * taps + t] = wx;
    }
  }
  ForEachRowBand(
      out->height, out->height * RowElements(*out), kMinBandWork, [&](int64_t begin, int64_t end) {
        const int64_t words = RowElements(in) / 4;
        std::vector<uint32_t> down(static_cast<size_t>(4 * words));
        for (int64_t r = begin; r < end; ++r) {
          const int64_t y_start = r * dy, y_end = (r + 1) * dy;
          const int64_t ys = y_start >> 16, ye = y_end >> 16;
          uint8_t* to = Row(*out, r);
          if (r + 1 == out->height) {
            for (int64_t c = 0; c < out->width; ++c) {
              to[c ^ 3] = static_cast<uint8_t>(ys > ye ? 0 : PlainAverage(in, dx, dy, c, r));
            }
            ClearPadding(*out, to);
            continue;
          }
          const int fy0 = static_cast<int>((y_start >> 8) & 255);
          const int fy1 = static_cast<int>((y_end >> 8) & 255);
          const int64_t y_last = fy1 == 0 ? ye - 1 : ye;
          std::fill(down.begin(), down.end(), 0);
          for (int64_t y = ys; y <= y_last && y < h_in; ++y) {
            int64_t wy = y == ys ? 256 - fy0 : 256;
            if (y == y_last) wy = fy1 == 0 ? 256 : fy1;
            AreaRowDown(Row(in, y), words, static_cast<uint32_t>(wy), down.data());
          }
          for (int64_t c = 0; c < inner; ++c) {
            const int32_t* b = &tap_byte[c * taps];
            const int32_t* w = &tap_weight[c * taps];
            int64_t sum = 0;
            for (int64_t t = 0; t < taps; ++t) sum += int64_t{w[t]} * down[b[t]];
            to[c ^ 3] = static_cast<uint8_t>(area == 0 ? 0 : Quotient(sum, area));
          }
          to[inner ^ 3] = static_cast<uint8_t>(PlainAverage(in, dx, dy, inner, r));
          ClearPadding(*out, to);
        }
      });
}

// The cubic convolution kernel with a = -0.5.
float CubicKernel(float x) {
  CHECK(x >= 0);
  constexpr float s = 1.0f / 6.0f;
  if (x < 1) return (9 * x * x * x - 15 * x * x + 6) * s;
  if (x < 2) return (-3 * x * x * x + 15 * x * x - 24 * x + 12) * s;
  return 0;
}

// The taps of one output index of a cubic pass: the weights of the inputs
// inside the image, from `first` on, and the factor that normalises their
// sum (0 where the inside weights nearly vanish, which gives 0).
struct CubicTaps {
  int64_t first = 0;
  int64_t count = 0;
  size_t weights = 0;  // start in the weight list
  float factor = 0;
};

void CubicTapsOf(int64_t n_in, int64_t n_out, float scale, std::vector<CubicTaps>* taps,
                 std::vector<float>* tap_weights) {
  const float ratio = static_cast<float>(n_in) / static_cast<float>(n_out);
  std::vector<float> weights;
  taps->resize(static_cast<size_t>(n_out));
  for (int64_t i = 0; i < n_out; ++i) {
    const int64_t first = static_cast<int64_t>(std::floor((static_cast<float>(i) - 2) * ratio));
    const int64_t last = static_cast<int64_t>(std::ceil((static_cast<float>(i) + 2) * ratio));
    const float center = ratio * static_cast<float>(i);
    weights.clear();
    float sum = 0, inside = 0;
    for (int64_t j = first; j <= last; ++j) {
      float w = CubicKernel(std::fabs((static_cast<float>(j) - center) * scale));
      weights.push_back(w);
      sum += w;
      if (j >= 0 && j < n_in) inside += w;
    }
    const bool within = first >= 0 && last < n_in;
    CubicTaps& t = (*taps)[static_cast<size_t>(i)];
    t.first = std::max<int64_t>(first, 0);
    t.count = std::max<int64_t>(std::min(last, n_in - 1) - t.first + 1, 0);
    // A tap of weight 0 adds a product of +-0 to a finite sum, which changes
    // at most the sign of a zero sum (that rounds to 0 all the same): the
    // window's ends, where the kernel reaches 2, are left out.
    int64_t skip = 0, count = t.count;
    while (skip < count && weights[static_cast<size_t>(t.first + skip - first)] == 0.0f) ++skip;
    while (count > skip && weights[static_cast<size_t>(t.first + count - 1 - first)] == 0.0f) {
      --count;
    }
    if (count > skip) {
      t.first += skip;
      t.count = count - skip;
    }
    t.weights = tap_weights->size();
    for (int64_t j = t.first; j < t.first + t.count; ++j) {
      tap_weights->push_back(weights[static_cast<size_t>(j - first)]);
    }
    if (within) {
      t.factor = 1 / sum;
    } else {
      t.factor = inside > 0.0001f ? 1 / inside : 0.0f;
    }
  }
}

// Eight float lanes (one AVX register, two of SSE or NEON), written out so
// that each lane keeps its own order of operations. The helpers are inlined
// into each form: the calling convention of a 32-byte value never matters.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
typedef float Floats8 __attribute__((vector_size(32)));
typedef int32_t Ints8 __attribute__((vector_size(32)));
typedef uint8_t Bytes8 __attribute__((vector_size(8)));
constexpr int kCubicLanes = 8;

inline Floats8 LoadFloats8(const float* p) {
  Floats8 v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}
inline Ints8 LoadInts8(const int32_t* p) {
  Ints8 v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}
inline Floats8 BroadcastFloats8(float f) { return Floats8{f, f, f, f, f, f, f, f}; }
inline Ints8 BroadcastInts8(int32_t i) { return Ints8{i, i, i, i, i, i, i, i}; }

// Lanes holding 0-255 as bytes: the low byte of each. One byte shuffle,
// where a conversion is built a lane at a time.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "a lane's low byte comes first");
inline Bytes8 LowBytes8(Ints8 v) {
  typedef uint8_t Bytes32 __attribute__((vector_size(32)));
  Bytes32 b;
  std::memcpy(&b, &v, sizeof(b));
  return __builtin_shufflevector(b, b, 0, 4, 8, 12, 16, 20, 24, 28);
}

// RoundClampInline in each lane (a true comparison is -1).
inline Ints8 RoundClamp8(Floats8 v) {
  const Floats8 low = BroadcastFloats8(-1.0f), high = BroadcastFloats8(256.0f);
  v = v < low ? low : v;
  v = v > high ? high : v;
  Ints8 i = __builtin_convertvector(v, Ints8);
  const Floats8 f = v - __builtin_convertvector(i, Floats8);
  const Floats8 half = BroadcastFloats8(0.5f), minus_half = BroadcastFloats8(-0.5f);
  i = i - (f >= half) + (f <= minus_half);
  const Ints8 zero = BroadcastInts8(0), top = BroadcastInts8(255);
  i = i < zero ? zero : i;
  return i > top ? top : i;
}

#if !defined(OCR_SCALE_NEON)
// The horizontal cubic pass over a block of rows whose pixels lie
// transposed in `lanes`: entry (x - lanes_from) * 8 + l holds lane l of input
// column x (a row's component). Every output sums its taps in order, as the plain loop
// does, eight lanes at a time; results[i * 8 + l] is lane l of output i.
CALYRA_AVX2_CLONES
void CubicAcross(const float* __restrict lanes, int64_t lanes_from, const CubicTaps* taps,
                 const float* tap_weights, int64_t n_out, int32_t* __restrict results) {
  // Four outputs at once, each with its own sum: one sum alone would wait on
  // its previous addition at every tap.
  constexpr int kTogether = 4;
  int64_t i = 0;
  for (; i + kTogether <= n_out; i += kTogether) {
    Floats8 acc[kTogether];
    const float* w[kTogether];
    const float* p[kTogether];
    int64_t common = taps[i].count;
    for (int o = 0; o < kTogether; ++o) {
      const CubicTaps& t = taps[i + o];
      acc[o] = BroadcastFloats8(0.0f);
      w[o] = tap_weights + t.weights;
      p[o] = lanes + (t.first - lanes_from) * kCubicLanes;
      common = std::min(common, t.count);
    }
    for (int64_t k = 0; k < common; ++k) {
      for (int o = 0; o < kTogether; ++o) acc[o] += w[o][k] * LoadFloats8(p[o] + k * kCubicLanes);
    }
    for (int o = 0; o < kTogether; ++o) {
      const CubicTaps& t = taps[i + o];
      for (int64_t k = common; k < t.count; ++k) {
        acc[o] += w[o][k] * LoadFloats8(p[o] + k * kCubicLanes);
      }
      const Ints8 r = RoundClamp8(acc[o] * t.factor);
      std::memcpy(results + (i + o) * kCubicLanes, &r, sizeof(r));
    }
  }
  for (; i < n_out; ++i) {
    const CubicTaps& t = taps[i];
    Floats8 acc = BroadcastFloats8(0.0f);
    const float* w = tap_weights + t.weights;
    const float* p = lanes + (t.first - lanes_from) * kCubicLanes;
    for (int64_t k = 0; k < t.count; ++k) acc += w[k] * LoadFloats8(p + k * kCubicLanes);
    const Ints8 r = RoundClamp8(acc * t.factor);
    std::memcpy(results + i * kCubicLanes, &r, sizeof(r));
  }
}

#endif

#if defined(OCR_SCALE_NEON)
// RoundClampInline in each lane, as RoundClamp8.
inline int32x4_t RoundClampNeon(float32x4_t v) {
  v = vminq_f32(vmaxq_f32(v, vdupq_n_f32(-1.0f)), vdupq_n_f32(256.0f));
  int32x4_t i = vcvtq_s32_f32(v);
  const float32x4_t f = vsubq_f32(v, vcvtq_f32_s32(i));
  // A true comparison is all ones: -1.
  i = vsubq_s32(i, vreinterpretq_s32_u32(vcgeq_f32(f, vdupq_n_f32(0.5f))));
  i = vaddq_s32(i, vreinterpretq_s32_u32(vcleq_f32(f, vdupq_n_f32(-0.5f))));
  return vminq_s32(vmaxq_s32(i, vdupq_n_s32(0)), vdupq_n_s32(255));
}

// CubicLanes of two four-component rows, four pixels of each at a time
// (reading the bytes the generic loop reads): a pixel's word of each row
// side by side, widened to eight floats. The rest by CubicLanes.
int64_t CubicLanesFourNeon(const uint8_t* const* rows, int64_t from, int64_t to,
                           float* __restrict lanes) {
  int64_t x = from;
  for (; x + 4 <= to; x += 4) {
    const uint32x4_t a = vreinterpretq_u32_u8(vld1q_u8(rows[0] + 4 * x));
    const uint32x4_t b = vreinterpretq_u32_u8(vld1q_u8(rows[1] + 4 * x));
    const uint8x16_t pairs[2] = {vreinterpretq_u8_u32(vzip1q_u32(a, b)),
                                 vreinterpretq_u8_u32(vzip2q_u32(a, b))};
    float* out = lanes + (x - from) * kCubicLanes;
    for (int h = 0; h < 2; ++h) {
      const uint16x8_t first = vmovl_u8(vget_low_u8(pairs[h]));
      const uint16x8_t second = vmovl_high_u8(pairs[h]);
      float32x4x4_t f;
      f.val[0] = vcvtq_f32_u32(vmovl_u16(vget_low_u16(first)));
      f.val[1] = vcvtq_f32_u32(vmovl_high_u16(first));
      f.val[2] = vcvtq_f32_u32(vmovl_u16(vget_low_u16(second)));
      f.val[3] = vcvtq_f32_u32(vmovl_high_u16(second));
      vst1q_f32_x4(out + 16 * h, f);
    }
  }
  return x;
}

// CubicLanes of eight one-component rows, sixteen columns (four words) of
// each at a time, reading the words the generic loop reads: each word's
// bytes reversed into column order, the 8 x 16 bytes transposed by zips of
// bytes, pairs and quads (a register then holds two columns' eight rows),
// widened to floats. Returns the first column not done (a word bound).
int64_t CubicLanesOneNeon(const uint8_t* const* rows, int64_t from, int64_t to,
                          float* __restrict lanes) {
  int64_t x = from;
  for (; x + 16 <= to; x += 16) {
    uint8x16_t v[8];
    for (int r = 0; r < 8; ++r) v[r] = vrev32q_u8(vld1q_u8(rows[r] + x));
    uint16x8_t a[8];  // a[2 p + h]: rows 2 p and 2 p + 1, columns 8 h to 8 h + 7
    for (int p = 0; p < 4; ++p) {
      a[2 * p] = vreinterpretq_u16_u8(vzip1q_u8(v[2 * p], v[2 * p + 1]));
      a[2 * p + 1] = vreinterpretq_u16_u8(vzip2q_u8(v[2 * p], v[2 * p + 1]));
    }
    uint32x4_t b[8];  // b[4 g + q]: rows 4 g to 4 g + 3, columns 4 q to 4 q + 3
    for (int g = 0; g < 2; ++g) {
      for (int h = 0; h < 2; ++h) {
        const uint16x8_t lo = a[4 * g + h], hi = a[4 * g + 2 + h];
        b[4 * g + 2 * h] = vreinterpretq_u32_u16(vzip1q_u16(lo, hi));
        b[4 * g + 2 * h + 1] = vreinterpretq_u32_u16(vzip2q_u16(lo, hi));
      }
    }
    float* out = lanes + (x - from) * kCubicLanes;
    for (int q = 0; q < 4; ++q) {
      // Columns 4 q to 4 q + 3, two at a time: their eight rows each.
      const uint8x16_t two[2] = {vreinterpretq_u8_u32(vzip1q_u32(b[q], b[4 + q])),
                                 vreinterpretq_u8_u32(vzip2q_u32(b[q], b[4 + q]))};
      for (int t = 0; t < 2; ++t) {
        const uint16x8_t first = vmovl_u8(vget_low_u8(two[t]));
        const uint16x8_t second = vmovl_high_u8(two[t]);
        float32x4x4_t f;
        f.val[0] = vcvtq_f32_u32(vmovl_u16(vget_low_u16(first)));
        f.val[1] = vcvtq_f32_u32(vmovl_high_u16(first));
        f.val[2] = vcvtq_f32_u32(vmovl_u16(vget_low_u16(second)));
        f.val[3] = vcvtq_f32_u32(vmovl_high_u16(second));
        vst1q_f32_x4(out + (4 * q + 2 * t) * kCubicLanes, f);
      }
    }
  }
  return x;
}

// The horizontal taps of every output padded to one count with taps of
// weight 0, which add exactly nothing (see CubicTapsOf), so that four
// outputs go through the same loop of taps side by side: the window of
// output i is [first[i], first[i] + count), its weights weights[i * count +
// k], all inside the input.
struct PaddedCubicTaps {
  int64_t count = 0;
  std::vector<int64_t> first;
  std::vector<float> weights;
  std::vector<float> factor;
};

PaddedCubicTaps PadCubicTaps(const std::vector<CubicTaps>& taps,
                             const std::vector<float>& tap_weights, int64_t n_in) {
  PaddedCubicTaps p;
  for (const CubicTaps& t : taps) p.count = std::max(p.count, t.count);
  // A window never holds more than the input's taps.
  p.count = std::max<int64_t>(p.count, 1);
  CHECK_LE(p.count, n_in);
  const size_t n = taps.size();
  p.first.resize(n);
  p.factor.resize(n);
  p.weights.assign(n * static_cast<size_t>(p.count), 0.0f);
  for (size_t i = 0; i < n; ++i) {
    const CubicTaps& t = taps[i];
    p.factor[i] = t.factor;
    p.first[i] = t.count == 0 ? 0 : std::min(t.first, n_in - p.count);
    float* w = p.weights.data() + i * static_cast<size_t>(p.count);
    for (int64_t k = 0; k < t.count; ++k) {
      w[t.first - p.first[i] + k] = tap_weights[t.weights + static_cast<size_t>(k)];
    }
  }
  return p;
}

// Eight lanes of sums times the factor, rounded half away from zero
// (FCVTAS) and narrowed with saturation to 0-255: RoundClampInline's bytes,
// also for sums past the clamps (a NaN converts to 0 in both).
inline uint8x8_t RoundedBytesNeon(float32x4_t lo, float32x4_t hi, float factor) {
  const int32x4_t a = vcvtaq_s32_f32(vmulq_n_f32(lo, factor));
  const int32x4_t b = vcvtaq_s32_f32(vmulq_n_f32(hi, factor));
  return vqmovn_u16(vcombine_u16(vqmovun_s32(a), vqmovun_s32(b)));
}

// kOutputs outputs from output `i` on, over the lanes of a block (as
// CubicAcross reads them), each sum's taps in order, into results[i * 8 +
// l] as bytes. A tap is a load of its eight lanes and, per four lanes, a
// multiply by the weight's lane and an add; the sums stay in registers.
// Eight floats as two loads, which GCC pairs with an immediate offset (its
// two-register load takes no offset: an address add a load).
inline float32x4x2_t LoadLanePair(const float* p) { return {{vld1q_f32(p), vld1q_f32(p + 4)}}; }

template <int kOutputs>
inline void CubicOutputsNeon(const float* __restrict lanes, int64_t lanes_from,
                             const PaddedCubicTaps& t, int64_t i, uint8_t* __restrict results) {
  const int64_t taps = t.count;
  float32x4_t lo[kOutputs], hi[kOutputs];
  const float* w[kOutputs];
  const float* p[kOutputs];
  for (int o = 0; o < kOutputs; ++o) {
    lo[o] = hi[o] = vdupq_n_f32(0.0f);
    w[o] = t.weights.data() + (i + o) * taps;
    p[o] = lanes + (t.first[static_cast<size_t>(i + o)] - lanes_from) * kCubicLanes;
  }
  int64_t k = 0;
  for (; k + 4 <= taps; k += 4) {
    for (int o = 0; o < kOutputs; ++o) {
      const float32x4_t wk = vld1q_f32(w[o] + k);
      const float* at = p[o] + k * kCubicLanes;
      float32x4x2_t v = LoadLanePair(at);
      lo[o] = vaddq_f32(lo[o], vmulq_laneq_f32(v.val[0], wk, 0));
      hi[o] = vaddq_f32(hi[o], vmulq_laneq_f32(v.val[1], wk, 0));
      v = LoadLanePair(at + kCubicLanes);
      lo[o] = vaddq_f32(lo[o], vmulq_laneq_f32(v.val[0], wk, 1));
      hi[o] = vaddq_f32(hi[o], vmulq_laneq_f32(v.val[1], wk, 1));
      v = LoadLanePair(at + 2 * kCubicLanes);
      lo[o] = vaddq_f32(lo[o], vmulq_laneq_f32(v.val[0], wk, 2));
      hi[o] = vaddq_f32(hi[o], vmulq_laneq_f32(v.val[1], wk, 2));
      v = LoadLanePair(at + 3 * kCubicLanes);
      lo[o] = vaddq_f32(lo[o], vmulq_laneq_f32(v.val[0], wk, 3));
      hi[o] = vaddq_f32(hi[o], vmulq_laneq_f32(v.val[1], wk, 3));
    }
  }
  for (; k < taps; ++k) {
    for (int o = 0; o < kOutputs; ++o) {
      const float32x4_t wk = vld1q_dup_f32(w[o] + k);
      const float32x4x2_t v = LoadLanePair(p[o] + k * kCubicLanes);
      lo[o] = vaddq_f32(lo[o], vmulq_f32(v.val[0], wk));
      hi[o] = vaddq_f32(hi[o], vmulq_f32(v.val[1], wk));
    }
  }
  for (int o = 0; o < kOutputs; ++o) {
    vst1_u8(results + (i + o) * kCubicLanes,
            RoundedBytesNeon(lo[o], hi[o], t.factor[static_cast<size_t>(i + o)]));
  }
}

// Outputs [first, first + n) of a block, four at a time, into results[(i -
// first) * 8 + l].
void CubicAcrossNeon(const float* __restrict lanes, int64_t lanes_from, const PaddedCubicTaps& t,
                     int64_t first, int64_t n, uint8_t* __restrict results) {
  // The results' index is relative to `first`: shift the base.
  uint8_t* base = results - first * kCubicLanes;
  int64_t i = first;
  for (; i + 4 <= first + n; i += 4) CubicOutputsNeon<4>(lanes, lanes_from, t, i, base);
  for (; i < first + n; ++i) CubicOutputsNeon<1>(lanes, lanes_from, t, i, base);
}

// One-component results of eight rows (results[i * 8 + r]: row r of output
// i) into the rows' words from output column `first` on, n a multiple of 4:
// eight outputs at a time by an 8 x 8 byte transpose, fed in the words'
// byte order (column 4q + b at byte 3 - b), a word at a time after that or
// when the block has fewer rows.
void CubicWriteBackOneNeon(const uint8_t* __restrict results, int64_t n, uint8_t* const* to,
                           int64_t rows, int64_t first) {
  int64_t i = 0;
  if (rows == kCubicLanes) {
    for (; i + 8 <= n; i += 8) {
      const uint8x8x4_t a = vld1_u8_x4(results + i * kCubicLanes);
      const uint8x8x4_t b = vld1_u8_x4(results + (i + 4) * kCubicLanes);
      const uint8x8_t m[8] = {a.val[3], a.val[2], a.val[1], a.val[0],
                              b.val[3], b.val[2], b.val[1], b.val[0]};
      const uint8x8x2_t p01 = vtrn_u8(m[0], m[1]), p23 = vtrn_u8(m[2], m[3]);
      const uint8x8x2_t p45 = vtrn_u8(m[4], m[5]), p67 = vtrn_u8(m[6], m[7]);
      const uint16x4x2_t q0 =
          vtrn_u16(vreinterpret_u16_u8(p01.val[0]), vreinterpret_u16_u8(p23.val[0]));
      const uint16x4x2_t q1 =
          vtrn_u16(vreinterpret_u16_u8(p01.val[1]), vreinterpret_u16_u8(p23.val[1]));
      const uint16x4x2_t q2 =
          vtrn_u16(vreinterpret_u16_u8(p45.val[0]), vreinterpret_u16_u8(p67.val[0]));
      const uint16x4x2_t q3 =
          vtrn_u16(vreinterpret_u16_u8(p45.val[1]), vreinterpret_u16_u8(p67.val[1]));
      // Rows r and r + 4 from each pair of quads.
      const uint32x2x2_t r04 =
          vtrn_u32(vreinterpret_u32_u16(q0.val[0]), vreinterpret_u32_u16(q2.val[0]));
      const uint32x2x2_t r15 =
          vtrn_u32(vreinterpret_u32_u16(q1.val[0]), vreinterpret_u32_u16(q3.val[0]));
      const uint32x2x2_t r26 =
          vtrn_u32(vreinterpret_u32_u16(q0.val[1]), vreinterpret_u32_u16(q2.val[1]));
      const uint32x2x2_t r37 =
          vtrn_u32(vreinterpret_u32_u16(q1.val[1]), vreinterpret_u32_u16(q3.val[1]));
      const uint32x2_t row[8] = {r04.val[0], r15.val[0], r26.val[0], r37.val[0],
                                 r04.val[1], r15.val[1], r26.val[1], r37.val[1]};
      for (int r = 0; r < kCubicLanes; ++r) vst1_u8(to[r] + first + i, vreinterpret_u8_u32(row[r]));
    }
  }
  for (; i < n; i += 4) {
    const uint8_t* v = results + i * kCubicLanes;
    for (int64_t r = 0; r < rows; ++r) {
      const uint8_t word[4] = {v[3 * kCubicLanes + r], v[2 * kCubicLanes + r], v[kCubicLanes + r],
                               v[r]};
      std::memcpy(to[r] + first + i, word, 4);
    }
  }
}

// Four-component results (results[i * 8 + l]: the pixel of the first row,
// then that of the second) into the rows' pixels from column `first` on.
void CubicWriteBackFourNeon(const uint8_t* __restrict results, int64_t n, uint8_t* const* to,
                            int64_t rows, int64_t first) {
  for (int64_t i = 0; i < n; ++i) {
    const uint32x2_t words = vreinterpret_u32_u8(vld1_u8(results + i * kCubicLanes));
    vst1_lane_u32(reinterpret_cast<uint32_t*>(to[0] + 4 * (first + i)), words, 0);
    if (rows > 1) vst1_lane_u32(reinterpret_cast<uint32_t*>(to[1] + 4 * (first + i)), words, 1);
  }
}

#endif

// The vertical cubic pass into one output row: element by element the taps'
// rows in order.
#if !defined(OCR_SCALE_NEON)
// The first tap: 0 + w p, as the sum starts from 0.
CALYRA_AVX2_CLONES
void CubicStart(const uint8_t* __restrict row, int64_t n, float w, float* __restrict acc) {
  for (int64_t e = 0; e < n; ++e) acc[e] = 0.0f + w * static_cast<float>(row[e]);
}
CALYRA_AVX2_CLONES
void CubicAccumulate(const uint8_t* __restrict row, int64_t n, float w, float* __restrict acc) {
  for (int64_t e = 0; e < n; ++e) acc[e] += w * static_cast<float>(row[e]);
}
#endif
CALYRA_AVX2_CLONES
void CubicFinish(const float* __restrict acc, int64_t n, float factor, uint8_t* __restrict out) {
  int64_t e = 0;
#if defined(OCR_SCALE_NEON)
  // Sixteen at a time in Advanced SIMD registers (the generic lanes round
  // and clamp one lane at a time here), narrowed to bytes.
  for (; e + 16 <= n; e += 16) {
    const float32x4x4_t v = vld1q_f32_x4(acc + e);
    const int16x8_t lo = vcombine_s16(vmovn_s32(RoundClampNeon(vmulq_n_f32(v.val[0], factor))),
                                      vmovn_s32(RoundClampNeon(vmulq_n_f32(v.val[1], factor))));
    const int16x8_t hi = vcombine_s16(vmovn_s32(RoundClampNeon(vmulq_n_f32(v.val[2], factor))),
                                      vmovn_s32(RoundClampNeon(vmulq_n_f32(v.val[3], factor))));
    vst1q_u8(out + e, vcombine_u8(vmovn_u16(vreinterpretq_u16_s16(lo)),
                                  vmovn_u16(vreinterpretq_u16_s16(hi))));
  }
#endif
  for (; e + kCubicLanes <= n; e += kCubicLanes) {
    const Bytes8 b = LowBytes8(RoundClamp8(LoadFloats8(acc + e) * factor));
    std::memcpy(out + e, &b, sizeof(b));
  }
  for (; e < n; ++e) out[e] = RoundClampInline(acc[e] * factor);
}

// Lanes of one block, input columns [from, to): eight one-component rows, a
// word (four columns, from and to on word bounds) of each at a time, or two
// four-component rows, a pixel of each at a time. Rows past the image read
// `zeros`.
CALYRA_AVX2_CLONES
void CubicLanes(const uint8_t* const* rows, int components, int64_t from, int64_t to,
                float* __restrict lanes) {
  if (components == 1) {
    for (int64_t q = from / 4; q < to / 4; ++q) {
      Ints8 w;
      for (int r = 0; r < kCubicLanes; ++r) {
        uint32_t v;
        std::memcpy(&v, rows[r] + 4 * q, 4);
        w[r] = static_cast<int32_t>(v);
      }
      // Column 4q + b lies in bits 24 - 8b of the word.
      for (int b = 0; b < 4; ++b) {
        const Floats8 f =
            __builtin_convertvector((w >> (24 - 8 * b)) & BroadcastInts8(255), Floats8);
        std::memcpy(lanes + (4 * q + b - from) * kCubicLanes, &f, sizeof(f));
      }
    }
    return;
  }
  // Each pixel's word in four lanes, shifted to its components: a
  // conversion of bytes would be built a lane at a time.
  typedef uint32_t Words8 __attribute__((vector_size(32)));
  const Words8 shifts = {0, 8, 16, 24, 0, 8, 16, 24};
  for (int64_t x = from; x < to; ++x) {
    uint32_t p0, p1;
    std::memcpy(&p0, rows[0] + 4 * x, 4);
    std::memcpy(&p1, rows[1] + 4 * x, 4);
    const Words8 w = {p0, p0, p0, p0, p1, p1, p1, p1};
    const Words8 c = (w >> shifts) & 255u;
    const Floats8 f = __builtin_convertvector(c, Floats8);
    std::memcpy(lanes + (x - from) * kCubicLanes, &f, sizeof(f));
  }
}

#if !defined(OCR_SCALE_NEON)
// Outputs [0, n) of a block (results[i * 8 + l] is lane l of output i) into
// its rows from output column `first` on: four outputs a word with one
// component (first and n on word bounds), a pixel a lane group with four.
CALYRA_AVX2_CLONES
void CubicWriteBack(const int32_t* __restrict results, int components, int64_t n,
                    uint8_t* const* to, int64_t rows, int64_t first) {
  if (components == 1) {
    for (int64_t q = 0; q < n / 4; ++q) {
      // Loaded one register at a time: a copy of all four goes through the
      // stack in halves, and reading it back waits on them.
      const int32_t* v = results + 4 * q * kCubicLanes;
      const Ints8 w = LoadInts8(v) << 24 | LoadInts8(v + kCubicLanes) << 16 |
                      LoadInts8(v + 2 * kCubicLanes) << 8 | LoadInts8(v + 3 * kCubicLanes);
      for (int64_t r = 0; r < rows; ++r) {
        const uint32_t word = static_cast<uint32_t>(w[r]);
        std::memcpy(to[r] + first + 4 * q, &word, 4);
      }
    }
    return;
  }
  for (int64_t i = 0; i < n; ++i) {
    Ints8 v;
    std::memcpy(&v, results + i * kCubicLanes, sizeof(v));
    const Bytes8 bytes = LowBytes8(v);
    for (int64_t r = 0; r < rows; ++r) {
      std::memcpy(to[r] + 4 * (first + i), reinterpret_cast<const uint8_t*>(&bytes) + 4 * r, 4);
    }
  }
}
#endif

// The columns are taken a stretch of outputs at a time, whose inputs' lanes
// stay in the first-level cache until their sums are taken.
constexpr int64_t kCubicStretchInputs = 384;

// A stretch of outputs and the input columns its taps read, on word bounds.
struct CubicStretch {
  int64_t first_out, outputs, from, to;
};

// CubicHorizontal's plan of a row: its stretches (outputs past the width, a
// last word's padding, included) and the widest of their inputs.
// `window(i)` is output i's first tap and tap count (0: no taps).
template <typename Window>
std::vector<CubicStretch> CubicStretches(int64_t in_width, int64_t out_width, float scale,
                                         Window window, int64_t* widest) {
  const int64_t padded_out = (out_width + 3) / 4 * 4;
  const int64_t stretch = std::max<int64_t>(
      4, static_cast<int64_t>(static_cast<float>(kCubicStretchInputs) * scale) / 4 * 4);
  std::vector<CubicStretch> stretches;
  *widest = 0;
  for (int64_t i0 = 0; i0 < padded_out; i0 += stretch) {
    const int64_t i1 = std::min(padded_out, i0 + stretch);
    int64_t from = in_width, to = 0;
    for (int64_t i = i0; i < std::min(i1, out_width); ++i) {
      const std::pair<int64_t, int64_t> w = window(i);
      if (w.second == 0) continue;
      from = std::min(from, w.first);
      to = std::max(to, w.first + w.second);
    }
    if (from >= to) from = to = 0;
    from = from / 4 * 4;
    to = std::min<int64_t>((to + 3) / 4 * 4, (in_width + 3) / 4 * 4);
    stretches.push_back({i0, i1 - i0, from, to});
    *widest = std::max(*widest, to - from);
  }
  return stretches;
}

// Runs `pass(from, to, rows, stretch, inside, lanes, results)` over every
// block of kCubicLanes elements' rows (rows past the image read zeros and
// write nowhere) and every stretch, with scratch lanes and results of
// `Result` a band of blocks.
template <typename Result, typename Pass>
void ForEachCubicStretch(const ScaleImageView& in, ScaleImageView* out,
                         const std::vector<CubicStretch>& stretches, int64_t widest, Pass pass) {
  const int64_t rows_per_block = kCubicLanes / in.components;
  const int64_t blocks = (int64_t{in.height} + rows_per_block - 1) / rows_per_block;
  const int64_t out_width = out->width;
  int64_t longest = 0;
  for (const CubicStretch& s : stretches) longest = std::max(longest, s.outputs);
  ForEachRowBand(
      blocks, int64_t{in.height} * RowElements(*out), kMinBandWork,
      [&](int64_t begin, int64_t end) {
        std::vector<float> lanes(static_cast<size_t>(std::max<int64_t>(widest, 1)) * kCubicLanes);
        std::vector<Result> results(static_cast<size_t>(longest) * kCubicLanes, 0);
        std::vector<uint8_t> zeros(static_cast<size_t>(RowElements(in)), 0);
        for (int64_t b = begin; b < end; ++b) {
          const int64_t o0 = b * rows_per_block;
          const int64_t rows = std::min<int64_t>(rows_per_block, in.height - o0);
          const uint8_t* from[kCubicLanes];
          uint8_t* to[kCubicLanes];
          for (int64_t r = 0; r < rows_per_block; ++r) {
            from[r] = r < rows ? Row(in, o0 + r) : zeros.data();
            to[r] = r < rows ? Row(*out, o0 + r) : nullptr;
          }
          for (const CubicStretch& s : stretches) {
            const int64_t inside = std::min(s.outputs, out_width - s.first_out);
            pass(from, to, rows, s, inside, lanes.data(), &results);
          }
        }
      });
}

#if defined(OCR_SCALE_NEON)
// CubicHorizontal in Advanced SIMD registers, over the padded taps.
void CubicHorizontalNeon(const ScaleImageView& in, ScaleImageView* out, const PaddedCubicTaps& taps,
                         float scale) {
  const int comps = in.components;
  int64_t widest = 0;
  const std::vector<CubicStretch> stretches = CubicStretches(
      in.width, out->width, scale,
      [&](int64_t i) { return std::make_pair(taps.first[static_cast<size_t>(i)], taps.count); },
      &widest);
  ForEachCubicStretch<uint8_t>(
      in, out, stretches, widest,
      [&](const uint8_t* const* from, uint8_t* const* to, int64_t rows, const CubicStretch& s,
          int64_t inside, float* lanes, std::vector<uint8_t>* results) {
        const int64_t done = comps == 4 ? CubicLanesFourNeon(from, s.from, s.to, lanes)
                                        : CubicLanesOneNeon(from, s.from, s.to, lanes);
        CubicLanes(from, comps, done, s.to, lanes + (done - s.from) * kCubicLanes);
        CubicAcrossNeon(lanes, s.from, taps, s.first_out, inside, results->data());
        if (comps == 4) {
          CubicWriteBackFourNeon(results->data(), inside, to, rows, s.first_out);
        } else {
          std::fill(results->begin() + inside * kCubicLanes,
                    results->begin() + s.outputs * kCubicLanes, 0);
          CubicWriteBackOneNeon(results->data(), s.outputs, to, rows, s.first_out);
        }
      });
}
#endif

void CubicHorizontal(const ScaleImageView& in, ScaleImageView* out, float scale) {
  std::vector<CubicTaps> taps;
  std::vector<float> tap_weights;
  CubicTapsOf(in.width, out->width, scale, &taps, &tap_weights);
#if defined(OCR_SCALE_NEON)
  CubicHorizontalNeon(in, out, PadCubicTaps(taps, tap_weights, in.width), scale);
#else
  const int comps = in.components;
  int64_t widest = 0;
  const std::vector<CubicStretch> stretches = CubicStretches(
      in.width, out->width, scale,
      [&](int64_t i) {
        const CubicTaps& t = taps[static_cast<size_t>(i)];
        return std::make_pair(t.first, t.count);
      },
      &widest);
  ForEachCubicStretch<int32_t>(
      in, out, stretches, widest,
      [&](const uint8_t* const* from, uint8_t* const* to, int64_t rows, const CubicStretch& s,
          int64_t inside, float* lanes, std::vector<int32_t>* results) {
        CubicLanes(from, comps, s.from, s.to, lanes);
        CubicAcross(lanes, s.from, taps.data() + s.first_out, tap_weights.data(), inside,
                    results->data());
        std::fill(results->begin() + inside * kCubicLanes,
                  results->begin() + s.outputs * kCubicLanes, 0);
        CubicWriteBack(results->data(), comps, comps == 1 ? s.outputs : inside, to, rows,
                       s.first_out);
      });
#endif
}

#if defined(OCR_SCALE_NEON)
// Up to four of an output row's taps over its sums at once, each element's
// sum kept in a register across them and its taps still added in order (the
// first from 0, as CubicStart): the sums went through memory at every tap.
constexpr int kCubicRowsTogether = 4;

void CubicRowsNeon(const uint8_t* const* rows, const float* weights, int m, int64_t n, bool start,
                   float* __restrict acc) {
  int64_t e = 0;
  for (; e + 16 <= n; e += 16) {
    float32x4x4_t a;
    if (start) {
      for (int q = 0; q < 4; ++q) a.val[q] = vdupq_n_f32(0.0f);
    } else {
      a = vld1q_f32_x4(acc + e);
    }
    for (int j = 0; j < m; ++j) {
      const uint8x16_t p = vld1q_u8(rows[j] + e);
      const uint16x8_t lo = vmovl_u8(vget_low_u8(p)), hi = vmovl_high_u8(p);
      const float32x4_t f[4] = {
          vcvtq_f32_u32(vmovl_u16(vget_low_u16(lo))), vcvtq_f32_u32(vmovl_high_u16(lo)),
          vcvtq_f32_u32(vmovl_u16(vget_low_u16(hi))), vcvtq_f32_u32(vmovl_high_u16(hi))};
      for (int q = 0; q < 4; ++q) a.val[q] = vaddq_f32(a.val[q], vmulq_n_f32(f[q], weights[j]));
    }
    vst1q_f32_x4(acc + e, a);
  }
  for (; e < n; ++e) {
    float a = start ? 0.0f : acc[e];
    for (int j = 0; j < m; ++j) a += weights[j] * static_cast<float>(rows[j][e]);
    acc[e] = a;
  }
}

// The vertical pass over input rows converted to floats once each, into a
// ring of as many rows as an output row has taps: consecutive output rows
// share most of their rows (about four each at x0.3), which the form above
// widens again at every tap. Taller windows take that form.
constexpr int64_t kCubicRingRows = 64;

void RowToFloatsNeon(const uint8_t* __restrict row, int64_t n, float* __restrict out) {
  int64_t e = 0;
  for (; e + 16 <= n; e += 16) {
    const uint8x16_t p = vld1q_u8(row + e);
    const uint16x8_t lo = vmovl_u8(vget_low_u8(p)), hi = vmovl_high_u8(p);
    float32x4x4_t f;
    f.val[0] = vcvtq_f32_u32(vmovl_u16(vget_low_u16(lo)));
    f.val[1] = vcvtq_f32_u32(vmovl_high_u16(lo));
    f.val[2] = vcvtq_f32_u32(vmovl_u16(vget_low_u16(hi)));
    f.val[3] = vcvtq_f32_u32(vmovl_high_u16(hi));
    vst1q_f32_x4(out + e, f);
  }
  for (; e < n; ++e) out[e] = static_cast<float>(row[e]);
}

// kRegs x 4 elements from e on of one output row: each element's sum over
// the taps' float rows in order from 0, kept in registers, two taps a round
// (their weights one load), then rounded to bytes as CubicFinish does.
template <int kRegs>
inline void CubicRowsFromFloatsNeon(const float* const* rows, const float* weights, int64_t count,
                                    int64_t e, float factor, uint8_t* __restrict out) {
  // Sixteen floats of a row a load where kRegs allows.
  auto load = [](const float* at, float32x4_t* v) {
    if (kRegs % 4 == 0) {
      for (int q = 0; q < kRegs; q += 4) {
        const float32x4x4_t x = vld1q_f32_x4(at + 4 * q);
        for (int j = 0; j < 4; ++j) v[q + j] = x.val[j];
      }
    } else {
      for (int q = 0; q < kRegs; ++q) v[q] = vld1q_f32(at + 4 * q);
    }
  };
  float32x4_t a[kRegs], v[kRegs];
  for (int q = 0; q < kRegs; ++q) a[q] = vdupq_n_f32(0.0f);
  int64_t k = 0;
  for (; k + 2 <= count; k += 2) {
    const float32x2_t w = vld1_f32(weights + k);
    load(rows[k] + e, v);
    for (int q = 0; q < kRegs; ++q) a[q] = vaddq_f32(a[q], vmulq_lane_f32(v[q], w, 0));
    load(rows[k + 1] + e, v);
    for (int q = 0; q < kRegs; ++q) a[q] = vaddq_f32(a[q], vmulq_lane_f32(v[q], w, 1));
  }
  if (k < count) {
    const float32x4_t w = vld1q_dup_f32(weights + k);
    load(rows[k] + e, v);
    for (int q = 0; q < kRegs; ++q) a[q] = vaddq_f32(a[q], vmulq_f32(v[q], w));
  }
  for (int q = 0; q + 1 < kRegs; q += 2) {
    vst1_u8(out + e + 4 * q, RoundedBytesNeon(a[q], a[q + 1], factor));
  }
  if (kRegs % 2 == 1) {
    const int32x4_t i = vcvtaq_s32_f32(vmulq_n_f32(a[kRegs - 1], factor));
    const uint8x8_t b = vqmovn_u16(vcombine_u16(vqmovun_s32(i), vqmovun_s32(i)));
    vst1_lane_u32(reinterpret_cast<uint32_t*>(out + e + 4 * (kRegs - 1)), vreinterpret_u32_u8(b),
                  0);
  }
}

// CubicVertical's output rows [begin, end) through the ring (ring_rows at
// least every row's tap count).
void CubicVerticalRingNeon(const ScaleImageView& in, ScaleImageView* out,
                           const std::vector<CubicTaps>& taps,
                           const std::vector<float>& tap_weights, int64_t ring_rows, int64_t begin,
                           int64_t end) {
  const int64_t n = RowElements(*out);
  std::vector<float> ring(static_cast<size_t>(ring_rows * n));
  // The input row each slot holds; row y goes to slot y % ring_rows, so the
  // rows of one window never share a slot.
  std::vector<int64_t> held(static_cast<size_t>(ring_rows), -1);
  const float* rows[kCubicRingRows];
  for (int64_t i = begin; i < end; ++i) {
    const CubicTaps& t = taps[static_cast<size_t>(i)];
    for (int64_t k = 0; k < t.count; ++k) {
      const int64_t y = t.first + k;
      const size_t slot = static_cast<size_t>(y % ring_rows);
      float* at = ring.data() + slot * static_cast<size_t>(n);
      if (held[slot] != y) {
        RowToFloatsNeon(Row(in, y), n, at);
        held[slot] = y;
      }
      rows[k] = at;
    }
    const float* w = tap_weights.data() + t.weights;
    uint8_t* to = Row(*out, i);
    int64_t e = 0;
    for (; e + 32 <= n; e += 32) CubicRowsFromFloatsNeon<8>(rows, w, t.count, e, t.factor, to);
    for (; e + 4 <= n; e += 4) CubicRowsFromFloatsNeon<1>(rows, w, t.count, e, t.factor, to);
    for (; e < n; ++e) {
      float a = 0.0f;
      for (int64_t k = 0; k < t.count; ++k) a += w[k] * rows[k][e];
      to[e] = RoundClampInline(a * t.factor);
    }
  }
}
#endif

// `in` and out have the same width and row layout (the middle image of the
// cubic scaler and the output): a row is a list of elements, each blended
// alike; padding elements are 0 in and 0 out.
void CubicVertical(const ScaleImageView& in, ScaleImageView* out, float scale) {
  std::vector<CubicTaps> taps;
  std::vector<float> tap_weights;
  CubicTapsOf(in.height, out->height, scale, &taps, &tap_weights);
  const int64_t n = RowElements(*out);
#if defined(OCR_SCALE_NEON)
  int64_t ring_rows = 1;
  for (const CubicTaps& t : taps) ring_rows = std::max(ring_rows, t.count);
  if (ring_rows <= kCubicRingRows) {
    ForEachRowBand(out->height, out->height * n, kMinBandWork, [&](int64_t begin, int64_t end) {
      CubicVerticalRingNeon(in, out, taps, tap_weights, ring_rows, begin, end);
    });
    return;
  }
#endif
  ForEachRowBand(out->height, out->height * n, kMinBandWork, [&](int64_t begin, int64_t end) {
    std::vector<float> acc(static_cast<size_t>(n));
    for (int64_t i = begin; i < end; ++i) {
      const CubicTaps& t = taps[static_cast<size_t>(i)];
      if (t.count == 0) std::fill(acc.begin(), acc.end(), 0.0f);
#if defined(OCR_SCALE_NEON)
      for (int64_t k = 0; k < t.count; k += kCubicRowsTogether) {
        const int m = static_cast<int>(std::min<int64_t>(kCubicRowsTogether, t.count - k));
        const uint8_t* rows[kCubicRowsTogether];
        for (int j = 0; j < m; ++j) rows[j] = Row(in, t.first + k + j);
        CubicRowsNeon(rows, tap_weights.data() + t.weights + k, m, n, k == 0, acc.data());
      }
#else
      for (int64_t k = 0; k < t.count; ++k) {
        (k == 0 ? CubicStart : CubicAccumulate)(Row(in, t.first + k), n, tap_weights[t.weights + k],
                                                acc.data());
      }
#endif
      CubicFinish(acc.data(), n, t.factor, Row(*out, i));
    }
  });
}

// Halving works on a row's words as they lie: in word q, bytes (3, 2) hold
// columns (4q, 4q + 1) and bytes (1, 0) columns (4q + 2, 4q + 3), so each
// 16-bit half of a word is one horizontal pair. A pair's two rows summed with
// the rounding one (at most 1021) fit the half; shifted down by two it is the
// output byte. Output word p is input words 2p and 2p + 1 with their halves'
// bytes packed, the later word's pair in the low half.
//
// Output word p from the eight bytes (input words 2p and 2p + 1) of each
// row, loaded as little-endian 64-bit values.
inline uint32_t HalveWordPair(uint64_t upper, uint64_t lower) {
  constexpr uint64_t kLow = 0x00ff00ff00ff00ffull;
  const uint64_t sums = (upper & kLow) + ((upper >> 8) & kLow) + (lower & kLow) +
                        ((lower >> 8) & kLow) + 0x0001000100010001ull;
  const uint64_t halves = (sums >> 2) & kLow;
  // Each word's two bytes side by side in its low 16 bits.
  const uint64_t packed = (halves | (halves >> 8)) & 0x0000ffff0000ffffull;
  return static_cast<uint32_t>(packed >> 32) | static_cast<uint32_t>(packed << 16);
}

// Output words [begin, words) of one row from its two input rows.
void HalveRowWords(const uint8_t* __restrict upper, const uint8_t* __restrict lower, int64_t begin,
                   int64_t words, uint8_t* __restrict out) {
  for (int64_t p = begin; p < words; ++p) {
    uint64_t u, l;
    std::memcpy(&u, upper + 8 * p, 8);
    std::memcpy(&l, lower + 8 * p, 8);
    const uint32_t w = HalveWordPair(u, l);
    std::memcpy(out + 4 * p, &w, 4);
  }
}

#if defined(OCR_SCALE_X86)
// The same sixteen output bytes (four words) at a time, for the row's first
// `blocks` blocks. After the sums, swapping each pair of 32-bit lanes puts the
// later word first; the unsigned pack then gives the output words in order.
void HalveRowBlocksSse2(const uint8_t* __restrict upper, const uint8_t* __restrict lower,
                        int64_t blocks, uint8_t* __restrict out) {
  const __m128i low = _mm_set1_epi16(0x00ff), one = _mm_set1_epi16(1);
  auto halves = [&](const uint8_t* u_at, const uint8_t* l_at) {
    const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u_at));
    const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(l_at));
    __m128i sums = _mm_add_epi16(_mm_and_si128(u, low), _mm_srli_epi16(u, 8));
    sums = _mm_add_epi16(sums, _mm_add_epi16(_mm_and_si128(l, low), _mm_srli_epi16(l, 8)));
    sums = _mm_srli_epi16(_mm_add_epi16(sums, one), 2);
    return _mm_shuffle_epi32(sums, _MM_SHUFFLE(2, 3, 0, 1));
  };
  for (int64_t b = 0; b < blocks; ++b) {
    const __m128i first = halves(upper + 32 * b, lower + 32 * b);
    const __m128i second = halves(upper + 32 * b + 16, lower + 32 * b + 16);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * b), _mm_packus_epi16(first, second));
  }
}

// Thirty-two output bytes at a time: the same in each 128-bit lane, and the
// pack's quarters put back in order.
__attribute__((target("avx2"))) inline __m256i HalvedPairsAvx2(const uint8_t* u_at,
                                                               const uint8_t* l_at) {
  const __m256i low = _mm256_set1_epi16(0x00ff);
  const __m256i u = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(u_at));
  const __m256i l = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(l_at));
  __m256i sums = _mm256_add_epi16(_mm256_and_si256(u, low), _mm256_srli_epi16(u, 8));
  sums =
      _mm256_add_epi16(sums, _mm256_add_epi16(_mm256_and_si256(l, low), _mm256_srli_epi16(l, 8)));
  sums = _mm256_srli_epi16(_mm256_add_epi16(sums, _mm256_set1_epi16(1)), 2);
  return _mm256_shuffle_epi32(sums, _MM_SHUFFLE(2, 3, 0, 1));
}

__attribute__((target("avx2"))) void HalveRowBlocksAvx2(const uint8_t* __restrict upper,
                                                        const uint8_t* __restrict lower,
                                                        int64_t blocks, uint8_t* __restrict out) {
  for (int64_t b = 0; b < blocks; ++b) {
    const __m256i first = HalvedPairsAvx2(upper + 64 * b, lower + 64 * b);
    const __m256i second = HalvedPairsAvx2(upper + 64 * b + 32, lower + 64 * b + 32);
    const __m256i packed = _mm256_packus_epi16(first, second);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32 * b),
                        _mm256_permute4x64_epi64(packed, _MM_SHUFFLE(3, 1, 2, 0)));
  }
}
#endif

// Nearest neighbour of a row of which every element takes a pixel.
CALYRA_AVX2_CLONES
void NearestWholeRowPlain(const uint8_t* __restrict row, const int32_t* __restrict from,
                          int64_t begin, int64_t end, uint8_t* __restrict out) {
  for (int64_t j = begin; j < end; ++j) out[j] = row[from[j]];
}

// One component's nearest taps as byte shuffles: for each block of
// kNearestBlock output elements whose taps lie in at most kNearestChunks
// 16-byte chunks of the input row from start[b] (else -1), the index of each
// tap in each chunk, 0x80 (a zero byte) where the chunk does not hold it.
// The shuffled chunks or'ed together are the block.
constexpr int kNearestBlock = 16;
constexpr int kNearestChunks = 4;
struct NearestBlocks {
  std::vector<int32_t> start;
  std::vector<uint8_t> chunks;
  std::vector<uint8_t> index;
};
NearestBlocks NearestBlocksOf(const std::vector<int32_t>& from, int64_t n, int64_t n_in) {
  NearestBlocks t;
  const int64_t blocks = n / kNearestBlock;
  t.start.assign(static_cast<size_t>(blocks), -1);
  t.chunks.assign(static_cast<size_t>(blocks), 0);
  t.index.assign(static_cast<size_t>(blocks) * kNearestChunks * 16, 0x80);
  for (int64_t b = 0; b < blocks; ++b) {
    const int32_t* f = from.data() + b * kNearestBlock;
    const int64_t lo = *std::min_element(f, f + kNearestBlock);
    const int64_t hi = *std::max_element(f, f + kNearestBlock);
    const int64_t chunks = (hi - lo) / 16 + 1;
    // The chunks must lie inside the row: the last row has no bytes past it.
    const int64_t start = std::min(lo, n_in - 16 * chunks);
    if (chunks > kNearestChunks || start < 0 || hi - start >= 16 * chunks) continue;
    t.start[b] = static_cast<int32_t>(start);
    t.chunks[b] = static_cast<uint8_t>(chunks);
    uint8_t* index = t.index.data() + b * kNearestChunks * 16;
    for (int k = 0; k < kNearestBlock; ++k) {
      const int64_t at = f[k] - start;
      index[(at / 16) * 16 + k] = static_cast<uint8_t>(at % 16);
    }
  }
  return t;
}

#if defined(OCR_SCALE_X86)
__attribute__((target("avx2"))) inline __m128i ShuffledChunk(const uint8_t* in,
                                                             const __m128i* index, int k) {
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * k)),
                          _mm_loadu_si128(index + k));
}

// Blocks [0, returned) of a row by NearestBlocks (SSSE3 shuffles).
__attribute__((target("avx2"))) int64_t NearestWholeRowAvx2(const uint8_t* row, const int32_t* from,
                                                            const NearestBlocks& t, int64_t n,
                                                            uint8_t* out) {
  const int64_t blocks = std::min<int64_t>(static_cast<int64_t>(t.start.size()), n / kNearestBlock);
  for (int64_t b = 0; b < blocks; ++b) {
    const int64_t j = b * kNearestBlock;
    const int32_t start = t.start[b];
    if (start < 0) {
      NearestWholeRowPlain(row, from, j, j + kNearestBlock, out);
      continue;
    }
    const uint8_t* in = row + start;
    const __m128i* index =
        reinterpret_cast<const __m128i*>(t.index.data() + b * kNearestChunks * 16);
    __m128i v = ShuffledChunk(in, index, 0);
    switch (t.chunks[b]) {
      case 4:
        v = _mm_or_si128(v, ShuffledChunk(in, index, 3));
        [[fallthrough]];
      case 3:
        v = _mm_or_si128(v, ShuffledChunk(in, index, 2));
        [[fallthrough]];
      case 2:
        v = _mm_or_si128(v, ShuffledChunk(in, index, 1));
        break;
      default:
        break;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), v);
  }
  return blocks * kNearestBlock;
}
#endif

void NearestWholeRow(const uint8_t* row, const int32_t* from, const NearestBlocks& blocks,
                     int64_t n, uint8_t* out) {
  int64_t done = 0;
#if defined(OCR_SCALE_X86)
  if (HasAvx2()) done = NearestWholeRowAvx2(row, from, blocks, n, out);
#else
  (void)blocks;
#endif
  NearestWholeRowPlain(row, from, done, n, out);
}

// Nearest neighbour of one row: element j takes byte from[j] of the input
// row where mask[j] is 0xff, and keeps its value elsewhere.
CALYRA_AVX2_CLONES
void NearestRow(const uint8_t* __restrict row, const int32_t* __restrict from,
                const uint8_t* __restrict mask, int64_t n, uint8_t* __restrict out) {
  for (int64_t j = 0; j < n; ++j) {
    out[j] = static_cast<uint8_t>((row[from[j]] & mask[j]) | (out[j] & ~mask[j]));
  }
}

}  // namespace

void DownscaleByTwo(const ScaleImageView& in, ScaleImageView* out) {
  CHECK(out != nullptr);
  CHECK_GE(in.width, out->width * 2);
  CHECK_GE(in.height, out->height * 2);
  CHECK_GE(in.width, 2);
  CHECK_GE(in.height, 2);
  const int64_t out_words = (int64_t{out->width} + 3) / 4;
  // Whole output words read only input columns below 2 x out's width; the
  // last partial word, whose padding bytes are 0, is taken a column at a time
  // (the input words it would read may end the row).
  const int64_t whole_words = out->width / 4;
  ForEachRowBand(
      out->height, out->height * 4 * out_words, kMinBandWork, [&](int64_t begin, int64_t end) {
        for (int64_t y = begin; y < end; ++y) {
          const uint8_t* upper = Row(in, 2 * y);
          const uint8_t* lower = Row(in, 2 * y + 1);
          uint8_t* to = Row(*out, y);
          int64_t done = 0;
#if defined(OCR_SCALE_X86)
          if (HasAvx2()) {
            HalveRowBlocksAvx2(upper, lower, whole_words / 8, to);
            done = whole_words / 8 * 8;
          }
          HalveRowBlocksSse2(upper + 8 * done, lower + 8 * done, (whole_words - done) / 4,
                             to + 4 * done);
          done += (whole_words - done) / 4 * 4;
#endif
          HalveRowWords(upper, lower, done, whole_words, to);
          for (int64_t x = 4 * whole_words; x < 4 * out_words; ++x) {
            int value = 0;
            if (x < out->width) {
              const int sum = Get(in, 2 * x, 2 * y, 0) + Get(in, 2 * x + 1, 2 * y, 0) +
                              Get(in, 2 * x, 2 * y + 1, 0) + Get(in, 2 * x + 1, 2 * y + 1, 0);
              value = (sum + 1) >> 2;
            }
            Put(out, x, y, 0, value);
          }
        }
      });
}

void ScaleBilinear(const ScaleImageView& in, ScaleImageView* out, float scale_x, float scale_y) {
  CheckViews(in, out);
  CHECK(in.components == 1 || in.components == 4) << in.components;
  const float ratio_x = static_cast<float>(in.width) / static_cast<float>(out->width);
  const float ratio_y = static_cast<float>(in.height) / static_cast<float>(out->height);
  if (in.components == 1 && ratio_x == 2.0f && ratio_y == 2.0f) {
    DownscaleByTwo(in, out);
    return;
  }
  BilinearInterpolate(in, out, scale_x);
}

void ScaleArea(const ScaleImageView& in, ScaleImageView* out, float scale_x, float scale_y) {
  CheckViews(in, out);
  CHECK_LE(in.components, 4);
  if (scale_x < 0.125f || scale_y < 0.125f || scale_x > 0.7f || scale_y > 0.7f) {
    ScaleBilinear(in, out, scale_x, scale_y);
    return;
  }
  if (in.components == 1) {
    AreaAverage(in, out, scale_x, scale_y);
    return;
  }
  CHECK_AS(in.components == 4, "in.components == COMPONENTS");
  BilinearInterpolate(in, out, scale_x);
}

void ScaleCubic(const ScaleImageView& in, ScaleImageView* out, float scale_x, float scale_y) {
  CheckViews(in, out);
  if (in.components != 1 && in.components != 4) {
    LOG(FATAL) << "Unsupported number of image components: " << in.components;
  }
  // Horizontal pass into a Wout x Hin view, then vertical.
  ScaleImageView mid;
  mid.width = out->width;
  mid.height = in.height;
  mid.components = in.components;
  mid.row_bytes = in.components == 1 ? (out->width + 3) / 4 * 4 : 4 * out->width;
  // Both passes write every byte of it, padding included: no zero fill.
  std::unique_ptr<uint8_t[]> buffer(
      new uint8_t[static_cast<size_t>(mid.row_bytes) * static_cast<size_t>(mid.height)]);
  mid.first_row = buffer.get();
  if (scale_x > 1.2f) {
    ScaleBilinear(in, &mid, scale_x, 1.0f);
  } else {
    CubicHorizontal(in, &mid, scale_x);
  }
  if (scale_y > 1.2f) {
    ScaleBilinear(mid, out, 1.0f, scale_y);
  } else {
    CubicVertical(mid, out, scale_y);
  }
}

void ScaleNearest(const ScaleImageView& in, ScaleImageView* out, float scale_x, float scale_y) {
  CheckViews(in, out);
  CHECK(out->first_row != nullptr);
  CHECK_LE(in.components, 4);
  // Two or three bytes per pixel have no layout here; such images go to
  // leptonica (see ScalePixByMethod).
  if (in.components != 1 && in.components != 4) {
    LOG(FATAL) << "Unsupported number of image components: " << in.components;
  }
  const int comps = in.components;
  const float inv_x = 1 / scale_x, inv_y = 1 / scale_y;
  // The output columns that take a pixel come first: floor(inv_x c) grows
  // with c.
  std::vector<int64_t> source_x;
  for (int64_t c = 0; c < out->width; ++c) {
    const float fx = std::floor(inv_x * static_cast<float>(c));
    if (!(fx < static_cast<float>(in.width))) break;
    source_x.push_back(static_cast<int64_t>(fx));
  }
  int64_t rows = 0;
  for (; rows < out->height; ++rows) {
    if (!(std::floor(inv_y * static_cast<float>(rows)) < static_cast<float>(in.height))) break;
  }
  const int64_t n = RowElements(*out);
  std::vector<int32_t> from(static_cast<size_t>(n), 0);
  std::vector<uint8_t> mask(static_cast<size_t>(n), 0);
  for (int64_t j = 0; j < n; ++j) {
    const int64_t c = ColumnOfElement(comps, j);
    if (c >= static_cast<int64_t>(source_x.size())) continue;
    from[j] = static_cast<int32_t>(ByteOfColumn(comps, source_x[c], j));
    mask[j] = 0xff;
  }
  // Rows of which every pixel is written can be copied from the row above.
  const bool whole_rows = static_cast<int64_t>(source_x.size()) == out->width;
  const NearestBlocks blocks =
      comps == 1 && whole_rows ? NearestBlocksOf(from, n, RowElements(in)) : NearestBlocks();
  ForEachRowBand(rows, rows * n, kMinBandWork, [&](int64_t begin, int64_t end) {
    int64_t last_y = -1;
    for (int64_t r = begin; r < end; ++r) {
      const int64_t y = static_cast<int64_t>(std::floor(inv_y * static_cast<float>(r)));
      uint8_t* to = Row(*out, r);
      if (y == last_y && whole_rows) {
        // The row above read the same input row.
        std::memcpy(to, Row(*out, r - 1), static_cast<size_t>(n));
      } else if (comps == 4) {
        const uint8_t* row = Row(in, y);
        for (size_t c = 0; c < source_x.size(); ++c)
          std::memcpy(to + 4 * c, row + 4 * source_x[c], 4);
      } else if (whole_rows) {
        NearestWholeRow(Row(in, y), from.data(), blocks, n, to);
        ClearPadding(*out, to);
      } else {
        NearestRow(Row(in, y), from.data(), mask.data(), n, to);
      }
      last_y = y;
    }
  });
}

}  // namespace scene
}  // namespace ocr
