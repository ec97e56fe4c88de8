#include "image/yuv/yuv420_to_rgb_rows.h"

#include <algorithm>

#include "image/yuv/row_pair_tasks.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define YUV_RGB_ROWS_X86 1
#elif defined(__aarch64__)
#include <arm_neon.h>
#define YUV_RGB_ROWS_NEON 1
#endif

namespace tavik {
// Named apart from the RGB to YUV rows' helpers, with which a unity build
// compiles this file.
namespace yuv420_rows {
namespace {

inline uint8_t Clamp8(int32_t v) { return static_cast<uint8_t>(std::min(std::max(v, 0), 255)); }

// Columns [x0, width) of rows 2 pair + dy for dy in [dy0, dy1), a pixel at a
// time (x0 even).
void PairTail(const Yuv420Frame& f, int64_t pair, int64_t x0, int dy0 = 0, int dy1 = 2) {
  const uint8_t* chroma = f.chroma + pair * f.chroma_row_bytes;
  for (int dy = dy0; dy < dy1; ++dy) {
    const uint8_t* luma = f.luma + (2 * pair + dy) * f.luma_row_bytes;
    uint8_t* rgb = f.rgb + (2 * pair + dy) * f.rgb_row_bytes;
    for (int64_t x = x0; x < f.width; ++x) {
      const int32_t y = luma[x], c0 = chroma[x & ~int64_t{1}] - 128,
                    c1 = chroma[(x & ~int64_t{1}) + 1] - 128;
      for (int c = 0; c < 3; ++c) {
        const int16_t* w = f.m + 3 * c;
        rgb[3 * x + c] = Clamp8((w[0] * y + w[1] * c0 + w[2] * c1 + 2048) >> 12);
      }
    }
  }
}

#if defined(YUV_RGB_ROWS_X86) || defined(YUV_RGB_ROWS_NEON)
// Luma weights of exactly 1 (4096, as the inverse matrices have them) let a
// channel be Y + ((m1 C0 + m2 C1 + 2048) >> 12), the floor shift taking the
// multiple of 4096 out whole, so the chroma term is formed once for several
// pixels of its block (all four on aarch64, a row's two on x86-64).
bool UnitLuma(const int16_t* m) { return m[0] == 4096 && m[3] == 4096 && m[6] == 4096; }
#endif

#if defined(YUV_RGB_ROWS_X86)
// Unit luma weights only (other matrices take the pipeline), 32 pixels a
// step. A channel's term t of a chroma pair lies within +-2^11; it is kept
// as two bytes, max(t, 0) and max(-t, 0) each saturated to 255, and a pixel
// is Y plus the first less the second with unsigned saturation: that is
// clamp(Y + t, 0, 255) whatever t's size, since one of the two is 0.
constexpr int kStep = 32;

struct X86Weights {
  __m256i channel[3];  // (m1, m2) of each channel in every 32-bit lane
};

__attribute__((target("avx2"))) X86Weights X86WeightsOf(const int16_t* m) {
  X86Weights w;
  for (int k = 0; k < 3; ++k) {
    w.channel[k] = _mm256_set1_epi32(
        static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(m[3 * k + 1])) |
                             static_cast<uint32_t>(static_cast<uint16_t>(m[3 * k + 2])) << 16));
  }
  return w;
}

// The terms of 16 chroma pairs of one channel, then both bytes of each
// repeated for the pair's two pixels: `add` and `sub` of pixels 0-31.
// `lo` holds pairs 0-3 and 8-11 as centred 16-bit (C0, C1), `hi` pairs 4-7
// and 12-15, so that the packs (which work within 128-bit halves) leave
// the pairs in order.
__attribute__((target("avx2"))) inline void ChannelTerms(__m256i lo, __m256i hi, __m256i w,
                                                         __m256i* add, __m256i* sub) {
  const __m256i half = _mm256_set1_epi32(2048);
  const __m256i t_lo = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(lo, w), half), 12);
  const __m256i t_hi = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(hi, w), half), 12);
  const __m256i t = _mm256_packs_epi32(t_lo, t_hi);
  // Per 128-bit half: 8 bytes max(t, 0), then 8 bytes max(-t, 0).
  const __m256i bytes = _mm256_packus_epi16(t, _mm256_sub_epi16(_mm256_setzero_si256(), t));
  *add = _mm256_unpacklo_epi8(bytes, bytes);
  *sub = _mm256_unpackhi_epi8(bytes, bytes);
}

