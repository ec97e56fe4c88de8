#include "ocr/scene/internal/image_analysis.h"

#include <math.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/ascii.h"
#include "base/logging.h"
#include "base/stringprintf.h"
#include "base/vector_clones.h"
#include "i18n/utf8/strutil.h"
#include "ocr/scene/internal/box_util.h"
#include "ocr/scene/internal/grey_mask.h"
#include "ocr/scene/internal/grey_row_bytes.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/utils/grey_scale_general.h"
#include "ocr/scene/utils/image_scale_pix.h"
#include "ocr/scene/utils/row_bands.h"

#if defined(__aarch64__)
#include <arm_neon.h>
#endif

DEFINE_int32(default_binarizer_type, 6, "Binarizer kind of BinarizePix without a kind.");
DEFINE_string(debug_image_dir, "",
              "Directory of the OCR debug images; none are written when empty.");
DEFINE_int32(debug_image_limit, 10, "Debug images written under one name.");
DEFINE_int32(configured_scale_method, 1, "Scale method of the general OCR image scaling.");

namespace ocr {
namespace scene {

namespace {

// The module mutex: the one-time creation of the gradient tables (and the
// debug image writer) run under it.
std::mutex& ModuleMutex() {
  static std::mutex* mu = new std::mutex;
  return *mu;
}
float* hypot_table = nullptr;
float* atan2_table = nullptr;

}  // namespace

namespace {

uint32_t* Line(const Pix* pix, int y) {
  return pixGetData(const_cast<Pix*>(pix)) +
         static_cast<size_t>(y) * pixGetWpl(const_cast<Pix*>(pix));
}

// Grey values of an 8- or 32-bit image, row after row, into `grey` (w x h).
void FillGreyValues(const Pix* pix, uint8_t* grey) {
  const int w = PixWidth(pix), h = PixHeight(pix);
  const bool grey_input = PixDepth(pix) == 8;
  for (int y = 0; y < h; ++y) {
    const uint32_t* line = Line(pix, y);
    uint8_t* out = grey + static_cast<size_t>(y) * w;
    if (grey_input) {
      const int words = w / 4;
      BytesOfRow(line, words, out);
      for (int x = 4 * words; x < w; ++x) out[x] = GET_DATA_BYTE(line, x);
      continue;
    }
    for (int x = 0; x < w; ++x) {
      const uint32_t p = line[x];
      const double lum = 0.2989 * (p >> 24) + 0.587 * ((p >> 16) & 255) + 0.114 * ((p >> 8) & 255);
      out[x] = static_cast<uint8_t>(std::min(255.0, std::round(lum)));
    }
  }
}

std::vector<uint8_t> GreyValues(const Pix* pix) {
  std::vector<uint8_t> grey(static_cast<size_t>(PixWidth(pix)) * PixHeight(pix));
  FillGreyValues(pix, grey.data());
  return grey;
}

int CountPixels(Pix* pix) {
  int count = 0;
  pixCountPixels(pix, &count, nullptr);
  return count;
}

// The grey histogram of an 8-bit image as leptonica's float counts make it.
// Four sets of counters, one per byte of a word: the runs of one level
// that paper makes would otherwise add to one counter back to back. The
// counts are exact in floats below 2^24 pixels, where leptonica's sums of
// ones are exact too.
NumaPtr GreyHistogram(Pix* pix) {
  const int w = PixWidth(pix), h = PixHeight(pix);
  const int wpl = pixGetWpl(pix), words = w / 4;
  const uint32_t* data = pixGetData(pix);
  std::vector<uint32_t> sets(4 * 256, 0);
  uint32_t* const c0 = sets.data();
  uint32_t* const c1 = c0 + 256;
  uint32_t* const c2 = c1 + 256;
  uint32_t* const c3 = c2 + 256;
  for (int y = 0; y < h; ++y) {
    const uint32_t* line = data + static_cast<size_t>(y) * wpl;
    for (int i = 0; i < words; ++i) {
      const uint32_t v = line[i];
      ++c0[v >> 24];
      ++c1[(v >> 16) & 255];
      ++c2[(v >> 8) & 255];
      ++c3[v & 255];
    }
    for (int x = 4 * words; x < w; ++x) ++c0[GET_DATA_BYTE(line, x)];
  }
  NumaPtr histogram(numaCreate(256));
  for (int v = 0; v < 256; ++v) {
    numaAddNumber(histogram.get(), static_cast<l_float32>(c0[v] + c1[v] + c2[v] + c3[v]));
  }
  return histogram;
}

// Otsu's threshold over the whole image (one tile). An 8-bit image without
// a colormap of under 2^24 pixels has its histogram counted here and split
// by leptonica's own rule, the pixels at or above the split left clear:
// what pixOtsuAdaptiveThreshold gives for one tile (the test holds the two
// together) without its copy of the tile and its pixel-by-pixel float
// histogram, most of its time on a line.
Pix* OtsuThreshold(Pix* pix) {
  Pix* out = nullptr;
  const int w = PixWidth(pix), h = PixHeight(pix);
  if (PixDepth(pix) == 8 && pixGetColormap(pix) == nullptr && int64_t{w} * h < (int64_t{1} << 24)) {
    NumaPtr histogram = GreyHistogram(pix);
    l_int32 split = 0;
    if (histogram != nullptr && numaSplitDistribution(histogram.get(), 0.0f, &split, nullptr,
                                                      nullptr, nullptr, nullptr, nullptr) == 0) {
      out = ThresholdGreyToBinary(pix, split);
      if (out != nullptr) return out;
    }
  }
  if (pixOtsuAdaptiveThreshold(pix, std::max(w, 16), std::max(h, 16), 0, 0, 0.0f, nullptr, &out) !=
      0) {
    return nullptr;
  }
  return out;
}

}  // namespace

Pix* ThresholdGreyToBinary(const Pix* pix, int threshold) {
  Pix* in = const_cast<Pix*>(pix);
  if (pix == nullptr || PixDepth(pix) != 8 || pixGetColormap(in) != nullptr || threshold < 0 ||
      threshold > 256) {
    return nullptr;
  }
  Pix* out = GreyMask(pix, [threshold](int v) { return v < threshold; });
  if (out != nullptr) pixCopyInputFormat(out, in);
  return out;
}

Pix* BinarizePix(const Pix* pix, int kind, float scale) {
  CHECK_EXACT(pix != nullptr, "pix != nullptr");
  Pix* input = const_cast<Pix*>(pix);
  if (kind == 16) return pixCreate(PixWidth(pix), PixHeight(pix), 1);
  if (kind >= 17) return nullptr;
  PixPtr gray_pix(kind > 8 || PixDepth(pix) == 8 ? pixClone(input) : pixConvertTo8(input, 0));
  CHECK(gray_pix != nullptr);
  PixPtr scaled;
  if (scale == 1.0f) {
    scaled.reset(pixClone(gray_pix.get()));
  } else if (PixDepth(gray_pix.get()) > 7) {
    scaled.reset(ScalePixByMethod(0, gray_pix.get(), scale, scale));
  } else {
    scaled.reset(pixScale(gray_pix.get(), scale, scale));
  }
  if (scaled == nullptr) return nullptr;
  Pix* result = nullptr;
  switch (kind) {
    case 0:
      return scaled.release();
    case 6:
      result = OtsuThreshold(scaled.get());
      break;
    case 9:
    case 10: {
      PixPtr color(PixDepth(scaled.get()) == 32 ? pixClone(scaled.get())
                                                : pixConvertTo32(scaled.get()));
      CHECK(color != nullptr);
      PixPtr filtered_pix(AdaptiveBinarizePix(color.get()));
      CHECK(filtered_pix != nullptr);
      result = ImageAnalysis::TernaryToBinary(filtered_pix.get());
      break;
    }
    case 12:
    case 13:
    case 14:
      result = AdaptiveBinarizePix(scaled.get());
      break;
    default:
      LOG(ERROR) << "Binarizer " << kind << " not supported: "
                 << "falling back to Leptonica Otsu thresholder";
      result = OtsuThreshold(scaled.get());
      break;
  }
  if (result != nullptr && PixDepth(result) == 1 && ImageAnalysis::LooksInverted(result)) {
    pixInvert(result, result);
  }
  return result;
}

Pix* BinarizePix(const Pix* pix) { return BinarizePix(pix, FLAGS_default_binarizer_type, 1.0f); }

bool ImageAnalysis::LooksInverted(const Pix* pix) {
  CHECK_EQ(PixDepth(pix), 1);
  Pix* p = const_cast<Pix*>(pix);
  int fgcount = 0;
  CHECK(pixCountPixels(p, &fgcount, nullptr) == 0);
  const int64_t w = PixWidth(pix), h = PixHeight(pix);
  if (static_cast<double>(fgcount) / static_cast<double>(w * h) > 0.6) return true;
  int64_t ring = 0;
  auto on = [&](int x, int y) { return GET_DATA_BIT(Line(pix, y), x) != 0; };
  for (int x = 0; x < w; ++x) ring += on(x, 0) + on(x, static_cast<int>(h - 1));
  for (int y = 1; y + 1 < h; ++y) ring += on(0, y) + on(static_cast<int>(w - 1), y);
  return static_cast<double>(ring) * 0.5 / static_cast<double>(w + h - 1) > 0.8;
}

std::vector<int> AdaptiveBinarizeRadii(int width, int height, int min_radius, int max_radius,
                                       double radius_step) {
  if (min_radius < 0) min_radius = std::min(std::min(width, height) / 10 + 1, 5);
  // A radius of 0 would never grow by a proportional step.
  min_radius = std::max(min_radius, 1);
  if (max_radius < 0) max_radius = width / 2;
  if (min_radius >= max_radius) max_radius = min_radius + 1;
  if (!(radius_step > 0)) radius_step = 2.0;
  std::vector<int> radii;
  for (double r = min_radius; r < max_radius;) {
    radii.push_back(static_cast<int>(r));
    r = radius_step >= 1 ? std::floor(r + radius_step) : r + std::ceil(radius_step * r);
  }
  return radii;
}

namespace {

// Prefix sums of the grey values (w x h) and of their squares into tables of
// (h + 1) x (w + 1); row 0 and column 0 are 0. The 32-bit sums wrap modulo
// 2^32 as IntegralImage::Compute does.
void FillIntegralImages(const uint8_t* grey, int w, int h, uint32_t* sums, uint64_t* squares) {
  const size_t cols = static_cast<size_t>(w) + 1;
  std::fill_n(sums, cols, 0u);
  std::fill_n(squares, cols, uint64_t{0});
  for (int y = 0; y < h; ++y) {
    const uint8_t* g = grey + static_cast<size_t>(y) * w;
    const uint32_t* above = sums + static_cast<size_t>(y) * cols;
    const uint64_t* above_sq = squares + static_cast<size_t>(y) * cols;
    uint32_t* row = sums + static_cast<size_t>(y + 1) * cols;
    uint64_t* row_sq = squares + static_cast<size_t>(y + 1) * cols;
    row[0] = 0;
    row_sq[0] = 0;
    uint32_t run = 0;
    uint64_t run_sq = 0;
    int x = 0;
#if defined(__aarch64__)
    // Eight columns at a time: the prefix sums within the eight by shifted
    // adds (of the values in 16 bits, of their squares in 32), then the run
    // so far and the row above; integer sums, so the same bits as the loop
    // below, the 32-bit ones wrapping alike.
    const uint16x8_t zero16 = vdupq_n_u16(0);
    const uint32x4_t zero32 = vdupq_n_u32(0);
    uint32x4_t carry = zero32;
    uint64x2_t carry_sq = vdupq_n_u64(0);
    for (; x + 8 <= w; x += 8) {
      const uint16x8_t v = vmovl_u8(vld1_u8(g + x));
      uint16x8_t p = vaddq_u16(v, vextq_u16(zero16, v, 7));
      p = vaddq_u16(p, vextq_u16(zero16, p, 6));
      p = vaddq_u16(p, vextq_u16(zero16, p, 4));
      uint32x4_t q0 = vmull_u16(vget_low_u16(v), vget_low_u16(v));
      uint32x4_t q1 = vmull_high_u16(v, v);
      q0 = vaddq_u32(q0, vextq_u32(zero32, q0, 3));
      q1 = vaddq_u32(q1, vextq_u32(zero32, q1, 3));
      q0 = vaddq_u32(q0, vextq_u32(zero32, q0, 2));
      q1 = vaddq_u32(q1, vextq_u32(zero32, q1, 2));
      q1 = vaddq_u32(q1, vdupq_laneq_u32(q0, 3));
      const uint32x4_t s0 = vaddq_u32(vmovl_u16(vget_low_u16(p)), carry);
      const uint32x4_t s1 = vaddq_u32(vmovl_high_u16(p), carry);
      carry = vdupq_laneq_u32(s1, 3);
      vst1q_u32(row + x + 1, vaddq_u32(s0, vld1q_u32(above + x + 1)));
      vst1q_u32(row + x + 5, vaddq_u32(s1, vld1q_u32(above + x + 5)));
      const uint64x2_t t0 = vaddq_u64(vmovl_u32(vget_low_u32(q0)), carry_sq);
      const uint64x2_t t1 = vaddq_u64(vmovl_high_u32(q0), carry_sq);
      const uint64x2_t t2 = vaddq_u64(vmovl_u32(vget_low_u32(q1)), carry_sq);
      const uint64x2_t t3 = vaddq_u64(vmovl_high_u32(q1), carry_sq);
      carry_sq = vdupq_laneq_u64(t3, 1);
      vst1q_u64(row_sq + x + 1, vaddq_u64(t0, vld1q_u64(above_sq + x + 1)));
      vst1q_u64(row_sq + x + 3, vaddq_u64(t1, vld1q_u64(above_sq + x + 3)));
      vst1q_u64(row_sq + x + 5, vaddq_u64(t2, vld1q_u64(above_sq + x + 5)));
      vst1q_u64(row_sq + x + 7, vaddq_u64(t3, vld1q_u64(above_sq + x + 7)));
    }
    run = vgetq_lane_u32(carry, 0);
    run_sq = vgetq_lane_u64(carry_sq, 0);
#endif
    for (; x < w; ++x) {
      const uint32_t v = g[x];
      run += v;
      run_sq += v * v;
      row[x + 1] = run + above[x + 1];
      row_sq[x + 1] = run_sq + above_sq[x + 1];
    }
  }
}

// Windows of images up to this many pixels have n x Q - S^2 within int64:
// both terms stay below 255^2 n^2.
constexpr int64_t kInt64WindowPixels = 11000000;

// The thresholder's statistics of one row of grid nodes, spread over the
// pixel columns: entry x holds node min(x / g, nx), so that a pixel's left
// node is at x and its right one at x + g. Weight 1 for a node whose window
// found contrast, else 0 (mean and variance then 0).
struct SpreadNodeRow {
  std::vector<float> weight, mean, variance;
  explicit SpreadNodeRow(size_t size) : weight(size), mean(size), variance(size) {}
};

// Each pixel of a row weighs its four nodes bilinearly (top row of nodes
// with wy0, bottom with wy1; column weights wx0 and wx1) and is decided when
// it differs from the weighted mean by more than a quarter of the weighted
// standard deviation. The sums run top-left, top-right, bottom-left,
// bottom-right from 0; every term is non-negative, so the leading 0 is left
// out without changing a bit. Without branches and with the outputs apart
// from the inputs, the loop vectorises; on x86-64 a second form built for
// AVX2 (twice the lanes; no fused multiply-add, so the same bits) is chosen
// at load time where the processor has it.
CALYRA_AVX2_CLONES
void DecideRow(int w, int g, const uint8_t* __restrict grey, float wy0, float wy1,
               const float* __restrict tw, const float* __restrict tm, const float* __restrict tv,
               const float* __restrict bw, const float* __restrict bm, const float* __restrict bv,
               const float* __restrict wx0, const float* __restrict wx1,
               uint8_t* __restrict values) {
  int x = 0;
#if defined(__aarch64__)
  // Eight pixels a turn as two fours, the same products and sums in the
  // same order; the decision made as masks and narrowed to bytes, where the
  // compiler's 16-pixel form spilled registers and formed the bytes in
  // 32-bit lanes. Each table's eight entries come in one load that steps
  // its own pointer, where the compiler's indexed form took two loads and
  // an add for the second's address.
  const float32x4_t y0 = vdupq_n_f32(wy0), y1 = vdupq_n_f32(wy1);
  const float32x4_t sixteenth = vdupq_n_f32(0.0625f);
  const float *fx0_at = wx0, *fx1_at = wx1;
  const float *tw0_at = tw, *tw1_at = tw + g, *bw0_at = bw, *bw1_at = bw + g;
  const float *tm0_at = tm, *tm1_at = tm + g, *bm0_at = bm, *bm1_at = bm + g;
  const float *tv0_at = tv, *tv1_at = tv + g, *bv0_at = bv, *bv1_at = bv + g;
  const auto next = [](const float*& at) __attribute__((always_inline)) {
    const float32x4x2_t v = vld1q_f32_x2(at);
    at += 8;
    asm("" : "+r"(at));  // keeps the step in the load
    return v;
  };
  for (; x + 8 <= w; x += 8) {
    // The weights, then each sum of the means and of the variances: each
    // table loaded where it is used, so that no register is spilled.
    float32x4_t w0[2], w1[2], w2[2], w3[2], v[2], m[2], s2[2];
    {
      const float32x4x2_t fx0 = next(fx0_at), fx1 = next(fx1_at);
      const float32x4x2_t tw0 = next(tw0_at), tw1 = next(tw1_at);
      const float32x4x2_t bw0 = next(bw0_at), bw1 = next(bw1_at);
      for (int half = 0; half < 2; ++half) {
        w0[half] = vmulq_f32(vmulq_f32(y0, fx0.val[half]), tw0.val[half]);
        w1[half] = vmulq_f32(vmulq_f32(y0, fx1.val[half]), tw1.val[half]);
        w2[half] = vmulq_f32(vmulq_f32(y1, fx0.val[half]), bw0.val[half]);
        w3[half] = vmulq_f32(vmulq_f32(y1, fx1.val[half]), bw1.val[half]);
        v[half] = vaddq_f32(vaddq_f32(vaddq_f32(w0[half], w1[half]), w2[half]), w3[half]);
      }
    }
    const auto sum = [&](const float32x4x2_t& t0, const float32x4x2_t& t1, const float32x4x2_t& b0,
                         const float32x4x2_t& b1, float32x4_t* out) __attribute__((always_inline)) {
      for (int half = 0; half < 2; ++half) {
        out[half] = vaddq_f32(vaddq_f32(vaddq_f32(vmulq_f32(w0[half], t0.val[half]),
                                                  vmulq_f32(w1[half], t1.val[half])),
                                        vmulq_f32(w2[half], b0.val[half])),
                              vmulq_f32(w3[half], b1.val[half]));
      }
    };
    {
      const float32x4x2_t tm0 = next(tm0_at), tm1 = next(tm1_at);
      const float32x4x2_t bm0 = next(bm0_at), bm1 = next(bm1_at);
      sum(tm0, tm1, bm0, bm1, m);
    }
    {
      const float32x4x2_t tv0 = next(tv0_at), tv1 = next(tv1_at);
      const float32x4x2_t bv0 = next(bv0_at), bv1 = next(bv1_at);
      sum(tv0, tv1, bv0, bv1, s2);
    }
    const uint16x8_t grey16 = vmovl_u8(vld1_u8(grey + x));
    uint16x4_t decided[2], brighter[2];
    for (int half = 0; half < 2; ++half) {
      const uint32x4_t grey32 =
          half == 0 ? vmovl_u16(vget_low_u16(grey16)) : vmovl_high_u16(grey16);
      const float32x4_t delta = vsubq_f32(vmulq_f32(vcvtq_f32_u32(grey32), v[half]), m[half]);
      const uint32x4_t passes =
          vcgeq_f32(vmulq_f32(delta, delta), vmulq_f32(vmulq_f32(s2[half], v[half]), sixteenth));
      // v != 0 and delta != 0 are true of a NaN as of any other non-zero.
      const uint32x4_t zero = vorrq_u32(vceqzq_f32(v[half]), vceqzq_f32(delta));
      decided[half] = vmovn_u32(vbicq_u32(passes, zero));
      brighter[half] = vmovn_u32(vcgtzq_f32(delta));
    }
    const uint8x8_t decided8 = vmovn_u16(vcombine_u16(decided[0], decided[1]));
    const uint8x8_t brighter8 = vmovn_u16(vcombine_u16(brighter[0], brighter[1]));
    vst1_u8(values + x, vbsl_u8(decided8, brighter8, vdup_n_u8(128)));
  }
#endif
  for (; x < w; ++x) {
    const float w0 = wy0 * wx0[x] * tw[x];
    const float w1 = wy0 * wx1[x] * tw[x + g];
    const float w2 = wy1 * wx0[x] * bw[x];
    const float w3 = wy1 * wx1[x] * bw[x + g];
    const float v = w0 + w1 + w2 + w3;
    const float m = w0 * tm[x] + w1 * tm[x + g] + w2 * bm[x] + w3 * bm[x + g];
    const float s2 = w0 * tv[x] + w1 * tv[x + g] + w2 * bv[x] + w3 * bv[x + g];
    const float delta = static_cast<float>(grey[x]) * v - m;
    const int decided = (v != 0) & (delta != 0) & (delta * delta >= s2 * v * 0.0625f);
    // 128 undecided, else 255 brighter or 0 darker.
    values[x] = static_cast<uint8_t>(128 + decided * (255 * (delta > 0) - 128));
  }
}

// An array of at least the asked size kept from one use to the next, its
// contents undefined. The thresholder's tables take a dozen bytes a pixel of
// an enlarged line: allocated afresh for every line, their pages were
// faulted in one by one, at more cost than their arithmetic. Arrays above
// kMaxKeptBytes are given back after use.
template <typename T>
class KeptScratch {
 public:
  T* Get(size_t count) {
    if (count > capacity_) {
      data_.reset(new T[count]);
      capacity_ = count;
    }
    return data_.get();
  }
  void Trim() {
    if (capacity_ * sizeof(T) > kMaxKeptBytes) {
      data_.reset();
      capacity_ = 0;
    }
  }
  size_t bytes() const { return capacity_ * sizeof(T); }

