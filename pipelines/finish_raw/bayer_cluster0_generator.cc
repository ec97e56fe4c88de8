// Cluster 0 of the Bayer finish pipeline ("demosaic,g_b,g_gb,g_gr,g_r,gained,
// min_max_3x3,yuv,"), as cluster_arithmetic.md defines it: the four
// half-resolution planes through their black levels and gains, back into
// the mosaic of `bayer_pattern_`, the greens with the green-imbalance
// threshold, the edge-directed green at red and blue sites, red and blue
// through the colour differences clamped to their 3 x 3 range, and the
// denoise-space transform (Q12 of 8 * b1), planar.
#include "Halide.h"

namespace {

using Halide::cast;
using Halide::clamp;
using Halide::Expr;
using Halide::Func;
using Halide::max;
using Halide::min;
using Halide::mux;
using Halide::select;
using Halide::TailStrategy;
using Halide::Var;

Expr Abs(Expr e) { return cast<int32_t>(Halide::abs(e)); }

class ZavCluster0 : public Halide::Generator<ZavCluster0> {
 public:
  Input<Halide::Buffer<uint16_t>> raw{"raw_", 3};
  Input<Halide::Buffer<uint16_t>> ceil_log2_gain{"ceil_log2_gain", 1};
  Input<Halide::Buffer<int16_t>> computer_rooter{"computer_rooter", 1};
  Input<Halide::Buffer<uint16_t>> fractional_gain{"fractional_gain", 1};
  Input<Halide::Buffer<int16_t>> lambda_0{"lambda_0", 1};
  Input<int32_t> late_bayer_pattern{"late_bayer_pattern"};
  Output<Halide::Buffer<int16_t>> yuv{"yuv", 3};

  void generate() {
    // Algorithm.
    Func clamped = Halide::BoundaryConditions::repeat_edge(
        raw,
        {{raw.dim(0).min(), raw.dim(0).extent()}, {raw.dim(1).min(), raw.dim(1).extent()}, {0, 4}});
    Expr black = cast<int32_t>(cast<uint16_t>(lambda_0(c_)));
    Expr d = max(cast<int32_t>(clamped(x_, y_, c_)) - black, 0);
    Expr shift = cast<uint64_t>(min(ceil_log2_gain(c_), cast<uint16_t>(16)));
    Expr scaled = (cast<uint64_t>(d) * cast<uint64_t>(fractional_gain(c_))) << shift;
    gained_(x_, y_, c_) = cast<int32_t>(min((scaled + 32768) >> 16, cast<uint64_t>(4095)));

    Expr code = late_bayer_pattern % 4;  // Euclidean: 0..3
    Expr rx = code % 2, ry = code / 2;
    // x % 2 (Euclidean) rather than x & 1: the simplifier folds it on even
    // loop bounds, so each unrolled parity of the schedule is select-free.
    auto plane = [&](Expr x, Expr y) { return ((x % 2) ^ rx) + 2 * ((y % 2) ^ ry); };
    Expr threshold = cast<int32_t>(computer_rooter(0));

    // A select over the four planes rather than a plane index: every lane
    // reads the same planes, so the loads stay dense.
    Expr cell_x = x_ >> 1, cell_y = y_ >> 1;
    m_(x_, y_) = mux(plane(x_, y_), {gained_(cell_x, cell_y, 0), gained_(cell_x, cell_y, 1),
                                     gained_(cell_x, cell_y, 2), gained_(cell_x, cell_y, 3)});
    auto m = [&](int dx, int dy) { return m_(x_ + dx, y_ + dy); };

    // Greens at green sites: g_gr and g_gb are one formula at their sites.
    Expr diagonal = (m(-1, -1) + m(1, -1) + m(-1, 1) + m(1, 1) + 2) >> 2;
    green_(x_, y_) =
        select(Abs(m(0, 0) - diagonal) <= threshold, (m(0, 0) + diagonal + 1) >> 1, m(0, 0));

    // Green at red and blue sites (g_r, g_b).
    Expr w = green_(x_ - 1, y_), e = green_(x_ + 1, y_);
    Expr n = green_(x_, y_ - 1), s = green_(x_, y_ + 1);
    Expr curve_h = 2 * m(0, 0) - m(-2, 0) - m(2, 0);
    Expr curve_v = 2 * m(0, 0) - m(0, -2) - m(0, 2);
    Expr gh = (2 * (w + e) + curve_h + 2) >> 2;
    Expr gv = (2 * (n + s) + curve_v + 2) >> 2;
    Expr dh = Abs(w - e) + Abs(curve_h);
    Expr dv = Abs(n - s) + Abs(curve_v);
    Expr interpolated = select(dh<dv, gh, dv<dh, gv, (gh + gv + 1)>> 1);
    Expr interpolated_clamped =
        clamp(interpolated, min(min(w, e), min(n, s)), max(max(w, e), max(n, s)));
    Expr p = plane(x_, y_);
    g_(x_, y_) = select(p == 1 || p == 2, green_(x_, y_), interpolated_clamped);

    diff_(x_, y_) = m_(x_, y_) - g_(x_, y_);

    // min_max_3x3: the range of the red and of the blue samples around.
    Expr lo[2] = {4095, 4095}, hi[2] = {0, 0};
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        Expr q = plane(x_ + dx, y_ + dy);
        for (int k = 0; k < 2; ++k) {
          Expr mine = q == 3 * k;
          lo[k] = min(lo[k], select(mine, m(dx, dy), 4095));
          hi[k] = max(hi[k], select(mine, m(dx, dy), 0));
        }
      }
    }
    min_max_(x_, y_, c_) = mux(c_, {lo[0], hi[0], lo[1], hi[1]});

