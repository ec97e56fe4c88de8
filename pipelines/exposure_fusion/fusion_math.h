// Per-pixel arithmetic shared by the exposure-fusion generators. Every
// function builds a Halide expression; all of it is exact integer arithmetic,
// so the CPU steps agree bit for bit wherever they meet in the pyramid.
#ifndef PIPELINES_EXPOSURE_FUSION_FUSION_MATH_H_
#define PIPELINES_EXPOSURE_FUSION_FUSION_MATH_H_

#include <functional>

#include "Halide.h"

namespace exposure_fusion {

// 4 x 4 downsampling of tap(dx, dy), dx, dy = -1 .. 2 around (2x, 2y), with
// kernel rows (1 2 2 1), (2 3 3 2) x 2, (1 2 2 1). The four groups of equal
// weight are summed in 16 bits first.
inline Halide::Expr Downsample4x4(const std::function<Halide::Expr(int, int)>& tap) {
  using Halide::cast;
  Halide::Expr corners = cast<int16_t>(tap(-1, -1) + tap(2, -1) + tap(-1, 2) + tap(2, 2));
  Halide::Expr edges1 = cast<int16_t>(tap(0, -1) + tap(1, -1) + tap(-1, 0) + tap(2, 0));
  Halide::Expr edges2 = cast<int16_t>(tap(-1, 1) + tap(2, 1) + tap(0, 2) + tap(1, 2));
  Halide::Expr centre = cast<int16_t>(tap(0, 0) + tap(1, 0) + tap(0, 1) + tap(1, 1));
  return cast<int16_t>((cast<int32_t>(corners) + 2 * (cast<int32_t>(edges1) + edges2) +
                        3 * cast<int32_t>(centre) + 16) >>
                       5);
}

// Luminance of a linear pixel: (min + 3 max + 2) / 4 of its channels in
// 16-bit arithmetic, limited to the curves' 0 .. 4095.
inline Halide::Expr LinearLuma(Halide::Expr r, Halide::Expr g, Halide::Expr b) {
  using Halide::cast;
  Halide::Expr lo = Halide::min(r, Halide::min(g, b)), hi = Halide::max(r, Halide::max(g, b));
  return Halide::clamp(cast<int16_t>(lo + 3 * hi + 2) >> 2, cast<int16_t>(0),
                       cast<int16_t>(4095));
}

// Entry x of a 4096-entry curve from its 64 knots knot(j) = curve(65 j):
// 64 entries per knot, so the last 64 entries hold the curve's end.
inline Halide::Expr CurveFromKnots(const std::function<Halide::Expr(Halide::Expr)>& knot,
                                   Halide::Expr x) {
  using Halide::cast;
  Halide::Expr a = knot(Halide::clamp(x >> 6, 0, 63));
  Halide::Expr b = knot(Halide::clamp((x >> 6) + 1, 0, 63));
  return cast<int16_t>(cast<int32_t>(a) +
                       (((x & 63) * cast<int32_t>(cast<int16_t>(b - a)) + 32) >> 6));
}

// The coarse level g(i, j) doubled at fine pixel (x, y): 9/16 on the nearest
// coarse sample, 3/16 on each neighbour on the pixel's side, 1/16 diagonal.
inline Halide::Expr Upsample2x(const std::function<Halide::Expr(Halide::Expr, Halide::Expr)>& g,
                               Halide::Expr x, Halide::Expr y) {
  using Halide::cast;
  Halide::Expr i = x >> 1, j = y >> 1;
  Halide::Expr ni = Halide::select((x & 1) == 0, i - 1, i + 1);
  Halide::Expr nj = Halide::select((y & 1) == 0, j - 1, j + 1);
  return (9 * cast<int32_t>(g(i, j)) + 3 * cast<int32_t>(g(ni, j)) + 3 * cast<int32_t>(g(i, nj)) +
          cast<int32_t>(g(ni, nj)) + 8) >>
         4;
}

// Weighted fusion of up to five values: value(m) weighted by weight(m) for
// m < n - 1, the last by 4096 minus their 16-bit sum, rounded by 1/4096.
// n is 1 to 5 at run time.
inline Halide::Expr FuseWeighted(Halide::Expr n,
                                 const std::function<Halide::Expr(Halide::Expr)>& value,
                                 const std::function<Halide::Expr(Halide::Expr)>& weight) {
  using Halide::cast;
  using Halide::select;
  const int kMaxExposures = 5;
  Halide::Expr weights[kMaxExposures];
  Halide::Expr weight_sum = cast<int16_t>(0);
  for (int m = 0; m < kMaxExposures - 1; ++m) {
    weights[m] = select(m < n - 1, weight(Halide::clamp(Halide::Expr(m), 0, Halide::max(n - 2, 0))),
                        cast<int16_t>(0));
    weight_sum = cast<int16_t>(weight_sum + weights[m]);
  }
  Halide::Expr last_weight = cast<int16_t>(4096 - weight_sum);
  Halide::Expr total = 0;
  for (int m = 0; m < kMaxExposures; ++m) {
    Halide::Expr w =
        m < kMaxExposures - 1 ? select(m == n - 1, last_weight, weights[m]) : last_weight;
    Halide::Expr v = value(Halide::clamp(Halide::Expr(m), 0, n - 1));
    total = total + select(m < n, cast<int32_t>(v) * cast<int32_t>(w), 0);
  }
  return cast<int16_t>((total + 2048) >> 12);
}

// Fused level 0 at (x, y) of the first fusion step: each exposure's detail
// against level 1 (lut(luma, k) minus the doubled level1(i, j, k)), weighted
// by the weight rows lut(luma, n + k). `luma` is the pixel's luminance.
inline Halide::Expr FusedLevel0(
    Halide::Expr n, const std::function<Halide::Expr(Halide::Expr, Halide::Expr)>& lut,
    Halide::Expr luma,
    const std::function<Halide::Expr(Halide::Expr, Halide::Expr, Halide::Expr)>& level1,
    Halide::Expr x, Halide::Expr y) {
  using Halide::cast;
  return FuseWeighted(
      n,
      [&](Halide::Expr k) {
        Halide::Expr up =
            Upsample2x([&](Halide::Expr i, Halide::Expr j) { return level1(i, j, k); }, x, y);
        return cast<int16_t>(cast<int32_t>(lut(luma, k)) - up);
      },
      [&](Halide::Expr k) { return lut(luma, Halide::clamp(n + k, 0, 2 * n - 2)); });
}

// One step up the pyramid at fine pixel (x, y): the band plus the coarse
// level doubled, in 16 bits.
inline Halide::Expr CollapsedLevel(
    const std::function<Halide::Expr(Halide::Expr, Halide::Expr)>& coarse, Halide::Expr band,
    Halide::Expr x, Halide::Expr y) {
  using Halide::cast;
  return cast<int16_t>(band + cast<int16_t>(Upsample2x(coarse, x, y)));
}

// Entry x of the extended inverse curve stepped 32 entries per sample of
// its 256-sample table sample(j), j clamped to 255.
inline Halide::Expr CurveFromSamples(const std::function<Halide::Expr(Halide::Expr)>& sample,
                                     Halide::Expr x) {
  using Halide::cast;
  Halide::Expr j = x >> 5;
  Halide::Expr a = sample(Halide::min(j, 255));
  Halide::Expr b = sample(Halide::min(j + 1, 255));
  return cast<int16_t>(cast<int32_t>(a) +
                       (((x & 31) * cast<int32_t>(cast<int16_t>(b - a)) + 16) >> 5));
}

// The last step's look-up code: fused level 0 plus doubled level 1, in
// 16 bits, limited to the interpolated curve's 0 .. 4500.
inline Halide::Expr FusedLuminanceCode(Halide::Expr level0, Halide::Expr up) {
  using Halide::cast;
  return Halide::clamp(cast<int16_t>(level0 + cast<int16_t>(up)), cast<int16_t>(0),
                       cast<int16_t>(4500));
}

// The input's luminance as the last step divides by it: at least 1.
inline Halide::Expr LumaDivisor(Halide::Expr r, Halide::Expr g, Halide::Expr b) {
  using Halide::cast;
  Halide::Expr lo = Halide::min(r, Halide::min(g, b)), hi = Halide::max(r, Halide::max(g, b));
  return cast<int32_t>(Halide::max(cast<int16_t>(1), cast<int16_t>(lo + 3 * hi + 2) >> 2));
}

// A channel `value` scaled by luma / divisor, rounded, limited to 0 .. 4095
// and never below the value. Halide's division rounds towards minus
// infinity for a positive divisor.
inline Halide::Expr ScaleToLuma(Halide::Expr value, Halide::Expr luma, Halide::Expr divisor) {
  using Halide::cast;
  Halide::Expr q = (luma * cast<int32_t>(value) + (divisor >> 1)) / divisor;
  return Halide::max(value, cast<int16_t>(Halide::clamp(q, 0, 4095)));
}

// Fused band at (x, y) of a Gaussian level of n exposures and n - 1
// weights, plane(c) the level's plane c at the pixel, next(i, j, c) the
// next level (edge-repeated): each exposure's detail weighted.
inline Halide::Expr FusedBand(
    Halide::Expr n, const std::function<Halide::Expr(Halide::Expr)>& plane,
    const std::function<Halide::Expr(Halide::Expr, Halide::Expr, Halide::Expr)>& next,
    Halide::Expr x, Halide::Expr y) {
  using Halide::cast;
  return FuseWeighted(
      n,
      [&](Halide::Expr m) {
        Halide::Expr up =
            Upsample2x([&](Halide::Expr i, Halide::Expr j) { return next(i, j, m); }, x, y);
        return cast<int16_t>(plane(m) - cast<int16_t>(up));
      },
      [&](Halide::Expr m) { return plane(Halide::clamp(n + m, 0, 2 * n - 2)); });
}

// Local-contrast gain of a band value v: magnitudes 32 to 159 scaled by a
// strength from 0.96 (lerp 0) to 1.2 (lerp 255), ramps at both ends.
inline Halide::Expr LocalContrastGain(Halide::Expr v, Halide::Expr lerp) {
  using Halide::cast;
  Halide::Expr a =
      cast<int32_t>(Halide::clamp(Halide::abs(v), cast<uint16_t>(16), cast<uint16_t>(290)));
  Halide::Expr g = Halide::select(a<32, 16 * a - 256, a<160, 256, (18290 - 63 * a)>> 5);
  Halide::Expr m = cast<int32_t>(lerp);
  Halide::Expr strength = (((256 - m) * 246 + m * 307) * 4096 + 32768) >> 16;
  Halide::Expr factor = cast<int16_t>(((strength * g + 128) >> 8) + 16 * (256 - g));
  return cast<int16_t>((cast<int32_t>(factor) * cast<int32_t>(v) + 2048) >> 12);
}

// Compression of large band values: unchanged below 400, slope 53/128 up to
// 550, 215/256 above; continuous, sign kept.
inline Halide::Expr CompressLargeDetail(Halide::Expr v) {
  using Halide::cast;
  Halide::Expr a = cast<int32_t>(Halide::abs(v));
  Halide::Expr h = Halide::select(a < 550, (53 * a + 30101) >> 7, (215 * a + 128) >> 8);
  return Halide::select(a < 400, v, cast<int16_t>(Halide::select(v < 0, -h, h)));
}

// The strip schedule that beginning and continuing a fusion share: the next
// pyramid level and the fused Laplacian level are each computed in parallel
// row strips, with the edge-repeated input and the level that feeds the
// fused level computed per strip. Both fused-level switches are specialised.
struct LevelStripVars {
  Halide::Var x, y, c, yo, yi;
};
inline void ScheduleLevelStrips(Halide::Func g_pyramid_1, Halide::Func repeat_edge,
                                Halide::Func l_pyramid_fused_0, Halide::Func level_source,
                                Halide::Expr planes, Halide::Expr apply_lcf,
                                Halide::Expr apply_dhs, int g_strip, int l_strip,
                                const LevelStripVars& v) {
  using Halide::TailStrategy;
  const int kVector = 8;  // int16 lanes of a 128-bit vector
  g_pyramid_1.bound(v.c, 0, planes)
      .reorder(v.x, v.c, v.y)
      .split(v.y, v.yo, v.yi, g_strip, TailStrategy::GuardWithIf)
      .parallel(v.yo)
      .vectorize(v.x, kVector, TailStrategy::GuardWithIf);
  repeat_edge.compute_at(g_pyramid_1, v.yo).vectorize(v.x, kVector, TailStrategy::RoundUp);
  l_pyramid_fused_0.split(v.y, v.yo, v.yi, l_strip, TailStrategy::GuardWithIf)
      .parallel(v.yo)
      .vectorize(v.x, kVector, TailStrategy::GuardWithIf);
  level_source.compute_at(l_pyramid_fused_0, v.yo)
      .vectorize(v.x, kVector, TailStrategy::RoundUp);
  l_pyramid_fused_0.specialize(apply_lcf);
  l_pyramid_fused_0.specialize(apply_dhs);
}

}  // namespace exposure_fusion

#endif  // PIPELINES_EXPOSURE_FUSION_FUSION_MATH_H_