 private:
  static constexpr size_t kMaxKeptBytes = size_t{16} << 20;
  std::unique_ptr<T[]> data_;
  size_t capacity_ = 0;
};

struct ThresholderScratch {
  KeptScratch<uint8_t> grey;
  KeptScratch<uint32_t> sums;
  KeptScratch<uint64_t> squares;
};

// The scratch sets of the process, each used by one thresholder at a time.
// Not one per thread: a page's lines are binarised on workers that live for
// that page only, and their scratch would die with them, to be faulted in
// afresh on the next page. A set is taken for one image and put back; sets
// are kept while they hold no more than kMaxShelfBytes together, so that a
// few whole frames do not stay held.
class ScratchShelf {
 public:
  // The smallest kept set of at least `bytes`, else the largest one (which
  // grows least), else a new one.
  std::unique_ptr<ThresholderScratch> Take(size_t bytes) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!sets_.empty()) {
        size_t best = 0;
        for (size_t i = 1; i < sets_.size(); ++i) {
          const size_t have = Bytes(*sets_[i]), kept = Bytes(*sets_[best]);
          const bool fits = have >= bytes, best_fits = kept >= bytes;
          if (fits ? !best_fits || have < kept : !best_fits && have > kept) best = i;
        }
        std::unique_ptr<ThresholderScratch> set = std::move(sets_[best]);
        sets_.erase(sets_.begin() + static_cast<std::ptrdiff_t>(best));
        bytes_ -= Bytes(*set);
        return set;
      }
    }
    return std::make_unique<ThresholderScratch>();
  }
  void Put(std::unique_ptr<ThresholderScratch> set) {
    set->grey.Trim();
    set->sums.Trim();
    set->squares.Trim();
    const size_t bytes = Bytes(*set);
    std::lock_guard<std::mutex> lock(mutex_);
    if (bytes_ + bytes <= kMaxShelfBytes) {
      bytes_ += bytes;
      sets_.push_back(std::move(set));
    }
  }