// A 16-byte shuffle in both 128-bit halves.
__attribute__((target("avx2"))) inline __m256i Mask(const int8_t* m) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(m)));
}

// 32 pixels of R, G and B into 96 bytes of packed RGB: each 128-bit half
// gives 48 bytes by three byte shuffles of each channel, then the halves'
// 16-byte pieces are put in order.
__attribute__((target("avx2"))) inline void StoreRgb(__m256i r, __m256i g, __m256i b,
                                                     uint8_t* out) {
  // Shuffle k of channel c: byte i of output piece k is channel (16 k + i)
  // % 3 of pixel (16 k + i) / 3.
  static const int8_t kTake[3][3][16] = {
      {{0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1, -1, 5},
       {-1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1, 10, -1},
       {-1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15, -1, -1}},
      {{-1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1, -1},
       {5, -1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1, 10},
       {-1, -1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15, -1}},
      {{-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1},
       {-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1},
       {10, -1, -1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15}}};
  __m256i piece[3];
  for (int k = 0; k < 3; ++k) {
    piece[k] = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(r, Mask(kTake[0][k])),
                                               _mm256_shuffle_epi8(g, Mask(kTake[1][k]))),
                               _mm256_shuffle_epi8(b, Mask(kTake[2][k])));
  }
  // piece k holds output bytes [16 k, 16 k + 16) and [48 + 16 k, 64 + 16 k).
  __m256i* o = reinterpret_cast<__m256i*>(out);
  _mm256_storeu_si256(o, _mm256_permute2x128_si256(piece[0], piece[1], 0x20));
  _mm256_storeu_si256(o + 1, _mm256_permute2x128_si256(piece[2], piece[0], 0x30));
  _mm256_storeu_si256(o + 2, _mm256_permute2x128_si256(piece[1], piece[2], 0x31));
}

// A step's terms: the bytes `add` and `sub` of each channel for pixels
// [x, x + 32), from chroma bytes [x, x + 32) of the pair's row (x even).
struct StepTerms {
  __m256i add[3], sub[3];
};

__attribute__((target("avx2"))) inline void TermsAvx2(const uint8_t* chroma, const X86Weights& w,
                                                      StepTerms* t) {
  const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(chroma));
  const __m256i zero = _mm256_setzero_si256(), centre = _mm256_set1_epi16(128);
  const __m256i lo = _mm256_sub_epi16(_mm256_unpacklo_epi8(c, zero), centre);
  const __m256i hi = _mm256_sub_epi16(_mm256_unpackhi_epi8(c, zero), centre);
  for (int k = 0; k < 3; ++k) ChannelTerms(lo, hi, w.channel[k], &t->add[k], &t->sub[k]);
}

// 32 pixels of one row from their 32 luma bytes and their terms.
__attribute__((target("avx2"))) inline void RowStepAvx2(const uint8_t* luma, const StepTerms& t,
                                                        uint8_t* rgb) {
  const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(luma));
  __m256i c[3];
  for (int k = 0; k < 3; ++k) c[k] = _mm256_subs_epu8(_mm256_adds_epu8(y, t.add[k]), t.sub[k]);
  StoreRgb(c[0], c[1], c[2], rgb);
}

