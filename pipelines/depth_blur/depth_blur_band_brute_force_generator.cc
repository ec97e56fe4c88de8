#include "Halide.h"
#include "pipelines/depth_blur/band_blur_arguments.h"
#include "pipelines/depth_blur/fixed_point.h"

namespace {

using Halide::cast;
using Halide::clamp;
using Halide::Expr;
using Halide::Func;
using Halide::RDom;
using Halide::TailStrategy;
using Halide::Var;

// One disparity band of the depth blur for small radii (at most 3 pixels):
// every band pixel's colour is spread over its own disk by a gather over a
// fixed 8 x 8 window and composited over the accumulator.
class DepthBlurBandBruteForce : public depth_blur::BandBlurGenerator<DepthBlurBandBruteForce> {
 public:
  DepthBlurBandBruteForce() : BandBlurGenerator("image_") {}

  void generate() {
    Expr w = image.dim(0).extent(), h = image.dim(1).extent();
    Expr r = cast<int32_t>(clamp(maximum_disk_radius, cast<int16_t>(0), cast<int16_t>(15)));
    Func d = Halide::BoundaryConditions::repeat_edge(disparity);
    auto code = [&](Expr x, Expr y) { return cast<int32_t>(d(x, y)); };

    alpha_(x_, y_) =
        depth_blur::BandWeight(d(x_, y_), band_falloff_min, band_min, band_max, band_falloff_max);

    // Saturated before the conversion, which is undefined out of range.
    Expr radius = Halide::min(Halide::abs(radius_lut(k_)) * 256.0f, 4294967040.0f);
    disk_radius_(k_) = cast<uint16_t>(cast<uint32_t>(radius));
    radius_at_xy_(x_, y_) = cast<int16_t>(disk_radius_(code(x_, y_)));

    sqrt_table_for_totals_(x_, y_) =
        cast<uint16_t>(Halide::sqrt(cast<float>(x_ * x_ + y_ * y_)) * 256.0f);
    RDom window(-r, 2 * r + 1, -r, 2 * r + 1, "window");
    Expr weight = cast<int16_t>(disk_radius_(k_) + cast<uint16_t>(256) -
                                sqrt_table_for_totals_(window.x, window.y));
    kernel_totals_(k_) = cast<uint16_t>(0);
    kernel_totals_(k_) += cast<uint16_t>(clamp(weight, cast<int16_t>(0), cast<int16_t>(256)));

    // Every image sample and blurred total outside its bit depth is reported
    // and passes unchanged.
    Expr sample = image(x_, y_, Halide::min(c_, 2));
    sample = Halide::print_when(sample >= 4096, sample,
                                "CheckRange failed, expected bit depth: 12 image");
    Expr a = cast<uint32_t>(alpha_(x_, y_));
    Expr total = cast<uint32_t>(kernel_totals_(code(x_, y_)));
    premultiplied_image_(x_, y_, c_) =
        cast<uint16_t>(Halide::select(c_ < 3, a * cast<uint32_t>(sample) * 16, a * 32768) / total);

    Expr dist = cast<int16_t>(Halide::sqrt(cast<float>(x_ * x_ + y_ * y_)) * 256.0f);
    distance_minus_one_(x_, y_) = dist - cast<int16_t>(256);
    ideal_kernels_(x_, y_, k_) = cast<uint16_t>(clamp(
        cast<int16_t>(k_) - distance_minus_one_(x_, y_), cast<int16_t>(0), cast<int16_t>(256)));

    // The 8 x 8 window in four blocks of 4 x 4 taps: oy outermost by block,
    // then ox by block, then oy and ox within the block.
    RDom taps(0, 4, 0, 4, 0, 2, 0, 2, "taps");
    Expr ox = taps[2] * 4 + taps[0] - 4, oy = taps[3] * 4 + taps[1] - 4;
    Expr sx = x_ + ox, sy = y_ + oy;
    Expr inside = sx >= 0 && sx < w && sy >= 0 && sy < h;
    Expr p = Halide::select(
        inside, cast<uint32_t>(premultiplied_image_(clamp(sx, 0, w - 1), clamp(sy, 0, h - 1), c_)),
        cast<uint32_t>(0));
    Expr source_radius = radius_at_xy_(sx, sy);
    Expr wt = cast<uint32_t>(ideal_kernels_(-ox, -oy, cast<int32_t>(source_radius)));
    Expr addend = Halide::select(c_ < 3, p * wt, (p * wt + 4096) >> 13);
    // Pixel (-1, -1), when an output holds it, traces every tap and its total.
    Expr traced = x_ == -1 && y_ == -1;
    addend = Halide::print_when(traced, addend, p, wt, source_radius, x_, y_, c_, ox, oy,
                                "blurred_addend");
    blurred_sum_(x_, y_, c_) = cast<uint32_t>(0);
    blurred_sum_(x_, y_, c_) += addend;
    Expr blurred_total = blurred_sum_(x_, y_, c_);
    blurred_total = Halide::print_when(cast<int32_t>(blurred_total) >= (1 << 25), blurred_total,
                                       "CheckRange failed, expected bit depth: 25 blurred");
    blurred_(x_, y_, c_) = Halide::print_when(traced, blurred_total, x_, y_, c_, "blurred_total");

    Expr coverage = cast<int16_t>(blurred_(x_, y_, 3));
    Expr f = cast<uint32_t>(
        clamp(cast<int16_t>(1020) - coverage, cast<int16_t>(0), cast<int16_t>(1020)));
    Expr shift = Halide::select(c_ < 3, cast<uint32_t>(6), cast<uint32_t>(8));
    Expr previous = previous_result(x_, y_, c_);
    previous = Halide::print_when(cast<int32_t>(previous) >= (1 << 21), previous,
                                  "CheckRange failed, expected bit depth: 21 result_input");
    Expr base = Halide::select(initialize_result, initial_value, previous);
    result(x_, y_, c_) = ((blurred_(x_, y_, c_) << shift) + base * f + 512) >> 10;

    // Schedule.
    const int kStrip = 16;        // rows per parallel task
    const int kShortLanes = 8;    // uint16 lanes
    const int kResultLanes = 16;  // output pixels per step
    const int kTile = 128;        // columns per task of the in-place compositing
    const int kSumLanes = 8;      // uint32 lanes of the window sums
    Expr channels = Halide::max(result.dim(2).extent(), 4);
    alpha_.compute_root().vectorize(x_, kShortLanes);
    disk_radius_.compute_root().bound(k_, 0, 256);
    sqrt_table_for_totals_.compute_root();
    kernel_totals_.compute_root().bound(k_, 0, 256);
    premultiplied_image_.compute_root()
        .bound(c_, 0, channels)
        .split(y_, yo_, yi_, kStrip, TailStrategy::ShiftInwards)
        .parallel(yo_)
        .vectorize(x_, kShortLanes);
    distance_minus_one_.compute_root().bound(x_, -4, 10).bound(y_, -3, 8);
    ideal_kernels_.compute_root().bound(x_, -3, 8).bound(y_, -3, 8).bound(k_, -32768, 65536);
    blurred_.compute_root()
        .bound(c_, 0, channels)
        .split(y_, yo_, yi_, kStrip, TailStrategy::ShiftInwards)
        .parallel(yo_);
    // Vectors of sums only where the output is at least a vector wide, so
    // that the sums (and their diagnostics) stay over the output columns.
    Expr wide = result.dim(0).extent() >= kSumLanes;
    blurred_.specialize(wide).vectorize(x_, kSumLanes, TailStrategy::ShiftInwards);
    blurred_sum_.compute_at(blurred_, x_);
    blurred_sum_.specialize(wide).vectorize(x_, kSumLanes);
    blurred_sum_.update().unroll(taps[0]).unroll(taps[1]).unroll(taps[2]).unroll(taps[3]);
    blurred_sum_.update().specialize(wide).vectorize(x_, kSumLanes);
    result.specialize(initialize_result)
        .split(y_, yo_, yi_, kStrip, TailStrategy::ShiftInwards)
        .parallel(yo_)
        .vectorize(x_, kResultLanes, TailStrategy::ShiftInwards);
    // In place over the previous result, no element may be composited twice,
    // so these tiles and strips are guarded instead of shifted inwards.
    result.split(x_, xt_, x_, kTile, TailStrategy::GuardWithIf)
        .split(y_, yo_, yi_, kStrip, TailStrategy::GuardWithIf)
        .reorder(c_, x_, yi_, yo_, xt_)
        .parallel(xt_)
        .parallel(yo_);

    // Diagnostic dumps of the intermediates; the runtime writes them only when
    // a dump directory has been set.
    blurred_.debug_to_file("/tmp/bokeh-fxp-blurred.tmp");
    ideal_kernels_.debug_to_file("/tmp/bokeh-ideal_kernels.tmp");
    premultiplied_image_.debug_to_file("/tmp/bokeh-fxp-premultiplied.tmp");
    kernel_totals_.debug_to_file("/tmp/bokeh-kernel_totals.tmp");
    alpha_.debug_to_file("/tmp/bokeh-fxp-alpha.tmp");
    Func(result).debug_to_file("/tmp/bokeh-fxp-result.tmp");

    image.dim(0).set_stride(1);
    image.dim(2).set_bounds(0, 3);
    disparity.dim(0).set_stride(1);
    disparity.dim(0).set_extent(image.dim(0).extent());
    disparity.dim(1).set_extent(image.dim(1).extent());
    radius_lut.dim(0).set_stride(1).set_bounds(0, 256);
    previous_result.dim(0).set_stride(1);
    previous_result.dim(2).set_min(0);
    result.dim(0).set_stride(1);
  }

 private:
  Var x_{"x"}, y_{"y"}, c_{"c"}, k_{"k"}, yo_{"yo"}, yi_{"yi"}, xt_{"xt"};
  Func alpha_{"alpha"}, disk_radius_{"disk_radius"}, radius_at_xy_{"radius_at_xy"},
      sqrt_table_for_totals_{"sqrt_table_for_totals"}, kernel_totals_{"kernel_totals"},
      premultiplied_image_{"premultiplied_image"}, distance_minus_one_{"distance_minus_one"},
      ideal_kernels_{"ideal_kernels"}, blurred_sum_{"blurred_sum"},
      blurred_{"blurred_global_wrapper"};
};

}  // namespace

HALIDE_REGISTER_GENERATOR(DepthBlurBandBruteForce, depth_blur_band_brute_force)
