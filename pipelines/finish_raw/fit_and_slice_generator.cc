#include <vector>

#include "Halide.h"

namespace {

using Halide::Expr;
using Halide::Func;
using Halide::RDom;
using Halide::TailStrategy;
using Halide::Var;

// Bilateral guided upsampling: fits an affine 3 x 4 colour transform per cell
// of a bilateral grid over a small input/output pair, then applies the
// interpolated transforms to a full-size input.
class FitAndSliceAffineGrid : public Halide::Generator<FitAndSliceAffineGrid> {
 public:
  Input<int32_t> s_sigma{"s_sigma"};
  Input<Halide::Buffer<int16_t>> levels{"levels", 3};  // (c, black/white, input/output)
  Input<Halide::Buffer<int16_t>> splat_loc_i16{"splat_loc_i16", 3};
  Input<Halide::Buffer<int16_t>> values_i16{"values_i16", 3};
  Input<Halide::Buffer<int16_t>> slice_loc_i16{"slice_loc_i16", 3};
  Input<float> r_sigma{"r_sigma"};
  Input<float> color2luma_red{"color2luma_red"};
  Input<float> color2luma_green{"color2luma_green"};
  Input<float> color2luma_blue{"color2luma_blue"};
  Input<float> curve_alpha{"curve_alpha"};
  Input<float> lambda{"lambda"};
  Output<Halide::Buffer<int16_t>> slice{"slice", 3};

