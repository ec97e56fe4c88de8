#include "image/yuv/rgb_to_yuv420_rows.h"

#include <algorithm>

#include "image/yuv/row_pair_tasks.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define YUV_ROWS_X86 1
#elif defined(__aarch64__)
#include <arm_neon.h>
#define YUV_ROWS_NEON 1
#endif

namespace tavik {
namespace {

// Pixels of one vector step, and the pixels past a step's start that its
// loads reach (the last 16-byte load of its last group of 8 begins at byte
// 84 of the step's 96): a step runs while those lie inside the row.
constexpr int kStepPixels = 32;
constexpr int kStepReach = 34;

inline uint8_t Clamp8(int32_t v) { return static_cast<uint8_t>(std::min(std::max(v, 0), 255)); }

inline int32_t Dot(const int16_t* w, int r, int g, int b, int32_t rounding) {
  return (w[0] * r + w[1] * g + w[2] * b + rounding) >> 12;
}

// Columns [x0, width) of one pair of rows, a pixel at a time (x0 even).
void PairTail(const Rgb420Frame& f, int64_t pair, int64_t x0) {
  const uint8_t* top = f.rgb + 2 * pair * f.rgb_row_bytes;
  const uint8_t* bottom = top + f.rgb_row_bytes;
  uint8_t* luma_top = f.luma + 2 * pair * f.luma_row_bytes;
  uint8_t* luma_bottom = luma_top + f.luma_row_bytes;
  uint8_t* chroma = f.chroma + pair * f.chroma_row_bytes;
  for (int64_t x = x0; x < f.width; x += 2) {
    int sums[3];
    for (int c = 0; c < 3; ++c) {
      sums[c] =
          (top[3 * x + c] + top[3 * x + 3 + c] + bottom[3 * x + c] + bottom[3 * x + 3 + c] + 2) >>
          2;
    }
    for (int dx = 0; dx < 2; ++dx) {
      const uint8_t* t = top + 3 * (x + dx);
      const uint8_t* b = bottom + 3 * (x + dx);
      luma_top[x + dx] = Clamp8(Dot(f.m, t[0], t[1], t[2], 2048));
      luma_bottom[x + dx] = Clamp8(Dot(f.m, b[0], b[1], b[2], 2048));
    }
    // 526336 = 128 * 4096 + 2048: the chroma offset and the rounding half.
    chroma[x] = Clamp8(Dot(f.m + 3, sums[0], sums[1], sums[2], 526336));
    chroma[x + 1] = Clamp8(Dot(f.m + 6, sums[0], sums[1], sums[2], 526336));
  }
}

#if defined(YUV_ROWS_X86)
// The products are 16-bit multiply-adds into 32-bit lanes (exact for any
// 16-bit weight and 8-bit sample), one lane a pixel: a pixel's (r, g) and
// (b, 0) as 16-bit pairs against the weights (w0, w1) and (w2, 0).
struct Weights {
  __m256i rg, b, rounding;
};

__attribute__((target("avx2"))) inline __m256i WeightPairs(int16_t lo, int16_t hi) {
  return _mm256_set1_epi32(
      static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(lo)) |
                           static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16));
}

__attribute__((target("avx2"))) inline Weights WeightsOf(const int16_t* w, int32_t rounding) {
  return {WeightPairs(w[0], w[1]), WeightPairs(w[2], 0), _mm256_set1_epi32(rounding)};
}

// Eight pixels from 24 bytes: four from each 128-bit half (the second half
// loaded from byte 12), as (r, g) and (b, 0) pairs.
__attribute__((target("avx2"))) inline void Unpack8(const uint8_t* p, __m256i* rg, __m256i* b) {
  const __m256i bytes = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)), 1);
  const __m256i take_rg = _mm256_setr_epi8(0, -1, 1, -1, 3, -1, 4, -1, 6, -1, 7, -1, 9, -1, 10, -1,
                                           0, -1, 1, -1, 3, -1, 4, -1, 6, -1, 7, -1, 9, -1, 10, -1);
  const __m256i take_b =
      _mm256_setr_epi8(2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1, 2, -1, -1, -1,
                       5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1);
  *rg = _mm256_shuffle_epi8(bytes, take_rg);
  *b = _mm256_shuffle_epi8(bytes, take_b);
}

