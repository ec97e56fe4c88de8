// Cluster 5 of the non-Bayer finish pipeline ("chroma,dithered,interpolated,
// luma,pyr_i,pyr_i$1,repeat_edge$3,sharpened,stats,stats_x,suppressed,
// tonemapped_luma,uv_us,yuv$1,"), as cluster_arithmetic.md defines it.
// `lines` holds the nine sharpening tables: curve j, table t (end points,
// slopes, intercepts), segment s at 9 j + 3 t + s.
#include "Halide.h"

namespace {

using Halide::cast;
using Halide::clamp;
using Halide::Expr;
using Halide::Func;
using Halide::max;
using Halide::min;
using Halide::RDom;
using Halide::select;
using Halide::TailStrategy;
using Halide::Var;

// generate() first defines the algorithm as a chain of stages and then schedules it. The frame
// becomes (Y, Cb, Cr) in ycc_; from there luma is sharpened at full size while chroma is filtered
// and looked up at half size, and `dithered` joins the two paths.
class FinishRgbCluster5 : public Halide::Generator<FinishRgbCluster5> {
 public:
  Input<Halide::Buffer<int16_t>> hdr{"hdr", 3};
  Input<int32_t> width{"output_width"};
  Input<int32_t> height{"output_height"};
  Input<Halide::Buffer<int16_t>> scale_curve{"scale_curve_q_downsampled", 1};
  Input<Halide::Buffer<int16_t>> sat_curve{"raw_sat_curve_im_downsampled", 1};
  Input<Halide::Buffer<int16_t>> lines{"lines", 1};
  Input<int32_t> luma_threshold{"ca_luma_threshold"};
  Input<int32_t> chroma_threshold{"ca_chroma_threshold"};
  Input<int32_t> suppression{"ca_suppression"};
  Input<int32_t> bits_u{"bits_u"};
  Input<int32_t> bits_v{"bits_v"};
  Input<int32_t> highlight{"highlight_saturation"};
  Input<int32_t> shadow{"shadow_saturation"};
  Input<Halide::Buffer<int16_t>> lut{"lut_q_reduced_normalized", 1};
  Input<Halide::Buffer<uint8_t>> dither{"b2", 2};
  Output<Halide::Buffer<uint8_t>> dithered{"dithered", 3};

  Expr Line(int curve, int table, Expr segment) {
    return cast<int32_t>(lines(9 * curve + 3 * table + segment));
  }
  // The third end point is not consulted, so from the second one on the last segment continues
  // without limit. Slopes have 8 fractional bits: slope 256, intercept 0 and a = 100 give (25600 +
  // 128) >> 8 = 100.
  Expr Curve(int curve, Expr a) {
    Expr s = select(a < Line(curve, 0, 0), 0, a < Line(curve, 0, 1), 1, 2);
    return Line(curve, 2, s) + ((Line(curve, 1, s) * a + 128) >> 8);
  }
  Expr SignedCurve(int curve, Expr d) { return select(d >= 0, Curve(curve, d), -Curve(curve, -d)); }
  // Returns `a` at r = 0 and `b` at r = 4095. Halide's integer division rounds toward minus
  // infinity for a positive divisor, so negative sums round differently from C++ division.
  Expr Lerp4095(Expr a, Expr b, Expr r) { return (a * (4095 - r) + b * r + 2047) / 4095; }