// One row, 32 pixels a step, and one more step ending at the row's end (its
// first pixels written again, with the same bytes); rows narrower than a
// step a pixel at a time. Each row forms its chroma row's terms again: the
// two rows of a pair written one after the other, each in one run, streamed
// from memory faster than the pair a step at a time with the terms formed
// once (a 12 MP frame: 0.84 of the time).
__attribute__((target("avx2"))) void RowAvx2(const Yuv420Frame& f, int64_t row,
                                             const X86Weights& w) {
  if (f.width < kStep) {
    PairTail(f, row / 2, 0, row % 2, row % 2 + 1);
    return;
  }
  const uint8_t* chroma = f.chroma + row / 2 * f.chroma_row_bytes;
  const uint8_t* luma = f.luma + row * f.luma_row_bytes;
  uint8_t* rgb = f.rgb + row * f.rgb_row_bytes;
  StepTerms terms;
  int64_t x = 0;
  for (; x + kStep <= f.width; x += kStep) {
    TermsAvx2(chroma + x, w, &terms);
    RowStepAvx2(luma + x, terms, rgb + 3 * x);
  }
  if (x < f.width) {
    x = f.width - kStep;
    TermsAvx2(chroma + x, w, &terms);
    RowStepAvx2(luma + x, terms, rgb + 3 * x);
  }
}

__attribute__((target("avx2"))) int ConvertPairs(void* /*user_context*/, int task,
                                                 uint8_t* closure) {
  const row_pairs::Task<Yuv420Frame>& t = row_pairs::TaskAt<Yuv420Frame>(closure);
  const Yuv420Frame& f = *t.frame;
  const X86Weights w = X86WeightsOf(f.m);
  const int64_t end = t.End(task);
  for (int64_t row = 2 * t.Begin(task); row < 2 * end; ++row) RowAvx2(f, row, w);
  return 0;
}

bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#elif defined(YUV_RGB_ROWS_NEON)
// 32 pixels a step: vld2 splits the luma row into its even and odd pixels,
// so that lane i of both halves shares chroma pair i (vld2 of the chroma row)
// and the chroma products serve four pixels without being moved. Products
// are 16-bit values times 16-bit weights widened into 32-bit lanes (exact
// for any weight); the rounding narrowing shift adds 2048 before the floor
// shift and saturates, as the scalar code clamps.
constexpr int kStep = 32;

inline int16x8_t Low16(uint8x16_t v) { return vreinterpretq_s16_u16(vmovl_u8(vget_low_u8(v))); }
inline int16x8_t High16(uint8x16_t v) { return vreinterpretq_s16_u16(vmovl_high_u8(v)); }
// Chroma bytes less 128 (the 16-bit difference read as signed).
inline int16x8_t LowCentred(uint8x16_t v) {
  return vreinterpretq_s16_u16(vsubl_u8(vget_low_u8(v), vdup_n_u8(128)));
}
inline int16x8_t HighCentred(uint8x16_t v) {
  return vreinterpretq_s16_u16(vsubl_high_u8(v, vdupq_n_u8(128)));
}

// A channel's chroma terms for 16 chroma pairs, four lanes each.
struct ChromaTerms {
  int32x4_t q[4];
};

inline ChromaTerms TermsOf(int16x8_t c0_lo, int16x8_t c0_hi, int16x8_t c1_lo, int16x8_t c1_hi,
                           int16x4_t w) {
  ChromaTerms t;
  t.q[0] = vmlal_lane_s16(vmull_lane_s16(vget_low_s16(c0_lo), w, 1), vget_low_s16(c1_lo), w, 2);
  t.q[1] = vmlal_high_lane_s16(vmull_high_lane_s16(c0_lo, w, 1), c1_lo, w, 2);
  t.q[2] = vmlal_lane_s16(vmull_lane_s16(vget_low_s16(c0_hi), w, 1), vget_low_s16(c1_hi), w, 2);
  t.q[3] = vmlal_high_lane_s16(vmull_high_lane_s16(c0_hi, w, 1), c1_hi, w, 2);
  return t;
}

