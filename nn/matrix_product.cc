#include "nn/matrix_product.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <tuple>
#include <type_traits>

#include "Eigen/Core"
#include "base/logging.h"
#include "gemmlowp/public/gemmlowp.h"
#include "nn/cpu_features.h"
#include "nn/float_gemm.h"
#include "nn/float_gemv.h"
#include "nn/quantization.h"
#include "nn/worker_threads.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

namespace norvane {
namespace tessel {
namespace {

// A gemmlowp output stage: the requantisation of an eight-bit product's int32
// sums, ((min(max(acc, low), high) + offset) * multiplier + 2^20) >> 21, for
// bounds that keep (x + offset) * multiplier within int32 for every x in
// [low, high]. The vector forms then multiply with wrap-around: x *
// multiplier + offset * multiplier, modulo 2^32, has that product's bits.
struct ByteRequantizeStage {
  static constexpr int kShift = 21;
  int32_t low, high, offset, multiplier;
  int32_t wrapped_offset;  // offset * multiplier modulo 2^32

  ByteRequantizeStage(int32_t low, int32_t high, int32_t offset, int32_t multiplier)
      : low(low),
        high(high),
        offset(offset),
        multiplier(multiplier),
        wrapped_offset(static_cast<int32_t>(static_cast<uint32_t>(offset) *
                                            static_cast<uint32_t>(multiplier))) {}

  int32_t Apply(int32_t acc) const {
    const int64_t t = int64_t{std::min(std::max(acc, low), high)} + offset;
    return static_cast<int32_t>((t * multiplier + (1 << (kShift - 1))) >> kShift);
  }
#if defined(GEMMLOWP_NEON)
  int32x4_t Apply(int32x4_t acc) const {
    const int32x4_t t = vminq_s32(vmaxq_s32(acc, vdupq_n_s32(low)), vdupq_n_s32(high));
    return vrshrq_n_s32(vmlaq_n_s32(vdupq_n_s32(wrapped_offset), t, multiplier), kShift);
  }
#elif defined(GEMMLOWP_SSE4)
  __m128i Apply(__m128i acc) const {
    const __m128i t = _mm_min_epi32(_mm_max_epi32(acc, _mm_set1_epi32(low)), _mm_set1_epi32(high));
    // The product is at most 2^31 - 1 - 2^20 in magnitude: adding the
    // rounding term cannot leave int32 either.
    const int32_t rounded =
        static_cast<int32_t>(static_cast<uint32_t>(wrapped_offset) + (uint32_t{1} << (kShift - 1)));
    return _mm_srai_epi32(
        _mm_add_epi32(_mm_mullo_epi32(t, _mm_set1_epi32(multiplier)), _mm_set1_epi32(rounded)),
        kShift);
  }
#endif
};

}  // namespace
}  // namespace tessel
}  // namespace norvane

namespace gemmlowp {

template <int Size>
struct OutputStageEvalBufferImpl<norvane::tessel::ByteRequantizeStage,
                                 RegisterBuffer<std::int32_t, Size>> {
  using InputType = RegisterBuffer<std::int32_t, Size>;
  using OutputType = RegisterBuffer<std::int32_t, Size>;

  explicit OutputStageEvalBufferImpl(const norvane::tessel::ByteRequantizeStage& s) : stage(s) {}

  OutputType Eval(InputType input) const {
    OutputType output;
    for (int i = 0; i < InputType::kRegisterCount; ++i) output.reg[i] = stage.Apply(input.reg[i]);
    return output;
  }

  const norvane::tessel::ByteRequantizeStage& stage;
};

}  // namespace gemmlowp

namespace norvane {
namespace tessel {
namespace {

std::atomic<int32_t> g_mode{0};
std::atomic<bool> g_calibrating{false};

// Products below this many multiply-adds are not worth a thread hand-off.
constexpr int64_t kSplitThreshold = 100000;
// At most this many split-product workers serve one product.
constexpr int32_t kMaxSplitSlices = 2;
// Our own eight-bit kernels split products this many times larger.
constexpr int64_t kByteSplitFactor = 16;

constexpr float kJustBelow255 = 254.99998f;  // the float just below 255
constexpr float kOneOver255 = 0.003921569f;
constexpr float kOneOver65025 = 1.5378702e-05f;
constexpr int32_t kResultShift = ByteRequantizeStage::kShift;

using ConstColMajor = Eigen::Map<const Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic>>;
using RowMajorOut =
    Eigen::Map<Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>, 0,
               Eigen::OuterStride<>>;

// The result rows start ldc floats apart; this visits n-by-m of them.
template <typename F>
void ForEachResult(int32_t n_count, int32_t m_count, int32_t ldc, float* c, F f) {
  for (int32_t n = 0; n < n_count; ++n) {
    for (int32_t m = 0; m < m_count; ++m) f(c[static_cast<int64_t>(n) * ldc + m]);
  }
}

// Up to this many results a one-row product takes AddRowMajorGemv.
constexpr int32_t kFewResults = 16;

// Both float kernels give an all-zero result for an empty depth. `packed`
// (ldp columns apart) is r's packed copy, or null.
void EigenProduct(const float* l, const float* r, const float* packed, int32_t ldp, float* c,
                  int32_t k, int32_t n, int32_t m, int32_t ldc) {
  if (k <= 0) {
    ForEachResult(n, m, ldc, c, [](float& v) { v = 0.0f; });
    return;
  }
  ConstColMajor lm(l, k, n);
  ConstColMajor rm(r, k, m);
  RowMajorOut cm(c, n, m, Eigen::OuterStride<>(ldc));
  if (n == 1) {
    cm.setZero();
    // One row: a matrix-vector product. Past Eigen's small-product size and
    // with two or more results it is Eigen's row-major kernel over the
    // right operand's columns, whose sums AddRowMajorGemv gives. For a few
    // results (a recurrent model's output layer, once per column) Eigen's
    // set-up costs more than the sums; for more, its four-float loads cost
    // more than AVX-512's sixteen, and without AVX-512 Eigen's own kernel
    // is as fast or faster. On 64-bit ARM ours with Eigen's fused sums takes
    // every such product: it loads sixteen columns of a row at once.
    const bool gemv =
        m >= 2 && static_cast<int64_t>(k) + 1 + m >= EIGEN_GEMM_TO_COEFFBASED_THRESHOLD;
    if (kGemvSumsAsEigen && gemv && m <= kFewResults) {
      AddRowMajorGemv(r, m, k, k, l, c);
    } else if (!gemv || !(kGemvSumsAsEigen ? AddWideRowMajorGemv(r, m, k, k, l, c)
                                           : AddRowMajorGemvFused(r, m, k, k, l, c))) {
      cm.noalias() += lm.transpose() * rm;
    }
  } else if (packed != nullptr ? !EigenOrderFloatProductPacked(l, packed, ldp, c, k, n, m, ldc)
                               : !EigenOrderFloatProduct(l, r, c, k, n, m, ldc)) {
    cm.noalias() = lm.transpose() * rm;
  }
}

void LoopProduct(const float* l, const float* r, float* c, int32_t k, int32_t n_count,
                 int32_t m_count, int32_t ldc) {
  if (k <= 0) {
    ForEachResult(n_count, m_count, ldc, c, [](float& v) { v = 0.0f; });
    return;
  }
  for (int32_t n = 0; n < n_count; ++n) {
    const float* lc = l + static_cast<int64_t>(k) * n;
    for (int32_t m = 0; m < m_count; ++m) {
      const float* rc = r + static_cast<int64_t>(k) * m;
      float sum = 0.0f;
      int32_t i = 0;
      if (k >= 8) {
        float partial[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        for (; i + 8 <= k; i += 8) {
          for (int32_t j = 0; j < 8; ++j) partial[j] = std::fma(lc[i + j], rc[i + j], partial[j]);
        }
        for (int32_t j = 0; j < 8; ++j) sum += partial[j];
      }
      for (; i < k; ++i) sum = std::fma(lc[i], rc[i], sum);
      c[static_cast<int64_t>(n) * ldc + m] = sum;
    }
  }
}

struct Range {
  float min = 3.4028235e38f;
  float max = 1.1754944e-38f;  // smallest normal float: a measured max is never below it
  void Add(float v) {
    min = std::min(min, v);
    max = std::max(max, v);
  }
};

Range MeasureRange(const float* v, int64_t count) {
  Range r;
  for (int64_t i = 0; i < count; ++i) r.Add(v[i]);
  return r;
}

// A range that eight bits can quantise over. A constant operand measures an
// empty range (or, all zeros, one narrower than a float step), over which no
// scale exists; widened to take in zero (and, for zeros, to [0, 1]) its value
// lands on a level exactly.
Range QuantizableRange(Range r) {
  if (std::isfinite(kJustBelow255 / (r.max - r.min))) return r;
  r.min = std::min(r.min, 0.0f);
  r.max = std::max(r.max, 0.0f);
  if (!std::isfinite(kJustBelow255 / (r.max - r.min))) r.max = r.min + 1.0f;
  return r;
}

float FakeQuantize(float x, float min, float max) {
  const float f = kJustBelow255 / (max - min);
  // A range narrower than one float step (one value measured, or all zeros
  // against the smallest-normal start) has no levels to round to: the value
  // already is what the range holds, and the scale would be infinite.
  if (!std::isfinite(f)) return std::min(std::max(x, min), max);
  const float g = (max - min) * kOneOver255;
  const float q = std::fma(g, std::round(f * (x - min)), min);
  return std::min(std::max(q, min), max);
}

// Saturating int64 arithmetic: ranges come from models, and no range may make
// the integer requantisation overflow.
int64_t SatAdd(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}
int64_t SatMul(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_mul_overflow(a, b, &r)) return ((a < 0) != (b < 0)) ? INT64_MIN : INT64_MAX;
  return r;
}

// Requantisation parameters of one result column set.
struct OutputParams {
  int32_t offset = 0;      // oC, added to the accumulator
  int32_t multiplier = 0;  // mC, then shifted right by kResultShift
};

// A read-only run of values beside their count, as the product's helpers
// read per-column offsets and parameters (one value: the same for every
// column): a vector's, or a single value's without allocating one.
template <typename T>
class Values {
 public:
  Values(const std::vector<T>& v) : first_(v.data()), count_(v.size()) {}  // NOLINT
  explicit Values(const T* one) : first_(one), count_(1) {}
  size_t size() const { return count_; }
  const T* data() const { return first_; }
  const T* begin() const { return first_; }
  const T* end() const { return first_ + count_; }
  const T& operator[](size_t i) const { return first_[i]; }

