/*
 * Builds the RGB to YUV matrix, derives the YUV to RGB matrix by inverting it, and turns a float
 * matrix into integers with a power-of-two scale. Both directions start in NV12 order, and NV21 is
 * reached by swapping the two chroma rows or columns. Quantising works row by row on the final
 * order, which matters because the third coefficient of a row absorbs the rounding of the first
 * two.
 */
#include "image/yuv/color_matrix.h"

#include <cmath>
#include <limits>
#include <utility>

namespace tavik {
namespace {

// Halves away from zero, as the fixed-point row sums are defined.
float RoundHalfAway(float v) { return v > 0 ? std::trunc(v + 0.5f) : -std::trunc(0.5f - v); }

void SwapRows(ColorMatrix* m, int a, int b) {
  for (int c = 0; c < 3; ++c) std::swap(m->m[a * 3 + c], m->m[b * 3 + c]);
}

void SwapColumns(ColorMatrix* m, int a, int b) {
  for (int r = 0; r < 3; ++r) std::swap(m->m[r * 3 + a], m->m[r * 3 + b]);
}

}  // namespace

ColorMatrix ForwardColorMatrix(YuvFormat format) {
  ColorMatrix m;
  m.input_space = kColorSpaceRgb;
  m.output_space = kColorSpaceYuvNv12;
  const float rows[9] = {77 / 256.0f,  150 / 256.0f,  29 / 256.0f,   //
                         -43 / 256.0f, -85 / 256.0f,  128 / 256.0f,  //
                         128 / 256.0f, -107 / 256.0f, -21 / 256.0f};
  for (int i = 0; i < 9; ++i) m.m[i] = rows[i];
  if (format == kYuvFormatNv21) {
    m.output_space = kColorSpaceYuvNv21;
    SwapRows(&m, 1, 2);
  }
  return m;
}

ColorMatrix InverseColorMatrix(YuvFormat format) {
  // YUV is the input side here, so a change of chroma order moves columns, where the forward
  // matrix moves rows.
  ColorMatrix m = InvertColorMatrix(ForwardColorMatrix(kYuvFormatNv12));
  if (format == kYuvFormatNv21) {
    m.input_space = kColorSpaceYuvNv21;
    SwapColumns(&m, 1, 2);
  }
  return m;
}

ColorMatrix InvertColorMatrix(const ColorMatrix& in) {
  const float a = in.m[0], b = in.m[1], c = in.m[2];
  const float d = in.m[3], e = in.m[4], f = in.m[5];
  const float g = in.m[6], h = in.m[7], i = in.m[8];
  ColorMatrix out;
  out.input_space = in.output_space;
  out.output_space = in.input_space;
  // Summed in this order: the quantised inverse depends on the last bits.
  const float det = a * e * i - a * f * h - b * d * i + b * f * g + c * d * h - c * e * g;
  // Returns before the division by zero; the spaces are already exchanged, while the coefficients
  // keep their initial zeros.
  if (det == 0) return out;
  const float s = 1 / det;
  const float cofactors[9] = {(e * i - f * h), (c * h - b * i), (b * f - c * e),
                              (f * g - d * i), (a * i - c * g), (c * d - a * f),
                              (d * h - e * g), (b * g - a * h), (a * e - b * d)};
  for (int k = 0; k < 9; ++k) out.m[k] = cofactors[k] * s;
  return out;
}

QuantizedColorMatrix QuantizeColorMatrix(const ColorMatrix& m, int shift) {
  QuantizedColorMatrix q;
  const float scale = std::ldexp(1.0f, shift);
  for (int r = 0; r < 3; ++r) {
    const float* c = &m.m[r * 3];
    const float target = RoundHalfAway(((c[0] + c[1]) + c[2]) * scale);
    const float x[3] = {c[0] * scale, c[1] * scale, c[2] * scale};
    float best_error = std::numeric_limits<float>::infinity();
    float best[3] = {0, 0, 0};
    // Candidates: (floor, floor), (round, floor), (floor, round), (round, round).
    for (int candidate = 0; candidate < 4; ++candidate) {
      const float q0 = (candidate & 1) ? std::floor(x[0] + 0.5f) : std::floor(x[0]);
      const float q1 = (candidate & 2) ? std::floor(x[1] + 0.5f) : std::floor(x[1]);
      // The third value is whatever remains of the target, which keeps the row sum exact. For
      // 0.33, 0.33, 0.34 at shift 8 the target is 256 and the first two become 84, leaving 88
      // although 87.04 is nearer to 87.
      const float qs[3] = {q0, q1, target - q0 - q1};
      float error = 0;
      for (int k = 0; k < 3; ++k) {
        // A zero coefficient has no relative error and would divide by zero.
        if (c[k] != 0) error += std::fabs(qs[k] / x[k] - 1);
      }
      // Strictly less, so the earliest candidate wins a tie.
      if (error < best_error) {
        best_error = error;
        for (int k = 0; k < 3; ++k) best[k] = qs[k];
      }
    }
    for (int k = 0; k < 3; ++k) q.m[r * 3 + k] = static_cast<int16_t>(best[k]);
  }
  q.shift = shift;
  // Half a unit at this scale; shift must be at least 1, or the shift count turns negative.
  q.rounding = 1 << (shift - 1);
  q.input_space = m.input_space;
  q.output_space = m.output_space;
  return q;
}

}  // namespace tavik