  void generate() {
    // Algorithm.
    Expr cx = clamp(x_, 0, width - 1), cy = clamp(y_, 0, height - 1);
    edge_(x_, y_, c_) = cast<int32_t>(hdr(cx, cy, c_));
    Expr l = (edge_(x_, y_, 0) + 2 * edge_(x_, y_, 1) + edge_(x_, y_, 2) + 2) >> 2;
    // Curve entries lie 4095 / 511 codes apart. For l = 600, n = 306600, so i = 74 and r = 3570;
    // from l = 610 on, i reaches 76 and the last entry is used.
    Expr n = max(l, 0) * 511;
    Expr i = n / 4095, r = n % 4095;
    // select evaluates both branches, so the indices are limited here even though the result is
    // unused for i >= 76.
    Expr s0 = cast<int32_t>(scale_curve(min(i, 76))),
         s1 = cast<int32_t>(scale_curve(min(i + 1, 76)));
    gain_(x_, y_) = select(i >= 76, cast<int32_t>(scale_curve(76)), Lerp4095(s0, s1, r));
    Expr scaled = clamp(
        cast<int32_t>((cast<int64_t>(edge_(x_, y_, c_)) * gain_(x_, y_) + 8192) >> 14), 0, 4095);
    Expr tn = scaled * 255;
    Expr ti = tn / 4095, tr = tn % 4095;
    Expr t0 = cast<int32_t>(sat_curve(ti)), t1 = cast<int32_t>(sat_curve(min(ti + 1, 255)));
    toned_(x_, y_, c_) = clamp(Lerp4095(t0, t1, tr), 0, 4095);
    Expr R = toned_(x_, y_, 0), G = toned_(x_, y_, 1), B = toned_(x_, y_, 2);
    Expr Y = (1225 * R + 2404 * G + 467 * B + 2048) >> 12;
    Expr Cb = clamp((-691 * R - 1357 * G + 2048 * B + 2048) >> 12, -2048, 2047);
    Expr Cr = clamp((2048 * R - 1715 * G - 333 * B + 2048) >> 12, -2048, 2047);
    ycc_(x_, y_, c_) = Halide::mux(c_, {Y, Cb, Cr});

    auto blur = [this](Func f, int step) {
      Expr s = 0;
      const int w[3] = {1, 2, 1};
      // The weights add up to 16, which the shift by 4 divides out. With step 2 the second blur
      // samples every other pixel of the first, widening its reach without more taps.
      for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i) s = s + w[i + 1] * w[j + 1] * f(x_ + step * i, y_ + step * j);
      return (s + 8) >> 4;
    };
    luma_(x_, y_) = ycc_(x_, y_, 0);
    pyr0_(x_, y_) = blur(luma_, 1);
    pyr1_(x_, y_) = blur(pyr0_, 2);
    Expr yv = luma_(x_, y_), p0 = pyr0_(x_, y_), p1 = pyr1_(x_, y_);
    Expr detail = SignedCurve(0, yv - p0) + SignedCurve(1, p0 - p1);
    sharpened_(x_, y_) =
        clamp(yv + cast<int32_t>((cast<int64_t>(detail) * Curve(2, yv) + 2048) >> 12), 0, 4095);

    half_(x_, y_, c_) = (ycc_(2 * x_, 2 * y_, c_) + ycc_(2 * x_ + 1, 2 * y_, c_) +
                         ycc_(2 * x_, 2 * y_ + 1, c_) + ycc_(2 * x_ + 1, 2 * y_ + 1, c_) + 2) >>
                        2;
    Expr magnitude = Halide::abs(half_(x_, y_, 1)) + Halide::abs(half_(x_, y_, 2));
    // Halide's abs returns an unsigned type, so the magnitude is cast back to match the luma
    // beside it.
    stat_in_(x_, y_, c_) = Halide::mux(c_, {half_(x_, y_, 0), cast<int32_t>(magnitude)});
    RDom rx(-6, 13, "rx"), ry(-6, 13, "ry");
    // The 13 x 13 extrema are split into a row pass and a column pass: 13 + 13 reads per sample
    // instead of 169, with the same result.
    stats_x_(x_, y_, c_) = {Halide::maximum(stat_in_(x_ + rx, y_, c_)),
                            Halide::minimum(stat_in_(x_ + rx, y_, c_))};
    stats_(x_, y_, c_) = {Halide::maximum(stats_x_(x_, y_ + ry, c_)[0]),
                          Halide::minimum(stats_x_(x_, y_ + ry, c_)[1])};
    Expr contrast = stats_(x_, y_, 0)[0] - stats_(x_, y_, 0)[1];
    Expr spread = stats_(x_, y_, 1)[0] - stats_(x_, y_, 1)[1];
    // w is a fraction of 65536, and at the cap chroma is removed entirely. A contrast 100 above
    // the threshold with suppression 328 gives w = 32800, turning ch = 100 into 50.
    Expr w = min(cast<int64_t>(contrast - luma_threshold) * suppression, cast<int64_t>(65536));
    Expr pass = contrast > luma_threshold && spread > chroma_threshold;
    Expr ch = half_(x_, y_, c_);
    suppressed_(x_, y_, c_) =
        select(pass, ch - cast<int32_t>((cast<int64_t>(ch) * w + 32768) >> 16), ch);