 private:
  const T* first_;
  size_t count_;
};

OutputParams MakeOutputParams(float left_range, float right_range, float result_min,
                              float result_range) {
  OutputParams p;
  // Negated before rounding: a result range far below zero saturates to
  // INT32_MAX, where negating a saturated INT32_MIN would overflow.
  p.offset = internal::RoundToInt32(-result_min / ((right_range * left_range) * kOneOver65025));
  p.multiplier = internal::RoundToInt32(((right_range * left_range) * kOneOver255 / result_range) *
                                        2097152.0f);
  return p;
}

int32_t ZeroOffset(float min, float range) {
  return internal::RoundToInt32(min * (kJustBelow255 / range));
}

uint8_t Requantize(int64_t acc, const OutputParams& p) {
  const int64_t scaled =
      SatAdd(SatMul(SatAdd(acc, p.offset), p.multiplier), 1 << (kResultShift - 1));
  const int64_t q = scaled >> kResultShift;
  return static_cast<uint8_t>(std::min<int64_t>(std::max<int64_t>(q, 0), 255));
}

// gemmlowp's context is not reentrant; eight-bit products of different
// compute contexts may run at once, so its use is serialised.
std::mutex& GemmlowpMutex() {
  static std::mutex* const mu = new std::mutex;
  return *mu;
}

gemmlowp::GemmContext* LockedGemmlowpContext(bool reduced_depth) {
  static gemmlowp::GemmContext* const full_context = new gemmlowp::GemmContext;
  static gemmlowp::GemmContext* const reduced_context = new gemmlowp::GemmContext;
  gemmlowp::GemmContext* context = reduced_depth ? reduced_context : full_context;
  context->set_max_num_threads(GetWorkerThreadCount());
  return context;
}

using ByteLhs = gemmlowp::MatrixMap<const uint8_t, gemmlowp::MapOrder::RowMajor>;
using ByteRhs = gemmlowp::MatrixMap<const uint8_t, gemmlowp::MapOrder::ColMajor>;
using RhsOffset = gemmlowp::VectorDup<const int32_t, gemmlowp::VectorShape::Row>;

// One gemmlowp product with everything it calls inlined: its pipelines share
// the packing code, which the compiler would otherwise keep out of line and
// call once for every packed block.
template <typename BitDepth, typename Result, typename LhsOffset, typename Stages>
__attribute__((flatten)) void RunGemmlowp(
    gemmlowp::GemmContext* context, const ByteLhs& lhs, const ByteRhs& rhs,
    gemmlowp::MatrixMap<Result, gemmlowp::MapOrder::ColMajor>* out, const LhsOffset& lhs_offset,
    const RhsOffset& rhs_offset, const Stages& stages) {
  gemmlowp::GemmWithOutputPipelinePC<uint8_t, Result, BitDepth>(context, lhs, rhs, out, lhs_offset,
                                                                rhs_offset, stages);
}

// Runs gemmlowp's product of (R[k,m] + zr[m]) and (L[k,n] + zl), with the
// offsets applied by gemmlowp, through `stages`, its output pipeline, into
// `out` (m rows, n columns, column-major). zr holds one offset for every
// column, or one for all. Needs every sum to fit int32.
template <typename Result, typename Stages>
void GemmlowpProduct(const uint8_t* l, const uint8_t* r, int32_t k, int32_t n, int32_t m,
                     bool reduced_depth, int32_t zl, Values<int32_t> zr, const Stages& stages,
                     gemmlowp::MatrixMap<Result, gemmlowp::MapOrder::ColMajor>* out) {
  const ByteLhs lhs(r, m, k, k);
  const ByteRhs rhs(l, k, n, k);
  const RhsOffset rhs_offset(zl, n);
  const bool uniform = std::all_of(zr.begin(), zr.end(), [&zr](int32_t z) { return z == zr[0]; });
  std::lock_guard<std::mutex> lock(GemmlowpMutex());
  gemmlowp::GemmContext* context = LockedGemmlowpContext(reduced_depth);
  auto run = [&](const auto& lhs_offset) {
    // gemmlowp maps both bit-depth settings to the same kernels; each mode
    // still names the one it asks for.
    if (reduced_depth) {
      RunGemmlowp<gemmlowp::DefaultL7R5BitDepthParams>(context, lhs, rhs, out, lhs_offset,
                                                       rhs_offset, stages);
    } else {
      RunGemmlowp<gemmlowp::DefaultL8R8BitDepthParams>(context, lhs, rhs, out, lhs_offset,
                                                       rhs_offset, stages);
    }
  };
  // A uniform offset takes gemmlowp's faster path of a duplicated scalar.
  if (uniform) {
    run(gemmlowp::VectorDup<const int32_t, gemmlowp::VectorShape::Col>(zr[0], m));
  } else {
    run(gemmlowp::VectorMap<const int32_t, gemmlowp::VectorShape::Col>(zr.data(), m));
  }
}

// The raw sums into acc (n-major, M per row).
void OffsetByteProduct(const uint8_t* l, const uint8_t* r, int32_t k, int32_t n, int32_t m,
                       bool reduced_depth, int32_t zl, Values<int32_t> zr, int32_t* acc) {
  gemmlowp::MatrixMap<int32_t, gemmlowp::MapOrder::ColMajor> out(acc, m, n, m);
  GemmlowpProduct(l, r, k, n, m, reduced_depth, zl, zr, std::make_tuple(), &out);
}

// Requantize in int32 arithmetic (ByteRequantizeStage): the sums are first
// clamped to [low, high] so that |acc + oC| <= T, the largest T with
// T |mC| <= 2^31 - 1 - 2^20: nothing overflows, and a clamped sum still lies
// past the end of the byte range it saturated to (with T >= 1, T |mC| is
// above 2^30 - 2^20, far past 256 * 2^21). False for |mC| above
// 2^31 - 1 - 2^20 (no such T).
bool ClampedStageBounds(const OutputParams& p, int32_t* low, int32_t* high) {
  constexpr int64_t kProductLimit = std::numeric_limits<int32_t>::max() - (1 << (kResultShift - 1));
  const int64_t bound = kProductLimit / std::max<int64_t>(std::abs(int64_t{p.multiplier}), 1);
  if (bound < 1) return false;
  constexpr int64_t kLow = std::numeric_limits<int32_t>::min();
  constexpr int64_t kHigh = std::numeric_limits<int32_t>::max();
  *low = static_cast<int32_t>(std::max(kLow, -bound - p.offset));
  *high = static_cast<int32_t>(std::min(kHigh, bound - p.offset));
  return true;
}

// Requantize inside gemmlowp's output pipeline, clamped as
// ClampedStageBounds says. False, with nothing written, where it has no
// bounds.
bool FusedByteProduct(const uint8_t* l, const uint8_t* r, int32_t k, int32_t n, int32_t m,
                      bool reduced_depth, int32_t zl, Values<int32_t> zr, const OutputParams& p,
                      uint8_t* c, int32_t ldc) {
  int32_t low = 0, high = 0;
  if (!ClampedStageBounds(p, &low, &high)) return false;
  const ByteRequantizeStage stage(low, high, p.offset, p.multiplier);
  gemmlowp::MatrixMap<uint8_t, gemmlowp::MapOrder::ColMajor> out(c, m, n, ldc);
  GemmlowpProduct(l, r, k, n, m, reduced_depth, zl, zr,
                  std::make_tuple(stage, gemmlowp::OutputStageSaturatingCastToUint8()), &out);
  return true;
}

// The same sums for operands whose offsets or depth could overflow int32:
// raw products over depth chunks whose sums stay in int32 (255*255*32768 <
// 2^31), with the offset terms added in saturating 64-bit arithmetic:
// sum((r + zr)(l + zl)) = sum(r*l) + zl*sum(r) + zr*sum(l) + k*zl*zr.
void WideByteProduct(const uint8_t* l, const uint8_t* r, int32_t k, int32_t n, int32_t m,
                     bool reduced_depth, int32_t zl, Values<int32_t> zr,
                     std::vector<int64_t>* acc) {
  constexpr int32_t kChunk = 32768;
  acc->assign(static_cast<size_t>(n) * m, 0);
  std::vector<int32_t> part(static_cast<size_t>(n) * m);
  const int32_t no_offset = 0;
  const Values<int32_t> no_offsets(&no_offset);
  for (int32_t k0 = 0; k0 < k; k0 += kChunk) {
    const int32_t kc = std::min(kChunk, k - k0);
    // Chunks are columns of the operands cut short: copy them out densely.
    std::vector<uint8_t> lc(static_cast<size_t>(kc) * n), rc(static_cast<size_t>(kc) * m);
    for (int32_t j = 0; j < n; ++j) {
      std::copy_n(l + static_cast<int64_t>(j) * k + k0, kc,
                  lc.data() + static_cast<int64_t>(j) * kc);
    }
    for (int32_t j = 0; j < m; ++j) {
      std::copy_n(r + static_cast<int64_t>(j) * k + k0, kc,
                  rc.data() + static_cast<int64_t>(j) * kc);
    }
    OffsetByteProduct(lc.data(), rc.data(), kc, n, m, reduced_depth, 0, no_offsets, part.data());
    for (size_t i = 0; i < part.size(); ++i) (*acc)[i] += part[i];
  }
  std::vector<int64_t> left_sums(n, 0), right_sums(m, 0);
  for (int32_t j = 0; j < n; ++j) {
    for (int32_t i = 0; i < k; ++i) left_sums[j] += l[static_cast<int64_t>(j) * k + i];
  }
  for (int32_t j = 0; j < m; ++j) {
    for (int32_t i = 0; i < k; ++i) right_sums[j] += r[static_cast<int64_t>(j) * k + i];
  }
  for (int32_t j = 0; j < n; ++j) {
    for (int32_t i = 0; i < m; ++i) {
      int64_t& a = (*acc)[static_cast<size_t>(j) * m + i];
      a = SatAdd(a, SatMul(zl, right_sums[i]));
      const int32_t z = zr[zr.size() == 1 ? 0 : i];
      a = SatAdd(a, SatMul(z, left_sums[j]));
      a = SatAdd(a, SatMul(SatMul(k, zl), z));
    }
  }
}

// Requantize of int32 sums into the rows of c. With no multiplier of
// INT32_MIN, Requantize saturates nothing (|(acc + oC) mC| < 2^63 - 2^32), so
// on aarch64 eight sums at a time take the same exact sum in 64-bit lanes,
// acc mC + (oC mC + 2^20), and the saturating narrowing steps clamp it.
void StoreRequantized(const int32_t* acc, int32_t n, int32_t m, Values<OutputParams> params,
                      uint8_t* c, int32_t ldc) {
  const bool uniform = params.size() == 1;
#if defined(__aarch64__)
  static_assert(sizeof(OutputParams) == 8, "offset and multiplier side by side");
  const bool exact = std::none_of(params.begin(), params.end(), [](const OutputParams& p) {
    return p.multiplier == std::numeric_limits<int32_t>::min();
  });
  const int32x4_t uniform_offsets = vdupq_n_s32(params[0].offset);
  const int32x4_t uniform_multipliers = vdupq_n_s32(params[0].multiplier);
  const int64x2_t rounding = vdupq_n_s64(int64_t{1} << (kResultShift - 1));
#endif
  for (int32_t j = 0; j < n; ++j) {
    const int32_t* a = acc + static_cast<size_t>(j) * m;
    uint8_t* row = c + static_cast<int64_t>(j) * ldc;
    int32_t i = 0;
#if defined(__aarch64__)
    for (; exact && i + 8 <= m; i += 8) {
      uint16x4_t shorts[2];
      for (int h = 0; h < 2; ++h) {
        int32x4_t offsets = uniform_offsets, multipliers = uniform_multipliers;
        if (!uniform) {
          const int32x4x2_t p = vld2q_s32(&params[i + 4 * h].offset);
          offsets = p.val[0];
          multipliers = p.val[1];
        }
        const int32x4_t sums = vld1q_s32(a + i + 4 * h);
        int64x2_t lo = vmlal_s32(rounding, vget_low_s32(offsets), vget_low_s32(multipliers));
        int64x2_t hi = vmlal_high_s32(rounding, offsets, multipliers);
        lo =
            vshrq_n_s64(vmlal_s32(lo, vget_low_s32(sums), vget_low_s32(multipliers)), kResultShift);
        hi = vshrq_n_s64(vmlal_high_s32(hi, sums, multipliers), kResultShift);
        shorts[h] = vqmovun_s32(vqmovn_high_s64(vqmovn_s64(lo), hi));
      }
      vst1_u8(row + i, vqmovn_u16(vcombine_u16(shorts[0], shorts[1])));
    }
#endif
    for (; i < m; ++i) row[i] = Requantize(a[i], params[uniform ? 0 : i]);
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
#define TESSEL_OWN_BYTE_KERNELS 1

// Our own eight-bit kernels for x86-64. Every result is the dot product of a
// left column and a right column, both contiguous along k, so nothing is
// packed: a tile of up to 4 left by 4 right columns is summed in registers
// along k and folded to four int32 lanes per left column. The sums are exact
// integers whatever the order, so they equal gemmlowp's; the offset terms
// are added as sum(r l) + zl R + zr (L + k zl), R and L the columns' byte
// sums, in wrapping int32 arithmetic (the whole sum fits int32, so the
// wrapped parts add up to it), and the requantisation is
// ByteRequantizeStage's, clamped first.

// Everything a tile reads and writes. The per-right-column arrays are padded
// to a whole tile past m.
struct ByteTileArgs {
  const uint8_t* l;
  const uint8_t* r;
  int32_t k;
  const int32_t* left_terms;   // L + k zl for each left column
  const int32_t* right_terms;  // (zl + bias) R for each right column
  const int32_t* zr;
  const int32_t* low;
  const int32_t* high;
  const int32_t* multiplier;
  const int32_t* rounded;  // offset * multiplier + 2^20, wrapped
  uint8_t* c;
  int32_t ldc;
  int32_t* sums;  // when not null: the int32 sums instead, rows `sums_stride` apart
  int32_t sums_stride;
};

constexpr int32_t kByteTile = 4;

// The byte sums of `count` runs of k bytes, k apart (each at most 255 k,
// which the callers keep within int32).
__attribute__((target("avx2"))) void ByteRunSums(const uint8_t* p, int32_t k, int32_t count,
                                                 int32_t* sums) {
  for (int32_t c = 0; c < count; ++c) {
    const uint8_t* q = p + static_cast<int64_t>(c) * k;
    __m256i acc = _mm256_setzero_si256();
    int32_t d = 0;
    for (; d + 32 <= k; d += 32) {
      acc = _mm256_add_epi64(
          acc, _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + d)),
                               _mm256_setzero_si256()));
    }
    const __m128i half =
        _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    int64_t s = _mm_cvtsi128_si64(half) + _mm_extract_epi64(half, 1);
    for (; d < k; ++d) s += q[d];
    sums[c] = static_cast<int32_t>(s);
  }
}

// Four vectors of int32 partial sums folded to one lane each, in order.
__attribute__((target("avx2"), always_inline)) inline __m128i FoldFour(__m256i a, __m256i b,
                                                                       __m256i c, __m256i d) {
  const __m256i abcd = _mm256_hadd_epi32(_mm256_hadd_epi32(a, b), _mm256_hadd_epi32(c, d));
  return _mm_add_epi32(_mm256_castsi256_si128(abcd), _mm256_extracti128_si256(abcd, 1));
}

// The offset terms, the clamp, the requantisation and the saturating cast of
// one left column's four sums, stored for the first `IT` right columns.
template <int IT>
__attribute__((target("avx2"), always_inline)) inline void FinishRow(const ByteTileArgs& a,
                                                                     int32_t j, int32_t i0,
                                                                     __m128i dot) {
  const auto at = [i0](const int32_t* v) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i0));
  };
  __m128i s = _mm_add_epi32(dot, at(a.right_terms));
  s = _mm_add_epi32(s, _mm_mullo_epi32(at(a.zr), _mm_set1_epi32(a.left_terms[j])));
  if (a.sums != nullptr) {
    int32_t lanes[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), s);
    memcpy(a.sums + static_cast<int64_t>(j) * a.sums_stride + i0, lanes, IT * sizeof(int32_t));
    return;
  }
  s = _mm_min_epi32(_mm_max_epi32(s, at(a.low)), at(a.high));
  s = _mm_srai_epi32(_mm_add_epi32(_mm_mullo_epi32(s, at(a.multiplier)), at(a.rounded)),
                     ByteRequantizeStage::kShift);
  const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(s, s), s);
  const uint32_t four = static_cast<uint32_t>(_mm_cvtsi128_si32(bytes));
  memcpy(a.c + static_cast<int64_t>(j) * a.ldc + i0, &four, IT);
}