 private:
  static constexpr size_t kMaxShelfBytes = size_t{48} << 20;
  static size_t Bytes(const ThresholderScratch& set) {
    return set.grey.bytes() + set.sums.bytes() + set.squares.bytes();
  }

  std::mutex mutex_;
  std::vector<std::unique_ptr<ThresholderScratch>> sets_;
  size_t bytes_ = 0;  // held by sets_
};

ScratchShelf& TheScratchShelf() {
  static ScratchShelf* shelf = new ScratchShelf;  // never destroyed: used up to exit
  return *shelf;
}

class LocalThresholder {
 public:
  LocalThresholder(const Pix* pix, int g, double min_stddev, std::vector<int> radii,
                   ThresholderScratch* scratch)
      : w_(PixWidth(pix)),
        h_(PixHeight(pix)),
        g_(g),
        nx_(w_ / g),
        ny_(h_ / g),
        cols_(static_cast<size_t>(w_) + 1),
        limit_(min_stddev * min_stddev),
        radii_(std::move(radii)),
        grey_(scratch->grey.Get(static_cast<size_t>(w_) * h_)),
        sums_(scratch->sums.Get(cols_ * (h_ + 1))),
        squares_(scratch->squares.Get(cols_ * (h_ + 1))) {
    FillGreyValues(pix, grey_);
    FillIntegralImages(grey_, w_, h_, sums_, squares_);
  }