// One channel of 16 pixels (every other pixel of the step) from their luma
// values and chroma terms.
inline uint8x16_t Channel16(int16x8_t y_lo, int16x8_t y_hi, const ChromaTerms& t, int16x4_t w) {
  const uint16x8_t lo =
      vqrshrun_high_n_s32(vqrshrun_n_s32(vmlal_lane_s16(t.q[0], vget_low_s16(y_lo), w, 0), 12),
                          vmlal_high_lane_s16(t.q[1], y_lo, w, 0), 12);
  const uint16x8_t hi =
      vqrshrun_high_n_s32(vqrshrun_n_s32(vmlal_lane_s16(t.q[2], vget_low_s16(y_hi), w, 0), 12),
                          vmlal_high_lane_s16(t.q[3], y_hi, w, 0), 12);
  return vqmovn_high_u16(vqmovn_u16(lo), hi);
}

inline int16x4_t WeightRow(const int16_t* w) {
  const int16_t row[4] = {w[0], w[1], w[2], 0};
  return vld1_s16(row);
}

struct NeonWeights {
  int16x4_t channel[3];
};

// Pixels [x, x + 32) of rows 2 pair and 2 pair + 1 (x even). Reads bytes
// [x, x + 32) of the luma rows and of the chroma row.
inline void StepNeon(const Yuv420Frame& f, int64_t pair, int64_t x, const NeonWeights& w) {
  const uint8x16x2_t c = vld2q_u8(f.chroma + pair * f.chroma_row_bytes + x);
  const int16x8_t c0_lo = LowCentred(c.val[0]), c0_hi = HighCentred(c.val[0]);
  const int16x8_t c1_lo = LowCentred(c.val[1]), c1_hi = HighCentred(c.val[1]);
  ChromaTerms terms[3];
  for (int k = 0; k < 3; ++k) terms[k] = TermsOf(c0_lo, c0_hi, c1_lo, c1_hi, w.channel[k]);
  for (int dy = 0; dy < 2; ++dy) {
    const uint8x16x2_t y = vld2q_u8(f.luma + (2 * pair + dy) * f.luma_row_bytes + x);
    const int16x8_t even_lo = Low16(y.val[0]), even_hi = High16(y.val[0]);
    const int16x8_t odd_lo = Low16(y.val[1]), odd_hi = High16(y.val[1]);
    uint8x16x3_t first, second;
    for (int k = 0; k < 3; ++k) {
      const uint8x16_t even = Channel16(even_lo, even_hi, terms[k], w.channel[k]);
      const uint8x16_t odd = Channel16(odd_lo, odd_hi, terms[k], w.channel[k]);
      first.val[k] = vzip1q_u8(even, odd);
      second.val[k] = vzip2q_u8(even, odd);
    }
    uint8_t* rgb = f.rgb + (2 * pair + dy) * f.rgb_row_bytes + 3 * x;
    vst3q_u8(rgb, first);
    vst3q_u8(rgb + 48, second);
  }
}

// Unit luma weights (UnitLuma): the chroma term is formed once per pair (the
// narrowing shift saturates nothing, it lies within +-2^11), then each pixel
// adds its luma byte in 16 bits and narrows with saturation, which clamps.

// A channel's chroma terms of 16 pairs.
inline int16x8x2_t UnitTerms(int16x8_t c0_lo, int16x8_t c0_hi, int16x8_t c1_lo, int16x8_t c1_hi,
                             int16x4_t w) {
  const ChromaTerms t = TermsOf(c0_lo, c0_hi, c1_lo, c1_hi, w);
  int16x8x2_t terms;
  terms.val[0] = vqrshrn_high_n_s32(vqrshrn_n_s32(t.q[0], 12), t.q[1], 12);
  terms.val[1] = vqrshrn_high_n_s32(vqrshrn_n_s32(t.q[2], 12), t.q[3], 12);
  return terms;
}

// 16 pixels of one channel: their luma bytes plus their pairs' terms.
inline uint8x16_t UnitChannel16(uint8x16_t y, const int16x8x2_t& t) {
  const int16x8_t lo =
      vreinterpretq_s16_u16(vaddw_u8(vreinterpretq_u16_s16(t.val[0]), vget_low_u8(y)));
  const int16x8_t hi = vreinterpretq_s16_u16(vaddw_high_u8(vreinterpretq_u16_s16(t.val[1]), y));
  return vqmovun_high_s16(vqmovun_s16(lo), hi);
}

