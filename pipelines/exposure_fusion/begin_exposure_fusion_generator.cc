#include <vector>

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

// First step of the Laplacian-pyramid exposure fusion: N synthetic exposures
// and N - 1 weight maps from one linear image's luminance, giving the fused
// Laplacian level 0 and the Gaussian level 1 of all 2N - 1 planes.
class BeginExposureFusion : public Halide::Generator<BeginExposureFusion> {
 public:
  Input<Halide::Buffer<int16_t>> input{"input", 3};
  Input<Halide::Buffer<int16_t>> tonemap_curves{"tonemap_curves", 2};
  Input<Halide::Buffer<int16_t>> weight_curves{"weight_curves", 2};
  Input<bool> apply_lcf{"apply_lcf"};
  Input<Halide::Buffer<uint8_t>> lcf_lerp_map{"lcf_lerp_map", 2};
  Input<bool> apply_dhs{"apply_dhs"};
  Output<Halide::Buffer<int16_t>> l_pyramid_fused_0{"l_pyramid_fused_0", 2};
  Output<Halide::Buffer<int16_t>> g_pyramid_1{"g_pyramid_1", 3};

  void generate() {
    Expr n = clamp(tonemap_curves.dim(1).extent(), 1, 5);
    Expr planes = 2 * n - 1;
    Expr w = input.dim(0).extent(), h = input.dim(1).extent();

    // Curve tables: rows 0 .. N-1 tone curves, rows N .. 2N-2 weight curves.
    base_(x_, c_) = select(c_ < n, tonemap_curves(x_, Halide::min(c_, n - 1)),
                           weight_curves(x_, Halide::max(c_ - n, 0)));
    downsampled_(x_, c_) = base_(65 * x_, c_);
    Expr interpolated =
        exposure_fusion::CurveFromKnots([&](Expr j) { return downsampled_(j, c_); }, x_);
    // Tone curves keep their exact start, where the knots are too coarse.
    lut_(x_, c_) =
        select(c_ < n && x_ < 63, base_(Halide::min(x_, 63), clamp(c_, 0, n - 1)), interpolated);

    luma_(x_, y_) = exposure_fusion::LinearLuma(input(x_, y_, 0), input(x_, y_, 1), input(x_, y_, 2));

    Func repeat_edge("repeat_edge");
    repeat_edge(x_, y_, c_) =
        lut_(cast<int32_t>(luma_(clamp(x_, 0, w - 1), clamp(y_, 0, h - 1))), c_);

    g_pyramid_1(x_, y_, c_) = exposure_fusion::Downsample4x4(
        [&](int dx, int dy) { return repeat_edge(2 * x_ + dx, 2 * y_ + dy, c_); });

    Func level1("repeat_edge");
    level1(x_, y_, c_) = g_pyramid_1(clamp(x_, 0, (w - 1) >> 1), clamp(y_, 0, (h - 1) >> 1), c_);

    // Fused level 0: weighted details of the exposures against level 1.
    Expr v = exposure_fusion::FusedLevel0(
        n, [&](Expr value, Expr c) { return lut_(value, c); }, cast<int32_t>(luma_(x_, y_)),
        [&](Expr i, Expr j, Expr k) { return level1(i, j, k); }, x_, y_);
    fused_(x_, y_) = v;
    lcf_(x_, y_) =
        select(apply_lcf, exposure_fusion::LocalContrastGain(fused_(x_, y_), lcf_lerp_map(x_, y_)),
               fused_(x_, y_));
    l_pyramid_fused_0(x_, y_) =
        select(apply_dhs, exposure_fusion::CompressLargeDetail(lcf_(x_, y_)), lcf_(x_, y_));

    // Schedule.
    const int kVector = 8;   // int16 lanes of a 128-bit vector
    const int kGStrip = 64;  // level-1 rows per task
    const int kLStrip = 64;  // level-0 rows per task
    base_.compute_root().bound(c_, 0, planes);
    downsampled_.compute_root().bound(x_, 0, 64);
    lut_.compute_root().bound(x_, 0, 4096).vectorize(x_, kVector);
    exposure_fusion::ScheduleLevelStrips(g_pyramid_1, repeat_edge, l_pyramid_fused_0, level1, planes,
                                         apply_lcf, apply_dhs, kGStrip, kLStrip,
                                         {x_, y_, c_, yo_, yi_});

    g_pyramid_1.dim(0).set_stride(1);
    input.dim(0).set_stride(1);
    l_pyramid_fused_0.dim(0).set_stride(1);
    l_pyramid_fused_0.dim(0).set_extent((l_pyramid_fused_0.dim(0).extent() / 2) * 2);
    l_pyramid_fused_0.dim(1).set_extent((l_pyramid_fused_0.dim(1).extent() / 2) * 2);
    lcf_lerp_map.dim(0).set_stride(1);
    tonemap_curves.dim(0).set_stride(1);
    tonemap_curves.dim(1).set_extent(n);
    weight_curves.dim(0).set_stride(1);
  }

 private:
  Var x_{"x"}, y_{"y"}, c_{"c"}, yo_{"yo"}, yi_{"yi"};
  Func base_{"linear_to_pyramid_base"}, downsampled_{"linear_to_pyramid_base_downsampled"},
      lut_{"linear_to_pyramid_lut"}, luma_{"orig_linear_luma"}, fused_{"fused"}, lcf_{"lcf"};
};

}  // namespace

HALIDE_REGISTER_GENERATOR(BeginExposureFusion, begin_exposure_fusion)