  void generate() {
    Func splat = Halide::BoundaryConditions::repeat_edge(splat_loc_i16);
    Func values = Halide::BoundaryConditions::repeat_edge(values_i16);
    Func slice_loc = Halide::BoundaryConditions::repeat_edge(slice_loc_i16);

    // Spatial cells of the full image are as much larger as the full image is.
    Expr ratio = Halide::max(Halide::ceil(Halide::cast<float>(slice_loc_i16.dim(0).extent()) /
                                          Halide::cast<float>(splat_loc_i16.dim(0).extent())),
                             Halide::ceil(Halide::cast<float>(slice_loc_i16.dim(1).extent()) /
                                          Halide::cast<float>(splat_loc_i16.dim(1).extent())));
    Expr big_sigma = s_sigma * Halide::cast<int32_t>(ratio);
    Expr slice_bins = Halide::trunc(1.0f / r_sigma);

    // Curved luminance of both input images.
    curved_gray_splat_loc_(x_, y_) = CurvedGray(splat, x_, y_);
    Func curved_gray_slice_loc("curved_gray_slice_loc");
    curved_gray_slice_loc(x_, y_) = CurvedGray(slice_loc, x_, y_);

    // Splat the 22 moments of each small pixel into its cell and bin.
    Expr s = s_sigma;
    RDom r(0, s, 0, s, "r");
    Expr px = gx_ * s - s / 2 + r.x;
    Expr py = gy_ * s - s / 2 + r.y;
    // The clamps change no value (the scaled luminance lies in [0, bins]);
    // they bound the grid for Halide.
    Expr splat_bins = Halide::cast<int32_t>(Halide::round(1.0f / r_sigma));
    Expr zi = Halide::clamp(
        Halide::cast<int32_t>(Halide::round(
            Halide::clamp(curved_gray_splat_loc_(px, py), 0.0f, 1.0f) * (1.0f / r_sigma))),
        0, splat_bins);
    Expr sr = Normalized(splat, px, py, 0, 0), sg = Normalized(splat, px, py, 1, 0),
         sb = Normalized(splat, px, py, 2, 0);
    Expr tr = Normalized(values, px, py, 0, 1), tg = Normalized(values, px, py, 1, 1),
         tb = Normalized(values, px, py, 2, 1);
    histogram_(gx_, gy_, gz_, k_) = 0.0f;
    histogram_(gx_, gy_, zi, k_) +=
        Halide::mux(k_, {sr * sr, sr * sg, sr * sb, sr,      sg * sg, sg * sb, sg,      sb * sb,
                         sb,      1.0f,    sr * tr, sg * tr, sb * tr, tr,      sr * tg, sg * tg,
                         sb * tg, tg,      sr * tb, sg * tb, sb * tb, tb});

    // Separable unnormalised blur, weights 1 / (1 + d)^3.
    blurz_(gx_, gy_, gz_, k_) = Blur7([&](Expr d) { return histogram_(gx_, gy_, gz_ + d, k_); });
    blury_(gx_, gy_, gz_, k_) = Blur7([&](Expr d) { return blurz_(gx_, gy_ + d, gz_, k_); });
    Func blurx("blurx");
    blurx(gx_, gy_, gz_, k_) = Blur7([&](Expr d) { return blury_(gx_ + d, gy_, gz_, k_); });

    // Regularised least-squares fit of each cell.
    std::vector<Expr> mm(22);
    for (int k = 0; k < 22; ++k) mm[k] = blurx(gx_, gy_, gz_, k);
    Expr a[4][4] = {{mm[0], mm[1], mm[2], mm[3]},
                    {mm[1], mm[4], mm[5], mm[6]},
                    {mm[2], mm[5], mm[7], mm[8]},
                    {mm[3], mm[6], mm[8], mm[9]}};
    Expr b[4][3] = {{mm[10], mm[14], mm[18]},
                    {mm[11], mm[15], mm[19]},
                    {mm[12], mm[16], mm[20]},
                    {mm[13], mm[17], mm[21]}};
    Expr n = mm[9];
    Expr wl = lambda + lambda * n;
    Expr gain = (mm[17] + (mm[13] + mm[17] + mm[21] + 0.1f * n + 0.1f)) /
                (mm[6] + (mm[3] + mm[6] + mm[8] + 0.1f * n + 0.1f));
    for (int i = 0; i < 4; ++i) a[i][i] = a[i][i] + wl;
    for (int i = 0; i < 3; ++i) b[i][i] = b[i][i] + wl * gain;
    SolveNoPivot(a, b);
    std::vector<Expr> coefficients;
    for (int c = 0; c < 3; ++c) {
      for (int i = 0; i < 4; ++i) coefficients.push_back(b[i][c]);
    }
    matrix_(gx_, gy_, gz_, m_) = Halide::mux(m_, coefficients);

    // Interpolate the transforms along y at each output row.
    Expr yq = Halide::cast<float>(y_) / Halide::cast<float>(big_sigma);
    Expr yi = Halide::cast<int32_t>(Halide::floor(yq));
    Expr yf = yq - Halide::cast<float>(yi);
    interpolated_matrix_y_(gx_, y_, gz_, m_) =
        matrix_(gx_, yi, gz_, m_) * (1.0f - yf) + matrix_(gx_, yi + 1, gz_, m_) * yf;

    // Slice: evaluate each full-size pixel through its interpolated transform.
    Expr xq = Halide::cast<float>(x_) * (1.0f / Halide::cast<float>(big_sigma));
    Expr xi = Halide::cast<int32_t>(Halide::floor(xq));
    Expr xf = xq - Halide::cast<float>(xi);
    Expr zq = Halide::clamp(curved_gray_slice_loc(x_, y_), 0.0f, 1.0f) * slice_bins;
    Expr zs = Halide::clamp(Halide::cast<int32_t>(Halide::trunc(zq)), 0,
                            Halide::cast<int32_t>(slice_bins));
    Expr zf = zq - Halide::cast<float>(zs);
    auto coefficient = [&](Expr m) {
      auto along_x = [&](Expr z) {
        return interpolated_matrix_y_(xi, y_, z, m) * (1.0f - xf) +
               interpolated_matrix_y_(xi + 1, y_, z, m) * xf;
      };
      return along_x(zs) * (1.0f - zf) + along_x(zs + 1) * zf;
    };
    Expr nr = Normalized(slice_loc, x_, y_, 0, 0), ng = Normalized(slice_loc, x_, y_, 1, 0),
         nb = Normalized(slice_loc, x_, y_, 2, 0);
    Expr c4 = c_ * 4;
    Expr affine = coefficient(c4 + 3) +
                  (coefficient(c4 + 1) * ng + coefficient(c4) * nr + coefficient(c4 + 2) * nb);
    Expr black = levels(c_, 0, 1), white = levels(c_, 1, 1);
    Expr range = Halide::cast<float>(Halide::cast<int16_t>(white - black));
    slice(x_, y_, c_) = Halide::cast<int16_t>(Halide::trunc(
        Halide::cast<float>(black) + range * Halide::clamp(affine, 0.0f, 1.0f) + 0.5f));

    // Schedule.
    const int kVector = 4;  // 128-bit float vectors
    blurz_.compute_root()
        .parallel(gy_)
        .reorder(k_, gz_, gx_, gy_)
        .vectorize(gx_, kVector, TailStrategy::RoundUp);
    histogram_.compute_at(blurz_, gy_);
    histogram_.update().reorder(k_, r.x, r.y, gx_, gy_);
    curved_gray_splat_loc_.compute_at(blurz_, gy_);

    matrix_.compute_root()
        .parallel(gy_)
        .reorder(m_, gx_, gz_, gy_)
        .vectorize(gx_, kVector, TailStrategy::RoundUp);
    blury_.compute_at(matrix_, gz_).vectorize(gx_, kVector, TailStrategy::RoundUp);

    slice.bound(c_, 0, 3).parallel(y_).vectorize(x_, kVector, TailStrategy::ShiftInwards);
    interpolated_matrix_y_.compute_at(slice, y_).vectorize(gx_, kVector, TailStrategy::RoundUp);

    for (auto* buffer : {&levels, &splat_loc_i16, &values_i16, &slice_loc_i16}) {
      (*buffer).dim(0).set_stride(1);
    }
    slice.dim(0).set_stride(1);
  }