  Pix* Run() {
    Pix* out_pix = pixCreate(w_, h_, 8);
    CHECK(out_pix != nullptr);
    const size_t spread = static_cast<size_t>(w_) + g_;
    SpreadNodeRow top(spread), bottom(spread);
    std::vector<float> wx0(w_), wx1(w_);
    for (int x = 0; x < w_; ++x) {
      const float fx = static_cast<float>(x - x / g_ * g_) / static_cast<float>(g_);
      wx0[x] = 1 - fx;
      wx1[x] = fx;
    }
    std::vector<uint8_t> values(w_);
    // Node rows 0..ny-1 have statistics; row ny repeats row ny-1.
    if (ny_ > 0) FillRow(0, &bottom);
    for (int gy = 0; gy * g_ < h_; ++gy) {
      std::swap(top, bottom);
      if (gy + 1 < ny_) {
        FillRow(gy + 1, &bottom);
      } else {
        bottom = top;
      }
      for (int y = gy * g_; y < std::min(gy * g_ + g_, h_); ++y) {
        const float fy = static_cast<float>(y - gy * g_) / static_cast<float>(g_);
        DecideRow(w_, g_, grey_ + static_cast<size_t>(y) * w_, 1 - fy, fy, top.weight.data(),
                  top.mean.data(), top.variance.data(), bottom.weight.data(), bottom.mean.data(),
                  bottom.variance.data(), wx0.data(), wx1.data(), values.data());
        uint32_t* line = Line(out_pix, y);
        const int words = w_ / 4;
        for (int i = 0; i < words; ++i) {
          const uint8_t* b = values.data() + 4 * i;
          line[i] = uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
        }
        for (int x = 4 * words; x < w_; ++x) SET_DATA_BYTE(line, x, values[x]);
      }
    }
    return out_pix;
  }

 private:
  // The statistics of the first window around each node of row gy whose
  // variance passes the limit.
  void FillRow(int gy, SpreadNodeRow* out) const {
    if (int64_t{w_} * h_ <= kInt64WindowPixels) {
      FillRowWith<int64_t>(gy, out);
    } else {
      // n x Q reaches 2^63 for whole-frame windows of 12 megapixels.
      FillRowWith<__int128>(gy, out);
    }
  }

  // Radius by radius over the nodes still without contrast: each pass reads
  // the tables along four rows only.
  template <typename Wide>
  void FillRowWith(int gy, SpreadNodeRow* out) const {
    const int y = gy * g_;
    std::vector<int>& pending = pending_;
    pending.resize(nx_);
    for (int gx = 0; gx < nx_; ++gx) {
      pending[gx] = gx;
      Set(out, static_cast<size_t>(gx) * g_, 0, 0, 0);
    }
    for (int r : radii_) {
      if (pending.empty()) break;
      const int r0 = std::max(y - r, 0), r1 = std::min(y + r, h_ - 1);
      const int64_t rows = r1 - r0 + 1;
      const uint32_t* sum_top = sums_ + static_cast<size_t>(r0) * cols_;
      const uint32_t* sum_bottom = sums_ + (r1 + size_t{1}) * cols_;
      const uint64_t* sq_top = squares_ + static_cast<size_t>(r0) * cols_;
      const uint64_t* sq_bottom = squares_ + (r1 + size_t{1}) * cols_;
      size_t kept = 0;
      for (const int gx : pending) {
        const int x = gx * g_;
        const int c0 = std::max(x - r, 0), c1 = std::min(x + r, w_ - 1) + 1;
        const int64_t count = rows * (c1 - c0);
        const int64_t sum =
            static_cast<uint32_t>(sum_bottom[c1] - sum_top[c1] - sum_bottom[c0] + sum_top[c0]);
        const int64_t sq =
            static_cast<int64_t>(sq_bottom[c1] - sq_top[c1] - sq_bottom[c0] + sq_top[c0]);
        const Wide d = static_cast<Wide>(count) * sq - static_cast<Wide>(sum) * sum;
        const double dn = static_cast<double>(count);
        // d <= 0 (a flat window) never passes a limit of at least 0.
        if (d > 0 && static_cast<double>(d) > limit_ * dn * dn) {
          Set(out, x, 1, static_cast<float>(static_cast<double>(sum) / dn),
              static_cast<float>(static_cast<double>(d) / (dn * dn)));
        } else {
          pending[kept++] = gx;
        }
      }
      pending.resize(kept);
    }
    // Each node over its g columns; column nx repeats nx-1 (none: no
    // statistics) out to the end.
    for (int gx = 0; gx < nx_; ++gx) {
      const size_t x = static_cast<size_t>(gx) * g_;
      for (int k = 1; k < g_; ++k) Set(out, x + k, out->weight[x], out->mean[x], out->variance[x]);
    }
    const size_t last = nx_ > 0 ? static_cast<size_t>(nx_ - 1) * g_ : 0;
    const float weight = nx_ > 0 ? out->weight[last] : 0.0f;
    const float mean = nx_ > 0 ? out->mean[last] : 0.0f;
    const float variance = nx_ > 0 ? out->variance[last] : 0.0f;
    for (size_t x = static_cast<size_t>(nx_) * g_; x < out->weight.size(); ++x) {
      Set(out, x, weight, mean, variance);
    }
  }

  static void Set(SpreadNodeRow* row, size_t x, float weight, float mean, float variance) {
    row->weight[x] = weight;
    row->mean[x] = mean;
    row->variance[x] = variance;
  }

  const int w_, h_, g_, nx_, ny_;
  const size_t cols_;
  const double limit_;
  const std::vector<int> radii_;
  // The grey values and the summed-area tables, (h + 1) x (w + 1), in the
  // thread's scratch: every entry is written before it is read.
  uint8_t* const grey_;
  uint32_t* const sums_;
  uint64_t* const squares_;
  // The nodes of the row being filled that have not found contrast yet.
  mutable std::vector<int> pending_;
};

}  // namespace

Pix* AdaptiveBinarizePix(const Pix* pix, int min_radius, int max_radius, int grid_step,
                         double min_stddev, double radius_step) {
  CHECK(pix != nullptr);
  CHECK_AS(PixDepth(pix) == 8 || PixDepth(pix) == 32, "pix->d == 8 || pix->d == 32");
  CHECK_GE(grid_step, 1);
  const int w = PixWidth(pix), h = PixHeight(pix);
  std::vector<int> radii = AdaptiveBinarizeRadii(w, h, min_radius, max_radius, radius_step);
  VLOG(1) << "min_radius=" << radii.front() << "; max_radius=" << max_radius << "; "
          << (radius_step >= 1 ? "fixed" : "proportional") << " radius_step=" << radius_step;
  // Node (gy, gx) sits at pixel (gy g, gx g); the last row and column of
  // nodes repeat their neighbours, so that every pixel has four.
  ScratchShelf& shelf = TheScratchShelf();
  const size_t cells = (static_cast<size_t>(w) + 1) * (static_cast<size_t>(h) + 1);
  std::unique_ptr<ThresholderScratch> scratch =
      shelf.Take(static_cast<size_t>(w) * h + cells * (sizeof(uint32_t) + sizeof(uint64_t)));
  Pix* out = LocalThresholder(pix, grid_step, min_stddev, std::move(radii), scratch.get()).Run();
  shelf.Put(std::move(scratch));
  return out;
}

Pix* ImageAnalysis::TernaryToBinary(const Pix* ternary) {
  Pix* p = const_cast<Pix*>(ternary);
  PixPtr dark(pixThresholdToBinary(p, 128));
  PixPtr other(pixThresholdToBinary(p, 129));
  if (dark == nullptr || other == nullptr) return nullptr;
  const int64_t dark_count = CountPixels(dark.get());
  const int64_t bright = int64_t{PixWidth(ternary)} * PixHeight(ternary) - CountPixels(other.get());
  if (dark_count < bright) return dark.release();
  return pixInvert(nullptr, other.get());
}

void ImageAnalysis::ComputeIntegralImages(const Pix* pix, IntegralImage<int32_t>* iimage,
                                          IntegralImage<int64_t>* iimage_sq) {
  CHECK_AS(pix != nullptr && (PixDepth(pix) == 8 || PixDepth(pix) == 32),
           "pix != nullptr && (pix->d == 8 || pix->d == 32)");
  const int w = PixWidth(pix), h = PixHeight(pix);
  CHECK_AS(iimage->num_rows() == h + 1 && iimage_sq->num_rows() == h + 1,
           "iimage->num_rows() == pix->h + 1");
  CHECK_AS(iimage->num_cols() == w + 1 && iimage_sq->num_cols() == w + 1,
           "iimage->num_cols() == pix->w + 1");
  // Signed and unsigned forms of one type may alias.
  FillIntegralImages(GreyValues(pix).data(), w, h, reinterpret_cast<uint32_t*>(iimage->data()),
                     reinterpret_cast<uint64_t*>(iimage_sq->data()));
}

