/*
 * Defines a Halide pipeline whose picture outputs all start from 2x2 reductions or from the mask.
 * disparity_half_res_ feeds three paths: the blend with the mask that gives effective_disparity,
 * the smoothing chain that ends in augmented_mask, and the per-column extremes behind
 * disparity_min_max. The middle of the in-focus range, mid, ties the first and third together,
 * since masked pixels are moved towards it and the reported range has to include it. The extents
 * of disparity set the size that image and mask must have.
 */
#include "Halide.h"
#include "pipelines/depth_blur/fixed_point.h"

namespace {

using depth_blur::Avg;
using depth_blur::Down2;
using depth_blur::Up2;
using Halide::cast;
using Halide::clamp;
using Halide::Expr;
using Halide::Func;
using Halide::RDom;
using Halide::Var;

// First stage of the portrait depth blur: the half-resolution linear image and
// disparity that the band blurs work on, the subject mask widened by the
// in-focus regions of a smoothed disparity, and the disparity range present.
class DepthBlurPreamble : public Halide::Generator<DepthBlurPreamble> {
 public:
  Input<Halide::Buffer<uint8_t>> image{"image", 3};
  Input<Halide::Buffer<uint8_t>> disparity{"disparity", 2};
  Input<Halide::Buffer<uint8_t>> mask{"mask", 2};
  Input<Halide::Buffer<uint16_t>> preblur_lut{"preblur_lut", 1};
  Input<Halide::Buffer<float>> radius_lut{"radius_lut", 1};
  Input<uint8_t> mask_augment_falloff_min{"mask_augment_falloff_min"};
  Input<uint8_t> mask_augment_min{"mask_augment_min"};
  Input<uint8_t> mask_augment_max{"mask_augment_max"};
  Input<uint8_t> mask_augment_falloff_max{"mask_augment_falloff_max"};
  Input<uint16_t> maximum_disk_radius{"maximum_disk_radius"};
  Output<Halide::Buffer<uint16_t>> downsampled_linear_image{"downsampled_linear_image", 3};
  Output<Halide::Buffer<uint8_t>> effective_disparity{"effective_disparity", 2};
  Output<Halide::Buffer<uint8_t>> augmented_mask{"augmented_mask", 2};
  Output<Halide::Buffer<float>> normalized_kernels{"normalized_kernels", 3};
  Output<Halide::Buffer<int16_t>> envelopes{"envelopes", 3};
  Output<Halide::Buffer<float>> discrete_kernel_weights{"discrete_kernel_weights", 1};
  Output<Halide::Buffer<uint8_t>> disparity_min_max{"disparity_min_max", 1};