 private:
  // Channel c of image kind k (0 input, 1 output) scaled to [0, 1] between
  // its black and white levels; the differences wrap in 16 bits.
  Expr Normalized(Func image, Expr x, Expr y, int c, int k) {
    Expr black = levels(c, 0, k), white = levels(c, 1, k);
    Expr offset = Halide::cast<int16_t>(Halide::clamp(image(x, y, c), black, white) - black);
    Expr inverse_range = 1.0f / Halide::cast<float>(Halide::cast<int16_t>(white - black));
    return Halide::cast<float>(offset) * inverse_range;
  }

  // Luminance of an input image (levels of kind 0) lifted by the shadow curve.
  Expr CurvedGray(Func image, Expr x, Expr y) {
    Expr gray = color2luma_green * Normalized(image, x, y, 1, 0) +
                color2luma_red * Normalized(image, x, y, 0, 0) +
                color2luma_blue * Normalized(image, x, y, 2, 0);
    return gray * FastReciprocal((1.0f - curve_alpha) + curve_alpha * gray);
  }

  // The reciprocal estimate refined by one Newton-Raphson step. ARM's
  // fast_inverse already includes the step; x86's is the bare 12-bit rcpps.
  Expr FastReciprocal(Expr d) {
    Expr estimate = Halide::fast_inverse(d);
    if (get_target().arch != Halide::Target::X86) return estimate;
    return estimate * (2.0f - d * estimate);
  }

  template <typename Tap>
  static Expr Blur7(Tap tap) {
    return tap(0) + 0.125f * (tap(-1) + tap(1)) + 0.037037037f * (tap(-2) + tap(2)) +
           0.015625f * (tap(-3) + tap(3));
  }

  // Solves a x = b in place (x left in b) by elimination in natural order,
  // without pivoting; the regularisation keeps the pivots away from zero.
  static void SolveNoPivot(Expr a[4][4], Expr b[4][3]) {
    for (int i = 0; i < 4; ++i) {
      Expr inverse = 1.0f / a[i][i];
      for (int j = i + 1; j < 4; ++j) a[i][j] = a[i][j] * inverse;
      for (int c = 0; c < 3; ++c) b[i][c] = b[i][c] * inverse;
      for (int row = i + 1; row < 4; ++row) {
        Expr factor = a[row][i];
        for (int j = i + 1; j < 4; ++j) a[row][j] = a[row][j] - factor * a[i][j];
        for (int c = 0; c < 3; ++c) b[row][c] = b[row][c] - factor * b[i][c];
      }
    }
    for (int i = 3; i > 0; --i) {
      for (int row = 0; row < i; ++row) {
        for (int c = 0; c < 3; ++c) b[row][c] = b[row][c] - a[row][i] * b[i][c];
      }
    }
  }

  Var x_{"x"}, y_{"y"}, c_{"c"}, gx_{"gx"}, gy_{"gy"}, gz_{"gz"}, k_{"k"}, m_{"m"};
  Func curved_gray_splat_loc_{"curved_gray_splat_loc"}, histogram_{"histogram"}, blurz_{"blurz"},
      blury_{"blury"}, matrix_{"matrix"}, interpolated_matrix_y_{"interpolated_matrix_y"};
};

}  // namespace

HALIDE_REGISTER_GENERATOR(FitAndSliceAffineGrid, fit_and_slice_affine_grid)