void ImageAnalysis::ComputeGradientXY(const Pix* pix, int16_t* grad_x_array,
                                      int16_t* grad_y_array) {
  CHECK_EXACT(pix != nullptr, "pix != nullptr");
  CHECK(grad_x_array != nullptr);
  CHECK(grad_y_array != nullptr);
  const int w = PixWidth(pix), h = PixHeight(pix);
  if (PixDepth(pix) == 8 && pixGetColormap(const_cast<Pix*>(pix)) == nullptr) {
    // A grey pixel's three channels are equal, so the colour loop below
    // keeps its first: the plain differences of the grey bytes.
    std::fill_n(grad_x_array, static_cast<size_t>(w) * h, 0);
    std::fill_n(grad_y_array, static_cast<size_t>(w) * h, 0);
    const l_uint32* data = pixGetData(const_cast<Pix*>(pix));
    const int wpl = pixGetWpl(const_cast<Pix*>(pix));
    std::vector<int16_t> above(w), row(w), below(w);
    auto load = [&](int y, std::vector<int16_t>* out) {
      const l_uint32* line = data + static_cast<size_t>(y) * wpl;
      for (int x = 0; x < w; ++x) (*out)[x] = static_cast<int16_t>(GET_DATA_BYTE(line, x));
    };
    if (h >= 3) {
      load(0, &above);
      load(1, &row);
    }
    for (int y = 1; y + 1 < h; ++y) {
      load(y + 1, &below);
      int16_t* gx = grad_x_array + static_cast<size_t>(y) * w;
      int16_t* gy = grad_y_array + static_cast<size_t>(y) * w;
      for (int x = 1; x + 1 < w; ++x) {
        gx[x] = static_cast<int16_t>(row[x + 1] - row[x - 1]);
        gy[x] = static_cast<int16_t>(below[x] - above[x]);
      }
      std::swap(above, row);
      std::swap(row, below);
    }
    return;
  }
  PixPtr color(PixDepth(pix) == 32 ? pixClone(const_cast<Pix*>(pix))
                                   : pixConvertTo32(const_cast<Pix*>(pix)));
  CHECK(color != nullptr);
  std::fill_n(grad_x_array, static_cast<size_t>(w) * h, 0);
  std::fill_n(grad_y_array, static_cast<size_t>(w) * h, 0);
  for (int y = 1; y + 1 < h; ++y) {
    const uint32_t* above = Line(color.get(), y - 1);
    const uint32_t* row = Line(color.get(), y);
    const uint32_t* below = Line(color.get(), y + 1);
    for (int x = 1; x + 1 < w; ++x) {
      int best = -1, best_dx = 0, best_dy = 0;
      for (int shift = 24; shift >= 8; shift -= 8) {
        const int dx = static_cast<int>((row[x + 1] >> shift) & 255) -
                       static_cast<int>((row[x - 1] >> shift) & 255);
        const int dy = static_cast<int>((below[x] >> shift) & 255) -
                       static_cast<int>((above[x] >> shift) & 255);
        if (dx * dx + dy * dy > best) {
          best = dx * dx + dy * dy;
          best_dx = dx;
          best_dy = dy;
        }
      }
      grad_x_array[static_cast<size_t>(y) * w + x] = static_cast<int16_t>(best_dx);
      grad_y_array[static_cast<size_t>(y) * w + x] = static_cast<int16_t>(best_dy);
    }
  }
}

void ImageAnalysis::ComputeGradientXY(const Pix* pix, std::vector<int16_t>* grad_x_array,
                                      std::vector<int16_t>* grad_y_array) {
  CHECK_EXACT(pix != nullptr, "pix != nullptr");
  CHECK(grad_x_array != nullptr);
  CHECK(grad_y_array != nullptr);
  const size_t size = static_cast<size_t>(PixWidth(pix)) * PixHeight(pix);
  grad_x_array->resize(size);
  grad_y_array->resize(size);
  ComputeGradientXY(pix, grad_x_array->data(), grad_y_array->data());
}

void ImageAnalysis::InitGradientTables() {
  std::lock_guard<std::mutex> lock(ModuleMutex());
  if (hypot_table != nullptr && atan2_table != nullptr) return;
  CHECK(hypot_table == nullptr);
  CHECK(atan2_table == nullptr);
  float* h = new float[65536];
  float* a = new float[65536];
  for (int i = 0; i < 65536; ++i) {
    const int x = i % 256, y = i / 256;
    h[i] = std::sqrt(static_cast<float>(x * x + y * y));
    a[i] = static_cast<float>(std::atan2(static_cast<double>(y), static_cast<double>(x)));
  }
  hypot_table = h;
  atan2_table = a;
}

void ComputeGradients(const Pix* pix, float* grad_mag_array, float* grad_angle_array) {
  CHECK_EXACT(pix != nullptr, "pix != nullptr");
  CHECK(grad_mag_array != nullptr || grad_angle_array != nullptr);
  ImageAnalysis::InitGradientTables();
  std::vector<int16_t> grad_x_array, grad_y_array;
  ImageAnalysis::ComputeGradientXY(pix, &grad_x_array, &grad_y_array);
  const size_t size = static_cast<size_t>(PixWidth(pix)) * PixHeight(pix);
  CHECK(grad_x_array.size() == size);
  CHECK(grad_y_array.size() == size);
  for (size_t i = 0; i < size; ++i) {
    const int dx = grad_x_array[i], dy = grad_y_array[i];
    const int index = std::abs(dx) + 256 * std::abs(dy);
    if (grad_mag_array != nullptr) grad_mag_array[i] = hypot_table[index];
    if (grad_angle_array != nullptr) {
      float angle = atan2_table[index];
      if ((dx < 0) != (dy < 0)) angle = static_cast<float>(M_PI - static_cast<double>(angle));
      grad_angle_array[i] = angle;
    }
  }
}

void ComputeGradients(const Pix* pix, std::vector<float>* grad_mags,
                      std::vector<float>* grad_angles) {
  CHECK_EXACT(pix != nullptr, "pix != nullptr");
  CHECK(grad_mags != nullptr || grad_angles != nullptr);
  const size_t size = static_cast<size_t>(PixWidth(pix)) * PixHeight(pix);
  if (grad_mags != nullptr) grad_mags->resize(size);
  if (grad_angles != nullptr) grad_angles->resize(size);
  ComputeGradients(pix, grad_mags != nullptr ? grad_mags->data() : nullptr,
                   grad_angles != nullptr ? grad_angles->data() : nullptr);
}

Pix* ImageAnalysis::ComputeSaturationPix(const Pix* pix) {
  CHECK_EQ(PixDepth(pix), 32);
  const int w = PixWidth(pix), h = PixHeight(pix);
  Pix* out_pix = pixCreate(w, h, 8);
  CHECK(out_pix != nullptr);
  for (int y = 0; y < h; ++y) {
    const uint32_t* in = Line(pix, y);
    uint32_t* out = Line(out_pix, y);
    for (int x = 0; x < w; ++x) {
      const int r = in[x] >> 24, g = (in[x] >> 16) & 255, b = (in[x] >> 8) & 255;
      const int hi = std::max({r, g, b}), lo = std::min({r, g, b}), c = hi - lo;
      SET_DATA_BYTE(out, x, c < 21 ? 0 : (c * (65280 / hi) + 128) >> 8);
    }
  }
  return out_pix;
}

Box* ImageAnalysis::ForegroundBoundingBox(const Pix* pix) {
  const int w = PixWidth(pix), h = PixHeight(pix);
  int min_x = w, min_y = h, max_x = 0, max_y = 0;
  for (int y = 0; y < h; ++y) {
    const uint32_t* line = Line(pix, y);
    for (int x = 0; x < w; ++x) {
      if (GET_DATA_BIT(line, x)) {
        min_x = std::min(min_x, x);
        max_x = std::max(max_x, x);
        min_y = std::min(min_y, y);
        max_y = std::max(max_y, y);
      }
    }
  }
  if (max_y > min_y && max_x > min_x) {
    return boxCreate(min_x, min_y, max_x - min_x + 1, max_y - min_y + 1);
  }
  return boxCreate(0, 0, 0, 0);
}

std::string CodepointToUtf8(int code) {
  const int32_t c = code;
  return i18n::utf8::CodepointsToUTF8(&c, 1);
}

std::string CodesToUtf8(const int* codes, int count) {
  CHECK(codes != nullptr);
  int n = 0;
  while (n < count && codes[n] != 0) ++n;
  std::vector<int32_t> c(codes, codes + n);
  return i18n::utf8::CodepointsToUTF8(c.data(), c.size());
}

bool ImageAnalysis::TryDecodeUtf8ToCodes(const std::string& text, std::vector<int>* out_codes) {
  std::vector<int32_t> codes;
  i18n::utf8::UTF8ToCodepoints(text.data(), text.size(), &codes);
  out_codes->assign(codes.begin(), codes.end());
  for (int c : *out_codes) {
    if (c == 0xFFFD) {
      LOG(ERROR) << "Error decoding " << text;
      return false;
    }
  }
  return true;
}

void ImageAnalysis::DecodeUtf8ToCodes(const std::string& text, std::vector<int>* out_codes) {
  std::vector<int32_t> codes;
  i18n::utf8::UTF8ToCodepoints(text.data(), text.size(), &codes);
  out_codes->assign(codes.begin(), codes.end());
  for (size_t i = 0; i < out_codes->size(); ++i) {
    CHECK((*out_codes)[i] != 0xFFFD) << "Error decoding " << text;
  }
}

