#include "Halide.h"

namespace {

using Halide::Expr;
using Halide::Func;
using Halide::RDom;
using Halide::TailStrategy;
using Halide::Var;

// Shrinks a 3-D int16 image by an integer factor f: each output pixel is the
// mean of an f x f input block, rounded half up (also for negative values).
class LegacyBoxDownsample : public Halide::Generator<LegacyBoxDownsample> {
 public:
  Input<int32_t> downsample_factor{"downsample_factor"};
  Input<Halide::Buffer<int16_t>> input{"input", 3};
  Output<Halide::Buffer<int16_t>> output{"output", 3};

  void generate() {
    Expr f = downsample_factor;
    // Blocks that reach past the right or bottom edge repeat the edge pixels.
    Func clamped = Halide::BoundaryConditions::repeat_edge(input);

    RDom r(0, f, 0, f, "r");  // r.x columns inner, r.y rows outer
    sum_(x_, y_, c_) = 0;
    sum_(x_, y_, c_) += Halide::cast<int32_t>(clamped(f * x_ + r.x, f * y_ + r.y, c_));

    // Integer division rounds toward minus infinity and gives 0 for a zero
    // divisor, so this is the half-up rounded mean.
    Expr area = f * f;
    output(x_, y_, c_) = Halide::cast<int16_t>((sum_(x_, y_, c_) + area / 2) / area);

    // Schedule.
    const int kVector = 8;  // int16 lanes of a 128-bit vector
    const int kStrip = 8;   // rows per parallel task
    output.split(y_, yo_, yi_, kStrip, TailStrategy::ShiftInwards)
        .split(x_, xo_, xi_, kVector, TailStrategy::ShiftInwards)
        .reorder(xi_, xo_, yi_, yo_, c_)
        .vectorize(xi_)
        .parallel(yo_);
    sum_.compute_at(output, xo_).vectorize(x_);
    sum_.update().reorder(x_, r.x, r.y).vectorize(x_);
    // The usual factors get their own bodies, where the mean is a shift.
    for (int factor : {2, 4, 8, 16}) output.specialize(downsample_factor == factor);

    output.dim(0).set_stride(1);
    input.dim(0).set_stride(1);
  }

 private:
  Var x_{"x"}, y_{"y"}, c_{"c"}, xo_{"xo"}, xi_{"xi"}, yo_{"yo"}, yi_{"yi"};
  Func sum_{"sum"};
};

}  // namespace

HALIDE_REGISTER_GENERATOR(LegacyBoxDownsample, legacy_box_downsample)
