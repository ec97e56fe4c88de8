/*
 * Builds a Halide pipeline that reconstructs one pyramid level from the next coarser one and its
 * own band. The coarse level is extended by repeating its edges and goes with the band into the
 * shared CollapsedLevel formula, in parallel strips of rows.
 */
#include "Halide.h"
#include "pipelines/exposure_fusion/fusion_math.h"

namespace {

using Halide::Expr;
using Halide::Func;
using Halide::TailStrategy;
using Halide::Var;

// One step up the fused pyramid: the coarse reconstruction doubled plus the
// finer level's band.
class CollapseLaplacianPyramid : public Halide::Generator<CollapseLaplacianPyramid> {
 public:
  Input<Halide::Buffer<int16_t>> g_pyramid_1{"g_pyramid_1", 2};
  Input<Halide::Buffer<int16_t>> l_pyramid_0{"l_pyramid_0", 2};
  Output<Halide::Buffer<int16_t>> output{"output", 2};

  void generate() {
    Expr gx0 = g_pyramid_1.dim(0).min(), gy0 = g_pyramid_1.dim(1).min();
    // Exclusive ends, hence the - 1 in the clamps. Mins come from the buffer, so a cropped level
    // keeps its absolute coordinates.
    Expr gx1 = gx0 + g_pyramid_1.dim(0).extent(), gy1 = gy0 + g_pyramid_1.dim(1).extent();
    bounded_(x_, y_) =
        g_pyramid_1(Halide::clamp(x_, gx0, gx1 - 1), Halide::clamp(y_, gy0, gy1 - 1));
    output(x_, y_) = exposure_fusion::CollapsedLevel(
        [&](Expr i, Expr j) { return bounded_(i, j); }, l_pyramid_0(x_, y_), x_, y_);

    // Schedule.
    const int kVector = 8;  // int16 lanes of a 128-bit vector
    const int kStrip = 32;  // output rows per parallel task
    // The guard keeps writes inside outputs of any size: 100 rows make three strips of 32 and one
    // of 4.
    output.split(y_, yo_, yi_, kStrip, TailStrategy::GuardWithIf)
        .parallel(yo_)
        .vectorize(x_, kVector, TailStrategy::GuardWithIf);
    // Rounding up may compute extra samples, which is harmless since the clamp keeps every read
    // inside the level.
    bounded_.compute_at(output, yo_).vectorize(x_, kVector, TailStrategy::RoundUp);

    g_pyramid_1.dim(0).set_stride(1);
    l_pyramid_0.dim(0).set_stride(1);
    output.dim(0).set_stride(1);
  }

 private:
  Var x_{"x"}, y_{"y"}, yo_{"yo"}, yi_{"yi"};
  Func bounded_{"g_pyramid_1_bounded"};
};

}  // namespace

HALIDE_REGISTER_GENERATOR(CollapseLaplacianPyramid, collapse_laplacian_pyramid)
