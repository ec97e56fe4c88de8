// Cluster 0 of the non-Bayer finish pipeline ("gained,yuv,"), as
// cluster_arithmetic.md defines it: per channel the black level and the gain
// (mantissa / 65536 * 2^exponent) on the edge-clamped raw frame, clipped to
// 12 bits, then the denoise-space transform (Q12 of 8 * b1), planar.
#include "Halide.h"

namespace {

using Halide::cast;
using Halide::Expr;
using Halide::Func;
using Halide::TailStrategy;
using Halide::Var;

class FinishRgbCluster0 : public Halide::Generator<FinishRgbCluster0> {
 public:
  Input<Halide::Buffer<uint16_t>> raw{"raw_", 3};
  Input<Halide::Buffer<uint16_t>> ceil_log2_gain{"ceil_log2_gain", 1};
  Input<Halide::Buffer<uint16_t>> fractional_gain{"fractional_gain", 1};
  Input<Halide::Buffer<int16_t>> lambda_0{"lambda_0", 1};
  Output<Halide::Buffer<int16_t>> yuv{"yuv", 3};

  void generate() {
    // Algorithm.
    Func clamped = Halide::BoundaryConditions::repeat_edge(
        raw,
        {{raw.dim(0).min(), raw.dim(0).extent()}, {raw.dim(1).min(), raw.dim(1).extent()}, {0, 3}});
    Expr black = cast<int32_t>(cast<uint16_t>(lambda_0(c_)));
    Expr d = Halide::max(cast<int32_t>(clamped(x_, y_, c_)) - black, 0);
    Expr shift = cast<uint64_t>(Halide::min(ceil_log2_gain(c_), cast<uint16_t>(16)));
    Expr scaled = (cast<uint64_t>(d) * cast<uint64_t>(fractional_gain(c_))) << shift;
    gained_(x_, y_, c_) = cast<int32_t>(Halide::min((scaled + 32768) >> 16, cast<uint64_t>(4095)));

    Expr c0 = gained_(x_, y_, 0), c1 = gained_(x_, y_, 1), c2 = gained_(x_, y_, 2);
    Expr y_plane = (4096 * c0 + 4096 * c1 + 4096 * c2 + 2048) >> 12;
    Expr u_plane = (-4096 * c0 + 1218 * c1 + 2048) >> 12;
    Expr v_plane = (413 * c1 - 4096 * c2 + 2048) >> 12;
    yuv(x_, y_, c_) = cast<int16_t>(Halide::mux(c_, {y_plane, u_plane, v_plane}));

    // Schedule: rows in parallel strips, the three planes of a row from one
    // gained row, 8 lanes across.
    const int kVector = 8;
    const int kStrip = 16;
    yuv.reorder(x_, c_, y_)
        .bound(c_, 0, 3)
        .unroll(c_)
        .split(y_, yo_, yi_, kStrip, TailStrategy::GuardWithIf)
        .vectorize(x_, kVector, TailStrategy::GuardWithIf)
        .parallel(yo_);
    gained_.compute_at(yuv, yi_)
        .reorder(x_, c_, y_)
        .bound(c_, 0, 3)
        .unroll(c_)
        .vectorize(x_, kVector, TailStrategy::GuardWithIf);
    for (auto* table : {&ceil_log2_gain, &fractional_gain}) (*table).dim(0).set_min(0);
    lambda_0.dim(0).set_min(0);
  }

 private:
  Var x_{"x"}, y_{"y"}, c_{"c"}, yo_{"yo"}, yi_{"yi"};
  Func gained_{"gained"};
};

}  // namespace

HALIDE_REGISTER_GENERATOR(FinishRgbCluster0, finish_rgb_cluster0)
