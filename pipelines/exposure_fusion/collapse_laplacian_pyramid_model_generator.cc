// CPU model of cluster 0 of IpuCollapseLaplacianPyramidHalide, for the fake
// IPU driver: the output from the streamed coarse level and band, with the
// CPU pipeline's definition from fusion_math.h.
#include "Halide.h"
#include "pipelines/exposure_fusion/fusion_math.h"

namespace {

using Halide::Expr;
using Halide::Func;
using Halide::TailStrategy;
using Halide::Var;

class CollapseClusterModel : public Halide::Generator<CollapseClusterModel> {
 public:
  Input<Halide::Buffer<int16_t>> g_pyramid_1{"g_pyramid_1", 2};
  Input<Halide::Buffer<int16_t>> l_pyramid_0{"l_pyramid_0", 2};
  Output<Halide::Buffer<int16_t>> output{"output", 2};

  void generate() {
    Expr gx0 = g_pyramid_1.dim(0).min(), gy0 = g_pyramid_1.dim(1).min();
    Expr gx1 = g_pyramid_1.dim(0).max(), gy1 = g_pyramid_1.dim(1).max();
    bounded_(x_, y_) = g_pyramid_1(Halide::clamp(x_, gx0, gx1), Halide::clamp(y_, gy0, gy1));
    output(x_, y_) = exposure_fusion::CollapsedLevel(
        [&](Expr i, Expr j) { return bounded_(i, j); }, l_pyramid_0(x_, y_), x_, y_);
    output.parallel(y_).vectorize(x_, 8, TailStrategy::GuardWithIf);
  }

 private:
  Var x_{"x"}, y_{"y"};
  Func bounded_{"g_pyramid_1_bounded"};
};

}  // namespace

HALIDE_REGISTER_GENERATOR(CollapseClusterModel, collapse_laplacian_pyramid_cluster_model)
