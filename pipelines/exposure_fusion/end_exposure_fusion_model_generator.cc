// CPU model of cluster 0 of IpuEndExposureFusionHalide, for the fake IPU
// driver: the output from the streamed input, level 1 and level 0 and the
// 142 samples of the extended inverse curve, which it interpolates itself,
// with the CPU pipeline's definitions from fusion_math.h.
#include "Halide.h"
#include "pipelines/exposure_fusion/fusion_math.h"

namespace {

using Halide::cast;
using Halide::clamp;
using Halide::Expr;
using Halide::Func;
using Halide::TailStrategy;
using Halide::Var;

class EndExposureFusionClusterModel : public Halide::Generator<EndExposureFusionClusterModel> {
 public:
  Input<Halide::Buffer<int16_t>> input{"input", 3};
  Input<Halide::Buffer<int16_t>> g_pyramid_1{"g_pyramid_1", 2};
  Input<Halide::Buffer<int16_t>> l_pyramid_0{"l_pyramid_0", 2};
  // Samples 0 .. 141 of the extended inverse curve.
  Input<Halide::Buffer<int16_t>> ext_curve_downsampled{"ext_curve_downsampled", 1};
  Output<Halide::Buffer<int16_t>> output{"output", 3};

  void generate() {
    const int kSamples = 142;
    const int kFusedMax = 4500;
    interpolated_(x_) = exposure_fusion::CurveFromSamples(
        [&](Expr j) { return ext_curve_downsampled(Halide::min(j, kSamples - 1)); }, x_);
    Expr gx0 = g_pyramid_1.dim(0).min(), gy0 = g_pyramid_1.dim(1).min();
    Expr gx1 = g_pyramid_1.dim(0).max(), gy1 = g_pyramid_1.dim(1).max();
    bounded_(x_, y_) = g_pyramid_1(clamp(x_, gx0, gx1), clamp(y_, gy0, gy1));
    Expr up = exposure_fusion::Upsample2x([&](Expr i, Expr j) { return bounded_(i, j); }, x_, y_);
    Expr fused = exposure_fusion::FusedLuminanceCode(l_pyramid_0(x_, y_), up);
    luma_(x_, y_) = cast<int32_t>(interpolated_(cast<int32_t>(fused)));
    divisor_(x_, y_) =
        exposure_fusion::LumaDivisor(input(x_, y_, 0), input(x_, y_, 1), input(x_, y_, 2));
    output(x_, y_, c_) =
        exposure_fusion::ScaleToLuma(input(x_, y_, c_), luma_(x_, y_), divisor_(x_, y_));

    interpolated_.compute_root().bound(x_, 0, kFusedMax + 1);
    output.bound(c_, 0, 3).reorder(c_, x_, y_).unroll(c_).parallel(y_).vectorize(
        x_, 8, TailStrategy::GuardWithIf);
    luma_.compute_at(output, y_).vectorize(x_, 8, TailStrategy::GuardWithIf);
    divisor_.compute_at(output, y_).vectorize(x_, 8, TailStrategy::GuardWithIf);
  }

 private:
  Var x_{"x"}, y_{"y"}, c_{"c"};
  Func interpolated_{"ext_curve_interpolated"}, bounded_{"g_pyramid_1_bounded"}, luma_{"luma"},
      divisor_{"divisor"};
};

}  // namespace

HALIDE_REGISTER_GENERATOR(EndExposureFusionClusterModel, end_exposure_fusion_cluster_model)