// AVX2: bytes widened to 16 bits and multiplied in pairs (vpmaddwd), exact:
// 2 * 255 * 255 fits a lane, and so does every partial sum of a whole sum.
template <int JT, int IT>
__attribute__((target("avx2"))) void ByteTile256(const ByteTileArgs& a, int32_t j0, int32_t i0) {
  const int64_t k = a.k;
  const uint8_t* l = a.l + k * j0;
  const uint8_t* r = a.r + k * i0;
  __m256i acc[JT][kByteTile];
#pragma GCC unroll 4
  for (int j = 0; j < JT; ++j) {
#pragma GCC unroll 4
    for (int i = 0; i < kByteTile; ++i) acc[j][i] = _mm256_setzero_si256();
  }
  int64_t d = 0;
  for (; d + 16 <= k; d += 16) {
    __m256i lv[JT], rv[IT];
#pragma GCC unroll 4
    for (int j = 0; j < JT; ++j) {
      lv[j] =
          _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(l + k * j + d)));
    }
#pragma GCC unroll 4
    for (int i = 0; i < IT; ++i) {
      rv[i] =
          _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r + k * i + d)));
    }
#pragma GCC unroll 4
    for (int j = 0; j < JT; ++j) {
#pragma GCC unroll 4
      for (int i = 0; i < IT; ++i) {
        acc[j][i] = _mm256_add_epi32(acc[j][i], _mm256_madd_epi16(lv[j], rv[i]));
      }
    }
  }
  // The last k % 16 one at a time.
  int32_t tail[JT][kByteTile] = {};
  for (; d < k; ++d) {
#pragma GCC unroll 4
    for (int j = 0; j < JT; ++j) {
#pragma GCC unroll 4
      for (int i = 0; i < IT; ++i) tail[j][i] += l[k * j + d] * r[k * i + d];
    }
  }
#pragma GCC unroll 4
  for (int j = 0; j < JT; ++j) {
    const __m128i dot = FoldFour(acc[j][0], acc[j][1], acc[j][2], acc[j][3]);
    FinishRow<IT>(a, j0 + j, i0,
                  _mm_add_epi32(dot, _mm_loadu_si128(reinterpret_cast<const __m128i*>(tail[j]))));
  }
}

