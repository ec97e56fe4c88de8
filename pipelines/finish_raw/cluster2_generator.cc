// Cluster 2 of the non-Bayer finish pipeline ("blf_chroma,blf_chroma$1,
// blf_luma$1,blf_luma$2,downsample_x$1,next_yuv,"), as cluster_arithmetic.md
// defines it: the count-based bilateral filters of levels 1 and 2, the box
// mean between them, and the filtered level 1 with the correction level 2
// found. Every level reads 0 outside its own rectangle.
#include <vector>

#include "Halide.h"

namespace {

using Halide::cast;
using Halide::Expr;
using Halide::Func;
using Halide::select;
using Halide::TailStrategy;
using Halide::Var;

// The bilateral mean of plane p of `in` around (x, y), as the reference's
// BilateralMean.
Expr BilateralMean(Func in, int p, Expr x, Expr y, int half_w, int half_h, Func lut, int lut_last,
                   Expr shot, Expr read, Expr ratio, Expr ref) {
  Expr centre = in(x, y, p);
  // The chroma calls pass the luma centre as ref, so brightness sets their tolerance while the
  // differences come from the chroma plane itself.
  Expr threshold = ((cast<int64_t>(shot) * Halide::max(ref, 0)) >> 8) + cast<int64_t>(read);
  Expr sum = cast<int64_t>(0), count = 0;
  for (int dy = -half_h; dy <= half_h; ++dy) {
    for (int dx = -half_w; dx <= half_w; ++dx) {
      Expr v = in(x + dx, y + dy, p);
      // The ratio is in Q8, so 256 leaves a difference unchanged. The shift rounds down, which
      // treats signs differently: with ratio 300 a difference of 1 stays 1 but -1 becomes -2.
      // Moving the shift after the squaring would change which taps pass.
      Expr d = (cast<int64_t>(v - centre) * ratio) >> 8;
      Expr keep = (dx == 0 && dy == 0) ? Expr(true) : (2 * d * d <= threshold);
      sum = sum + select(keep, cast<int64_t>(v), cast<int64_t>(0));
      count = count + select(keep, 1, 0);
    }
  }
  // lut_last must equal the tap count of the window, (2 * half_w + 1) * (2 * half_h + 1), or large
  // counts would take the wrong reciprocal.
  Expr reciprocal = cast<int64_t>(lut(Halide::clamp(count, 0, lut_last)));
  return cast<int32_t>((sum * reciprocal + 16384) >> 15);
}

// Moves the mean back towards the noisy value by factor / 65536, rounded half up; a factor of 0
// returns the mean unchanged.
Expr Revert(Expr mean, Expr noisy, Expr factor) {
  return mean + cast<int32_t>((cast<int64_t>(noisy - mean) * factor + 32768) >> 16);
}

class FinishRgbCluster2 : public Halide::Generator<FinishRgbCluster2> {
 public:
  Input<Halide::Buffer<int16_t>> downsample_x{"downsample_x", 3};
  Input<Halide::Buffer<uint16_t>> div_lut1{"div_lut_1", 1};
  Input<Halide::Buffer<uint16_t>> div_lut2{"div_lut_2", 1};
  Input<Halide::Buffer<uint16_t>> div_lut3{"div_lut_3", 1};
  Input<Halide::Buffer<uint16_t>> div_lut4{"div_lut_4", 1};
  Input<int32_t> shot_luma1{"shot_luma1"};
  Input<int32_t> read_luma1{"read_luma1"};
  Input<int32_t> shot_chroma1{"shot_chroma1"};
  Input<int32_t> read_chroma1{"read_chroma1"};
  Input<int32_t> shot_luma2{"shot_luma2"};
  Input<int32_t> read_luma2{"read_luma2"};
  Input<int32_t> shot_chroma2{"shot_chroma2"};
  Input<int32_t> read_chroma2{"read_chroma2"};
  Input<int32_t> ratio_u{"ratio_u"};
  Input<int32_t> ratio_v{"ratio_v"};
  Input<int32_t> revert1{"revert1"};
  Input<int32_t> revert2{"revert2"};
  Output<Halide::Buffer<int16_t>> next_yuv{"next_yuv", 3};