__attribute__((target("avx2"))) inline __m256i Dot8(__m256i rg, __m256i b, const Weights& w) {
  const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(rg, w.rg), _mm256_madd_epi16(b, w.b));
  return _mm256_srai_epi32(_mm256_add_epi32(sum, w.rounding), 12);
}

// Four vectors of eight 32-bit values into 32 bytes in their order, each
// clamped to [0, 255]: the signed pack saturates to 16 bits (keeping the
// sign) and the unsigned one to 8; the pack works within 128-bit halves, so
// the 4-byte groups are put back in order last.
__attribute__((target("avx2"))) inline __m256i Narrow(__m256i a, __m256i b, __m256i c, __m256i d) {
  const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d));
  return _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// Block means of eight pixels of two rows, in the even 32-bit lanes (the
// odd ones hold values no result keeps): rows added, then each pixel's
// right neighbour (the next lane) added, then (sum + 2) >> 2.
__attribute__((target("avx2"))) inline __m256i Means(__m256i top, __m256i bottom) {
  const __m256i rows = _mm256_add_epi16(top, bottom);
  const __m256i blocks = _mm256_add_epi16(rows, _mm256_srli_epi64(rows, 32));
  return _mm256_srli_epi16(_mm256_add_epi16(blocks, _mm256_set1_epi16(2)), 2);
}

// The rows of one pair.
struct PairRows {
  const uint8_t* top;
  const uint8_t* bottom;
  uint8_t* luma_top;
  uint8_t* luma_bottom;
  uint8_t* chroma;
};

// Pixels [x, x + 32) of a pair (x even): both luma rows and their 16 chroma
// pairs. Reads bytes [3 x, 3 x + 100) of each input row.
__attribute__((target("avx2"))) inline void StepAvx2(const PairRows& r, int64_t x,
                                                     const Weights& luma_w, const Weights& first_w,
                                                     const Weights& second_w) {
  const uint8_t* top = r.top;
  const uint8_t* bottom = r.bottom;
  __m256i y_top[4], y_bottom[4], pairs[4];
  for (int g = 0; g < 4; ++g) {
    __m256i rg_t, b_t, rg_b, b_b;
    Unpack8(top + 3 * (x + 8 * g), &rg_t, &b_t);
    Unpack8(bottom + 3 * (x + 8 * g), &rg_b, &b_b);
    y_top[g] = Dot8(rg_t, b_t, luma_w);
    y_bottom[g] = Dot8(rg_b, b_b, luma_w);
    const __m256i rg = Means(rg_t, rg_b), b = Means(b_t, b_b);
    // The block's first value in its even lane, the second moved into
    // the odd lane beside it: the interleaved pairs in order.
    pairs[g] = _mm256_blend_epi32(Dot8(rg, b, first_w),
                                  _mm256_slli_epi64(Dot8(rg, b, second_w), 32), 0xaa);
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(r.luma_top + x),
                      Narrow(y_top[0], y_top[1], y_top[2], y_top[3]));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(r.luma_bottom + x),
                      Narrow(y_bottom[0], y_bottom[1], y_bottom[2], y_bottom[3]));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(r.chroma + x),
                      Narrow(pairs[0], pairs[1], pairs[2], pairs[3]));
}

// Rows 2 pair and 2 pair + 1 and chroma row `pair`, 32 pixels a step while
// the step's loads stay in the row.
__attribute__((target("avx2"))) void PairAvx2(const Rgb420Frame& f, int64_t pair,
                                              const Weights& luma_w, const Weights& first_w,
                                              const Weights& second_w) {
  PairRows r;
  r.top = f.rgb + 2 * pair * f.rgb_row_bytes;
  r.bottom = r.top + f.rgb_row_bytes;
  r.luma_top = f.luma + 2 * pair * f.luma_row_bytes;
  r.luma_bottom = r.luma_top + f.luma_row_bytes;
  r.chroma = f.chroma + pair * f.chroma_row_bytes;
  int64_t x = 0;
  for (; x + kStepReach <= f.width; x += kStepPixels) StepAvx2(r, x, luma_w, first_w, second_w);
  // The row's end: one more step ending as near it as the loads allow (its
  // first pixels written again, with the same bytes), then at most two
  // pixels one at a time.
  if (x < f.width && f.width >= kStepReach) {
    StepAvx2(r, f.width - kStepReach, luma_w, first_w, second_w);
    x = f.width - (kStepReach - kStepPixels);
  }
  PairTail(f, pair, x);
}

