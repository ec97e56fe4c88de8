#include "ocr/scene/segmentation/internal/eight_bit_lstm_cell.h"

#include <string.h>

#include <type_traits>

#include "Eigen/Core"

// Eight lanes at a time where the processor has AVX2 and Eigen's own packet
// is the four-lane SSE one without fused multiply-adds: the same operations
// on wider registers, so the same bits.
#if defined(__x86_64__) && defined(__GNUC__) && defined(EIGEN_VECTORIZE_SSE2) && \
    !defined(EIGEN_VECTORIZE_AVX) && !defined(EIGEN_VECTORIZE_FMA)
#include <immintrin.h>
#define OCR_LSTM_CELL_AVX2 1
#endif

// Eigen's packets are vector types; as template arguments their alignment
// attributes are dropped, which is harmless here (they are only values).
#pragma GCC diagnostic ignored "-Wignored-attributes"

namespace ocr {
namespace scene {
namespace internal {
namespace {

namespace ei = Eigen::internal;

// The packet Eigen evaluates dynamic-size float arrays with (a plain float
// when it does not vectorise), and whether its exponential is the packet one.
using Packet = ei::packet_traits<float>::type;
constexpr int kLanes = ei::unpacket_traits<Packet>::size;

// One cell value in either form. The operations and their operand order are
// those of the array expressions: (1 + exp(-z))^-1, 1 - 2 / (1 + exp(2z)),
// f * c_prev + i * tanh(g), the clip as max then min.
template <typename T>
struct Cell {
  static constexpr bool kScalar = std::is_same<T, float>::value;
  static T Exp(const T& v) {
    if constexpr (kScalar)
      return ei::scalar_exp_op<float>()(v);
    else
      return ei::scalar_exp_op<float>().packetOp(v);
  }
  static T Max(const T& a, const T& b) {
    if constexpr (kScalar)
      return ei::scalar_max_op<float, float>()(a, b);
    else
      return ei::scalar_max_op<float, float>().packetOp(a, b);
  }
  static T Min(const T& a, const T& b) {
    if constexpr (kScalar)
      return ei::scalar_min_op<float, float>()(a, b);
    else
      return ei::scalar_min_op<float, float>().packetOp(a, b);
  }

  static T Sigmoid(const T& z) {
    const T one = ei::pset1<T>(1.0f);
    return ei::pdiv(one, ei::padd(one, Exp(ei::pnegate(z))));
  }
  static T Tanh(const T& z) {
    const T one = ei::pset1<T>(1.0f), two = ei::pset1<T>(2.0f);
    return ei::psub(one, ei::pdiv(two, ei::padd(one, Exp(ei::pmul(two, z)))));
  }

