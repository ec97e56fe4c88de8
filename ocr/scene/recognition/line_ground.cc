#include "ocr/scene/recognition/line_ground.h"

#include <algorithm>
#include <cstddef>

#if defined(__aarch64__)
#include <arm_neon.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ocr/scene/internal/grey_mask.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/internal/line_contrast.h"

namespace ocr {
namespace scene {
namespace {

// Ink and paper closer than this are a blank or flat crop: nothing to keep.
constexpr int kMinContrast = 12;

#if defined(__aarch64__)
// In a group of 32 grey pixels (8 words) byte k holds pixel k ^ 3, whose
// bit in its mask word is bit 7 - ((k % 8) ^ 3) of the word's byte 3 - k / 8:
// these weights of bytes k % 16, and these bytes of the word for k < 16 and
// k >= 16.
constexpr uint8_t kPixelBits[16] = {16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8};
constexpr uint8_t kLowBytes[16] = {3, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2};
constexpr uint8_t kHighBytes[16] = {1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0};

// The 32 bits of a mask word spread over the 32 grey bytes of the same
// pixels as they lie in memory: all ones where the bit is set, in two
// vectors.
struct SpreadMask {
  uint8x16_t low, high;
};
inline SpreadMask Spread(l_uint32 bits) {
  const uint8x16_t word = vreinterpretq_u8_u32(vdupq_n_u32(bits));
  const uint8x16_t bit = vld1q_u8(kPixelBits);
  return {vtstq_u8(vqtbl1q_u8(word, vld1q_u8(kLowBytes)), bit),
          vtstq_u8(vqtbl1q_u8(word, vld1q_u8(kHighBytes)), bit)};
}
#endif

// A 1-bit mask of the pixels of `line` darker than `level`, as
// pixThresholdToBinary makes it.
Pix* InkDarkerThan(Pix* line, int level) {
  const auto darker = [level](int v) { return v < level; };
#if defined(__aarch64__)
  // GreyMask's mask, 64 pixels a step where they are whole, the rest pixel
  // by pixel; the pad bits stay 0.
  if (level < 1 || level > 255) return GreyMask(line, darker);
  const int w = pixGetWidth(line), h = pixGetHeight(line);
  Pix* mask = pixCreate(w, h, 1);
  if (mask == nullptr) return nullptr;
  pixCopyResolution(mask, line);
  const int wpl = pixGetWpl(line), mask_wpl = pixGetWpl(mask);
  const l_uint32* data = pixGetData(line);
  l_uint32* mask_data = pixGetData(mask);
  // Each byte's bit, weighted by its place and summed pairwise three
  // times, gives the mask word's bytes in reverse order.
  const uint8x16_t bit = vld1q_u8(kPixelBits);
  const uint8x16_t bound = vdupq_n_u8(static_cast<uint8_t>(level));
  const int pairs = w / 64;
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = reinterpret_cast<const uint8_t*>(data + static_cast<size_t>(y) * wpl);
    l_uint32* out = mask_data + static_cast<size_t>(y) * mask_wpl;
    for (int i = 0; i < pairs; ++i) {
      const uint8x16x4_t v = vld1q_u8_x4(row + 64 * i);
      const uint8x16_t a0 = vandq_u8(vcltq_u8(v.val[0], bound), bit);
      const uint8x16_t a1 = vandq_u8(vcltq_u8(v.val[1], bound), bit);
      const uint8x16_t a2 = vandq_u8(vcltq_u8(v.val[2], bound), bit);
      const uint8x16_t a3 = vandq_u8(vcltq_u8(v.val[3], bound), bit);
      const uint8x16_t quads = vpaddq_u8(vpaddq_u8(a0, a1), vpaddq_u8(a2, a3));
      const uint8x16_t words = vrev32q_u8(vpaddq_u8(quads, quads));
      vst1_u8(reinterpret_cast<uint8_t*>(out + 2 * i), vget_low_u8(words));
    }
    // An odd whole word and the last pixels.
    for (int x0 = 64 * pairs; x0 < w; x0 += 32) {
      const int end = std::min(w, x0 + 32);
      l_uint32 bits = 0;
      for (int x = x0; x < end; ++x) {
        bits |= static_cast<l_uint32>(darker(GET_DATA_BYTE(data + static_cast<size_t>(y) * wpl, x)))
                << (31 - (x - x0));
      }
      out[x0 >> 5] = bits;
    }
  }
  return mask;
#else
  return GreyMask(line, darker);
#endif
}

}  // namespace

Pix* ClearGroundAwayFromInk(Pix* line) {
  if (line == nullptr || pixGetDepth(line) != 8 || pixGetColormap(line) != nullptr) return nullptr;
  if (pixGetWidth(line) < 1 || pixGetHeight(line) < 1) return nullptr;
  const LineLevels levels = MeasureLineLevels(line);
  if (levels.inverted || levels.paper - levels.ink < kMinContrast) return nullptr;
  const int seed = levels.ink + (levels.paper - levels.ink) * 5 / 8;
  const PixPtr ink(InkDarkerThan(line, seed));
  if (ink == nullptr) return nullptr;
  constexpr int kSide = 2 * kGroundReachPixels + 1;
  const PixPtr near(pixDilateBrick(nullptr, ink.get(), kSide, kSide));
  if (near == nullptr) return nullptr;
  // Pixels away from ink are set to the paper's level; nothing changes (and
  // the caller keeps the line) unless one of them is darker than the paper.
  const int w = pixGetWidth(line), h = pixGetHeight(line);
  const int wpl = pixGetWpl(line), near_wpl = pixGetWpl(near.get());
  const l_uint32* data = pixGetData(line);
  const l_uint32* near_data = pixGetData(near.get());
  const int paper = levels.paper;
  bool changes = false;
  for (int y = 0; y < h && !changes; ++y) {
    const l_uint32* row = data + static_cast<size_t>(y) * wpl;
    const l_uint32* kept = near_data + static_cast<size_t>(y) * near_wpl;
    int x0 = 0;
#if defined(__aarch64__)
    // Whole groups of 32 pixels a vector pair at a time: a pixel darker
    // than the paper where its mask bit is clear.
    const uint8x16_t paper_bytes = vdupq_n_u8(static_cast<uint8_t>(levels.paper));
    uint8x16_t found = vdupq_n_u8(0);
    for (; x0 + 32 <= w; x0 += 32) {
      const l_uint32 bits = kept[x0 >> 5];
      if (bits == 0xffffffffu) continue;  // all near ink
      const SpreadMask near_ink = Spread(bits);
      const uint8x16x2_t grey = vld1q_u8_x2(reinterpret_cast<const uint8_t*>(row + x0 / 4));
      found = vorrq_u8(found, vbicq_u8(vcltq_u8(grey.val[0], paper_bytes), near_ink.low));
      found = vorrq_u8(found, vbicq_u8(vcltq_u8(grey.val[1], paper_bytes), near_ink.high));
    }
    changes |= vmaxvq_u8(found) != 0;
#elif defined(__SSE2__)
    // The same on x86: the darker bytes' bits, in memory order, are put in
    // the mask's order (the leftmost pixel on top): the words' nibbles
    // reversed.
    const __m128i paper_bytes = _mm_set1_epi8(static_cast<char>(levels.paper));
    const __m128i zero = _mm_setzero_si128();
    uint32_t found = 0;
    for (; x0 + 32 <= w; x0 += 32) {
      const l_uint32 bits = kept[x0 >> 5];
      if (bits == 0xffffffffu) continue;  // all near ink
      const __m128i* grey = reinterpret_cast<const __m128i*>(row + x0 / 4);
      // A byte is darker than the paper where paper - grey (saturated) is
      // not 0.
      const uint32_t light_low = static_cast<uint32_t>(_mm_movemask_epi8(
          _mm_cmpeq_epi8(_mm_subs_epu8(paper_bytes, _mm_loadu_si128(grey)), zero)));
      const uint32_t light_high = static_cast<uint32_t>(_mm_movemask_epi8(
          _mm_cmpeq_epi8(_mm_subs_epu8(paper_bytes, _mm_loadu_si128(grey + 1)), zero)));
      const uint32_t darker = ~(light_low | light_high << 16);
      uint32_t ordered = __builtin_bswap32(darker);
      ordered = ((ordered & 0x0f0f0f0fu) << 4) | ((ordered >> 4) & 0x0f0f0f0fu);
      found |= ordered & ~bits;
    }
    changes |= found != 0;
#endif
    for (; x0 < w; x0 += 32) {
      const l_uint32 bits = kept[x0 >> 5];
      if (bits == 0xffffffffu) continue;  // all near ink
      const int end = std::min(w, x0 + 32);
      int darker = 0;
      for (int x = x0; x < end; ++x) {
        darker |= static_cast<int>(!(bits >> (31 - (x - x0)) & 1)) &
                  static_cast<int>(static_cast<int>(GET_DATA_BYTE(row, x)) < paper);
      }
      changes |= darker != 0;
    }
  }
  if (!changes) return nullptr;
  PixPtr out(pixCopy(nullptr, line));
  if (out == nullptr) return nullptr;
  const int out_wpl = pixGetWpl(out.get());
  l_uint32* out_data = pixGetData(out.get());
  // Four mask bits, the leftmost pixel's on top, spread over the four bytes
  // of a grey word in the same order.
  l_uint32 spread_bits[16];
  for (int n = 0; n < 16; ++n) {
    spread_bits[n] = (n & 8 ? 0xff000000u : 0u) | (n & 4 ? 0x00ff0000u : 0u) |
                     (n & 2 ? 0x0000ff00u : 0u) | (n & 1 ? 0x000000ffu : 0u);
  }
  const l_uint32 paper_word = 0x01010101u * static_cast<l_uint32>(paper);
  const int whole = w / 4;
  for (int y = 0; y < h; ++y) {
    const l_uint32* kept = near_data + static_cast<size_t>(y) * near_wpl;
    l_uint32* row = out_data + static_cast<size_t>(y) * out_wpl;
    // Whole grey words take the paper's bytes where no ink is near.
    int j = 0;
#if defined(__aarch64__)
    // Eight words (32 pixels, one mask word) at a time.
    const uint8x16_t paper_bytes = vdupq_n_u8(static_cast<uint8_t>(paper));
    for (; j + 8 <= whole; j += 8) {
      const l_uint32 bits = kept[j >> 3];
      if (bits == 0xffffffffu) continue;  // all near ink
      const SpreadMask near_ink = Spread(bits);
      uint8_t* bytes = reinterpret_cast<uint8_t*>(row + j);
      uint8x16x2_t grey = vld1q_u8_x2(bytes);
      grey.val[0] = vbslq_u8(near_ink.low, grey.val[0], paper_bytes);
      grey.val[1] = vbslq_u8(near_ink.high, grey.val[1], paper_bytes);
      vst1q_u8_x2(bytes, grey);
    }
#elif defined(__SSE2__)
    // The same on x86: the mask word's bits put in the bytes' memory order
    // (the nibbles reversed), each spread over its byte.
    const __m128i paper_bytes = _mm_set1_epi8(static_cast<char>(paper));
    const __m128i select = _mm_set1_epi64x(static_cast<long long>(0x8040201008040201ull));
    for (; j + 8 <= whole; j += 8) {
      const l_uint32 bits = kept[j >> 3];
      if (bits == 0xffffffffu) continue;  // all near ink
      uint32_t far = __builtin_bswap32(~bits);
      far = ((far & 0x0f0f0f0fu) << 4) | ((far >> 4) & 0x0f0f0f0fu);
      __m128i spread = _mm_cvtsi32_si128(static_cast<int>(far));
      spread = _mm_unpacklo_epi8(spread, spread);
      spread = _mm_unpacklo_epi16(spread, spread);
      const __m128i far_low =
          _mm_cmpeq_epi8(_mm_and_si128(_mm_unpacklo_epi32(spread, spread), select), select);
      const __m128i far_high =
          _mm_cmpeq_epi8(_mm_and_si128(_mm_unpackhi_epi32(spread, spread), select), select);
      __m128i* bytes = reinterpret_cast<__m128i*>(row + j);
      const __m128i low = _mm_loadu_si128(bytes), high = _mm_loadu_si128(bytes + 1);
      _mm_storeu_si128(
          bytes, _mm_or_si128(_mm_andnot_si128(far_low, low), _mm_and_si128(far_low, paper_bytes)));
      _mm_storeu_si128(bytes + 1, _mm_or_si128(_mm_andnot_si128(far_high, high),
                                               _mm_and_si128(far_high, paper_bytes)));
    }
#endif
    for (; j < whole; ++j) {
      const l_uint32 far = ~(kept[j >> 3] >> (28 - 4 * (j & 7))) & 15u;
      const l_uint32 mask = spread_bits[far];
      row[j] = (row[j] & ~mask) | (paper_word & mask);
    }
    // The last pixels one by one: the pad bytes past the width stay as
    // they are.
    for (int x = 4 * whole; x < w; ++x) {
      if (!GET_DATA_BIT(kept, x)) SET_DATA_BYTE(row, x, paper);
    }
  }
  return out.release();
}

}  // namespace scene
}  // namespace ocr
