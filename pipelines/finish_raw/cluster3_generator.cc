// Cluster 3 of the non-Bayer finish pipeline ("corrected,gained$1,lambda_7,
// rgb,"), as cluster_arithmetic.md defines it: the full-resolution luma with
// the coarse level's correction, back to the raw channels, the gain map
// interpolated between rows 16 frame rows apart, then the colour matrix in
// Q9; written pixel-interleaved.
#include "Halide.h"

namespace {

using Halide::cast;
using Halide::Expr;
using Halide::Func;
using Halide::TailStrategy;
using Halide::Var;

class FinishRgbCluster3 : public Halide::Generator<FinishRgbCluster3> {
 public:
  Input<Halide::Buffer<int16_t>> blf_luma{"blf_luma_in_next_y", 2};
  Input<Halide::Buffer<int16_t>> downsample_x{"downsample_x", 3};
  Input<Halide::Buffer<int16_t>> next_yuv{"next_yuv", 3};
  Input<Halide::Buffer<uint16_t>> gain_map{"gain_map_resampled_x", 3};
  Input<Halide::Buffer<int16_t>> ccm{"ccm_q_reduced", 1};
  Output<Halide::Buffer<int16_t>> corrected{"corrected", 3};

  void generate() {
    // Algorithm.
    Expr hx = x_ >> 1, hy = y_ >> 1;
    Expr luma = cast<int32_t>(blf_luma(x_, y_)) + cast<int32_t>(next_yuv(hx, hy, 0)) -
                cast<int32_t>(downsample_x(hx, hy, 0));
    Expr u = cast<int32_t>(next_yuv(hx, hy, 1)), v = cast<int32_t>(next_yuv(hx, hy, 2));
    Expr c0 = (871 * luma - 3225 * u + 871 * v + 2048) >> 12;
    Expr c1 = (2929 * luma + 2929 * u + 2929 * v + 2048) >> 12;
    Expr c2 = (296 * luma + 296 * u - 3800 * v + 2048) >> 12;
    rgb_(x_, y_, c_) = Halide::clamp(Halide::mux(c_, {c0, c1, c2}), 0, 4095);

    Expr row = y_ >> 4, k = y_ & 15;
    Expr g0 = cast<int32_t>(gain_map(x_, row, c_)), g1 = cast<int32_t>(gain_map(x_, row + 1, c_));
    Expr g = (g0 * (16 - k) + g1 * k + 8) >> 4;
    gained_(x_, y_, c_) = cast<int32_t>(
        Halide::min((cast<int64_t>(rgb_(x_, y_, c_)) * g + 2048) >> 12, cast<int64_t>(4095)));

    Expr sum = cast<int32_t>(ccm(3 * c_)) * gained_(x_, y_, 0) +
               cast<int32_t>(ccm(3 * c_ + 1)) * gained_(x_, y_, 1) +
               cast<int32_t>(ccm(3 * c_ + 2)) * gained_(x_, y_, 2);
    corrected(x_, y_, c_) = cast<int16_t>(Halide::clamp((sum + 256) >> 9, 0, 4095));

    // Schedule: interleaved output, rows in parallel strips, the gained row
    // computed once per output row.
    const int kVector = 8;
    const int kStrip = 16;
    corrected.dim(0).set_stride(3);
    corrected.dim(2).set_stride(1).set_bounds(0, 3);
    corrected.reorder(c_, x_, y_)
        .unroll(c_)
        .split(y_, yo_, yi_, kStrip, TailStrategy::GuardWithIf)
        .parallel(yo_);
    gained_.compute_at(corrected, yi_)
        .reorder(x_, c_, y_)
        .bound(c_, 0, 3)
        .unroll(c_)
        .vectorize(x_, kVector, TailStrategy::GuardWithIf);
    rgb_.compute_at(corrected, yi_)
        .reorder(x_, c_, y_)
        .bound(c_, 0, 3)
        .unroll(c_)
        .vectorize(x_, kVector, TailStrategy::GuardWithIf);
    ccm.dim(0).set_bounds(0, 9);
  }

 private:
  Var x_{"x"}, y_{"y"}, c_{"c"}, yo_{"yo"}, yi_{"yi"};
  Func rgb_{"rgb"}, gained_{"gained"};
};

}  // namespace

HALIDE_REGISTER_GENERATOR(FinishRgbCluster3, finish_rgb_cluster3)