void ImageAnalysis::DecodeUtf8ToCodesLimited(const std::string& text, int num_codes,
                                             int* codes_out) {
  // Decoded straight into the caller's array: the search decodes every
  // candidate's label, and two vectors a call were most of its cost.
  size_t count = 0;
  i18n::utf8::ForEachCodepoint(text.data(), text.size(), [&](int32_t cp) {
    CHECK(cp != 0xFFFD) << "Error decoding " << text;
    if (num_codes >= 0 && count < static_cast<size_t>(num_codes)) codes_out[count] = cp;
    ++count;
  });
  CHECK_AS(num_codes >= 0 && count <= static_cast<size_t>(num_codes), "codes.size() <= num_codes");
  std::fill(codes_out + count, codes_out + num_codes, 0);
}

// ---- Debug images ----

void DumpDebugPix(const Pix* pix, const std::string& name) {
  std::lock_guard<std::mutex> lock(ModuleMutex());
  CHECK_EXACT(pix != nullptr, "pix != nullptr");
  const std::string dir = FLAGS_debug_image_dir;
  if (dir.empty()) {
    LOG_FIRST_N(INFO, 1) << "No debug image directory set: debug images are not written";
    return;
  }
  std::string key = absl::AsciiStrToLower(name);
  std::replace(key.begin(), key.end(), ' ', '_');
  if (key.empty()) key = "displaypix";
  static auto* counters = new absl::flat_hash_map<std::string, int>;
  int& n = (*counters)[key];
  if (n >= FLAGS_debug_image_limit) return;
  std::string path = dir;
  if (path.back() != '/') path += '/';
  path += key + StringPrintf("_%02d.png", n);
  ++n;
  // A failed write only loses a debug image.
  pixWrite(path.c_str(), const_cast<Pix*>(pix), IFF_PNG);
}

void DumpDebugPix(const Pix* pix, const std::string& name, bool /*flag*/) {
  DumpDebugPix(pix, name);
}

namespace {

// One pixel per outline point.
PixPtr DotPattern() {
  PixPtr dot(pixCreate(1, 1, 1));
  pixSetPixel(dot.get(), 0, 0, 1);
  return dot;
}

PtaPtr Outline(const BoundingBox& box, int width) {
  return PtaPtr(BoundingBoxOutlinePoints(box, width, /*with_curve=*/true));
}

Pix* DrawPoints(const Pix* pix, Pta* points, uint32_t color) {
  PixPtr dot = DotPattern();
  PixPtr color_pix(pixConvertTo32(const_cast<Pix*>(pix)));
  if (color_pix == nullptr) return nullptr;
  return pixDisplayPtaPattern(nullptr, color_pix.get(), points, dot.get(), 0, 0, color);
}

uint32_t HueColor(int hue) {
  // Hues above 240 are refused and leave the outputs as they are: black.
  int r = 0, g = 0, b = 0;
  convertHSVToRGB(hue, 255, 255, &r, &g, &b);
  return static_cast<uint32_t>(r) << 24 | static_cast<uint32_t>(g) << 16 |
         static_cast<uint32_t>(b) << 8;
}

}  // namespace

Pix* DrawBoxesOnPix(const Pix* pix, const std::vector<BoundingBox>& bounding_boxes, int width) {
  PtaaPtr outlines(ptaaCreate(static_cast<int>(bounding_boxes.size())));
  for (const BoundingBox& b : bounding_boxes) {
    Pta* outline = BoundingBoxOutlinePoints(b, width, true);
    if (outline != nullptr) ptaaAddPta(outlines.get(), outline, L_INSERT);
  }
  PixPtr dot = DotPattern();
  PixPtr color_pix(pixConvertTo32(const_cast<Pix*>(pix)));
  Pix* out = color_pix == nullptr
                 ? nullptr
                 : pixDisplayPtaaPattern(nullptr, color_pix.get(), outlines.get(), dot.get(), 0, 0);
  return out;
}

Pix* ImageAnalysis::DrawBoxesInColor(const Pix* pix, const std::vector<BoundingBox>& bounding_boxes,
                                     int width, uint32_t color) {
  PtaPtr all(ptaCreate(0));
  for (const BoundingBox& b : bounding_boxes) {
    PtaPtr outline = Outline(b, width);
    if (outline != nullptr) ptaJoin(all.get(), outline.get(), 0, -1);
  }
  return DrawPoints(pix, all.get(), color);
}

Pix* ImageAnalysis::DrawBoxes(const Pix* pix, const std::vector<BoundingBox>& bounding_boxes,
                              int width, const std::vector<uint32_t>& colors) {
  CHECK(bounding_boxes.size() == colors.size());
  PixPtr current(pixCopy(nullptr, const_cast<Pix*>(pix)));
  for (size_t i = 0; i < bounding_boxes.size() && current != nullptr; ++i) {
    PtaPtr outline = Outline(bounding_boxes[i], width);
    if (outline == nullptr) continue;
    current.reset(DrawPoints(current.get(), outline.get(), colors[i]));
  }
  return current.release();
}

Pix* ImageAnalysis::DrawDetection(const Pix* pix, const DetectionBox& detection, uint32_t color) {
  BoundingBox box = detection.box();
  if (!detection.has_box()) {
    box.set_left(0);
    box.set_top(0);
    box.set_width(0);
    box.set_height(0);
  }
  PixPtr with_box(DrawBoxesInColor(pix, {box}, 2, color));
  if (with_box == nullptr) return nullptr;
  return DrawBoxesInColor(
      with_box.get(),
      std::vector<BoundingBox>(detection.nuggets().begin(), detection.nuggets().end()), 1, color);
}

Pix* ImageAnalysis::DrawDetectionsInColor(const Pix* pix,
                                          const std::vector<DetectionBox>& detections,
                                          uint32_t color) {
  return DrawDetectionsOnPix(pix, detections, std::vector<uint32_t>(detections.size(), color));
}

Pix* DrawDetectionsOnPix(const Pix* pix, const std::vector<DetectionBox>& detections,
                         const std::vector<uint32_t>& colors) {
  CHECK(detections.size() == colors.size());
  PixPtr current(pixClone(const_cast<Pix*>(pix)));
  for (size_t i = 0; i < detections.size() && current != nullptr; ++i) {
    current.reset(ImageAnalysis::DrawDetection(current.get(), detections[i], colors[i]));
  }
  return current.release();
}

Pix* ImageAnalysis::DrawText(const Pix* pix, int width, const std::vector<LineBox>& lines) {
  BmfPtr font(bmfCreate(nullptr, 8));
  PixPtr current(pixClone(const_cast<Pix*>(pix)));
  for (size_t i = 0; i < lines.size() && current != nullptr; ++i) {
    const LineBox& line = lines[i];
    current.reset(
        DrawBoxesInColor(current.get(), {line.box()}, width, HueColor(3 * static_cast<int>(i))));
    if (current == nullptr || font == nullptr) continue;
    const std::string text = StringPrintf("%i : %i", static_cast<int>(i), line.block_index());
    pixSetTextline(current.get(), font.get(), text.c_str(), 0, line.box().left(),
                   line.box().top() - 3, nullptr, nullptr);
  }
  return current.release();
}

Pix* ImageAnalysis::DrawLineGroups(const Pix* pix, int width, const std::vector<LineBox>& lines) {
  PixPtr current(pixClone(const_cast<Pix*>(pix)));
  for (const LineBox& line : lines) {
    if (current == nullptr) break;
    const int hue = static_cast<int>((int64_t{line.block_index()} * 37 % 240 + 240) % 240);
    const int line_width = width + 2 * line.index_in_block();
    current.reset(DrawBoxesInColor(current.get(), {line.box()}, line_width, HueColor(hue)));
    if (current != nullptr && line.index_in_block() == 0) {
      BoundingBox marker = line.box();
      marker.set_width(3 * line_width);
      marker.set_height(3 * line_width);
      current.reset(
          DrawBoxesInColor(current.get(), {marker}, 3 * line_width, HueColor((hue + 120) % 240)));
    }
  }
  return current.release();
}

bool EncodePixToImageString(const Pix* /*pix*/, int /*format*/, std::string* /*out*/) {
  return false;
}

bool EncodePixToImageStringFormat4(const Pix* /*pix*/, std::string* /*out*/) { return false; }

Pix* GetPatchPix(const ImagePatch& /*patch*/) { return nullptr; }

Pix* GetPatchAuxPix(const ImagePatch& /*patch*/) { return nullptr; }

// ---- Image geometry ----