// The row pairs of task `task` of the row_pairs::Task at `closure`.
__attribute__((target("avx2"))) int ConvertPairs(void* /*user_context*/, int task,
                                                 uint8_t* closure) {
  const row_pairs::Task<Rgb420Frame>& t = row_pairs::TaskAt<Rgb420Frame>(closure);
  const Rgb420Frame& f = *t.frame;
  const Weights luma = WeightsOf(f.m, 2048), first = WeightsOf(f.m + 3, 526336),
                second = WeightsOf(f.m + 6, 526336);
  const int64_t end = t.End(task);
  for (int64_t p = t.Begin(task); p < end; ++p) PairAvx2(f, p, luma, first, second);
  return 0;
}
#elif defined(YUV_ROWS_NEON)
// 16 pixels a step: vld3 splits the channels as it loads. The products are
// 16-bit samples times 16-bit weights widened into 32-bit lanes (exact for
// any weight); the rounding narrowing shifts add 2048 before the floor shift
// and saturate, as Dot and Clamp8 do. A weight row sits in lanes 0-2 of
// `w`.
inline int32x4_t DotLow(int16x8_t r, int16x8_t g, int16x8_t b, int16x4_t w) {
  int32x4_t sum = vmull_lane_s16(vget_low_s16(r), w, 0);
  sum = vmlal_lane_s16(sum, vget_low_s16(g), w, 1);
  return vmlal_lane_s16(sum, vget_low_s16(b), w, 2);
}

inline int32x4_t DotHigh(int16x8_t r, int16x8_t g, int16x8_t b, int16x4_t w) {
  int32x4_t sum = vmull_high_lane_s16(r, w, 0);
  sum = vmlal_high_lane_s16(sum, g, w, 1);
  return vmlal_high_lane_s16(sum, b, w, 2);
}

// Eight luma values, (sum + 2048) >> 12 saturated to [0, 65535].
inline uint16x8_t Luma8(int16x8_t r, int16x8_t g, int16x8_t b, int16x4_t w) {
  return vqrshrun_high_n_s32(vqrshrun_n_s32(DotLow(r, g, b, w), 12), DotHigh(r, g, b, w), 12);
}

// Eight chroma values: (sum + 2048) >> 12 (far inside 16 bits for 8-bit
// means: 3 x 32768 x 255 >> 12 < 6200), plus the offset 128, clamped.
inline uint8x8_t Chroma8(int16x8_t r, int16x8_t g, int16x8_t b, int16x4_t w) {
  const int16x8_t v =
      vqrshrn_high_n_s32(vqrshrn_n_s32(DotLow(r, g, b, w), 12), DotHigh(r, g, b, w), 12);
  return vqmovun_s16(vaddq_s16(v, vdupq_n_s16(128)));
}

inline int16x8_t Low16(uint8x16_t v) { return vreinterpretq_s16_u16(vmovl_u8(vget_low_u8(v))); }
inline int16x8_t High16(uint8x16_t v) { return vreinterpretq_s16_u16(vmovl_high_u8(v)); }

// The 16 luma bytes of one row's step.
inline uint8x16_t LumaRow(const uint8x16x3_t& p, int16x4_t w) {
  const uint16x8_t lo = Luma8(Low16(p.val[0]), Low16(p.val[1]), Low16(p.val[2]), w);
  const uint16x8_t hi = Luma8(High16(p.val[0]), High16(p.val[1]), High16(p.val[2]), w);
  return vqmovn_high_u16(vqmovn_u16(lo), hi);
}

// A channel's eight block means: each row's neighbours added pairwise, the
// rows added, then (sum + 2) >> 2.
inline int16x8_t Means(uint8x16_t top, uint8x16_t bottom) {
  return vreinterpretq_s16_u16(vrshrq_n_u16(vpadalq_u8(vpaddlq_u8(top), bottom), 2));
}

struct NeonWeights {
  int16x4_t luma, first, second;
};

inline int16x4_t WeightRow(const int16_t* w) {
  const int16_t row[4] = {w[0], w[1], w[2], 0};
  return vld1_s16(row);
}