    // The chroma table, trilinear in Cb, Cr and luma.
    Expr hy = clamp(half_(x_, y_, 0), 0, 4095);
    Expr pu = ((clamp(suppressed_(x_, y_, 1), -2048, 2047) + 2048) << bits_u) >> 9;
    Expr pv = ((clamp(suppressed_(x_, y_, 2), -2048, 2047) + 2048) << bits_v) >> 9;
    Expr iu = min(pu >> bits_u, 7), fu = pu - (iu << bits_u);
    Expr iv = min(pv >> bits_v, 7), fv = pv - (iv << bits_v);
    Expr il = min(hy >> 11, 1), fl = hy - (il << 11);
    Expr one_u = cast<int32_t>(1) << bits_u, one_v = cast<int32_t>(1) << bits_v;
    Expr shift = bits_u + bits_v + 11;
    std::vector<Expr> outputs;
    for (int k = 0; k < 2; ++k) {
      Expr acc = cast<int64_t>(0);
      for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b)
          for (int c = 0; c < 2; ++c) {
            Expr wl = cast<int64_t>(a == 0 ? 2048 - fl : fl);
            Expr wu = cast<int64_t>(b == 0 ? one_u - fu : fu);
            Expr wv = cast<int64_t>(c == 0 ? one_v - fv : fv);
            // The largest corner is 2 + 3 * 8 + 27 * 8 + 243 = 485, so the clamp alters no index
            // formed here; it gives bounds inference a fixed range for the table.
            Expr index = clamp((il + a) + 3 * (iu + b) + 27 * (iv + c) + 243 * k, 0, 485);
            acc = acc + wl * wu * wv * cast<int64_t>(lut(index));
          }
      Expr value = cast<int32_t>((acc + (cast<int64_t>(1) << cast<int64_t>(shift - 1))) >>
                                 cast<int64_t>(shift));
      outputs.push_back(clamp((value + 1) >> 1, -2048, 2047));
    }
    Expr saturation = (shadow * (4095 - hy) + highlight * hy + 2047) / 4095;
    Expr chroma = select(c_ == 1, outputs[0], outputs[1]);
    final_chroma_(x_, y_, c_) = cast<int32_t>((cast<int64_t>(chroma) * saturation + 2048) >> 12);

    Expr threshold = cast<int32_t>(dither(x_ & 15, y_ & 15));
    // Each half-size chroma sample serves a 2 x 2 block. The clamp of c_ matters because
    // final_chroma_ is bounded to planes 1 and 2.
    Expr value = select(c_ == 0, sharpened_(x_, y_),
                        final_chroma_(x_ >> 1, y_ >> 1, clamp(c_, 1, 2)) + 2048);
    Expr wv12 = clamp(value, 0, 4095);
    Expr q = (wv12 >> 4) + select((wv12 & 15) > threshold, 1, 0);
    dithered(x_, y_, c_) = cast<uint8_t>(min(q, 255));

    // Schedule: every stage whole over what the next reads, rows in
    // parallel; the output interleaved.
    const int kVector = 8;
    // edge_, gain_, toned_ and luma_ are given no schedule, so they are inlined into their
    // consumers. Unrolling c_ here relies on the fixed extents declared by the bound calls below.
    for (Func f : {ycc_, half_, stat_in_, suppressed_, final_chroma_}) {
      f.compute_root().reorder(c_, x_, y_).unroll(c_).parallel(y_);
    }
    ycc_.bound(c_, 0, 3);
    half_.bound(c_, 0, 3);
    stat_in_.bound(c_, 0, 2);
    suppressed_.bound(c_, 0, 3);
    final_chroma_.bound(c_, 1, 2);
    for (Func f : {pyr0_, pyr1_, sharpened_}) {
      f.compute_root().vectorize(x_, kVector, TailStrategy::GuardWithIf).parallel(y_);
    }
    stats_x_.compute_root().parallel(y_);
    stats_.compute_root().parallel(y_);
    // The output must be interleaved: the caller's buffer needs a stride of 3 in x and 1 in c, as
    // make_interleaved sets up, or the pipeline's checks reject it.
    dithered.dim(0).set_stride(3);
    dithered.dim(2).set_stride(1).set_bounds(0, 3);
    dithered.reorder(c_, x_, y_).unroll(c_).parallel(y_);
    scale_curve.dim(0).set_bounds(0, 77);
    sat_curve.dim(0).set_bounds(0, 256);
    lines.dim(0).set_bounds(0, 27);
    lut.dim(0).set_bounds(0, 486);
    dither.dim(0).set_bounds(0, 16);
    dither.dim(1).set_bounds(0, 16).set_stride(16);
  }

 private:
  Var x_{"x"}, y_{"y"}, c_{"c"};
  Func edge_{"repeat_edge"}, gain_{"gain"}, toned_{"toned"}, ycc_{"yuv_1"}, luma_{"luma"},
      pyr0_{"pyr_i"}, pyr1_{"pyr_i_1"}, sharpened_{"sharpened"}, half_{"chroma"},
      stat_in_{"stat_in"}, stats_x_{"stats_x"}, stats_{"stats"}, suppressed_{"suppressed"},
      final_chroma_{"uv_us"};
};

}  // namespace

HALIDE_REGISTER_GENERATOR(FinishRgbCluster5, finish_rgb_cluster5)
