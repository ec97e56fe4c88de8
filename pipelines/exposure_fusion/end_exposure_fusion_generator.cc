#include "Halide.h"
#include "pipelines/exposure_fusion/fusion_math.h"

namespace {

using Halide::cast;
using Halide::clamp;
using Halide::Expr;
using Halide::Func;
using Halide::TailStrategy;
using Halide::Var;

// Single-precision fused multiply-add through libm: the curve extension must
// round once, whatever the code generator would contract on its own.
Expr FusedMultiplyAdd(Expr a, Expr b, Expr c) {
  return Halide::Internal::Call::make(Halide::Float(32), "fmaf", {a, b, c},
                                      Halide::Internal::Call::PureExtern);
}

// Last step of the fusion: the fused luminance rebuilt at full resolution,
// mapped back to linear raw codes, and the input's colours scaled by the
// ratio of that luminance to the input's own.
class EndExposureFusion : public Halide::Generator<EndExposureFusion> {
 public:
  Input<Halide::Buffer<int16_t>> input{"input", 3};
  Input<Halide::Buffer<int16_t>> g_pyramid_1{"g_pyramid_1", 2};
  Input<Halide::Buffer<int16_t>> l_pyramid_0{"l_pyramid_0", 2};
  Input<Halide::Buffer<int16_t>> inverse_raw_tonemap_curve{"inverse_raw_tonemap_curve", 1};
  Output<Halide::Buffer<int16_t>> output{"output", 3};

  void generate() {
    const int kCurveEnd = 4095;  // last entry of the inverse curve
    const int kExtended = 8192;  // entries of the extended curve
    const int kSamples = 256;    // samples of the downsampled curve
    const int kFusedMax = 4500;  // largest fused luminance code looked up
    auto curve = [&](Expr i) { return inverse_raw_tonemap_curve(i); };

    // The curve continued past its end along the slope of its last 31 steps.
    Expr slope = cast<float>(cast<int16_t>(curve(kCurveEnd) - curve(kCurveEnd - 31)));
    Expr extension = cast<int32_t>(clamp(
        FusedMultiplyAdd(cast<float>(x_ - kCurveEnd) * slope, 0.032258064f, 0.5f), 0.0f, 65535.0f));
    ext_curve_(x_) = cast<int16_t>(curve(Halide::min(x_, kCurveEnd)) +
                                   Halide::select(x_ > kCurveEnd, extension, 0));
    ext_curve_downsampled_(x_) = ext_curve_((x_ * (kExtended - 1)) / (kSamples - 1));
    ext_curve_interpolated_(x_) = exposure_fusion::CurveFromSamples(
        [&](Expr j) { return ext_curve_downsampled_(j); }, x_);

    Expr gx0 = g_pyramid_1.dim(0).min(), gy0 = g_pyramid_1.dim(1).min();
    Expr gx1 = g_pyramid_1.dim(0).max(), gy1 = g_pyramid_1.dim(1).max();
    bounded_(x_, y_) = g_pyramid_1(clamp(x_, gx0, gx1), clamp(y_, gy0, gy1));

    Expr up = exposure_fusion::Upsample2x([&](Expr i, Expr j) { return bounded_(i, j); }, x_, y_);
    Expr fused = exposure_fusion::FusedLuminanceCode(l_pyramid_0(x_, y_), up);
    luma_(x_, y_) = cast<int32_t>(ext_curve_interpolated_(cast<int32_t>(fused)));
    divisor_(x_, y_) =
        exposure_fusion::LumaDivisor(input(x_, y_, 0), input(x_, y_, 1), input(x_, y_, 2));
    output(x_, y_, c_) =
        exposure_fusion::ScaleToLuma(input(x_, y_, c_), luma_(x_, y_), divisor_(x_, y_));

    // Schedule.
    const int kVector = 16;      // output pixels per step: 8 half-resolution samples
    const int kStripPairs = 32;  // row pairs per parallel task
    ext_curve_.compute_root().bound(x_, 0, kExtended);
    ext_curve_downsampled_.compute_root().bound(x_, 0, kSamples);
    ext_curve_interpolated_.compute_root().bound(x_, 0, kFusedMax + 1);
    output.bound(c_, 0, 3)
        .align_bounds(x_, 2)
        .align_bounds(y_, 2)
        .reorder(c_, x_, y_)
        .split(y_, line_, yi_, 2, TailStrategy::RoundUp)
        .split(line_, lo_, li_, kStripPairs, TailStrategy::GuardWithIf)
        .parallel(lo_)
        .unroll(yi_)
        .split(x_, xo_, xi_, kVector, TailStrategy::GuardWithIf)
        .unroll(c_)
        .vectorize(xi_);
    bounded_.store_at(output, lo_).compute_at(output, li_).vectorize(x_, 8, TailStrategy::RoundUp);
    // Per pixel once for all three channels.
    luma_.compute_at(output, xo_).vectorize(x_, kVector, TailStrategy::GuardWithIf);
    divisor_.compute_at(output, xo_).vectorize(x_, kVector, TailStrategy::GuardWithIf);

    g_pyramid_1.dim(0).set_stride(1);
    input.dim(0).set_stride(1);
    inverse_raw_tonemap_curve.dim(0).set_stride(1);
    l_pyramid_0.dim(0).set_stride(1);
    output.dim(0).set_stride(1);
    output.dim(0).set_extent((output.dim(0).extent() / 2) * 2);
    output.dim(1).set_extent((output.dim(1).extent() / 2) * 2);
  }

 private:
  Var x_{"x"}, xo_{"xo"}, xi_{"xi"}, y_{"y"}, c_{"c"}, line_{"line"}, yi_{"yi"}, lo_{"lo"},
      li_{"li"};
  Func ext_curve_{"ext_curve"}, ext_curve_downsampled_{"ext_curve_downsampled"},
      ext_curve_interpolated_{"ext_curve_interpolated"}, bounded_{"g_pyramid_1_bounded"},
      luma_{"luma"}, divisor_{"divisor"};
};

}  // namespace

HALIDE_REGISTER_GENERATOR(EndExposureFusion, end_exposure_fusion)