// AVX-512 VNNI: vpdpbusd multiplies unsigned by signed bytes, four to a lane;
// the left bytes go in as l - 128 (their top bit flipped), and the right
// terms carry the 128 R that this takes off. Each lane's sum stays within
// k * 255 * 128. The last k % 64 bytes are loaded under a mask as zeros,
// whose products are zero.
template <int JT, int IT>
__attribute__((target("avx2,avx512f,avx512bw,avx512vnni"))) void ByteTile512(const ByteTileArgs& a,
                                                                             int32_t j0,
                                                                             int32_t i0) {
  const int64_t k = a.k;
  const uint8_t* l = a.l + k * j0;
  const uint8_t* r = a.r + k * i0;
  const __m512i flip = _mm512_set1_epi8(static_cast<char>(0x80));
  __m512i acc[JT][IT];
#pragma GCC unroll 4
  for (int j = 0; j < JT; ++j) {
#pragma GCC unroll 4
    for (int i = 0; i < IT; ++i) acc[j][i] = _mm512_setzero_si512();
  }
  int64_t d = 0;
  for (; d + 64 <= k; d += 64) {
    __m512i lv[JT], rv[IT];
#pragma GCC unroll 4
    for (int j = 0; j < JT; ++j) lv[j] = _mm512_xor_si512(_mm512_loadu_si512(l + k * j + d), flip);
#pragma GCC unroll 4
    for (int i = 0; i < IT; ++i) rv[i] = _mm512_loadu_si512(r + k * i + d);
#pragma GCC unroll 4
    for (int j = 0; j < JT; ++j) {
#pragma GCC unroll 4
      for (int i = 0; i < IT; ++i) acc[j][i] = _mm512_dpbusd_epi32(acc[j][i], rv[i], lv[j]);
    }
  }
  if (d < k) {
    const __mmask64 mask = ~uint64_t{0} >> (64 - (k - d));
    __m512i lv[JT], rv[IT];
#pragma GCC unroll 4
    for (int j = 0; j < JT; ++j) {
      lv[j] = _mm512_xor_si512(_mm512_maskz_loadu_epi8(mask, l + k * j + d), flip);
    }
#pragma GCC unroll 4
    for (int i = 0; i < IT; ++i) rv[i] = _mm512_maskz_loadu_epi8(mask, r + k * i + d);
#pragma GCC unroll 4
    for (int j = 0; j < JT; ++j) {
#pragma GCC unroll 4
      for (int i = 0; i < IT; ++i) acc[j][i] = _mm512_dpbusd_epi32(acc[j][i], rv[i], lv[j]);
    }
  }
#pragma GCC unroll 4
  for (int j = 0; j < JT; ++j) {
    __m256i half[kByteTile];
#pragma GCC unroll 4
    for (int i = 0; i < kByteTile; ++i) {
      // The halves taken under a full mask: GCC's unmasked forms read an
      // undefined register and warn.
      const __m512i v = i < IT ? acc[j][i] : _mm512_setzero_si512();
      half[i] = _mm256_add_epi32(_mm512_maskz_extracti64x4_epi64(0xF, v, 0),
                                 _mm512_maskz_extracti64x4_epi64(0xF, v, 1));
    }
    FinishRow<IT>(a, j0 + j, i0, FoldFour(half[0], half[1], half[2], half[3]));
  }
}

using ByteTileFn = void (*)(const ByteTileArgs&, int32_t, int32_t);

#define TESSEL_BYTE_TILES(T)                                                    \
  {                                                                             \
    {T<1, 1>, T<1, 2>, T<1, 3>, T<1, 4>}, {T<2, 1>, T<2, 2>, T<2, 3>, T<2, 4>}, \
        {T<3, 1>, T<3, 2>, T<3, 3>, T<3, 4>}, {                                 \
      T<4, 1>, T<4, 2>, T<4, 3>, T<4, 4>                                        \
    }                                                                           \
  }
constexpr ByteTileFn kByteTiles256[kByteTile][kByteTile] = TESSEL_BYTE_TILES(ByteTile256);
constexpr ByteTileFn kByteTiles512[kByteTile][kByteTile] = TESSEL_BYTE_TILES(ByteTile512);
#undef TESSEL_BYTE_TILES

// Left columns [j_begin, j_end) against right columns [i_begin, i_end), a
// tile at a time. The right columns go in blocks of about 16 KB, which stay
// in the first-level cache while every left tile passes over them.
void ByteTiles(const ByteTileFn (*tiles)[kByteTile], int32_t tile_rows, const ByteTileArgs& a,
               int32_t j_begin, int32_t j_end, int32_t i_begin, int32_t i_end) {
  const int64_t right_bytes = static_cast<int64_t>(i_end - i_begin) * a.k;
  const int32_t block = right_bytes <= 49152
                            ? i_end - i_begin
                            : std::max<int32_t>(kByteTile, (16384 / std::max(a.k, 1)) & ~3);
  for (int32_t b0 = i_begin; b0 < i_end; b0 += block) {
    const int32_t b1 = std::min(i_end, b0 + block);
    for (int32_t j0 = j_begin; j0 < j_end; j0 += tile_rows) {
      const int32_t jt = std::min(tile_rows, j_end - j0);
      for (int32_t i0 = b0; i0 < b1; i0 += kByteTile) {
        tiles[jt - 1][std::min(kByteTile, b1 - i0) - 1](a, j0, i0);
      }
    }
  }
}
#endif  // x86-64

#if defined(TESSEL_OWN_BYTE_KERNELS)
// The product of ByteProduct's int32 path with our own kernels (`vnni`: the
// AVX-512 VNNI one, else the AVX2 one): the same bytes as gemmlowp's with
// ByteRequantizeStage, or, where a column's multiplier has no clamped form,
// the int32 sums requantised as StoreRequantized does. Large products are
// split over worker threads as PlanSplit says; every result is computed the
// same way whichever slice holds it.
void OwnByteProduct(bool vnni, const uint8_t* l, const uint8_t* r, int32_t k, int32_t n, int32_t m,
                    int32_t zl, Values<int32_t> zr, Values<OutputParams> params, uint8_t* c,
                    int32_t ldc) {
  const size_t padded = static_cast<size_t>(m) + kByteTile;
  std::vector<int32_t> columns(7 * padded + n, 0);
  int32_t* right_terms = columns.data();
  int32_t* zrs = right_terms + padded;
  int32_t* lows = zrs + padded;
  int32_t* highs = lows + padded;
  int32_t* multipliers = highs + padded;
  int32_t* rounded = multipliers + padded;
  int32_t* right_sums = rounded + padded;
  int32_t* left_terms = right_sums + padded;
  ByteRunSums(r, k, m, right_sums);
  ByteRunSums(l, k, n, left_terms);
  const uint32_t bias = vnni ? 128 : 0;
  for (int32_t j = 0; j < n; ++j) {
    left_terms[j] = static_cast<int32_t>(static_cast<uint32_t>(left_terms[j]) +
                                         static_cast<uint32_t>(k) * static_cast<uint32_t>(zl));
  }
  bool clamped = true;
  for (int32_t i = 0; i < m; ++i) {
    right_terms[i] = static_cast<int32_t>((static_cast<uint32_t>(zl) + bias) *
                                          static_cast<uint32_t>(right_sums[i]));
    zrs[i] = zr[zr.size() == 1 ? 0 : i];
    const OutputParams& p = params[params.size() == 1 ? 0 : i];
    int32_t low = 0, high = 0;
    clamped = clamped && ClampedStageBounds(p, &low, &high);
    const ByteRequantizeStage stage(low, high, p.offset, p.multiplier);
    lows[i] = low;
    highs[i] = high;
    multipliers[i] = p.multiplier;
    rounded[i] = static_cast<int32_t>(static_cast<uint32_t>(stage.wrapped_offset) +
                                      (uint32_t{1} << (kResultShift - 1)));
  }
  std::unique_ptr<int32_t[]> sums;
  if (!clamped) sums.reset(new int32_t[static_cast<size_t>(n) * m]);
  const ByteTileArgs args{l,     r,           k,       left_terms, right_terms, zrs,        lows,
                          highs, multipliers, rounded, c,          ldc,         sums.get(), m};
  const ByteTileFn(*tiles)[kByteTile] = vnni ? kByteTiles512 : kByteTiles256;
  // AVX2's 16 registers hold the sums of two left columns by four right ones
  // beside their operands; AVX-512's 32 those of four by four.
  const int32_t tile_rows = vnni ? 4 : 2;
  // These kernels sum bytes several times faster than the float product its
  // multiply-adds, so a hand-off to a worker pays only past a product
  // kByteSplitFactor times larger.
  const bool large = static_cast<int64_t>(k) * n * m >= kByteSplitFactor * kSplitThreshold;
  const internal::SplitPlan plan =
      large ? internal::PlanSplit(k, n, m, GetWorkerThreadCount()) : internal::SplitPlan();
  if (plan.slices <= 1) {
    ByteTiles(tiles, tile_rows, args, 0, n, 0, m);
  } else {
    const int32_t dimension = plan.split_right ? m : n;
    const int32_t per_slice = (dimension + plan.slices - 1) / plan.slices;
    std::vector<std::function<void()>> tasks;
    for (int32_t first = 0; first < dimension; first += per_slice) {
      const int32_t last = std::min(dimension, first + per_slice);
      tasks.push_back([&, first, last] {
        if (plan.split_right) {
          ByteTiles(tiles, tile_rows, args, 0, n, first, last);
        } else {
          ByteTiles(tiles, tile_rows, args, first, last, 0, m);
        }
      });
    }
    internal::RunOnSplitWorkers(tasks);
  }
  if (!clamped) StoreRequantized(sums.get(), n, m, params, c, ldc);
}
#endif

// Our own kernels where the processor has their instructions, gemmlowp's
// elsewhere (aarch64 among them).
internal::ByteKernel DefaultByteKernel() {
#if defined(TESSEL_OWN_BYTE_KERNELS)
  if (HasAvx512Vnni()) return internal::ByteKernel::kAvx512Vnni;
  if (HasAvx2()) return internal::ByteKernel::kAvx2;
#endif
  return internal::ByteKernel::kGemmlowp;
}

// The eight-bit product with zero points zl (left) and zr (one per right
// column, or one for all) and per-column output parameters (one entry: for
// every column): bytes into c (n-major, rows ldc apart). The requantisation
// is that of Requantize, in 64 bits or clamped first, so ranges from a model
// cannot overflow it.
void ByteProduct(internal::ByteKernel kernel, const uint8_t* l, const uint8_t* r, int32_t k,
                 int32_t n, int32_t m, bool reduced_depth, int32_t zl, Values<int32_t> zr,
                 Values<OutputParams> params, uint8_t* c, int32_t ldc) {
  if (n <= 0 || m <= 0) return;
  int64_t widest = std::abs(static_cast<int64_t>(zl));
  for (int32_t z : zr) widest = std::max(widest, std::abs(static_cast<int64_t>(z)));
  const int64_t term = (255 + widest) * (255 + widest);
  auto store = [&](auto&& acc_at) {
    for (int32_t j = 0; j < n; ++j) {
      for (int32_t i = 0; i < m; ++i) {
        c[static_cast<int64_t>(j) * ldc + i] =
            Requantize(acc_at(static_cast<size_t>(j) * m + i), params[params.size() == 1 ? 0 : i]);
      }
    }
  };
  if (k <= 0) {
    store([](size_t) { return int64_t{0}; });
  } else if (widest <= 65535 && k <= INT32_MAX / term) {
#if defined(TESSEL_OWN_BYTE_KERNELS)
    if (kernel != internal::ByteKernel::kGemmlowp) {
      OwnByteProduct(kernel == internal::ByteKernel::kAvx512Vnni, l, r, k, n, m, zl, zr, params, c,
                     ldc);
      return;
    }
#endif
    // One set of output parameters for every column requantises inside
    // gemmlowp's output stage, without a pass over int32 sums.
    const bool one_output = std::all_of(params.begin(), params.end(), [&](const OutputParams& p) {
      return p.offset == params[0].offset && p.multiplier == params[0].multiplier;
    });
    if (one_output && FusedByteProduct(l, r, k, n, m, reduced_depth, zl, zr, params[0], c, ldc)) {
      return;
    }
    std::unique_ptr<int32_t[]> acc(new int32_t[static_cast<size_t>(n) * m]);
    OffsetByteProduct(l, r, k, n, m, reduced_depth, zl, zr, acc.get());
    StoreRequantized(acc.get(), n, m, params, c, ldc);
  } else {
    std::vector<int64_t> acc;
    WideByteProduct(l, r, k, n, m, reduced_depth, zl, zr, &acc);
    store([&acc](size_t i) { return acc[i]; });
  }
}