  void generate() {
    Expr w2 = disparity.dim(0).extent() / 2, h2 = disparity.dim(1).extent() / 2;
    Expr mid = Avg(mask_augment_min, mask_augment_max);

    // Truncating division of a positive numerator; a zero divisor gives 0.
    auto slope = [](Expr divisor) {
      // The numerator is 255 * 256, full mask strength with 8 fractional bits. The + 1 in the
      // divisors below keeps them at 1 when a falloff limit equals its range limit, so the mask
      // then drops to 0 within one disparity step.
      return Halide::select(divisor < 0, -(65280 / -divisor), 65280 / divisor);
    };
    Expr slope_max_side =
        slope(cast<int32_t>(mask_augment_falloff_max) - cast<int32_t>(mask_augment_max) + 1);
    Expr slope_min_side =
        slope(cast<int32_t>(mask_augment_min) - cast<int32_t>(mask_augment_falloff_min) + 1);

    // The four pixels are averaged as stored 8-bit values and the curve is applied once to the
    // result, so the order of averaging and lookup matters.
    downsampled_linear_image(x_, y_, c_) = preblur_lut(
        cast<int32_t>(Avg(Avg(image(2 * x_, 2 * y_, c_), image(2 * x_ + 1, 2 * y_, c_)),
                          Avg(image(2 * x_, 2 * y_ + 1, c_), image(2 * x_ + 1, 2 * y_ + 1, c_)))));

    // Half-resolution pixels are also requested beyond the picture, for one by the column
    // extremes, whose width is rounded up below; repeating the edge gives those reads a value.
    Func clamped = Halide::BoundaryConditions::repeat_edge(disparity);
    disparity_half_res_(x_, y_) = Down2(clamped, x_, y_);
    downsampled_mask_(x_, y_) = Down2(mask, x_, y_);

    Expr m = cast<uint16_t>(downsampled_mask_(x_, y_));
    Expr v = (255 - m) * cast<uint16_t>(disparity_half_res_(x_, y_)) + m * cast<uint16_t>(mid) +
             cast<uint16_t>(128);
    // Division by 255 with rounding. The largest sum, 65153 + 254, still fits 16 bits. With m =
    // 255 and mid = 100, v is 25628 and the result is 100, so fully masked pixels sit exactly at
    // mid.
    effective_disparity(x_, y_) = cast<uint8_t>((v + (v >> 8)) >> 8);

    // Going down to quarter resolution and back up twice is the smoothing: detail lost on the way
    // down does not return.
    disparity_quarter_res_(x_, y_) = Down2(disparity_half_res_, x_, y_);
    blurred_disparity_half_res_(x_, y_) = Up2(disparity_quarter_res_, x_, y_);
    blurred_disparity_(x_, y_) = Up2(blurred_disparity_half_res_, x_, y_);

    Expr d = cast<int32_t>(blurred_disparity_(x_, y_));
    // Zero or more inside the range, negative outside. With mask_augment_max = 120 and a falloff
    // limit of 129 the slope is 6528: d = 120 gives 255 after the clamp, d = 129 gives 26 and d =
    // 130 gives 0.
    Expr t = Halide::min(slope_max_side * (cast<int32_t>(mask_augment_max) - d),
                         slope_min_side * (d - cast<int32_t>(mask_augment_min)));
    augment_(x_, y_) = cast<uint8_t>((clamp(t + 65280, 0, 65280) + 128) >> 8);
    augment_half_res_(x_, y_) = Down2(augment_, x_, y_);
    blurred_augment_(x_, y_) = Up2(augment_half_res_, x_, y_);
    // Taking the maximum means the in-focus regions can only widen the subject mask, not weaken
    // it.
    augmented_mask(x_, y_) = Halide::max(mask(x_, y_), blurred_augment_(x_, y_));

    normalized_kernels(x_, y_, c_) = 0.0f;
    envelopes(x_, y_, c_) = cast<int16_t>(0);
    discrete_kernel_weights(x_) = 0.0f;

    // Per-column extremes first, so that the row updates vectorise.
    RDom rows(0, h2, "rows");
    // 0 and 255 are the neutral starting values for a maximum and a minimum of bytes, so the first
    // row replaces them.
    disparity_max_intm_(x_) = cast<uint8_t>(0);
    disparity_max_intm_(x_) = Halide::max(disparity_max_intm_(x_), disparity_half_res_(x_, rows));
    disparity_min_intm_(x_) = cast<uint8_t>(255);
    disparity_min_intm_(x_) = Halide::min(disparity_min_intm_(x_), disparity_half_res_(x_, rows));
    RDom cols(0, w2, "cols");
    // effective_disparity blends towards mid, so mid must lie inside the range even if no pixel
    // has it: disparities of 40..90 with mid = 100 report 40 and 100.
    Expr lowest = Halide::min(mid, Halide::minimum(disparity_min_intm_(cols)));
    Expr highest = Halide::max(mid, Halide::maximum(disparity_max_intm_(cols)));
    disparity_min_max(c_) = Halide::select(c_ == 0, lowest, highest);

    // Schedule.
    const int kLinearLanes = 8;   // uint16 lanes
    const int kBytes = 16;        // uint8 lanes
    const int kReduceLanes = 64;  // columns per step of the min/max row updates
    downsampled_linear_image.compute_root().parallel(y_).vectorize(x_, kLinearLanes);
    disparity_half_res_.compute_root().parallel(y_).vectorize(x_, kBytes);
    downsampled_mask_.compute_root().parallel(y_).vectorize(x_, kBytes);
    effective_disparity.compute_root().parallel(y_).vectorize(x_, kBytes);
    for (Func f : {disparity_quarter_res_, blurred_disparity_half_res_, blurred_disparity_,
                   augment_, augment_half_res_, blurred_augment_}) {
      f.compute_root().parallel(y_).vectorize(x_, kBytes);
    }
    augmented_mask.compute_root().parallel(y_).vectorize(x_, kBytes);
    normalized_kernels.compute_root();
    envelopes.compute_root();
    discrete_kernel_weights.compute_root();
    // Rounded up to whole steps of 64 columns for the vector updates: w2 = 80 computes 128
    // columns. The extra ones do no harm, because cols reads only the first w2.
    disparity_max_intm_.compute_root().bound_extent(
        x_, ((w2 + kReduceLanes - 1) / kReduceLanes) * kReduceLanes);
    disparity_min_intm_.compute_root().bound_extent(
        x_, ((w2 + kReduceLanes - 1) / kReduceLanes) * kReduceLanes);
    disparity_max_intm_.update().vectorize(x_, kReduceLanes);
    disparity_min_intm_.update().vectorize(x_, kReduceLanes);
    disparity_min_max.bound(c_, 0, 2);

    // A stride of 3 in x and 1 in the channel means interleaved RGB; Halide would otherwise expect
    // a stride of 1 in x.
    image.dim(0).set_stride(3);
    image.dim(2).set_stride(1).set_bounds(0, 3);
    image.dim(0).set_extent(disparity.dim(0).extent());
    image.dim(1).set_extent(disparity.dim(1).extent());
    disparity.dim(0).set_stride(1);
    mask.dim(0).set_stride(1);
    mask.dim(0).set_extent(disparity.dim(0).extent());
    mask.dim(1).set_extent(disparity.dim(1).extent());
    // An average of bytes is at most 255, so 256 entries cover the lookup without a clamp.
    preblur_lut.dim(0).set_stride(1).set_bounds(0, 256);
    downsampled_linear_image.dim(0).set_stride(1);
    effective_disparity.dim(0).set_stride(1);
    augmented_mask.dim(0).set_stride(1);
    normalized_kernels.dim(0).set_stride(1);
    normalized_kernels.dim(2).set_bounds(0, 256);
    envelopes.dim(0).set_stride(1);
    envelopes.dim(1).set_bounds(0, 256);
    envelopes.dim(2).set_bounds(0, 2);
    discrete_kernel_weights.dim(0).set_stride(1);
    disparity_min_max.dim(0).set_stride(1);
  }

 private:
  Var x_{"x"}, y_{"y"}, c_{"c"};
  Func disparity_half_res_{"disparity_half_res"}, downsampled_mask_{"downsampled_mask"},
      disparity_quarter_res_{"disparity_quarter_res"},
      blurred_disparity_half_res_{"blurred_disparity_half_res"},
      blurred_disparity_{"blurred_disparity"}, augment_{"augment"},
      augment_half_res_{"augment_half_res"}, blurred_augment_{"blurred_augment"},
      disparity_max_intm_{"disparity_max_intm"}, disparity_min_intm_{"disparity_min_intm"};
};

}  // namespace

HALIDE_REGISTER_GENERATOR(DepthBlurPreamble, depth_blur_preamble)