  // g: the four pre-activations; cp: the previous cell state; p: the
  // peepholes (i, f, o).
  static void Run(const T g[4], const T& cp, const T p[3], bool clip, const T& lo, const T& hi,
                  T* c_out, T* m_out) {
    const T i_gate = Sigmoid(ei::padd(g[0], ei::pmul(cp, p[0])));
    const T f_gate = Sigmoid(ei::padd(g[1], ei::pmul(cp, p[1])));
    const T input = Tanh(g[2]);
    T c = ei::padd(ei::pmul(f_gate, cp), ei::pmul(i_gate, input));
    if (clip) c = Min(Max(c, lo), hi);
    const T o_gate = Sigmoid(ei::padd(g[3], ei::pmul(c, p[2])));
    *c_out = c;
    *m_out = ei::pmul(o_gate, Tanh(c));
  }
};

constexpr bool kPacketExp = ei::packet_traits<float>::Vectorizable != 0 &&
                            ei::packet_traits<float>::HasExp != 0 &&
                            ei::packet_traits<float>::HasDiv != 0;

#if defined(OCR_LSTM_CELL_AVX2)
bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

// Eigen's operand orders: its max and min pass (b, a) to the instruction,
// as std::max and std::min treat a NaN.
__attribute__((target("avx2"))) inline __m256 Max8(__m256 a, __m256 b) {
  return _mm256_max_ps(b, a);
}
__attribute__((target("avx2"))) inline __m256 Min8(__m256 a, __m256 b) {
  return _mm256_min_ps(b, a);
}

// Eigen's packet exponential (range clamp, Cephes polynomial with separate
// multiplies and adds, the exponent applied in four factors), eight lanes.
__attribute__((target("avx2"))) inline __m256 Exp8(__m256 in) {
  const __m256 one = _mm256_set1_ps(1.0f);
  __m256 x = Max8(Min8(in, _mm256_set1_ps(88.723f)), _mm256_set1_ps(-88.723f));
  const __m256 m = _mm256_floor_ps(
      _mm256_add_ps(_mm256_mul_ps(x, _mm256_set1_ps(1.44269504088896341f)), _mm256_set1_ps(0.5f)));
  __m256 r = _mm256_add_ps(_mm256_mul_ps(m, _mm256_set1_ps(-0.693359375f)), x);
  r = _mm256_add_ps(_mm256_mul_ps(m, _mm256_set1_ps(2.12194440e-4f)), r);
  const __m256 r2 = _mm256_mul_ps(r, r);
  const __m256 r3 = _mm256_mul_ps(r2, r);
  __m256 y = _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(1.9875691500E-4f), r),
                           _mm256_set1_ps(1.3981999507E-3f));
  __m256 y1 = _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(4.1665795894E-2f), r),
                            _mm256_set1_ps(1.6666665459E-1f));
  const __m256 y2 = _mm256_add_ps(r, one);
  y = _mm256_add_ps(_mm256_mul_ps(y, r), _mm256_set1_ps(8.3334519073E-3f));
  y1 = _mm256_add_ps(_mm256_mul_ps(y1, r), _mm256_set1_ps(5.0000001201E-1f));
  y = _mm256_add_ps(_mm256_mul_ps(y, r3), y1);
  y = _mm256_add_ps(_mm256_mul_ps(y, r2), y2);
  // y * 2^m with m clamped to +-278 and split as 3 * floor(m / 4) + rest.
  const __m256 limit = _mm256_set1_ps(278.0f);
  const __m256i e =
      _mm256_cvttps_epi32(Min8(Max8(m, _mm256_xor_ps(limit, _mm256_set1_ps(-0.0f))), limit));
  const __m256i bias = _mm256_set1_epi32(127);
  __m256i b = _mm256_srai_epi32(e, 2);
  __m256 c = _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_add_epi32(b, bias), 23));
  __m256 out = _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(y, c), c), c);
  b = _mm256_sub_epi32(_mm256_sub_epi32(_mm256_sub_epi32(e, b), b), b);
  c = _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_add_epi32(b, bias), 23));
  out = _mm256_mul_ps(out, c);
  return Max8(out, in);
}

__attribute__((target("avx2"))) inline __m256 Sigmoid8(__m256 z) {
  const __m256 one = _mm256_set1_ps(1.0f);
  return _mm256_div_ps(one, _mm256_add_ps(one, Exp8(_mm256_xor_ps(z, _mm256_set1_ps(-0.0f)))));
}

__attribute__((target("avx2"))) inline __m256 Tanh8(__m256 z) {
  const __m256 one = _mm256_set1_ps(1.0f), two = _mm256_set1_ps(2.0f);
  return _mm256_sub_ps(one, _mm256_div_ps(two, _mm256_add_ps(one, Exp8(_mm256_mul_ps(two, z)))));
}

// Cell<Packet>::Run on eight consecutive units j0 .. j0 + 7.
__attribute__((target("avx2"))) void Run8(const float* g, int64_t u, const float* cp,
                                          const float* peep_i, const float* peep_f,
                                          const float* peep_o, bool clip, float limit, float* c_out,
                                          float* m_out) {
  const __m256 c_prev = _mm256_loadu_ps(cp);
  const __m256 i_gate =
      Sigmoid8(_mm256_add_ps(_mm256_loadu_ps(g), _mm256_mul_ps(c_prev, _mm256_loadu_ps(peep_i))));
  const __m256 f_gate = Sigmoid8(
      _mm256_add_ps(_mm256_loadu_ps(g + u), _mm256_mul_ps(c_prev, _mm256_loadu_ps(peep_f))));
  const __m256 input = Tanh8(_mm256_loadu_ps(g + 2 * u));
  __m256 c = _mm256_add_ps(_mm256_mul_ps(f_gate, c_prev), _mm256_mul_ps(i_gate, input));
  if (clip) c = Min8(Max8(c, _mm256_set1_ps(-limit)), _mm256_set1_ps(limit));
  const __m256 o_gate = Sigmoid8(
      _mm256_add_ps(_mm256_loadu_ps(g + 3 * u), _mm256_mul_ps(c, _mm256_loadu_ps(peep_o))));
  _mm256_storeu_ps(c_out, c);
  _mm256_storeu_ps(m_out, _mm256_mul_ps(o_gate, Tanh8(c)));
}
#endif

}  // namespace

