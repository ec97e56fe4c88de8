// Separable Lanczos (a = 3) resampling with an optional three-tap sharpening
// folded into the kernels. Kernel tables are built in single precision and
// applied in Q20 fixed point: one pass along y, a transpose, one pass along
// the former x axis, a transpose back.
#include "Halide.h"

namespace {

using Halide::Expr;
using Halide::Func;
using Halide::RDom;
using Halide::Var;

// Strengths beyond this make 255 times the kernel's absolute weight sum reach
// 2^31, which the 32-bit sums of the passes cannot hold; larger strengths
// (and infinities) are treated as this bound. NaN passes through unchanged.
constexpr float kMaxSharpenStrength = 1.0f;

constexpr float kPi = 3.14159265358979323846f;

// fma(a, b, c) rounded once: the product of two floats is exact in double.
Expr FusedMultiplyAdd(Expr a, Expr b, Expr c) {
  return Halide::cast<float>(Halide::cast<double>(a) * Halide::cast<double>(b) +
                             Halide::cast<double>(c));
}

// The kernel of one axis: `kernel`(o, k) for k = -R ... R in Q20, each row
// summing to exactly 2^20, and the first tap d(o) of output coordinate o.
struct Axis {
  Expr scale, radius;
  Func unnorm, norm, kernel_int, kernel, d;
};

Axis MakeAxis(const std::string& name, Expr rate, Expr in_min, Expr in_extent, Expr s) {
  Axis a;
  Var o("o"), k("k");
  a.scale = Halide::min(rate, 1.0f);
  a.radius = Halide::cast<int>(Halide::ceil(3.0f / a.scale + 1.0f));
  Expr p = (Halide::cast<float>(o) + 0.5f) / rate;
  Expr in_last = in_min + in_extent - 1;
  a.d = Func("d_" + name);
  a.d(o) = Halide::max(Halide::min(Halide::cast<int>(Halide::floor(p - 0.5f)), in_last - a.radius),
                       in_min + a.radius);

  Expr t = a.scale * ((Halide::cast<float>(a.d(o) + k) - p) + 0.5f);
  Expr f1 = Halide::select(Halide::abs(t) < 1e-6f, kPi, Halide::sin(kPi * t) / t);
  Expr t3 = t * (1.0f / 3.0f);
  Expr f2 = Halide::select(Halide::abs(t3) < 1e-6f, kPi, Halide::sin(t * (kPi / 3.0f)) / t3);
  a.unnorm = Func("kernel_unnorm_" + name);
  a.unnorm(o, k) = Halide::select(t < -3.0f || t > 3.0f, 0.0f, f1 * f2);

  RDom r(-a.radius, 2 * a.radius + 1, "r_" + name);
  Func sum("kernel_sum_" + name);
  sum(o) = 0.0f;
  sum(o) += a.unnorm(o, r);
  a.norm = Func("kernel_norm_" + name);
  a.norm(o, k) = a.unnorm(o, k) / sum(o);

  Expr n = ((s + s) + 1.0f) * a.norm(o, k);
  Expr f = FusedMultiplyAdd(a.norm(o, k + 1), -s, FusedMultiplyAdd(a.norm(o, k - 1), -s, n));
  Expr q = Halide::round(1048576.0f * f);
  a.kernel_int = Func("kernel_int_" + name);
  a.kernel_int(o, k) = Halide::select(Halide::is_nan(q), 0, Halide::saturating_cast<int32_t>(q));

  Func isum("kernel_int_sum_" + name);
  isum(o) = 0;
  isum(o) += a.kernel_int(o, r);
  a.kernel = Func("kernel_" + name);
  a.kernel(o, k) = a.kernel_int(o, k) + Halide::select(k == 0, 1048576 - isum(o), 0);

  a.d.compute_root();
  sum.compute_root();
  isum.compute_root();
  a.unnorm.compute_root().vectorize(k, 4, Halide::TailStrategy::GuardWithIf);
  a.norm.compute_root();
  a.kernel_int.compute_root();
  a.kernel.compute_root();
  return a;
}

Expr RoundClamp(Expr acc) {
  return Halide::cast<uint8_t>(Halide::max(Halide::min((acc + 524288) >> 20, 255), 0));
}

class ResampleLanczos : public Halide::Generator<ResampleLanczos> {
 public:
  GeneratorParam<int> channels{"channels", 1};
  // Tiles of the parallel path. Each tile re-derives its intermediates'
  // bounds and allocates them afresh, so few wide tiles beat many square
  // ones: 1024 x 16 measured fastest for 12 MP -> 0.75 MP on one thread.
  GeneratorParam<int> tile_w{"tile_w", 1024};
  GeneratorParam<int> tile_h{"tile_h", 16};

