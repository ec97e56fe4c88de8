// Fixed-point building blocks shared by the depth-blur generators: rounding
// averages, the 2x2 pyramid steps and the soft band weight.
#ifndef PIPELINES_DEPTH_BLUR_FIXED_POINT_H_
#define PIPELINES_DEPTH_BLUR_FIXED_POINT_H_

#include "Halide.h"

namespace depth_blur {

// floor((a + b + 1) / 2) in the type of `a`, without overflow: the widening
// form is what the backends turn into one rounding-halving-add instruction.
inline Halide::Expr Avg(Halide::Expr a, Halide::Expr b) {
  Halide::Type t = a.type();
  Halide::Type wide = t.with_bits(t.bits() * 2);
  return Halide::cast(t, (Halide::cast(wide, a) + Halide::cast(wide, b) + 1) >> 1);
}

// 2x2 downsampling: the two pixels of each row first, then the two rows.
// `f` is anything called as f(x, y) that gives an Expr, such as a Func.
template <typename F>
Halide::Expr Down2(const F& f, Halide::Expr x, Halide::Expr y) {
  return Avg(Avg(f(2 * x, 2 * y), f(2 * x + 1, 2 * y)),
             Avg(f(2 * x, 2 * y + 1), f(2 * x + 1, 2 * y + 1)));
}

// Neighbour of the half-resolution sample under full-resolution coordinate v:
// the one on v's side, by the parity of the absolute coordinate.
inline Halide::Expr Up2Neighbour(Halide::Expr v) { return (v >> 1) - 1 + 2 * (v & 1); }

// One pass of the 2x upsampling: the centre weighs about 3/4, the neighbour 1/4.
inline Halide::Expr Up2Pass(Halide::Expr centre, Halide::Expr neighbour) {
  return Avg(centre, Avg(centre, neighbour));
}

// 2x upsampling of `f` at (x, y), horizontal pass first; `f` is read at the
// coordinates it is given, so a caller that needs edges repeated clamps in f.
template <typename F>
Halide::Expr Up2(const F& f, Halide::Expr x, Halide::Expr y) {
  Halide::Expr cx = x >> 1, nx = Up2Neighbour(x);
  Halide::Expr cy = y >> 1, ny = Up2Neighbour(y);
  Halide::Expr h0 = Up2Pass(f(cx, cy), f(nx, cy));
  Halide::Expr h1 = Up2Pass(f(cx, ny), f(nx, ny));
  return Up2Pass(h0, h1);
}

// Weight 0..255 (uint16) of disparity d in the band (fmin, bmin, bmax, fmax):
// 255 in the core, a rounded linear ramp over each fade range, 0 outside. The
// 8-bit widths and the 16-bit numerator wrap as the fixed-point format has it;
// a zero divisor gives 0 and a "negative" weight saturates to 255.
inline Halide::Expr BandWeight(Halide::Expr d, Halide::Expr fmin, Halide::Expr bmin,
                               Halide::Expr bmax, Halide::Expr fmax) {
  using Halide::cast;
  using Halide::UInt;
  Halide::Expr wl = cast<uint8_t>(bmin - fmin + 1);
  Halide::Expr wh = cast<uint8_t>(fmax - bmax + 1);
  Halide::Expr above =
      (cast<uint16_t>(cast<uint8_t>(d - bmax)) * cast<uint16_t>(510) + cast<uint16_t>(wh)) /
      cast<uint16_t>(cast<uint8_t>(wh * 2));
  Halide::Expr below =
      (cast<uint16_t>(cast<uint8_t>(bmin - d)) * cast<uint16_t>(510) + cast<uint16_t>(wl)) /
      cast<uint16_t>(cast<uint8_t>(wl * 2));
  Halide::Expr ramp = cast<uint16_t>(255) - Halide::select(d > bmax, above, below);
  Halide::Expr a = Halide::select(d < fmin || d > fmax, cast<uint16_t>(0), d >= bmin && d <= bmax,
                                  cast<uint16_t>(255), ramp);
  return Halide::min(a, cast<uint16_t>(255));
}

}  // namespace depth_blur

#endif  // PIPELINES_DEPTH_BLUR_FIXED_POINT_H_