  void generate() {
    // Algorithm.
    Expr x0 = downsample_x.dim(0).min(), w = downsample_x.dim(0).extent();
    Expr y0 = downsample_x.dim(1).min(), h = downsample_x.dim(1).extent();
    auto inside = [](Expr x, Expr y, Expr x0, Expr y0, Expr w, Expr h) {
      return x >= x0 && x < x0 + w && y >= y0 && y < y0 + h;
    };
    in_(x_, y_, c_) = cast<int32_t>(Halide::BoundaryConditions::constant_exterior(
        downsample_x, cast<int16_t>(0), {{x0, w}, {y0, h}, {0, 3}})(x_, y_, c_));

    Expr centre1 = in_(x_, y_, 0);
    // Luma uses a 5 x 5 window, hence 25, and the neutral ratio 256. Chroma below uses 5 x 3 and
    // is not blended back.
    Expr luma1 = Revert(
        BilateralMean(in_, 0, x_, y_, 2, 2, div_lut1, 25, shot_luma1, read_luma1, 256, centre1),
        centre1, revert1);
    Expr u1 = BilateralMean(in_, 1, x_, y_, 2, 1, div_lut2, 15, shot_chroma1, read_chroma1, ratio_u,
                            centre1);
    Expr v1 = BilateralMean(in_, 2, x_, y_, 2, 1, div_lut2, 15, shot_chroma1, read_chroma1, ratio_v,
                            centre1);
    // Just outside the rectangle the window still covers real pixels and the filter could give a
    // nonzero mean, so the zero has to be forced before the box mean reads there.
    level1_(x_, y_, c_) = select(inside(x_, y_, x0, y0, w, h), Halide::mux(c_, {luma1, u1, v1}), 0);

    // For x0 = -28 and w = 33 the columns -28 to 4 map to -14 to 2. The last one averages column 4
    // with column 5, which reads 0.
    Expr qx0 = x0 >> 1, qy0 = y0 >> 1, qw = (w + 1) / 2, qh = (h + 1) / 2;
    Expr box = level1_(2 * x_, 2 * y_, c_) + level1_(2 * x_ + 1, 2 * y_, c_) +
               level1_(2 * x_, 2 * y_ + 1, c_) + level1_(2 * x_ + 1, 2 * y_ + 1, c_);
    quarter_(x_, y_, c_) = select(inside(x_, y_, qx0, qy0, qw, qh), (box + 2) >> 2, 0);

    Expr centre2 = quarter_(x_, y_, 0);
    Expr luma2 = Revert(BilateralMean(quarter_, 0, x_, y_, 3, 3, div_lut3, 49, shot_luma2,
                                      read_luma2, 256, centre2),
                        centre2, revert2);
    Expr u2 = BilateralMean(quarter_, 1, x_, y_, 4, 2, div_lut4, 45, shot_chroma2, read_chroma2,
                            ratio_u, centre2);
    Expr v2 = BilateralMean(quarter_, 2, x_, y_, 4, 2, div_lut4, 45, shot_chroma2, read_chroma2,
                            ratio_v, centre2);
    level2_(x_, y_, c_) =
        select(inside(x_, y_, qx0, qy0, qw, qh), Halide::mux(c_, {luma2, u2, v2}), 0);

    // Adds only what the level 2 filter changed: level 1 at 1000, its box mean 990 and the
    // filtered mean 980 give 990. The shift rounds down, so a pair such as -2 and -1 shares coarse
    // column -1.
    Expr v = level1_(x_, y_, c_) + level2_(x_ >> 1, y_ >> 1, c_) - quarter_(x_ >> 1, y_ >> 1, c_);
    next_yuv(x_, y_, c_) = cast<int16_t>(Halide::clamp(v, -32768, 32767));

    // Schedule: each level computed whole, planes unrolled, 8 lanes across
    // and rows in parallel; the levels are small (half and quarter size).
    const int kVector = 8;
    // A Func copy refers to the same function, so scheduling f schedules the member. Without
    // compute_root these stages would be inlined into every tap of the next filter.
    for (Func f : {level1_, quarter_, level2_}) {
      f.compute_root()
          .reorder(x_, y_, c_)
          .bound(c_, 0, 3)
          .vectorize(x_, kVector, TailStrategy::GuardWithIf)
          .parallel(y_);
    }
    next_yuv.bound(c_, 0, 3).vectorize(x_, kVector, TailStrategy::GuardWithIf).parallel(y_);
    // Each extent is the lut_last of its filters plus one, since index 0 counts too; change
    // window, lut_last and extent together.
    div_lut1.dim(0).set_bounds(0, 26);
    div_lut2.dim(0).set_bounds(0, 16);
    div_lut3.dim(0).set_bounds(0, 50);
    div_lut4.dim(0).set_bounds(0, 46);
  }

 private:
  Var x_{"x"}, y_{"y"}, c_{"c"};
  Func in_{"in"}, level1_{"level1"}, quarter_{"downsample_x_1"}, level2_{"level2"};
};

}  // namespace

HALIDE_REGISTER_GENERATOR(FinishRgbCluster2, finish_rgb_cluster2)