namespace {

enum class Border { kMirrored, kContinued };

Pix* ClipWithBorder(const Pix* pix, const Box* box, Border border) {
  // Leptonica's clip copies a box of negative size into nothing and then
  // reads that copy: such a box (a caller's detection) has no pixels.
  const BoxGeometry given = GetBoxGeometry(box);
  if (given.w <= 0 || given.h <= 0) return nullptr;
  Box* clip_box = nullptr;
  PixPtr clip(pixClipRectangle(const_cast<Pix*>(pix), const_cast<Box*>(box), &clip_box));
  BoxPtr clipped(clip_box);
  if (clip == nullptr || clipped == nullptr) return nullptr;
  int same = 0;
  boxEqual(clipped.get(), const_cast<Box*>(box), &same);
  if (same) return clip.release();
  const BoxGeometry b = GetBoxGeometry(box), c = GetBoxGeometry(clipped.get());
  const int left = c.x - b.x, right = (b.x + b.w) - (c.x + c.w);
  const int top = c.y - b.y, bottom = (b.y + b.h) - (c.y + c.h);
  if (border == Border::kMirrored) {
    // A mirror cannot reach further than the content it mirrors.
    if (left > c.w || right > c.w || top > c.h || bottom > c.h) return nullptr;
    return pixAddMirroredBorder(clip.get(), left, right, top, bottom);
  }
  return pixAddContinuedBorder(clip.get(), left, right, top, bottom);
}

}  // namespace

Pix* ClipPixWithBorder(const Pix* pix, const Box* box) {
  return ClipWithBorder(pix, box, Border::kMirrored);
}

Pix* ClipPixWithBorderVariant(const Pix* pix, const Box* box) {
  return ClipWithBorder(pix, box, Border::kContinued);
}

int ImageAnalysis::QuarterTurnIndex(float angle) {
  float a = std::fmod(angle, 360.0f);
  if (a < -180) a += 360;
  if (a >= 180) a -= 360;
  if (a < 0) a += 360;
  return RoundHalfEvenToInt(a / 90.0f) % 4;
}

void ImageAnalysis::CropRotationSteps(float angle, int* quarter_turns, float* residual_degrees) {
  float a = std::fmod(angle, 360.0f);
  if (a < -180) a += 360;
  if (a >= 180) a -= 360;
  const int q = QuarterTurnIndex(a);
  *quarter_turns = q == 0 ? 0 : 4 - q;
  *residual_degrees = 90.0f * static_cast<float>(q) - a;
}

Pix* CropRotatedBox(const Pix* pix, const BoundingBox& box, bool to_gray) {
  // A box of no area, or turned by no number of degrees, has no crop.
  if (box.width() <= 0 || box.height() <= 0 || !std::isfinite(box.angle())) return nullptr;
  PtaPtr corners(BoxUtil::BoxToPta(box));
  BoxPtr hull(ptaGetBoundingRegion(corners.get()));
  if (hull == nullptr) return nullptr;
  PixPtr clip(ClipPixWithBorder(pix, hull.get()));
  if (clip == nullptr) return nullptr;
  if (PixDepth(clip.get()) == 32 && to_gray) clip.reset(ConvertRgbToGray(clip.get()));
  const BoxGeometry h = GetBoxGeometry(hull.get());
  corners.reset(ptaTranslate(corners.get(), static_cast<float>(-h.x), static_cast<float>(-h.y)));

  int turns;
  float residual;
  ImageAnalysis::CropRotationSteps(box.angle(), &turns, &residual);
  if (turns != 0) {
    corners.reset(RotatePtaOrth(corners.get(), PixWidth(clip.get()), PixHeight(clip.get()), turns));
    clip.reset(pixRotateOrth(clip.get(), turns));
    if (clip == nullptr) return nullptr;
  }
  // The clip is rotated, not the page: the corners are in the clip's frame
  // by now.
  const float r = static_cast<float>(residual * 0.017453292519943295);
  PixPtr rotated(pixRotate(clip.get(), r, L_ROTATE_AREA_MAP, L_BRING_IN_BLACK, PixWidth(clip.get()),
                           PixHeight(clip.get())));
  if (rotated == nullptr) return nullptr;
  const float shift_x = (PixWidth(rotated.get()) - PixWidth(clip.get())) / 2.0f;
  const float shift_y = (PixHeight(rotated.get()) - PixHeight(clip.get())) / 2.0f;
  corners.reset(ptaTranslate(corners.get(), shift_x, shift_y));
  corners.reset(
      ptaRotate(corners.get(), PixWidth(rotated.get()) / 2.0f, PixHeight(rotated.get()) / 2.0f, r));
  BoxPtr region(ptaGetBoundingRegion(corners.get()));
  if (region == nullptr) return nullptr;
  const BoxGeometry g = GetBoxGeometry(region.get());
  SetBoxFields(region.get(), g.x, g.y, box.width(), box.height());
  return ClipPixWithBorder(rotated.get(), region.get());
}

Pix* ConvertRgbToGray(const Pix* pix) {
  CHECK_EQ(PixDepth(pix), 32);
  BoxPtr whole(boxCreate(0, 0, PixWidth(pix), PixHeight(pix)));
  return ImageAnalysis::ConvertRgbRegionToGray(pix, whole.get());
}

// Without branches, the loop vectorises; on x86-64 a second form built for
// AVX2 is chosen at load time where the processor has it (integer
// arithmetic, the same bits).
CALYRA_AVX2_CLONES
void GreyBytesOfRgb(const uint32_t* __restrict in, int64_t n, uint8_t* __restrict out) {
  for (int64_t x = 0; x < n; ++x) out[x] = static_cast<uint8_t>(GreyOfRgbPixel(in[x]));
}

namespace {

// Four grey bytes to a word, the first in the high byte: each group of four
// byte-swapped (a byte shuffle where the processor has one).
CALYRA_AVX2_CLONES
void WordsOfGreyBytes(const uint8_t* __restrict grey, int64_t words, uint32_t* __restrict out) {
  for (int64_t i = 0; i < words; ++i) {
    uint32_t w;
    std::memcpy(&w, grey + 4 * i, 4);
    out[i] = __builtin_bswap32(w);
  }
}

// The grey of a row of colour pixels, four to a word, the first in the high
// byte; the unused bytes of the last word are zero. The greys go through a
// byte buffer so that the packing vectorises too.
void GreyRowOfRgb(const uint32_t* in, int64_t n, uint32_t* out) {
  constexpr int64_t kChunk = 1024;
  uint8_t grey[kChunk];
  for (int64_t start = 0; start < n; start += kChunk) {
    const int64_t m = std::min(kChunk, n - start);
    GreyBytesOfRgb(in + start, m, grey);
    uint32_t* words = out + start / 4;
    const int64_t whole = m / 4;
    WordsOfGreyBytes(grey, whole, words);
    if (whole * 4 < m) {
      uint32_t last = 0;
      for (int64_t x = whole * 4; x < m; ++x) last |= uint32_t{grey[x]} << (24 - 8 * (x & 3));
      words[whole] = last;
    }
  }
}

}  // namespace

Pix* ImageAnalysis::ConvertRgbRegionToGray(const Pix* pix, const Box* box) {
  const BoxGeometry b = GetBoxGeometry(box);
  const int64_t w = PixWidth(pix), h = PixHeight(pix);
  const int64_t y0 = std::max<int64_t>(b.y, 0), y1 = std::min<int64_t>(h, int64_t{b.y} + b.h);
  const int64_t x0 = std::max<int64_t>(b.x, 0), x1 = std::min<int64_t>(w, int64_t{b.x} + b.w);
  if (y1 <= y0 || x1 <= x0) return nullptr;
  // Every word is written below: no zero fill first.
  Pix* out_pix = CreatePixNoInitForFrame(static_cast<int>(x1 - x0), static_cast<int>(y1 - y0), 8);
  CHECK(out_pix != nullptr);
  const int64_t out_w = x1 - x0;
  // A whole camera frame is cut into row bands on the processors at hand.
  ForEachRowBand(y1 - y0, (y1 - y0) * out_w, kMinBandWork, [&](int64_t begin, int64_t end) {
    for (int64_t y = y0 + begin; y < y0 + end; ++y) {
      GreyRowOfRgb(Line(pix, static_cast<int>(y)) + x0, out_w,
                   Line(out_pix, static_cast<int>(y - y0)));
    }
  });
  return out_pix;
}

Pix* ScalePixBilinearOrSampled(const Pix* pix, bool sampled, float scale_x, float scale_y) {
  Pix* p = const_cast<Pix*>(pix);
  if (PixDepth(pix) < 8) {
    return sampled ? pixScale(p, scale_x, scale_y) : pixScaleGeneral(p, scale_x, scale_y, 0.0f, 0);
  }
  return ScalePixByMethod(sampled ? 0 : FLAGS_configured_scale_method, pix, scale_x, scale_y);
}