// Weights in 1/256 steps (the forward matrices' own: w = 16 k) let 16-bit
// lanes hold the sums exactly. Then (16 S + 2048) >> 12 = (S + 128) >> 8 for
// luma, and for chroma (16 S + 526336) >> 12 = (S + 32768 + 128) >> 8; the
// saturating rounding narrow shift by 8 adds the 128 and clamps. Luma takes
// 8-bit products (k in [0, 255]) whose sum stays below 2^16 (the k sum to at
// most 257); chroma adds its k times the block means to 32768 in 16-bit
// lanes, exact while the positive k sum to at most 128 and the negative ones
// to at least -128 (the sum then lies in [0, 65535]).
struct ShortWeights {
  uint8x16_t luma[3];
  uint16x8_t first[3], second[3];
};

bool ShortLuma(const int16_t* w) {
  int sum = 0;
  for (int i = 0; i < 3; ++i) {
    if (w[i] % 16 != 0 || w[i] < 0 || w[i] / 16 > 255) return false;
    sum += w[i] / 16;
  }
  return sum <= 257;
}

bool ShortChroma(const int16_t* w) {
  int positive = 0, negative = 0;
  for (int i = 0; i < 3; ++i) {
    if (w[i] % 16 != 0) return false;
    (w[i] > 0 ? positive : negative) += w[i] / 16;
  }
  return positive <= 128 && negative >= -128;
}

// Whether `m` has the short form, and its weights then.
bool ShortWeightsOf(const int16_t* m, ShortWeights* w) {
  if (!ShortLuma(m) || !ShortChroma(m + 3) || !ShortChroma(m + 6)) return false;
  for (int i = 0; i < 3; ++i) {
    w->luma[i] = vdupq_n_u8(static_cast<uint8_t>(m[i] / 16));
    w->first[i] = vdupq_n_u16(static_cast<uint16_t>(m[3 + i] / 16));
    w->second[i] = vdupq_n_u16(static_cast<uint16_t>(m[6 + i] / 16));
  }
  return true;
}

inline uint8x16_t LumaRowShort(const uint8x16x3_t& p, const ShortWeights& w) {
  uint16x8_t lo = vmull_u8(vget_low_u8(p.val[0]), vget_low_u8(w.luma[0]));
  lo = vmlal_u8(lo, vget_low_u8(p.val[1]), vget_low_u8(w.luma[1]));
  lo = vmlal_u8(lo, vget_low_u8(p.val[2]), vget_low_u8(w.luma[2]));
  uint16x8_t hi = vmull_high_u8(p.val[0], w.luma[0]);
  hi = vmlal_high_u8(hi, p.val[1], w.luma[1]);
  hi = vmlal_high_u8(hi, p.val[2], w.luma[2]);
  return vqrshrn_high_n_u16(vqrshrn_n_u16(lo, 8), hi, 8);
}

// 32768 plus the chroma sum of eight blocks (modulo 2^16: exact, see above).
inline uint16x8_t ChromaSumShort(const uint16x8_t* means, const uint16x8_t* k) {
  const uint16x8_t sum = vmlaq_u16(vdupq_n_u16(0x8000), means[0], k[0]);
  return vmlaq_u16(vmlaq_u16(sum, means[1], k[1]), means[2], k[2]);
}

inline uint16x8_t MeansShort(uint8x16_t top, uint8x16_t bottom) {
  return vrshrq_n_u16(vpadalq_u8(vpaddlq_u8(top), bottom), 2);
}

// The rows of one pair, read and written from byte x (pixel x / 3 of the
// input, x / 1 of luma) on.
struct PairRows {
  const uint8_t* top;
  const uint8_t* bottom;
  uint8_t* luma_top;
  uint8_t* luma_bottom;
  uint8_t* chroma;
};

// Pixels [x, x + 16) of a pair (x even): both luma rows and their 8 chroma
// pairs. Reads bytes [3 x, 3 x + 48) of each input row.
inline void StepNeon(const PairRows& r, int64_t x, const NeonWeights& w) {
  const uint8x16x3_t t = vld3q_u8(r.top + 3 * x);
  const uint8x16x3_t b = vld3q_u8(r.bottom + 3 * x);
  vst1q_u8(r.luma_top + x, LumaRow(t, w.luma));
  vst1q_u8(r.luma_bottom + x, LumaRow(b, w.luma));
  const int16x8_t red = Means(t.val[0], b.val[0]), green = Means(t.val[1], b.val[1]),
                  blue = Means(t.val[2], b.val[2]);
  uint8x8x2_t pairs;
  pairs.val[0] = Chroma8(red, green, blue, w.first);
  pairs.val[1] = Chroma8(red, green, blue, w.second);
  vst2_u8(r.chroma + x, pairs);
}