inline void StepUnit(const Yuv420Frame& f, int64_t pair, int64_t x, const NeonWeights& w) {
  const uint8x16x2_t c = vld2q_u8(f.chroma + pair * f.chroma_row_bytes + x);
  const int16x8_t c0_lo = LowCentred(c.val[0]), c0_hi = HighCentred(c.val[0]);
  const int16x8_t c1_lo = LowCentred(c.val[1]), c1_hi = HighCentred(c.val[1]);
  int16x8x2_t terms[3];
  for (int k = 0; k < 3; ++k) terms[k] = UnitTerms(c0_lo, c0_hi, c1_lo, c1_hi, w.channel[k]);
  for (int dy = 0; dy < 2; ++dy) {
    const uint8x16x2_t y = vld2q_u8(f.luma + (2 * pair + dy) * f.luma_row_bytes + x);
    uint8x16x3_t first, second;
    for (int k = 0; k < 3; ++k) {
      const uint8x16_t even = UnitChannel16(y.val[0], terms[k]);
      const uint8x16_t odd = UnitChannel16(y.val[1], terms[k]);
      first.val[k] = vzip1q_u8(even, odd);
      second.val[k] = vzip2q_u8(even, odd);
    }
    uint8_t* rgb = f.rgb + (2 * pair + dy) * f.rgb_row_bytes + 3 * x;
    vst3q_u8(rgb, first);
    vst3q_u8(rgb + 48, second);
  }
}

// One pair of rows: steps while they fit, one more ending at the row's end
// (its first pixels written again, with the same bytes), and rows narrower
// than a step a pixel at a time.
template <void (*Step)(const Yuv420Frame&, int64_t, int64_t, const NeonWeights&)>
void PairRows(const Yuv420Frame& f, int64_t pair, const NeonWeights& w) {
  if (f.width < kStep) {
    PairTail(f, pair, 0);
    return;
  }
  int64_t x = 0;
  for (; x + kStep <= f.width; x += kStep) Step(f, pair, x, w);
  if (x < f.width) Step(f, pair, f.width - kStep, w);
}

int ConvertPairs(void* /*user_context*/, int task, uint8_t* closure) {
  const row_pairs::Task<Yuv420Frame>& t = row_pairs::TaskAt<Yuv420Frame>(closure);
  const Yuv420Frame& f = *t.frame;
  const NeonWeights w{{WeightRow(f.m), WeightRow(f.m + 3), WeightRow(f.m + 6)}};
  const int64_t end = t.End(task);
  if (UnitLuma(f.m)) {
    for (int64_t p = t.Begin(task); p < end; ++p) PairRows<StepUnit>(f, p, w);
  } else {
    for (int64_t p = t.Begin(task); p < end; ++p) PairRows<StepNeon>(f, p, w);
  }
  return 0;
}
#endif

}  // namespace

void Run(const Yuv420Frame& frame) {
#if defined(YUV_RGB_ROWS_NEON)
  row_pairs::Run(frame, ConvertPairs);
#elif defined(YUV_RGB_ROWS_X86)
  if (HasAvx2() && UnitLuma(frame.m)) {
    row_pairs::Run(frame, ConvertPairs);
  } else {
    for (int64_t p = 0; p < frame.height / 2; ++p) PairTail(frame, p, 0);
  }
#else
  for (int64_t p = 0; p < frame.height / 2; ++p) PairTail(frame, p, 0);
#endif
}

}  // namespace yuv420_rows

bool Yuv420RowsAvailable(const int16_t* m) {
#if defined(YUV_RGB_ROWS_NEON)
  return true;
#elif defined(YUV_RGB_ROWS_X86)
  return yuv420_rows::HasAvx2() && yuv420_rows::UnitLuma(m);
#else
  return false;
#endif
}

void Yuv420Rows(const Yuv420Frame& frame) { yuv420_rows::Run(frame); }

}  // namespace tavik