// The uniform eight-bit product over scalar ranges.
void UniformByteProduct(internal::ByteKernel kernel, const uint8_t* l, float lmin, float lmax,
                        const uint8_t* r, float rmin, float rmax, float cmin, float cmax, int32_t k,
                        int32_t n, int32_t m, bool reduced_depth, uint8_t* c, int32_t ldc) {
  const float rl = lmax - lmin;
  const float rr = rmax - rmin;
  const float rc = cmax - cmin;
  const int32_t zl = ZeroOffset(lmin, rl);
  const int32_t zr = ZeroOffset(rmin, rr);
  const OutputParams params = MakeOutputParams(rl, rr, cmin, rc);
  ByteProduct(kernel, l, r, k, n, m, reduced_depth, zl, Values<int32_t>(&zr),
              Values<OutputParams>(&params), c, ldc);
}

// Quantises both float operands over the given ranges, multiplies in eight
// bits and writes floats into the result.
void OnTheFlyByteProduct(const float* l, float lmin, float lmax, const float* r, float rmin,
                         float rmax, float cmin, float cmax, int32_t k, int32_t n, int32_t m,
                         bool reduced_depth, float* c, int32_t ldc) {
  std::vector<uint8_t> lb(static_cast<size_t>(k) * n), rb(static_cast<size_t>(k) * m);
  QuantizeRange(lb.data(), l, k * n, 256, lmin, lmax);
  QuantizeRange(rb.data(), r, k * m, 256, rmin, rmax);
  std::vector<uint8_t> cb(static_cast<size_t>(n) * m);
  UniformByteProduct(DefaultByteKernel(), lb.data(), lmin, lmax, rb.data(), rmin, rmax, cmin, cmax,
                     k, n, m, reduced_depth, cb.data(), m);
  const float step = (cmax - cmin) * kOneOver255;
  for (int32_t j = 0; j < n; ++j) {
    for (int32_t i = 0; i < m; ++i) {
      c[static_cast<int64_t>(j) * ldc + i] =
          std::fma(static_cast<float>(cb[static_cast<size_t>(j) * m + i]), step, cmin);
    }
  }
}

void EightBitProduct(internal::ByteKernel kernel, bool reduced, const MatrixDescriptor& left,
                     const MatrixDescriptor& right, MatrixDescriptor* result, int32_t ldc) {
  const int32_t k = left.rows, n = left.cols, m = right.cols;
  if (left.bytes == nullptr) {
    OnTheFlyByteProduct(left.data, left.min, left.max, right.data, right.min, right.max,
                        result->min, result->max, k, n, m, reduced, result->data, ldc);
    return;
  }
  CHECK(right.bytes != nullptr && result->bytes != nullptr)
      << "An eight-bit product needs byte buffers for all its operands";
  if (!right.column_mins.empty() && !right.column_maxs.empty()) {
    CHECK(static_cast<int32_t>(right.column_mins.size()) >= m &&
          static_cast<int32_t>(right.column_maxs.size()) >= m &&
          static_cast<int32_t>(result->column_mins.size()) >= m &&
          static_cast<int32_t>(result->column_maxs.size()) >= m)
        << "Per-column ranges must cover all " << m << " right columns";
    const float rl = left.max - left.min;
    const int32_t zl = ZeroOffset(left.min, rl);
    std::vector<int32_t> zr(m);
    std::vector<OutputParams> params(m);
    for (int32_t j = 0; j < m; ++j) {
      const float rr = right.column_maxs[j] - right.column_mins[j];
      zr[j] = ZeroOffset(right.column_mins[j], rr);
      params[j] = MakeOutputParams(rl, rr, result->column_mins[j],
                                   result->column_maxs[j] - result->column_mins[j]);
    }
    ByteProduct(kernel, left.bytes, right.bytes, k, n, m, reduced, zl, zr, params, result->bytes,
                ldc);
    return;
  }
  UniformByteProduct(kernel, left.bytes, left.min, left.max, right.bytes, right.min, right.max,
                     result->min, result->max, k, n, m, reduced, result->bytes, ldc);
}

// The calling thread's scoped mode (ScopedThreadProductMode), when active.
struct ThreadProductMode {
  bool active = false;
  int32_t mode = 0;
  bool calibrating = false;
};
thread_local ThreadProductMode t_mode;

}  // namespace

ScopedThreadProductMode::ScopedThreadProductMode(int32_t mode, bool calibrating)
    : saved_active_(t_mode.active),
      saved_mode_(t_mode.mode),
      saved_calibrating_(t_mode.calibrating) {
  t_mode.active = true;
  t_mode.mode = mode;
  t_mode.calibrating = calibrating;
}

ScopedThreadProductMode::~ScopedThreadProductMode() {
  t_mode.active = saved_active_;
  t_mode.mode = saved_mode_;
  t_mode.calibrating = saved_calibrating_;
}

int32_t matrix_product_mode() {
  return t_mode.active ? t_mode.mode : g_mode.load(std::memory_order_relaxed);
}
void set_matrix_product_mode(int32_t mode) { g_mode.store(mode, std::memory_order_relaxed); }
bool range_calibration_active() {
  return t_mode.active ? t_mode.calibrating : g_calibrating.load(std::memory_order_relaxed);
}
void set_range_calibration_active(bool active) {
  g_calibrating.store(active, std::memory_order_relaxed);
}

bool PreferEightBitBuffers() {
  const int32_t mode = matrix_product_mode();
  return mode == 6 || mode == 7;
}

namespace internal {

void ModeProduct(int32_t mode, const MatrixDescriptor& left, const MatrixDescriptor& right,
                 MatrixDescriptor* result, int32_t ldc) {
  const int32_t k = left.rows, n = left.cols, m = right.cols;
  if (n <= 0 || m <= 0) return;
  switch (mode) {
    case 1:
    case 2:
      LoopProduct(left.data, right.data, result->data, k, n, m, ldc);
      return;
    case 0:
    case 3:
      EigenProduct(left.data, right.data, right.packed, right.packed_stride, result->data, k, n, m,
                   ldc);
      return;
    case 4: {
      const int64_t lcount = static_cast<int64_t>(k) * n, rcount = static_cast<int64_t>(k) * m;
      const Range lr = MeasureRange(left.data, lcount), rr = MeasureRange(right.data, rcount);
      std::vector<float> lq(left.data, left.data + lcount), rq(right.data, right.data + rcount);
      for (float& v : lq) v = FakeQuantize(v, lr.min, lr.max);
      for (float& v : rq) v = FakeQuantize(v, rr.min, rr.max);
      EigenProduct(lq.data(), rq.data(), nullptr, 0, result->data, k, n, m, ldc);
      Range cr;
      ForEachResult(n, m, ldc, result->data, [&cr](float& v) { cr.Add(v); });
      ForEachResult(n, m, ldc, result->data,
                    [&cr](float& v) { v = FakeQuantize(v, cr.min, cr.max); });
      return;
    }
    case 5: {
      const Range lr = QuantizableRange(MeasureRange(left.data, static_cast<int64_t>(k) * n));
      const Range rr = QuantizableRange(MeasureRange(right.data, static_cast<int64_t>(k) * m));
      std::vector<float> scratch(static_cast<size_t>(n) * m, 0.0f);
      EigenProduct(left.data, right.data, nullptr, 0, scratch.data(), k, n, m, m);
      const Range cr = QuantizableRange(MeasureRange(scratch.data(), static_cast<int64_t>(n) * m));
      OnTheFlyByteProduct(left.data, lr.min, lr.max, right.data, rr.min, rr.max, cr.min, cr.max, k,
                          n, m, /*reduced_depth=*/false, result->data, ldc);
      return;
    }
    case 6:
    case 7:
      EightBitProduct(DefaultByteKernel(), mode == 7, left, right, result, ldc);
      return;
    default:
      return;  // unknown modes compute nothing
  }
}

void EightBitProductOn(ByteKernel kernel, bool reduced_depth, const MatrixDescriptor& left,
                       const MatrixDescriptor& right, MatrixDescriptor* result, int32_t ldc) {
  if (left.cols <= 0 || right.cols <= 0) return;
  EightBitProduct(kernel, reduced_depth, left, right, result, ldc);
}

SplitPlan PlanSplit(int32_t depth, int32_t left_cols, int32_t right_cols, int32_t workers) {
  SplitPlan plan;
  if (workers < 2) return plan;
  if (static_cast<int64_t>(depth) * left_cols * right_cols < kSplitThreshold) return plan;
  plan.split_right = left_cols == 1;
  const int32_t dimension = plan.split_right ? right_cols : left_cols;
  plan.slices = std::max(1, std::min(dimension, std::min(workers, kMaxSplitSlices)));
  return plan;
}

}  // namespace internal