// Pixels [x, x + 32) of a pair (x even): both luma rows and their 16 chroma
// pairs. Reads bytes [3 x, 3 x + 96) of each input row.
inline void StepShort(const PairRows& r, int64_t x, const ShortWeights& w) {
  uint16x8_t means[2][3];
  for (int half = 0; half < 2; ++half) {
    const uint8x16x3_t t = vld3q_u8(r.top + 3 * x + 48 * half);
    const uint8x16x3_t b = vld3q_u8(r.bottom + 3 * x + 48 * half);
    vst1q_u8(r.luma_top + x + 16 * half, LumaRowShort(t, w));
    vst1q_u8(r.luma_bottom + x + 16 * half, LumaRowShort(b, w));
    for (int c = 0; c < 3; ++c) means[half][c] = MeansShort(t.val[c], b.val[c]);
  }
  uint8x16x2_t pairs;
  pairs.val[0] = vqrshrn_high_n_u16(vqrshrn_n_u16(ChromaSumShort(means[0], w.first), 8),
                                    ChromaSumShort(means[1], w.first), 8);
  pairs.val[1] = vqrshrn_high_n_u16(vqrshrn_n_u16(ChromaSumShort(means[0], w.second), 8),
                                    ChromaSumShort(means[1], w.second), 8);
  vst2q_u8(r.chroma + x, pairs);
}

// One pair of rows: steps of `kStep` pixels while they fit, one more ending
// at the row's end (its first pixels written again, with the same bytes),
// and rows narrower than a step a pixel at a time.
template <int kStep, typename Weights, void (*Step)(const PairRows&, int64_t, const Weights&)>
void PairNeon(const Rgb420Frame& f, int64_t pair, const Weights& w) {
  if (f.width < kStep) {
    PairTail(f, pair, 0);
    return;
  }
  PairRows r;
  r.top = f.rgb + 2 * pair * f.rgb_row_bytes;
  r.bottom = r.top + f.rgb_row_bytes;
  r.luma_top = f.luma + 2 * pair * f.luma_row_bytes;
  r.luma_bottom = r.luma_top + f.luma_row_bytes;
  r.chroma = f.chroma + pair * f.chroma_row_bytes;
  const int64_t width = f.width;
  int64_t x = 0;
  for (; x + kStep <= width; x += kStep) Step(r, x, w);
  if (x < width) Step(r, width - kStep, w);
}

int ConvertPairs(void* /*user_context*/, int task, uint8_t* closure) {
  const row_pairs::Task<Rgb420Frame>& t = row_pairs::TaskAt<Rgb420Frame>(closure);
  const Rgb420Frame& f = *t.frame;
  const int64_t end = t.End(task);
  ShortWeights short_weights;
  if (ShortWeightsOf(f.m, &short_weights)) {
    for (int64_t p = t.Begin(task); p < end; ++p) {
      PairNeon<32, ShortWeights, StepShort>(f, p, short_weights);
    }
    return 0;
  }
  const NeonWeights w{WeightRow(f.m), WeightRow(f.m + 3), WeightRow(f.m + 6)};
  for (int64_t p = t.Begin(task); p < end; ++p) PairNeon<16, NeonWeights, StepNeon>(f, p, w);
  return 0;
}
#endif

}  // namespace

bool Rgb420RowsAvailable() {
#if defined(YUV_ROWS_X86)
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
#elif defined(YUV_ROWS_NEON)
  return true;  // every aarch64 processor has Advanced SIMD
#else
  return false;
#endif
}

void Rgb420Rows(const Rgb420Frame& frame) {
#if defined(YUV_ROWS_X86) || defined(YUV_ROWS_NEON)
  row_pairs::Run(frame, ConvertPairs);
#else
  for (int64_t p = 0; p < frame.height / 2; ++p) PairTail(frame, p, 0);
#endif
}

}  // namespace tavik
