// Cluster 1's full-resolution luma filter of the non-Bayer finish pipeline
// (`blf_luma_in_next_y`), as cluster_arithmetic.md defines it: the
// count-based bilateral mean of the 3 x 3 window, the tap count indexing
// `div_lut`, blended back by the level-0 revert factor. Reads outside the
// luma plane are 0, as the cluster's zero padding of `yuv` gives.
#include "Halide.h"

namespace {

using Halide::cast;
using Halide::Expr;
using Halide::Func;
using Halide::select;
using Halide::TailStrategy;
using Halide::Var;

class FinishRgbBlfLuma : public Halide::Generator<FinishRgbBlfLuma> {
 public:
  Input<Halide::Buffer<int16_t>> luma{"luma", 2};
  Input<Halide::Buffer<uint16_t>> div_lut{"div_lut", 1};
  Input<int32_t> shot{"shot"};      // computer_rooter$2
  Input<int32_t> read{"read"};      // computer_rooter$3
  Input<int32_t> revert{"revert"};  // luma_revert_factor_q16[0]
  Output<Halide::Buffer<int16_t>> output{"output", 2};

  void generate() {
    // Algorithm.
    padded_(x_, y_) = cast<int32_t>(Halide::BoundaryConditions::constant_exterior(luma, 0)(x_, y_));
    Expr centre = padded_(x_, y_);
    Expr threshold = ((cast<int64_t>(shot) * Halide::max(centre, 0)) >> 8) + cast<int64_t>(read);
    Expr sum = 0, count = 0;
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        Expr v = padded_(x_ + dx, y_ + dy);
        Expr d = cast<int64_t>(v - centre);
        Expr keep = (dx == 0 && dy == 0) ? Expr(true) : (2 * d * d <= threshold);
        sum = sum + select(keep, v, 0);
        count = count + select(keep, 1, 0);
      }
    }
    Expr reciprocal = cast<int64_t>(div_lut(Halide::clamp(count, 0, 9)));
    Expr mean = cast<int32_t>((cast<int64_t>(sum) * reciprocal + 16384) >> 15);
    Expr blended = mean + cast<int32_t>((cast<int64_t>(centre - mean) * revert + 32768) >> 16);
    output(x_, y_) = cast<int16_t>(blended);

    // Schedule: strips of rows in parallel, the padded rows computed per
    // strip, 16 lanes across.
    const int kVector = 16;
    const int kStrip = 32;
    output.split(y_, yo_, yi_, kStrip, TailStrategy::GuardWithIf)
        .vectorize(x_, kVector, TailStrategy::GuardWithIf)
        .parallel(yo_);
    padded_.compute_at(output, yo_).vectorize(x_, kVector, TailStrategy::GuardWithIf);
    div_lut.dim(0).set_min(0).set_extent(10);
  }

 private:
  Var x_{"x"}, y_{"y"}, yo_{"yo"}, yi_{"yi"};
  Func padded_{"padded"};
};

}  // namespace

HALIDE_REGISTER_GENERATOR(FinishRgbBlfLuma, finish_rgb_blf_luma)