void EightBitLstmCell(const float* gates, const float* c_prev, const float* peep_i,
                      const float* peep_f, const float* peep_o, float clip, int32_t rows,
                      int32_t units, float* c_out, float* m_out) {
  const int64_t n = static_cast<int64_t>(rows) * units;
  const int64_t u = units;
  const bool clipping = clip > 0;
  // Column-major positions from here on were the scalar tail of Eigen's
  // linear traversal.
  const int64_t scalar_from = kPacketExp ? n - n % kLanes : 0;
  for (int64_t r = 0; r < rows; ++r) {
    const float* g = gates + r * 4 * u;
    const float* cp = c_prev + r * u;
    float* c_row = c_out + r * u;
    float* m_row = m_out + r * u;
    int64_t start = 0;
#if defined(OCR_LSTM_CELL_AVX2)
    if (HasAvx2()) {
      for (; start + 8 <= u && (start + 7) * rows + r < scalar_from; start += 8) {
        Run8(g + start, u, cp + start, peep_i + start, peep_f + start, peep_o + start, clipping,
             clip, c_row + start, m_row + start);
      }
    }
#endif
    for (int64_t j0 = start; j0 < u; j0 += kLanes) {
      const int64_t lanes = u - j0 < kLanes ? u - j0 : kLanes;
      const bool whole = lanes == kLanes && (j0 + kLanes - 1) * rows + r < scalar_from;
      if (kPacketExp && whole) {
        const Packet gp[4] = {ei::ploadu<Packet>(g + j0), ei::ploadu<Packet>(g + u + j0),
                              ei::ploadu<Packet>(g + 2 * u + j0),
                              ei::ploadu<Packet>(g + 3 * u + j0)};
        const Packet pp[3] = {ei::ploadu<Packet>(peep_i + j0), ei::ploadu<Packet>(peep_f + j0),
                              ei::ploadu<Packet>(peep_o + j0)};
        Packet c, m;
        Cell<Packet>::Run(gp, ei::ploadu<Packet>(cp + j0), pp, clipping, ei::pset1<Packet>(-clip),
                          ei::pset1<Packet>(clip), &c, &m);
        ei::pstoreu(c_row + j0, c);
        ei::pstoreu(m_row + j0, m);
        continue;
      }
      // A stretch that is short, or holds positions of the scalar tail:
      // the packet form on a padded copy, then the scalar form where Eigen
      // used it. Every value is read before its cell state is written.
      float cv[kLanes], mv[kLanes];
      if (kPacketExp) {
        float buf[8][kLanes];
        const float* src[8] = {g + j0,  g + u + j0,  g + 2 * u + j0, g + 3 * u + j0,
                               cp + j0, peep_i + j0, peep_f + j0,    peep_o + j0};
        for (int k = 0; k < 8; ++k) {
          memset(buf[k], 0, sizeof(buf[k]));
          memcpy(buf[k], src[k], sizeof(float) * lanes);
        }
        const Packet gp[4] = {ei::ploadu<Packet>(buf[0]), ei::ploadu<Packet>(buf[1]),
                              ei::ploadu<Packet>(buf[2]), ei::ploadu<Packet>(buf[3])};
        const Packet pp[3] = {ei::ploadu<Packet>(buf[5]), ei::ploadu<Packet>(buf[6]),
                              ei::ploadu<Packet>(buf[7])};
        Packet c, m;
        Cell<Packet>::Run(gp, ei::ploadu<Packet>(buf[4]), pp, clipping, ei::pset1<Packet>(-clip),
                          ei::pset1<Packet>(clip), &c, &m);
        ei::pstoreu(cv, c);
        ei::pstoreu(mv, m);
      }
      for (int64_t l = 0; l < lanes; ++l) {
        const int64_t j = j0 + l;
        if (j * rows + r >= scalar_from) {
          const float gs[4] = {g[j], g[u + j], g[2 * u + j], g[3 * u + j]};
          const float ps[3] = {peep_i[j], peep_f[j], peep_o[j]};
          Cell<float>::Run(gs, cp[j], ps, clipping, -clip, clip, &cv[l], &mv[l]);
        }
      }
      for (int64_t l = 0; l < lanes; ++l) {
        c_row[j0 + l] = cv[l];
        m_row[j0 + l] = mv[l];
      }
    }
  }
}

}  // namespace internal
}  // namespace scene
}  // namespace ocr
