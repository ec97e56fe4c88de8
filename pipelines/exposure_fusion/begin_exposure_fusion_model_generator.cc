// CPU model of cluster 0 of IpuBeginExposureFusionHalide, for the fake IPU
// driver: what the cluster computes, from what it is given (the streamed
// input and lerp map, the 64-knot table and the tone curves' exact starts,
// and the region scalars). It evaluates the full curve table from the two
// small ones and shares every per-pixel definition with the CPU pipeline
// through fusion_math.h, so the twin and the CPU pipeline agree bit for bit.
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

class BeginExposureFusionClusterModel : public Halide::Generator<BeginExposureFusionClusterModel> {
 public:
  Input<Halide::Buffer<int16_t>> input{"input", 3};
  Input<Halide::Buffer<uint8_t>> lcf_lerp_map{"lcf_lerp_map", 2};
  // Entry (j, c): curve c at 65 j, c = 0 .. 2N - 2.
  Input<Halide::Buffer<int16_t>> knots{"knots", 2};
  // Entry (x, c): tone curve c at x, x = 0 .. 63.
  Input<Halide::Buffer<int16_t>> shadow{"shadow", 2};
  Input<int32_t> exposures{"exposures"};
  Input<int32_t> width{"width"};
  Input<int32_t> height{"height"};
  Input<bool> apply_lcf{"apply_lcf"};
  Input<bool> apply_dhs{"apply_dhs"};
  Output<Halide::Buffer<int16_t>> l_pyramid_fused_0{"l_pyramid_fused_0", 2};
  Output<Halide::Buffer<int16_t>> g_pyramid_1_copy{"g_pyramid_1_copy", 3};

  void generate() {
    Expr n = exposures;
    Expr planes = 2 * n - 1;
    Expr w = width, h = height;

    Expr interpolated = exposure_fusion::CurveFromKnots([&](Expr j) { return knots(j, c_); }, x_);
    lut_(x_, c_) =
        select(c_ < n && x_ < 63, shadow(Halide::min(x_, 63), clamp(c_, 0, n - 1)), interpolated);

    luma_(x_, y_) =
        exposure_fusion::LinearLuma(input(x_, y_, 0), input(x_, y_, 1), input(x_, y_, 2));
    Func repeat_edge("repeat_edge");
    repeat_edge(x_, y_, c_) =
        lut_(cast<int32_t>(luma_(clamp(x_, 0, w - 1), clamp(y_, 0, h - 1))), c_);
    g_pyramid_1_(x_, y_, c_) = exposure_fusion::Downsample4x4(
        [&](int dx, int dy) { return repeat_edge(2 * x_ + dx, 2 * y_ + dy, c_); });
    Func level1("level1");
    level1(x_, y_, c_) = g_pyramid_1_(clamp(x_, 0, (w - 1) >> 1), clamp(y_, 0, (h - 1) >> 1), c_);

    Expr v = exposure_fusion::FusedLevel0(
        n, [&](Expr value, Expr c) { return lut_(value, c); }, cast<int32_t>(luma_(x_, y_)),
        [&](Expr i, Expr j, Expr k) { return level1(i, j, k); }, x_, y_);
    fused_(x_, y_) = v;
    lcf_(x_, y_) =
        select(apply_lcf, exposure_fusion::LocalContrastGain(fused_(x_, y_), lcf_lerp_map(x_, y_)),
               fused_(x_, y_));
    l_pyramid_fused_0(x_, y_) =
        select(apply_dhs, exposure_fusion::CompressLargeDetail(lcf_(x_, y_)), lcf_(x_, y_));
    g_pyramid_1_copy(x_, y_, c_) = g_pyramid_1_(x_, y_, c_);

    // Schedule: the curve table and level 1 once, over what both outputs
    // need; rows in parallel.
    const int kVector = 8;
    lut_.compute_root().bound(x_, 0, 4096).bound(c_, 0, planes).vectorize(x_, kVector);
    g_pyramid_1_.compute_root()
        .reorder(x_, c_, y_)
        .parallel(y_)
        .vectorize(x_, kVector, TailStrategy::GuardWithIf);
    repeat_edge.compute_at(g_pyramid_1_, y_).vectorize(x_, kVector, TailStrategy::RoundUp);
    l_pyramid_fused_0.parallel(y_).vectorize(x_, kVector, TailStrategy::GuardWithIf);
    l_pyramid_fused_0.specialize(apply_lcf);
    l_pyramid_fused_0.specialize(apply_dhs);
    g_pyramid_1_copy.parallel(y_);
  }

 private:
  Var x_{"x"}, y_{"y"}, c_{"c"};
  Func lut_{"linear_to_pyramid_lut"}, luma_{"orig_linear_luma"}, g_pyramid_1_{"g_pyramid_1"},
      fused_{"fused"}, lcf_{"lcf"};
};

}  // namespace

HALIDE_REGISTER_GENERATOR(BeginExposureFusionClusterModel, begin_exposure_fusion_cluster_model)