namespace {

// The non-zero entries of x[from, k) appended to the first `count` of
// index/value, in the order of k; the new count is returned. Every entry is
// written and the count moves on past the kept ones only: a branch per entry
// would be mispredicted about as often as a glyph's pixels change between
// ink and paper.
int32_t ListNonZeros(const float* x, int32_t from, int32_t k, int32_t* index, float* value,
                     int32_t count) {
  for (int32_t i = from; i < k; ++i) {
    index[count] = i;
    value[count] = x[i];
    count += !(x[i] == 0.0f);
  }
  return count;
}

// Four floats as one register (SSE on x86, NEON on ARM); arithmetic with a
// scalar applies it to all four.
typedef float FourLanes __attribute__((vector_size(16)));

inline FourLanes LoadLanes(const float* p) {
  FourLanes v;
  memcpy(&v, p, sizeof v);
  return v;
}

#if defined(__x86_64__) && defined(__GNUC__)
// kFull registers of sixteen outputs plus, when `tail` is non-empty, one
// register of fewer, summed over the whole list in one pass: every sum from
// zero, then sum + value * weight unfused in the order of k, exactly as the
// four-lane loop adds them.
template <int kFull>
__attribute__((target("avx512f"))) void SparseBlock512(const int32_t* index, const float* value,
                                                       int32_t count, const float* by_row,
                                                       int64_t m, __mmask16 tail, float* out) {
  __m512 sums[kFull + 1];
  for (int j = 0; j <= kFull; ++j) sums[j] = _mm512_setzero_ps();
  if (tail != 0) {
    for (int32_t t = 0; t < count; ++t) {
      const __m512 v = _mm512_set1_ps(value[t]);
      const float* w = by_row + m * index[t];
#pragma GCC unroll 16
      for (int j = 0; j < kFull; ++j) {
        sums[j] = _mm512_add_ps(sums[j], _mm512_mul_ps(v, _mm512_loadu_ps(w + 16 * j)));
      }
      sums[kFull] =
          _mm512_add_ps(sums[kFull], _mm512_mul_ps(v, _mm512_maskz_loadu_ps(tail, w + 16 * kFull)));
    }
  } else {
    for (int32_t t = 0; t < count; ++t) {
      const __m512 v = _mm512_set1_ps(value[t]);
      const float* w = by_row + m * index[t];
#pragma GCC unroll 16
      for (int j = 0; j < kFull; ++j) {
        sums[j] = _mm512_add_ps(sums[j], _mm512_mul_ps(v, _mm512_loadu_ps(w + 16 * j)));
      }
    }
  }
  for (int j = 0; j < kFull; ++j) _mm512_storeu_ps(out + 16 * j, sums[j]);
  if (tail != 0) _mm512_mask_storeu_ps(out + 16 * kFull, tail, sums[kFull]);
}

using SparseBlockFn = void (*)(const int32_t*, const float*, int32_t, const float*, int64_t,
                               __mmask16, float*);
constexpr int32_t kBlockVectors = 16;  // half of the 32 registers, the rest for loads
constexpr SparseBlockFn kSparseBlocks[kBlockVectors + 1] = {
    SparseBlock512<0>,  SparseBlock512<1>,  SparseBlock512<2>,  SparseBlock512<3>,
    SparseBlock512<4>,  SparseBlock512<5>,  SparseBlock512<6>,  SparseBlock512<7>,
    SparseBlock512<8>,  SparseBlock512<9>,  SparseBlock512<10>, SparseBlock512<11>,
    SparseBlock512<12>, SparseBlock512<13>, SparseBlock512<14>, SparseBlock512<15>,
    SparseBlock512<16>};

// The non-zero entries of x[0, k) into index/value in the order of k,
// sixteen at a time, compressed; the count is returned. Both lists need
// room for k + 16 entries. An entry is kept exactly when x[i] == 0.0f is
// false (NaNs kept, both zeros dropped), as in the scalar scan.
__attribute__((target("avx512f"))) int32_t ListNonZeros512(const float* x, int32_t k,
                                                           int32_t* index, float* value) {
  int32_t count = 0;
  int32_t i = 0;
  const __m512i step = _mm512_set1_epi32(16);
  __m512i at = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  for (; i + 16 <= k; i += 16) {
    const __m512 v = _mm512_loadu_ps(x + i);
    const __mmask16 keep = _mm512_cmp_ps_mask(v, _mm512_setzero_ps(), _CMP_NEQ_UQ);
    // Compressed in registers and stored whole: a compressing store to
    // memory is microcoded on some cores. The lists have 16 entries of room
    // past k for the lanes beyond the kept ones.
    _mm512_storeu_ps(value + count, _mm512_maskz_compress_ps(keep, v));
    _mm512_storeu_si512(index + count, _mm512_maskz_compress_epi32(keep, at));
    count += __builtin_popcount(keep);
    at = _mm512_add_epi32(at, step);
  }
  return ListNonZeros(x, i, k, index, value, count);
}

// A column's outputs in passes of up to 256 (a glyph layer's 192 units in
// one pass, 269 classes in two) instead of 32, so the list and the scattered
// weight rows are walked a fraction as often.
void SparseColumn512(const int32_t* index, const float* value, int32_t count, const float* by_row,
                     int32_t m, float* out) {
  constexpr int32_t kWidth = 16 * kBlockVectors;
  int32_t first = 0;
  for (; first + kWidth <= m; first += kWidth) {
    kSparseBlocks[kBlockVectors](index, value, count, by_row + first, m, 0, out + first);
  }
  const int32_t rest = m - first;
  if (rest <= 0) return;
  const __mmask16 tail = static_cast<__mmask16>((1u << (rest % 16)) - 1u);
  kSparseBlocks[rest / 16](index, value, count, by_row + first, m, tail, out + first);
}

// The AVX2 form of SparseBlock512 for processors without AVX-512: eight
// outputs a register, the last one's `tail` lanes (1-7) loaded and stored
// under a mask, or none when `tail` is 0. Built without FMA, so that every
// product is rounded before it is added, as in the other kernels.
template <int kFull>
__attribute__((target("avx2"))) void SparseBlock256(const int32_t* index, const float* value,
                                                    int32_t count, const float* by_row, int64_t m,
                                                    int32_t tail, float* out) {
  __m256 sums[kFull + 1];
  for (int j = 0; j <= kFull; ++j) sums[j] = _mm256_setzero_ps();
  const __m256i mask =
      _mm256_cmpgt_epi32(_mm256_set1_epi32(tail), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  // Two loops, so that the one without a tail tests nothing per entry.
  if (tail != 0) {
    for (int32_t t = 0; t < count; ++t) {
      const __m256 v = _mm256_set1_ps(value[t]);
      const float* w = by_row + m * index[t];
#pragma GCC unroll 16
      for (int j = 0; j < kFull; ++j) {
        sums[j] = _mm256_add_ps(sums[j], _mm256_mul_ps(v, _mm256_loadu_ps(w + 8 * j)));
      }
      sums[kFull] =
          _mm256_add_ps(sums[kFull], _mm256_mul_ps(v, _mm256_maskload_ps(w + 8 * kFull, mask)));
    }
  } else {
    for (int32_t t = 0; t < count; ++t) {
      const __m256 v = _mm256_set1_ps(value[t]);
      const float* w = by_row + m * index[t];
#pragma GCC unroll 16
      for (int j = 0; j < kFull; ++j) {
        sums[j] = _mm256_add_ps(sums[j], _mm256_mul_ps(v, _mm256_loadu_ps(w + 8 * j)));
      }
    }
  }
  for (int j = 0; j < kFull; ++j) _mm256_storeu_ps(out + 8 * j, sums[j]);
  if (tail != 0) _mm256_maskstore_ps(out + 8 * kFull, mask, sums[kFull]);
}

using SparseBlock256Fn = void (*)(const int32_t*, const float*, int32_t, const float*, int64_t,
                                  int32_t, float*);
// Twelve of the sixteen registers for sums, the rest for the weight, its
// load and the mask: a glyph layer's 192 units in two passes.
constexpr int32_t kBlockVectors256 = 12;
constexpr SparseBlock256Fn kSparseBlocks256[kBlockVectors256 + 1] = {
    SparseBlock256<0>,  SparseBlock256<1>,  SparseBlock256<2>, SparseBlock256<3>, SparseBlock256<4>,
    SparseBlock256<5>,  SparseBlock256<6>,  SparseBlock256<7>, SparseBlock256<8>, SparseBlock256<9>,
    SparseBlock256<10>, SparseBlock256<11>, SparseBlock256<12>};

void SparseColumn256(const int32_t* index, const float* value, int32_t count, const float* by_row,
                     int32_t m, float* out) {
  constexpr int32_t kWidth = 8 * kBlockVectors256;
  int32_t first = 0;
  for (; first + kWidth <= m; first += kWidth) {
    kSparseBlocks256[kBlockVectors256](index, value, count, by_row + first, m, 0, out + first);
  }
  const int32_t rest = m - first;
  if (rest <= 0) return;
  kSparseBlocks256[rest / 8](index, value, count, by_row + first, m, rest % 8, out + first);
}

// For each mask of eight lanes, the lanes it keeps in order, for
// _mm256_permutevar8x32: AVX2 has no compress.
struct KeptLanes {
  int32_t lanes[256][8];
  KeptLanes() {
    for (int mask = 0; mask < 256; ++mask) {
      int kept = 0;
      for (int lane = 0; lane < 8; ++lane) {
        if (mask & (1 << lane)) lanes[mask][kept++] = lane;
      }
      for (; kept < 8; ++kept) lanes[mask][kept] = 0;
    }
  }
};

// ListNonZeros eight entries at a time; the lists need room for k + 8
// entries.
__attribute__((target("avx2"))) int32_t ListNonZeros256(const float* x, int32_t k, int32_t* index,
                                                        float* value) {
  static const KeptLanes* const kept = new KeptLanes;
  int32_t count = 0;
  int32_t i = 0;
  __m256i at = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i step = _mm256_set1_epi32(8);
  for (; i + 8 <= k; i += 8) {
    const __m256 v = _mm256_loadu_ps(x + i);
    const int mask = _mm256_movemask_ps(_mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_NEQ_UQ));
    const __m256i order = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kept->lanes[mask]));
    _mm256_storeu_ps(value + count, _mm256_permutevar8x32_ps(v, order));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(index + count),
                        _mm256_permutevar8x32_epi32(at, order));
    count += __builtin_popcount(static_cast<unsigned>(mask));
    at = _mm256_add_epi32(at, step);
  }
  return ListNonZeros(x, i, k, index, value, count);
}
#elif defined(__aarch64__)
// kFull registers of four outputs summed over the whole list in one pass:
// every sum from zero, then sum + value * weight unfused in the order of k,
// exactly as the four-lane loop adds them. Four registers' weights come in
// one load, and their products go back into the loaded registers, so that
// 24 sums, the four loaded and the value fit the 32 registers: built without
// the scheduling pass before register allocation, which otherwise moves the
// loads ahead and spills sums in the loop.
template <int kFull>
__attribute__((optimize("no-schedule-insns"))) void SparseBlockNeon(const int32_t* index,
                                                                    const float* value,
                                                                    int32_t count,
                                                                    const float* by_row, int64_t m,
                                                                    float* out) {
  constexpr int kQuads = kFull / 4;
  float32x4_t sums[kFull];
  // Unrolled whole, so that the sums stay in registers.
#pragma GCC unroll 24
  for (int j = 0; j < kFull; ++j) sums[j] = vdupq_n_f32(0.0f);
  // Row t's weights start stride * index[t] bytes into by_row: one
  // multiply-add a row. The weights come in loads that step their pointer
  // (the compiler otherwise forms each load's address with an add of its
  // own); the value is lane kLane of a pair, so that two entries' values
  // come in one load.
  const char* const base = reinterpret_cast<const char*>(by_row);
  const int64_t stride = m * static_cast<int64_t>(sizeof(float));
  const auto add = [&](int64_t row, float32x2_t pair, auto lane) __attribute__((always_inline)) {
    constexpr int kLane = decltype(lane)::value;
    const float* w = reinterpret_cast<const float*>(base + row * stride);
#pragma GCC unroll 6
    for (int q = 0; q < kQuads; ++q) {
      const float32x4x4_t x = vld1q_f32_x4(w);
      w += 16;
      asm("" : "+r"(w));  // keeps the step in the load
      sums[4 * q] = vaddq_f32(sums[4 * q], vmulq_lane_f32(x.val[0], pair, kLane));
      sums[4 * q + 1] = vaddq_f32(sums[4 * q + 1], vmulq_lane_f32(x.val[1], pair, kLane));
      sums[4 * q + 2] = vaddq_f32(sums[4 * q + 2], vmulq_lane_f32(x.val[2], pair, kLane));
      sums[4 * q + 3] = vaddq_f32(sums[4 * q + 3], vmulq_lane_f32(x.val[3], pair, kLane));
    }
#pragma GCC unroll 4
    for (int j = 4 * kQuads; j < kFull; ++j) {
      const float32x4_t x = vld1q_f32(w);
      w += 4;
      asm("" : "+r"(w));
      sums[j] = vaddq_f32(sums[j], vmulq_lane_f32(x, pair, kLane));
    }
  };
  using Lane0 = std::integral_constant<int, 0>;
  using Lane1 = std::integral_constant<int, 1>;
  // Two entries a turn, one after the other, for half the loop's own
  // instructions: their indices and their values each in one load that
  // steps its pointer (the compiler loads them apart, each address formed
  // from the turn's count).
  const int32_t* at = index;
  const float* of = value;
  for (const int32_t* const end = index + (count & ~1); at != end;) {
    int64_t first, second;
    float32x2_t pair;
    asm("ldpsw %0, %1, [%3], #8\n\tldr %d2, [%4], #8"
        : "=&r"(first), "=&r"(second), "=w"(pair), "+r"(at), "+r"(of)
        : "m"(*reinterpret_cast<const int32_t(*)[2]>(at)),
          "m"(*reinterpret_cast<const float(*)[2]>(of)));
    add(first, pair, Lane0());
    add(second, pair, Lane1());
  }
  if (count & 1) add(*at, vld1_dup_f32(of), Lane0());
#pragma GCC unroll 24
  for (int j = 0; j < kFull; ++j) vst1q_f32(out + 4 * j, sums[j]);
}

