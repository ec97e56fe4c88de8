// Cluster 1 of the non-Bayer finish pipeline ("blf_luma,blf_luma_in_next_y,
// downsample_x,"), as cluster_arithmetic.md defines it: the level-0 luma
// filter at full resolution and the 2 x 2 box means of the noisy planes.
// `yuv` reads 0 outside its allocation (the cluster's zero padding).
#include "Halide.h"

namespace {

using Halide::cast;
using Halide::Expr;
using Halide::Func;
using Halide::select;
using Halide::TailStrategy;
using Halide::Var;

class FinishRgbCluster1 : public Halide::Generator<FinishRgbCluster1> {
 public:
  Input<Halide::Buffer<int16_t>> yuv{"yuv", 3};
  Input<Halide::Buffer<uint16_t>> div_lut{"div_lut", 1};
  Input<int32_t> shot{"shot"};      // computer_rooter$2
  Input<int32_t> read{"read"};      // computer_rooter$3
  Input<int32_t> revert{"revert"};  // luma_revert_factor_q16[0]
  Output<Halide::Buffer<int16_t>> blf_luma_in_next_y{"blf_luma_in_next_y", 2};
  Output<Halide::Buffer<int16_t>> downsample_x{"downsample_x", 3};

  void generate() {
    // Algorithm.
    padded_(x_, y_, c_) = cast<int32_t>(
        Halide::BoundaryConditions::constant_exterior(yuv, cast<int16_t>(0))(x_, y_, c_));
    Expr centre = padded_(x_, y_, 0);
    // Brighter centres tolerate larger differences, and a negative centre counts as 0. With shot
    // 512, read 8 and centre 1000 the threshold is 2000 + 8 = 2008, so a difference of 31 passes
    // (1922) and 32 fails (2048). The sum can exceed 32 bits, as read alone may be near 2^31.
    Expr threshold = ((cast<int64_t>(shot) * Halide::max(centre, 0)) >> 8) + cast<int64_t>(read);
    Expr sum = 0, count = 0;
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        Expr v = padded_(x_ + dx, y_ + dy, 0);
        Expr d = cast<int64_t>(v - centre);
        Expr keep = (dx == 0 && dy == 0) ? Expr(true) : (2 * d * d <= threshold);
        sum = sum + select(keep, v, 0);
        count = count + select(keep, 1, 0);
      }
    }
    // The centre is always kept, so count is 1 to 9; the clamp lets Halide bound the table access.
    Expr reciprocal = cast<int64_t>(div_lut(Halide::clamp(count, 0, 9)));
    // Entries act as Q15 reciprocals: sum 4002 with entry 8192 gives 1001, which is 1000.5 rounded
    // up.
    Expr mean = cast<int32_t>((cast<int64_t>(sum) * reciprocal + 16384) >> 15);
    // Revert 0 keeps the mean; 16384 moves it a quarter of the way back, from 1000 to 1025 for a
    // centre of 1100.
    blf_luma_in_next_y(x_, y_) =
        cast<int16_t>(mean + cast<int32_t>((cast<int64_t>(centre - mean) * revert + 32768) >> 16));

    Expr box = padded_(2 * x_, 2 * y_, c_) + padded_(2 * x_ + 1, 2 * y_, c_) +
               padded_(2 * x_, 2 * y_ + 1, c_) + padded_(2 * x_ + 1, 2 * y_ + 1, c_);
    // The arithmetic shift rounds halves up for negative sums too: -6 gives -1.
    downsample_x(x_, y_, c_) = cast<int16_t>((box + 2) >> 2);

    // Schedule.
    const int kVector = 16;
    blf_luma_in_next_y.vectorize(x_, kVector, TailStrategy::GuardWithIf).parallel(y_);
    downsample_x.bound(c_, 0, 3).vectorize(x_, kVector / 2, TailStrategy::GuardWithIf).parallel(y_);
    div_lut.dim(0).set_bounds(0, 10);
  }

 private:
  Var x_{"x"}, y_{"y"}, c_{"c"};
  Func padded_{"padded"};
};

}  // namespace

HALIDE_REGISTER_GENERATOR(FinishRgbCluster1, finish_rgb_cluster1)
