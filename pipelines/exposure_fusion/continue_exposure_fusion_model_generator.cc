// CPU model of cluster 0 of IpuContinueExposureFusionHalide, for the fake
// IPU driver: the band and the next level from the streamed level and lerp
// map, with the CPU pipeline's definitions from fusion_math.h.
#include "Halide.h"
#include "pipelines/exposure_fusion/fusion_math.h"

namespace {

using Halide::clamp;
using Halide::Expr;
using Halide::Func;
using Halide::select;
using Halide::TailStrategy;
using Halide::Var;

// Follows the CPU pipeline's definitions, but takes the exposure count and the level's size as
// parameters. The input may be only a crop, so its extents cannot tell where the level's true
// edges are.
class ContinueClusterModel : public Halide::Generator<ContinueClusterModel> {
 public:
  Input<Halide::Buffer<int16_t>> input{"input", 3};
  Input<Halide::Buffer<uint8_t>> lcf_lerp_map{"lcf_lerp_map", 2};
  // Used without a clamp; RunContinueExposureFusionCluster limits it to 1 to 5 beforehand.
  Input<int32_t> exposures{"exposures"};
  Input<int32_t> width{"width"};
  Input<int32_t> height{"height"};
  Input<bool> apply_lcf{"apply_lcf"};
  Input<bool> apply_dhs{"apply_dhs"};
  Output<Halide::Buffer<int16_t>> l_pyramid_fused_0{"l_pyramid_fused_0", 2};
  Output<Halide::Buffer<int16_t>> g_pyramid_1_copy{"g_pyramid_1_copy", 3};

  void generate() {
    Expr n = exposures, w = width, h = height;
    Func repeat_edge("repeat_edge");
    // Clamps to the whole level, not to the buffer: the input must hold every pixel that the
    // requested outputs reach after the clamp.
    repeat_edge(x_, y_, c_) = input(clamp(x_, 0, w - 1), clamp(y_, 0, h - 1), c_);
    // Kept apart from the output because the band may need samples of this level outside the
    // region that `g_pyramid_1_copy` asks for.
    g_pyramid_1_(x_, y_, c_) = exposure_fusion::Downsample4x4(
        [&](int dx, int dy) { return repeat_edge(2 * x_ + dx, 2 * y_ + dy, c_); });
    Func next("next");
    next(x_, y_, c_) = g_pyramid_1_(clamp(x_, 0, (w - 1) >> 1), clamp(y_, 0, (h - 1) >> 1), c_);
    fused_(x_, y_) = exposure_fusion::FusedBand(
        n, [&](Expr c) { return input(x_, y_, c); },
        [&](Expr i, Expr j, Expr c) { return next(i, j, c); }, x_, y_);
    lcf_(x_, y_) =
        select(apply_lcf, exposure_fusion::LocalContrastGain(fused_(x_, y_), lcf_lerp_map(x_, y_)),
               fused_(x_, y_));
    l_pyramid_fused_0(x_, y_) =
        select(apply_dhs, exposure_fusion::CompressLargeDetail(lcf_(x_, y_)), lcf_(x_, y_));
    g_pyramid_1_copy(x_, y_, c_) = g_pyramid_1_(x_, y_, c_);

    // Computed once, over the region both outputs need together. Rows are the outermost loop, so
    // each parallel task handles one row of all channels.
    g_pyramid_1_.compute_root().reorder(x_, c_, y_).parallel(y_).vectorize(
        x_, 8, TailStrategy::GuardWithIf);
    l_pyramid_fused_0.parallel(y_).vectorize(x_, 8, TailStrategy::GuardWithIf);
    // Halide tries specializations in order, so with both flags set the first one runs and still
    // tests `apply_dhs`. They affect speed only, not results.
    l_pyramid_fused_0.specialize(apply_lcf);
    l_pyramid_fused_0.specialize(apply_dhs);
    g_pyramid_1_copy.parallel(y_);
  }

 private:
  Var x_{"x"}, y_{"y"}, c_{"c"};
  Func g_pyramid_1_{"g_pyramid_1"}, fused_{"fused"}, lcf_{"lcf"};
};

}  // namespace

HALIDE_REGISTER_GENERATOR(ContinueClusterModel, continue_exposure_fusion_cluster_model)
