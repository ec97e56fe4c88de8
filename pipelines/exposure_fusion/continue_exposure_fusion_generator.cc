/*
 * Builds a Halide pipeline that turns one pyramid level into its fused band and the half-size
 * level below it. The new level is computed first in the data flow, because the band is formed
 * from the input together with that level. Local contrast gain and then large-detail compression
 * are applied to the band, each only if its flag is set.
 */
#include "Halide.h"
#include "pipelines/exposure_fusion/fusion_math.h"

namespace {

using Halide::cast;
using Halide::clamp;
using Halide::Expr;
using Halide::Func;
using Halide::select;
using Halide::TailStrategy;
using Halide::Var;

// One step down the pyramid: from a Gaussian level of exposures and weights,
// the fused Laplacian band of that level and the next, half-size level.
class ContinueExposureFusion : public Halide::Generator<ContinueExposureFusion> {
 public:
  Input<Halide::Buffer<int16_t>> input{"input", 3};
  Input<Halide::Buffer<int16_t>> tonemap_curves{"tonemap_curves", 2};  // only its row count
  Input<Halide::Buffer<int16_t>> weight_curves{"weight_curves", 2};    // the shared signature
  Input<bool> apply_lcf{"apply_lcf"};
  Input<Halide::Buffer<uint8_t>> lcf_lerp_map{"lcf_lerp_map", 2};
  Input<bool> apply_dhs{"apply_dhs"};
  Output<Halide::Buffer<int16_t>> l_pyramid_fused_0{"l_pyramid_fused_0", 2};
  Output<Halide::Buffer<int16_t>> g_pyramid_1{"g_pyramid_1", 3};

  void generate() {
    // The curves serve only to give the exposure count. Together with the extent constraint at the
    // end, the clamp makes Halide reject other counts: 7 rows give n = 5, which differs from the
    // extent.
    Expr n = clamp(tonemap_curves.dim(1).extent(), 1, 5);
    Expr planes = 2 * n - 1;
    // Extents serve as the ends of the clamps below, so the input is taken to start at 0.
    Expr w = input.dim(0).extent(), h = input.dim(1).extent();

    Func repeat_edge("repeat_edge");
    repeat_edge(x_, y_, c_) = input(clamp(x_, 0, w - 1), clamp(y_, 0, h - 1), c_);
    g_pyramid_1(x_, y_, c_) = exposure_fusion::Downsample4x4(
        [&](int dx, int dy) { return repeat_edge(2 * x_ + dx, 2 * y_ + dy, c_); });
    Func next("repeat_edge");
    // Repeats the edge of the half-size level, whose last index is (w - 1) >> 1: widths 99 and 100
    // both end at 49, width 101 at 50.
    next(x_, y_, c_) = g_pyramid_1(clamp(x_, 0, (w - 1) >> 1), clamp(y_, 0, (h - 1) >> 1), c_);

    fused_(x_, y_) = exposure_fusion::FusedBand(
        n, [&](Expr c) { return input(x_, y_, c); },
        [&](Expr i, Expr j, Expr c) { return next(i, j, c); }, x_, y_);
    lcf_(x_, y_) =
        select(apply_lcf, exposure_fusion::LocalContrastGain(fused_(x_, y_), lcf_lerp_map(x_, y_)),
               fused_(x_, y_));
    // Works on the result of the contrast step, so swapping the two steps would change the output
    // when both flags are set.
    l_pyramid_fused_0(x_, y_) =
        select(apply_dhs, exposure_fusion::CompressLargeDetail(lcf_(x_, y_)), lcf_(x_, y_));

    // Schedule.
    const int kStrip = 64;  // rows per parallel task
    exposure_fusion::ScheduleLevelStrips(g_pyramid_1, repeat_edge, l_pyramid_fused_0, next, planes,
                                         apply_lcf, apply_dhs, kStrip, kStrip,
                                         {x_, y_, c_, yo_, yi_});

    g_pyramid_1.dim(0).set_stride(1);
    input.dim(0).set_stride(1);
    l_pyramid_fused_0.dim(0).set_stride(1);
    lcf_lerp_map.dim(0).set_stride(1);
    tonemap_curves.dim(0).set_stride(1);
    tonemap_curves.dim(1).set_extent(n);
  }

 private:
  Var x_{"x"}, y_{"y"}, c_{"c"}, yo_{"yo"}, yi_{"yi"};
  Func fused_{"fused"}, lcf_{"lcf"};
};

}  // namespace

HALIDE_REGISTER_GENERATOR(ContinueExposureFusion, continue_exposure_fusion)