using SparseBlockNeonFn = void (*)(const int32_t*, const float*, int32_t, const float*, int64_t,
                                   float*);
// 24 of the 32 registers for sums: a glyph layer's 192 units in two passes,
// the walk over the list and its scattered weight rows a third less often
// than with 16.
constexpr int32_t kBlockVectorsNeon = 24;
constexpr SparseBlockNeonFn kSparseBlocksNeon[kBlockVectorsNeon] = {
    SparseBlockNeon<1>,  SparseBlockNeon<2>,  SparseBlockNeon<3>,  SparseBlockNeon<4>,
    SparseBlockNeon<5>,  SparseBlockNeon<6>,  SparseBlockNeon<7>,  SparseBlockNeon<8>,
    SparseBlockNeon<9>,  SparseBlockNeon<10>, SparseBlockNeon<11>, SparseBlockNeon<12>,
    SparseBlockNeon<13>, SparseBlockNeon<14>, SparseBlockNeon<15>, SparseBlockNeon<16>,
    SparseBlockNeon<17>, SparseBlockNeon<18>, SparseBlockNeon<19>, SparseBlockNeon<20>,
    SparseBlockNeon<21>, SparseBlockNeon<22>, SparseBlockNeon<23>, SparseBlockNeon<24>};

// For each mask of eight lanes, the bytes of the lanes it keeps in order
// within two registers of four, for vqtbl2q_u8 (Advanced SIMD has no
// compress), and the number kept.
struct KeptLanesNeon {
  uint8_t bytes[256][32];
  uint8_t counts[256];
  KeptLanesNeon() {
    for (int mask = 0; mask < 256; ++mask) {
      int kept = 0;
      for (int lane = 0; lane < 8; ++lane) {
        if (!(mask & (1 << lane))) continue;
        for (int b = 0; b < 4; ++b) bytes[mask][4 * kept + b] = static_cast<uint8_t>(4 * lane + b);
        ++kept;
      }
      for (int b = 4 * kept; b < 32; ++b) bytes[mask][b] = 0;
      counts[mask] = static_cast<uint8_t>(kept);
    }
  }
};

// ListNonZeros eight entries at a time, compressed under one mask of eight
// (two masks of four took twice the loads of their orders, and two stores
// each); the lists need room for k + 8 entries.
int32_t ListNonZerosNeon(const float* x, int32_t k, int32_t* index, float* value) {
  static const KeptLanesNeon* const kept = new KeptLanesNeon;
  const uint8_t(*const orders)[32] = kept->bytes;
  const uint8_t* const counts = kept->counts;
  const uint8x8_t lane_bits = {1, 2, 4, 8, 16, 32, 64, 128};
  // The lanes' places within the eight, compressed like the values; their
  // indices are these plus i. (Pairs of registers are taken whole from
  // loads: built from two registers, GCC passes them through the stack.)
  static constexpr uint32_t kLanes[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  const uint8x16x2_t lanes = vld1q_u8_x2(reinterpret_cast<const uint8_t*>(kLanes));
  // The lists are written through pointers that move on past the kept
  // entries.
  float* value_at = value;
  uint32_t* index_at = reinterpret_cast<uint32_t*>(index);
  int32_t i = 0;
  for (; i + 8 <= k; i += 8) {
    const uint8x16x2_t v = vld1q_u8_x2(reinterpret_cast<const uint8_t*>(x + i));
    // Kept exactly when v == 0 is false: NaNs kept, both zeros dropped.
    const uint16x8_t zero = vcombine_u16(vmovn_u32(vceqzq_f32(vreinterpretq_f32_u8(v.val[0]))),
                                         vmovn_u32(vceqzq_f32(vreinterpretq_f32_u8(v.val[1]))));
    const uint32_t mask = vaddv_u8(vbic_u8(lane_bits, vmovn_u16(zero)));
    // Eight zeros (a run of paper) list nothing: half the instructions.
    if (mask == 0) continue;
    const uint8x16x2_t order = vld1q_u8_x2(orders[mask]);
    const uint32x4_t first = vdupq_n_u32(static_cast<uint32_t>(i));
    vst1q_f32(value_at, vreinterpretq_f32_u8(vqtbl2q_u8(v, order.val[0])));
    vst1q_f32(value_at + 4, vreinterpretq_f32_u8(vqtbl2q_u8(v, order.val[1])));
    vst1q_u32(index_at, vaddq_u32(vreinterpretq_u32_u8(vqtbl2q_u8(lanes, order.val[0])), first));
    vst1q_u32(index_at + 4,
              vaddq_u32(vreinterpretq_u32_u8(vqtbl2q_u8(lanes, order.val[1])), first));
    value_at += counts[mask];
    index_at += counts[mask];
  }
  return ListNonZeros(x, i, k, index, value, static_cast<int32_t>(value_at - value));
}

// A column's outputs in passes of 96 and the rest in one more pass, which
// overlaps the one before where the rest is not whole registers; with no
// pass before, the whole registers in one and the last one to three
// outputs in one more register (one at a time when there are fewer than
// four outputs in all).
void SparseColumnNeon(const int32_t* index, const float* value, int32_t count, const float* by_row,
                      int32_t m, float* out) {
  constexpr int32_t kWidth = 4 * kBlockVectorsNeon;
  int32_t first = 0;
  for (; first + kWidth <= m; first += kWidth) {
    kSparseBlocksNeon[kBlockVectorsNeon - 1](index, value, count, by_row + first, m, out + first);
  }
  const int32_t rest = m - first, covering = (rest + 3) / 4;
  if (rest % 4 != 0 && first > 0) {
    // A pass's registers ending at the last output, overlapping outputs of
    // the pass before: each lane is summed alone, so its own bits; the
    // overlapped lanes are dropped. One walk over the list where whole
    // registers and then the last one took two.
    float last[4 * kBlockVectorsNeon];
    kSparseBlocksNeon[covering - 1](index, value, count, by_row + (m - 4 * covering), m, last);
    std::copy(last + 4 * covering - rest, last + 4 * covering, out + first);
    return;
  }
  const int32_t vectors = rest / 4;
  if (vectors > 0) {
    kSparseBlocksNeon[vectors - 1](index, value, count, by_row + first, m, out + first);
    first += 4 * vectors;
  }
  const int32_t width = m - first;
  if (width <= 0) return;
  if (m >= 4) {
    // One register ending at the last output, overlapping outputs already
    // summed: each lane is summed alone, so its own bits; the overlapped
    // lanes are dropped.
    float last[4];
    kSparseBlocksNeon[0](index, value, count, by_row + (m - 4), m, last);
    std::copy(last + 4 - width, last + 4, out + first);
    return;
  }
  float sums[3] = {0.0f, 0.0f, 0.0f};
  for (int32_t t = 0; t < count; ++t) {
    const float v = value[t];
    const float* w = by_row + static_cast<int64_t>(m) * index[t] + first;
    for (int32_t j = 0; j < width; ++j) sums[j] += v * w[j];
  }
  std::copy(sums, sums + width, out + first);
}
#endif

}  // namespace