    // Red (own 0) and blue (own 3) through the colour differences.
    auto colour = [&](int own) {
      const int k = own == 0 ? 0 : 1;
      Expr diag = (diff_(x_ - 1, y_ - 1) + diff_(x_ + 1, y_ - 1) + diff_(x_ - 1, y_ + 1) +
                   diff_(x_ + 1, y_ + 1) + 2) >>
                  2;
      Expr row = (diff_(x_ - 1, y_) + diff_(x_ + 1, y_) + 1) >> 1;
      Expr column = (diff_(x_, y_ - 1) + diff_(x_, y_ + 1) + 1) >> 1;
      Expr v = select(p == own, m(0, 0), p == 3 - own, g_(x_, y_) + diag, plane(x_ + 1, y_) == own,
                      g_(x_, y_) + row, g_(x_, y_) + column);
      return clamp(v, min_max_(x_, y_, 2 * k), min_max_(x_, y_, 2 * k + 1));
    };
    demosaic_(x_, y_, c_) = mux(c_, {colour(0), g_(x_, y_), colour(3)});

    Expr c0 = demosaic_(x_, y_, 0), c1 = demosaic_(x_, y_, 1), c2 = demosaic_(x_, y_, 2);
    Expr y_plane = (4096 * c0 + 4096 * c1 + 4096 * c2 + 2048) >> 12;
    Expr u_plane = (-4096 * c0 + 1218 * c1 + 2048) >> 12;
    Expr v_plane = (413 * c1 - 4096 * c2 + 2048) >> 12;
    yuv(x_, y_, c_) = cast<int16_t>(mux(c_, {y_plane, u_plane, v_plane}));

    // Schedule: tiles of kTileX x kTileY in parallel rows of tiles; every
    // stage of the stencil chain is computed per tile over even bounds, the
    // two parities of x and of y unrolled (each a fixed site of the 2 x 2
    // cell) and kVector cells across.
    const int kVector = 8;
    const int kTileX = 128, kTileY = 32;
    yuv.reorder(x_, c_, y_)
        .bound(c_, 0, 3)
        .unroll(c_)
        .tile(x_, y_, xo_, yo_, xi_, yi_, kTileX, kTileY, TailStrategy::GuardWithIf)
        .vectorize(xi_, kVector, TailStrategy::GuardWithIf)
        .parallel(yo_);
    // One copy of the loop nest per pattern code: within it the site of
    // every unrolled parity is a constant, and so is each select on it.
    for (int k = 0; k < 4; ++k) yuv.specialize(code == k);
    auto by_site = [&](Func& f) {
      f.compute_at(yuv, xo_)
          .align_bounds(x_, 2)
          .align_bounds(y_, 2)
          .split(x_, cx_, px_, 2, TailStrategy::RoundUp)
          .split(y_, cy_, py_, 2, TailStrategy::RoundUp)
          .reorder(px_, cx_, py_, cy_)
          .unroll(px_)
          .unroll(py_)
          .vectorize(cx_, kVector, TailStrategy::RoundUp);
    };
    for (Func* f : {&diff_, &g_, &green_, &m_}) by_site(*f);
    demosaic_.bound(c_, 0, 3);
    by_site(demosaic_);
    demosaic_.reorder(c_, px_, cx_, py_, cy_).unroll(c_);
    gained_.compute_at(yuv, xo_)
        .bound(c_, 0, 4)
        .reorder(c_, x_, y_)
        .unroll(c_)
        .vectorize(x_, kVector, TailStrategy::GuardWithIf);
    for (auto* table : {&ceil_log2_gain, &fractional_gain}) (*table).dim(0).set_min(0);
    lambda_0.dim(0).set_min(0);
  }

 private:
  Var x_{"x"}, y_{"y"}, c_{"c"}, xo_{"xo"}, yo_{"yo"}, xi_{"xi"}, yi_{"yi"};
  Var cx_{"cx"}, px_{"px"}, cy_{"cy"}, py_{"py"};
  Func gained_{"gained"}, m_{"mosaic"}, green_{"g_gr_gb"}, g_{"g_r_b"}, diff_{"difference"},
      min_max_{"min_max_3x3"}, demosaic_{"demosaic"};
};

}  // namespace

HALIDE_REGISTER_GENERATOR(ZavCluster0, zav_cluster0)