  Input<Halide::Buffer<uint8_t>> input{"input", 3};
  Input<float> resample_rate_x_{"resample_rate_x_"};
  Input<float> resample_rate_y_{"resample_rate_y_"};
  Input<float> post_sharpen_strength_{"post_sharpen_strength_"};
  Output<Halide::Buffer<uint8_t>> resampled{"resampled", 3};

  void generate() {
    const int nc = channels;
    Var x("x"), y("y"), c("c");
    Expr s_in = post_sharpen_strength_;
    // Comparisons with NaN are false, so NaN keeps its own (all-zero) kernels.
    Expr s = Halide::select(s_in > kMaxSharpenStrength, kMaxSharpenStrength,
                            s_in < -kMaxSharpenStrength, -kMaxSharpenStrength, s_in);

    Axis ay = MakeAxis("y", resample_rate_y_, input.dim(1).min(), input.dim(1).extent(), s);
    Axis ax = MakeAxis("x", resample_rate_x_, input.dim(0).min(), input.dim(0).extent(), s);

    RDom ry(-ay.radius, 2 * ay.radius + 1, "ry");
    Func resized("resized");
    resized(x, y, c) = RoundClamp(Halide::sum(
        ay.kernel(y, ry) * Halide::cast<int32_t>(input(x, ay.d(y) + ry, c))));
    Func transpose("transpose");
    transpose(y, x, c) = resized(x, y, c);
    RDom rx(-ax.radius, 2 * ax.radius + 1, "rx");
    Func resized1("resized_x");
    resized1(y, x, c) = RoundClamp(Halide::sum(
        ax.kernel(x, rx) * Halide::cast<int32_t>(transpose(y, ax.d(x) + rx, c))));
    resampled(x, y, c) = resized1(y, x, c);

    input.dim(0).set_stride(nc);
    input.dim(2).set_stride(1).set_min(0).set_extent(nc);
    resampled.dim(0).set_stride(nc);
    resampled.dim(2).set_stride(1).set_min(0).set_extent(nc);

    Expr w = resampled.dim(0).extent(), h = resampled.dim(1).extent();
    Var xo("xo"), yo("yo"), xi("xi"), yi("yi");
    using Halide::TailStrategy;
    // Parallel path: strips of kTileH rows, one task each, in kTileW-wide tiles.
    const int kTileW = tile_w, kTileH = tile_h;
    resampled.specialize(w >= 128 && h >= 128)
        .split(y, yo, yi, kTileH, TailStrategy::GuardWithIf)
        .split(x, xo, xi, kTileW, TailStrategy::GuardWithIf)
        .reorder(c, xi, yi, xo, yo)
        .unroll(c)
        .vectorize(xi, 16, TailStrategy::GuardWithIf)
        .parallel(yo);
    // Serial path: the whole output is one region. Its 16-pixel stores end on
    // each row's last pixel, so an output narrower than 16 is refused.
    resampled.split(y, yo, yi, h, TailStrategy::GuardWithIf)
        .split(x, xo, xi, w, TailStrategy::GuardWithIf)
        .reorder(c, xi, yi, xo, yo)
        .unroll(c)
        .vectorize(xi, 16, TailStrategy::ShiftInwards);

    // Intermediates live per region of work; vector steps never read input
    // pixels outside the buffer.
    resized.compute_at(resampled, xo);
    if (nc == 1) {
      resized.reorder(c, x, y).unroll(c).vectorize(x, 16, TailStrategy::GuardWithIf);
    } else {
      // Interleaved channels: the vertical pass runs along the row's bytes
      // in memory order (channel and column fused, vectors of whole pixels),
      // so each tap is one dense load of the input row instead of one
      // gather of every nc-th byte per channel.
      Var cx("cx");
      resized.bound(c, 0, nc)
          .reorder_storage(c, x, y)
          .reorder(c, x, y)
          .fuse(c, x, cx)
          .vectorize(cx, 16 * nc, TailStrategy::GuardWithIf);
    }
    transpose.compute_at(resampled, xo).reorder(y, x, c)
        .vectorize(y, 16, TailStrategy::GuardWithIf);
    resized1.compute_at(resampled, xo).reorder(y, c, x)
        .vectorize(y, 16, TailStrategy::GuardWithIf);
  }
};

}  // namespace

HALIDE_REGISTER_GENERATOR(ResampleLanczos, resample_lanczos)