void SparseLeftProduct(const float* left, int32_t k, int32_t n, const float* by_row, int32_t m,
                       float* c, int32_t ldc) {
  using internal::SparseKernel;
#if defined(__x86_64__) && defined(__GNUC__)
  const SparseKernel kernel = HasAvx512() ? SparseKernel::kAvx512
                              : HasAvx2() ? SparseKernel::kAvx2
                                          : SparseKernel::kFourLanes;
#elif defined(__aarch64__)
  const SparseKernel kernel = SparseKernel::kNeon;
#else
  const SparseKernel kernel = SparseKernel::kFourLanes;
#endif
  internal::SparseLeftProductOn(kernel, left, k, n, by_row, m, c, ldc);
}

namespace internal {

void SparseLeftProductOn(SparseKernel kernel, const float* left, int32_t k, int32_t n,
                         const float* by_row, int32_t m, float* c, int32_t ldc) {
  // Each column's non-zero entries are listed once; the outputs are then
  // summed a block at a time in registers, each block over the whole list,
  // every sum in the order of k. The lists are kept per thread: a line's
  // products come one after another.
  constexpr int32_t kVectors = 8, kBlock = 4 * kVectors;
  thread_local std::vector<int32_t> index;
  thread_local std::vector<float> value;
  const size_t room = static_cast<size_t>(std::max(k, 0)) + 16;
  if (index.size() < room) {
    index.resize(room);
    value.resize(room);
  }
#if defined(__aarch64__)
  if (kernel != SparseKernel::kNeon) kernel = SparseKernel::kFourLanes;
#elif !defined(__x86_64__) || !defined(__GNUC__)
  kernel = SparseKernel::kFourLanes;
#else
  if (kernel == SparseKernel::kNeon) kernel = SparseKernel::kFourLanes;
#endif
  for (int32_t col = 0; col < n; ++col) {
    const float* x = left + static_cast<int64_t>(k) * col;
    float* out = c + static_cast<int64_t>(ldc) * col;
#if defined(__x86_64__) && defined(__GNUC__)
    if (kernel == SparseKernel::kAvx512) {
      const int32_t listed = ListNonZeros512(x, k, index.data(), value.data());
      SparseColumn512(index.data(), value.data(), listed, by_row, m, out);
      continue;
    }
    if (kernel == SparseKernel::kAvx2) {
      const int32_t listed = ListNonZeros256(x, k, index.data(), value.data());
      SparseColumn256(index.data(), value.data(), listed, by_row, m, out);
      continue;
    }
#elif defined(__aarch64__)
    if (kernel == SparseKernel::kNeon) {
      const int32_t listed = ListNonZerosNeon(x, k, index.data(), value.data());
      SparseColumnNeon(index.data(), value.data(), listed, by_row, m, out);
      continue;
    }
#endif
    const int32_t count = ListNonZeros(x, 0, k, index.data(), value.data(), 0);
    int32_t first = 0;
    for (; first + kBlock <= m; first += kBlock) {
      FourLanes sums[kVectors] = {};
      for (int32_t t = 0; t < count; ++t) {
        const float v = value[t];
        const float* w = by_row + static_cast<int64_t>(m) * index[t] + first;
#pragma GCC unroll 8
        for (int32_t j = 0; j < kVectors; ++j) sums[j] += v * LoadLanes(w + 4 * j);
      }
      memcpy(out + first, sums, sizeof sums);
    }
    if (first < m) {
      float sums[kBlock] = {};
      const int32_t width = m - first;
      for (int32_t t = 0; t < count; ++t) {
        const float v = value[t];
        const float* w = by_row + static_cast<int64_t>(m) * index[t] + first;
        for (int32_t j = 0; j < width; ++j) sums[j] += v * w[j];
      }
      std::copy(sums, sums + width, out + first);
    }
  }
}

}  // namespace internal

void TransposeRows(const float* in, int32_t rows, int32_t cols, float* out) {
  // Eight columns at a time: every input row gives one cache line's run, and
  // the eight output rows are written in order.
  constexpr int32_t kColumns = 8;
  int32_t c0 = 0;
#if defined(__aarch64__)
  // Four rows of the eight columns as two 4 x 4 squares turned in registers,
  // a quarter of the loop's loads and stores; values move as bits.
  for (; c0 + kColumns <= cols; c0 += kColumns) {
    int32_t r = 0;
    for (; r + 4 <= rows; r += 4) {
      const float* from = in + static_cast<int64_t>(r) * cols + c0;
      float* to = out + static_cast<int64_t>(c0) * rows + r;
      for (int half = 0; half < 2; ++half, from += 4, to += 4 * static_cast<int64_t>(rows)) {
        const float32x4_t a = vld1q_f32(from), b = vld1q_f32(from + cols);
        const float32x4_t c = vld1q_f32(from + 2 * static_cast<int64_t>(cols));
        const float32x4_t d = vld1q_f32(from + 3 * static_cast<int64_t>(cols));
        const float64x2_t ab0 = vreinterpretq_f64_f32(vtrn1q_f32(a, b));
        const float64x2_t ab1 = vreinterpretq_f64_f32(vtrn2q_f32(a, b));
        const float64x2_t cd0 = vreinterpretq_f64_f32(vtrn1q_f32(c, d));
        const float64x2_t cd1 = vreinterpretq_f64_f32(vtrn2q_f32(c, d));
        vst1q_f32(to, vreinterpretq_f32_f64(vtrn1q_f64(ab0, cd0)));
        vst1q_f32(to + rows, vreinterpretq_f32_f64(vtrn1q_f64(ab1, cd1)));
        vst1q_f32(to + 2 * static_cast<int64_t>(rows), vreinterpretq_f32_f64(vtrn2q_f64(ab0, cd0)));
        vst1q_f32(to + 3 * static_cast<int64_t>(rows), vreinterpretq_f32_f64(vtrn2q_f64(ab1, cd1)));
      }
    }
    for (; r < rows; ++r) {
      const float* from = in + static_cast<int64_t>(r) * cols;
      for (int32_t c = c0; c < c0 + kColumns; ++c)
        out[static_cast<int64_t>(c) * rows + r] = from[c];
    }
  }
#endif
  for (; c0 < cols; c0 += kColumns) {
    const int32_t c1 = std::min(cols, c0 + kColumns);
    for (int32_t r = 0; r < rows; ++r) {
      const float* from = in + static_cast<int64_t>(r) * cols;
      for (int32_t c = c0; c < c1; ++c) out[static_cast<int64_t>(c) * rows + r] = from[c];
    }
  }
}

double NonZeroShare(const float* data, int64_t count) {
  if (count <= 0) return 0.0;
  int64_t non_zero = 0;
  for (int64_t i = 0; i < count; ++i) non_zero += data[i] != 0.0f;
  return static_cast<double>(non_zero) / static_cast<double>(count);
}

void MatrixProduct(const MatrixDescriptor& left, const MatrixDescriptor& right,
                   MatrixDescriptor* result) {
  MatrixProductFillingLeft(left, right, result, nullptr);
}

void MatrixProductFillingLeft(const MatrixDescriptor& left, const MatrixDescriptor& right,
                              MatrixDescriptor* result, const LeftColumnFill& fill) {
  const int32_t mode = matrix_product_mode();
  const int32_t k = left.rows, n = left.cols, m = right.cols;
  const internal::SplitPlan plan = PreferEightBitBuffers()
                                       ? internal::SplitPlan()
                                       : internal::PlanSplit(k, n, m, GetWorkerThreadCount());
  if (plan.slices <= 1 || plan.split_right) {
    if (fill && n > 0) fill(0, n);
  }
  if (plan.slices <= 1) {
    internal::ModeProduct(mode, left, right, result, m);
    return;
  }
  const int32_t dimension = plan.split_right ? m : n;
  const int32_t per_slice = (dimension + plan.slices - 1) / plan.slices;
  std::vector<MatrixDescriptor> lefts, rights, results;
  std::vector<int32_t> firsts;
  lefts.reserve(plan.slices);
  rights.reserve(plan.slices);
  results.reserve(plan.slices);
  for (int32_t first = 0; first < dimension; first += per_slice) {
    const int32_t cols = std::min(per_slice, dimension - first);
    MatrixDescriptor l = left, r = right, c = *result;
    const int64_t operand_offset = static_cast<int64_t>(first) * k;
    if (plan.split_right) {
      r.cols = cols;
      if (r.data != nullptr) r.data += operand_offset;
      if (r.bytes != nullptr) r.bytes += operand_offset;
      if (r.packed != nullptr) r.packed += first;  // packed rows keep their stride
      if (c.data != nullptr) c.data += first;      // rows keep the full length M
      if (c.bytes != nullptr) c.bytes += first;
    } else {
      l.cols = cols;
      if (l.data != nullptr) l.data += operand_offset;
      if (l.bytes != nullptr) l.bytes += operand_offset;
      const int64_t result_offset = static_cast<int64_t>(first) * m;
      if (c.data != nullptr) c.data += result_offset;
      if (c.bytes != nullptr) c.bytes += result_offset;
    }
    firsts.push_back(first);
    lefts.push_back(std::move(l));
    rights.push_back(std::move(r));
    results.push_back(std::move(c));
  }
  const bool fill_slices = fill && !plan.split_right;
  // A slice runs on whichever thread claims it first: the caller, done with
  // its own, takes any slice whose worker has not started yet (a worker
  // woken late on a busy machine), so it never waits while work remains.
  // Every slice is still the same product on the same columns.
  std::unique_ptr<std::atomic<bool>[]> claimed(new std::atomic<bool>[lefts.size()]);
  for (size_t i = 0; i < lefts.size(); ++i) claimed[i].store(false, std::memory_order_relaxed);
  auto run_slice = [&](size_t i) {
    if (claimed[i].exchange(true, std::memory_order_acq_rel)) return;
    if (fill_slices) fill(firsts[i], lefts[i].cols);
    internal::ModeProduct(mode, lefts[i], rights[i], &results[i], m);
  };
  std::vector<std::function<void()>> tasks;
  tasks.push_back([&] {
    for (size_t i = 0; i < lefts.size(); ++i) run_slice(i);
  });
  for (size_t i = 1; i < lefts.size(); ++i) tasks.push_back([&, i] { run_slice(i); });
  internal::RunOnSplitWorkers(tasks);
}

}  // namespace tessel
}  // namespace norvane