namespace {
// The factors that bring `pix` to width x height; a side of 0 follows the
// other's factor.
void FactorsToSize(const Pix* pix, int width, int height, float* x, float* y) {
  if (width > 0) {
    *x = static_cast<float>(width) / static_cast<float>(PixWidth(pix));
    *y = height > 0 ? static_cast<float>(height) / static_cast<float>(PixHeight(pix)) : *x;
  } else {
    *x = *y = static_cast<float>(height) / static_cast<float>(PixHeight(pix));
  }
}

// The factors of ScalePixToSize(pix, width, height, false) when that goes
// to the general grey scaling, which alone can make columns apart (whether
// its own scalers take the factors is then that scaling's to say).
bool GreyGeneralFactors(const Pix* pix, int width, int height, float* x, float* y) {
  if (pix == nullptr || (width <= 0 && height <= 0) || PixDepth(pix) != 8 ||
      int64_t{PixWidth(pix)} * PixHeight(pix) <= 0 || FLAGS_configured_scale_method != 1) {
    return false;
  }
  FactorsToSize(pix, width, height, x, y);
  return true;
}
}  // namespace

Pix* ScalePixToSize(const Pix* pix, int width, int height, bool sampled) {
  CHECK_EXACT(pix != nullptr, "pix != nullptr");
  CHECK(width > 0 || height > 0);
  CHECK_AS(int64_t{PixWidth(pix)} * PixHeight(pix) > 0, "pix->w * pix->h > 0");
  float x, y;
  FactorsToSize(pix, width, height, &x, &y);
  return ScalePixBilinearOrSampled(pix, sampled, x, y);
}

bool ColumnScalableSize(const Pix* pix, int width, int height, int* out_width, int* out_height) {
  float x, y;
  return GreyGeneralFactors(pix, width, height, &x, &y) &&
         OwnGreyScaleSize(pix, x, y, out_width, out_height);
}

Pix* ScalePixToSizeColumns(const Pix* pix, int width, int height, int first, int count) {
  float x, y;
  if (!GreyGeneralFactors(pix, width, height, &x, &y)) return nullptr;
  return ScaleGreyGeneralColumns(pix, x, y, first, count);
}

bool ScaleRegionToSizeAsFloats(const Pix* pix, int x, int y, int w, int h, int width, int height,
                               float unit, float* out) {
  if (pix == nullptr || width <= 0 || height <= 0 || w <= 0 || h <= 0 ||
      FLAGS_configured_scale_method != 1) {
    return false;
  }
  // FactorsToSize's factors for the crop.
  const float scale_x = static_cast<float>(width) / static_cast<float>(w);
  const float scale_y = static_cast<float>(height) / static_cast<float>(h);
  return ScaleGreyRegionLinear(pix, x, y, w, h, scale_x, scale_y, width, height, unit, out);
}

namespace {
Pix* ScaleOne(const Pix* pix, float scale_x, float scale_y) {
  return PixDepth(pix) >= 8 ? ScalePixByMethod(0, pix, scale_x, scale_y)
                            : pixScale(const_cast<Pix*>(pix), scale_x, scale_y);
}
}  // namespace

void ImageAnalysis::ScalePix(const Pix* pix, const Pix* binary_pix, const Box* box, Pix** out_pix,
                             Pix** out_binary_pix, Box** out_box, float scale_x, float scale_y) {
  *out_pix = nullptr;
  *out_box = nullptr;
  if (out_binary_pix != nullptr) *out_binary_pix = nullptr;
  CHECK(scale_x > 0);
  CHECK(scale_y > 0);
  CHECK(pix != nullptr || binary_pix != nullptr);
  if (pix != nullptr) *out_pix = ScaleOne(pix, scale_x, scale_y);
  if (binary_pix != nullptr) {
    CHECK(out_binary_pix != nullptr);
    *out_binary_pix = ScaleOne(binary_pix, scale_x, scale_y);
    CHECK(*out_binary_pix != nullptr);
    if (*out_pix != nullptr && (PixWidth(*out_pix) != PixWidth(*out_binary_pix) ||
                                PixHeight(*out_pix) != PixHeight(*out_binary_pix))) {
      Pix* new_out_binary_pix = pixResizeToMatch(*out_binary_pix, *out_pix, 0, 0);
      CHECK(new_out_binary_pix != nullptr);
      pixDestroy(out_binary_pix);
      *out_binary_pix = new_out_binary_pix;
    }
  }
  if (box != nullptr) {
    const Pix* frame = *out_pix != nullptr ? *out_pix : *out_binary_pix;
    BoxPtr scaled(boxTransform(const_cast<Box*>(box), 0, 0, scale_x, scale_y));
    if (scaled != nullptr) {
      *out_box = boxClipToRectangle(scaled.get(), PixWidth(frame), PixHeight(frame));
    }
  }
}

namespace {

void CheckSameSize(const Pix* pix1, const Pix* pix2) {
  CHECK_AS(PixWidth(pix1) == PixWidth(pix2), "pix1->w == pix2->w")
      << StringPrintf("pix1->w:%d pix2->w:%d", PixWidth(pix1), PixWidth(pix2));
  CHECK_AS(PixHeight(pix1) == PixHeight(pix2), "pix1->h == pix2->h")
      << StringPrintf("pix1->h:%d pix2->h:%d", PixHeight(pix1), PixHeight(pix2));
}

// Empties a slot, destroying what it holds unless that is one of the inputs.
void ClearSlot(Pix** slot, const Pix* a, const Pix* b) {
  if (*slot != nullptr && *slot != a && *slot != b) pixDestroy(slot);
  *slot = nullptr;
}
void ClearSlot(Box** slot, const Box* input) {
  if (*slot != nullptr && *slot != input) boxDestroy(slot);
  *slot = nullptr;
}

}  // namespace

float ImageAnalysis::NormalizeHeight(Pix* pix1, Pix* pix2, Box* box, Pix** out_pix1, Pix** out_pix2,
                                     Box** out_box, float target_height, float tolerance) {
  CHECK(pix1 != nullptr);
  CHECK(out_pix1 != nullptr);
  CHECK(out_box != nullptr);
  ClearSlot(out_pix1, pix1, pix2);
  ClearSlot(out_box, box);
  const BoxGeometry g = GetBoxGeometry(box);
  CHECK_AS(g.w > 0, "box->w > 0");
  CHECK_AS(g.h > 0, "box->h > 0");
  *out_pix1 = pix1;
  *out_box = box;
  if (pix2 != nullptr) {
    CHECK(out_pix2 != nullptr);
    CheckSameSize(pix1, pix2);
    ClearSlot(out_pix2, pix1, pix2);
    *out_pix2 = pix2;
  }
  if (target_height != 0) {
    const float factor = target_height / static_cast<float>(g.h);
    if (factor < 1.0 - tolerance || factor > 1.0 + tolerance) {
      ScalePix(pix1, pix2, box, out_pix1, pix2 != nullptr ? out_pix2 : nullptr, out_box, factor,
               factor);
      return factor;
    }
  }
  return 1.0f;
}

float ImageAnalysis::NormalizeHeightByIntegerFactor(Pix* pix1, Pix* pix2, Box* box,
                                                    int target_height, Pix** out_pix1,
                                                    Pix** out_pix2, Box** out_box) {
  CHECK(pix1 != nullptr);
  CHECK(pix2 != nullptr);
  CheckSameSize(pix1, pix2);
  *out_pix1 = pix1;
  *out_pix2 = pix2;
  *out_box = box;
  const float normalized_height =
      static_cast<float>(GetBoxGeometry(box).h) / static_cast<float>(target_height);
  CHECK(normalized_height > 0);
  float factor = 1;
  if (normalized_height < 0.9f) {
    factor = std::ceil(1 / normalized_height);
  } else if (normalized_height >= 2) {
    factor = 1 / std::floor(normalized_height);
  }
  if (factor != 1) ScalePix(pix1, pix2, box, out_pix1, out_pix2, out_box, factor, factor);
  return factor;
}

void PrepareLinePixes(Pix* pix, Pix* binary_pix, Box* box, Pix** out_pix, Pix** out_binary_pix,
                      Box** out_box) {
  *out_pix = pix != nullptr ? pix : pixConvertTo8(binary_pix, 0);
  CHECK(*out_pix != nullptr);
  *out_binary_pix = binary_pix != nullptr ? binary_pix : BinarizePix(pix);
  CHECK(*out_binary_pix != nullptr);
  *out_box = box != nullptr ? box : boxCreate(0, 0, PixWidth(*out_pix), PixHeight(*out_pix));
  CHECK(*out_box != nullptr);
  CHECK(PixWidth(*out_pix) == PixWidth(*out_binary_pix));
  CHECK(PixHeight(*out_pix) == PixHeight(*out_binary_pix));
}

void ReleaseScratchImages(Pix* pix, Pix* binary_pix, Box* box, Pix** out_pix, Pix** out_binary_pix,
                          Box** out_box) {
  if (*out_pix != pix) pixDestroy(out_pix);
  if (out_binary_pix != nullptr && *out_binary_pix != binary_pix) pixDestroy(out_binary_pix);
  if (*out_box != box) boxDestroy(out_box);
}

}  // namespace scene
}  // namespace ocr
