/*
 * Builds a Halide pipeline: generate() defines the values as Funcs, then their schedule, then the
 * buffer shapes, and pixels are processed only when the compiled result is called. composited_
 * sums colour and coverage as premultiplied 32-bit integers, gamma_composited_ divides one by the
 * other and applies the tone curve, and noisy_result adds one grain value per pixel to its three
 * channels. The extents of downsampled_background fix the size of the other picture buffers. x_
 * and y_ are absolute picture coordinates, so a partial output gets the same pixels as a full one.
 */
#include "Halide.h"
#include "pipelines/depth_blur/fixed_point.h"

namespace {

using Halide::cast;
using Halide::clamp;
using Halide::Expr;
using Halide::Func;
using Halide::TailStrategy;
using Halide::Var;

// Signed 32-bit arithmetic that wraps: the fixed-point formats rely on it, and
// Halide assumes signed 32-bit arithmetic never overflows.
Expr WrapMul(Expr a, Expr b) { return cast<int32_t>(cast<uint32_t>(a) * cast<uint32_t>(b)); }
Expr WrapAdd(Expr a, Expr b) { return cast<int32_t>(cast<uint32_t>(a) + cast<uint32_t>(b)); }

// Last stage of the portrait depth blur: both half-resolution accumulators
// upsampled and composited with the sharp image under the mask, normalised,
// mapped to display values, dithered, and overlaid with luminance grain.
class DepthBlurFinish : public Halide::Generator<DepthBlurFinish> {
 public:
  // The order of these declarations is the argument order of the compiled function, so moving one
  // means changing its callers as well.
  Input<Halide::Buffer<uint32_t>> downsampled_background{"downsampled_background", 3};
  Input<Halide::Buffer<uint8_t>> image{"image", 3};
  Input<Halide::Buffer<uint8_t>> mask{"mask", 2};
  Input<Halide::Buffer<uint32_t>> downsampled_foreground{"downsampled_foreground", 3};
  Input<Halide::Buffer<uint16_t>> preblur_lut{"preblur_lut", 1};
  Input<Halide::Buffer<uint16_t>> postblur_lut{"postblur_lut", 1};
  Input<Halide::Buffer<uint8_t>> noise_patch_0{"noise_patch_0", 2};
  Input<float> noise_sigma_max{"noise_sigma_max"};
  Input<Halide::Buffer<uint8_t>> noise_patch_1{"noise_patch_1", 2};
  Input<Halide::Buffer<uint8_t>> noise_patch_2{"noise_patch_2", 2};
  Input<uint8_t> noise_luma_cutoff{"noise_luma_cutoff"};
  Input<bool> foreground_initialized{"foreground_initialized"};
  Output<Halide::Buffer<uint8_t>> noisy_result{"noisy_result", 3};

  void generate() {
    Expr w2 = downsampled_background.dim(0).extent();
    Expr h2 = downsampled_background.dim(1).extent();
    Expr n_lut = postblur_lut.dim(0).extent();

    fg_init_() = cast<uint8_t>(Halide::select(foreground_initialized, 1, 0));
    // Samples the curve at 257 even steps. With 4096 entries, node 1 reads entry 16 and node 256
    // is held to entry 4095; that extra node gives the last interval a right-hand end.
    postblur_lut_im_approx_(i_) = postblur_lut(Halide::min((i_ * n_lut) >> 8, n_lut - 1));
    auto permute = [](Expr v) {
      return (v * cast<uint32_t>(1040796640) + cast<uint32_t>(1121052041)) * v +
             cast<uint32_t>(576942909);
    };
    Expr chain = permute(cast<uint32_t>(1));
    chain = permute(chain + cast<uint32_t>(29));
    chain = permute(chain + cast<uint32_t>(x_));
    chain = permute(chain + cast<uint32_t>(y_));
    chain = permute(chain + cast<uint32_t>(c_));
    random_(x_, y_, c_) = cast<uint16_t>(chain & 0xffff);

    // Half-resolution planes with their edges repeated, and their 2x upsampling.
    background_(x_, y_, c_) =
        downsampled_background(clamp(x_, 0, w2 - 1), clamp(y_, 0, h2 - 1), c_);
    foreground_(x_, y_, c_) =
        downsampled_foreground(clamp(x_, 0, w2 - 1), clamp(y_, 0, h2 - 1), c_);
    auto up2 = [&](Func plane, Expr c) {
      return depth_blur::Up2([&](Expr i, Expr j) { return plane(i, j, c); }, x_, y_);
    };
    Expr fg = fg_init_() != 0;
    Expr m = cast<uint32_t>(mask(x_, y_));
    // The sharp pixel has coverage 1, so the multiplication by m below weights colour and coverage
    // alike. The min keeps the image index valid for c_ = 3, as select evaluates both arms.
    Expr sharp = Halide::select(
        c_ < 3, cast<uint32_t>(preblur_lut(cast<int32_t>(image(x_, y_, Halide::min(c_, 2))))),
        cast<uint32_t>(1));
    Expr b = (up2(background_, c_) * (255 - m)) / 255;
    Expr u = b + sharp * m;
    Expr fg_coverage = up2(foreground_, 3);
    Expr k = Halide::select(fg, Halide::min(255 - fg_coverage, cast<uint32_t>(255)),
                            cast<uint32_t>(255));
    Expr front = Halide::select(fg, up2(foreground_, c_), cast<uint32_t>(0));
    composited_(x_, y_, c_) = front + (u * k) / 255;

    // The floor of 1 covers empty pixels. The divisor is then read as signed 16 bits: 40000
    // divides as -25536, and 65536 as 0, for which Halide defines the quotient as 0.
    Expr weight =
        cast<int32_t>(cast<int16_t>(Halide::max(composited_(x_, y_, 3), cast<uint32_t>(1))));
    Expr q = cast<int32_t>(composited_(x_, y_, c_)) / weight;
    Expr v = clamp(q, 0, n_lut - 1);
    Expr n = cast<int32_t>(cast<int16_t>(n_lut));
    // Linear interpolation between two nodes. With n = 4096 and v = 100, i is 6 and r is 1024, so
    // e lies a quarter of the way from entry 96 to entry 112.
    Expr i = (256 * v) / n;
    Expr r = 256 * v - i * n;
    Expr lo = cast<int32_t>(postblur_lut_im_approx_(clamp(i, 0, 256)));
    Expr hi = cast<int32_t>(postblur_lut_im_approx_(clamp(i + 1, 0, 256)));
    Expr e = cast<int32_t>(cast<int16_t>((r * hi + (n - r) * lo) / n));
    // The curve values carry 4 fractional bits, and the dither decides their rounding: e = 100
    // (6.25) becomes 7 when t is 12 or more, and 6 otherwise.
    Expr t = cast<int32_t>(random_(x_ & 15, y_ & 15, c_) & 15);
    gamma_composited_(x_, y_, c_) = (e + t) >> 4;

    // Grain offsets from six image samples.
    Expr half_x = w2, half_y = h2, last_y = 2 * h2 - 1;
    auto seed = [&](Expr sample, int multiplier) {
      return cast<uint8_t>(cast<uint32_t>(sample) * multiplier);
    };
    seed_x_0_() = seed(image(half_x, half_y, 0), 19);
    seed_x_1_() = seed(image(0, 0, 1), 109);
    seed_x_2_() = seed(image(half_x, last_y, 0), 43);
    seed_y_0_() = seed(image(half_x, last_y, 2), 11);
    seed_y_1_() = seed(image(half_x, half_y, 1), 71);
    seed_y_2_() = seed(image(0, 0, 2), 37);
    // Saturated to the 32-bit range first: the conversion is undefined beyond it.
    // A NaN takes the upper bound, as the host-side conversion gives it: a
    // clamp and a conversion of NaN answer differently on each processor.
    // The input is the one tested: the 64-bit ARM code's rounding of a NaN
    // came out as a number.
    Expr rounded = Halide::round(noise_sigma_max * 256.0f);
    Expr scaled = select(Halide::is_nan(noise_sigma_max), 2147483520.0f,
                         clamp(rounded, -2147483648.0f, 2147483520.0f));
    noise_sigma_max_fxp_() = cast<int16_t>(cast<int32_t>(scaled));

    // Halide's % is not negative for a positive extent, so this stays inside a texture whose min
    // is below 0: min -7, extent 169 and v = 170 give -7 + 177 % 169 = 1.
    auto wrap = [](Expr v, Expr min, Expr extent) { return min + (v - min) % extent; };
    auto patch = [&](const Input<Halide::Buffer<uint8_t>>& p, Func sx, Func sy) {
      return cast<int16_t>(p(wrap(x_ + cast<int32_t>(sx()), p.dim(0).min(), p.dim(0).extent()),
                             wrap(y_ + cast<int32_t>(sy()), p.dim(1).min(), p.dim(1).extent())));
    };
    // Three bytes sum to 0..765, so subtracting 382 centres the noise near zero. The nominal sides
    // 169, 196 and 225 have no common factors, which makes the period of the tiled sum very long.
    noise_sum_(x_, y_) = patch(noise_patch_0, seed_x_0_, seed_y_0_) +
                         patch(noise_patch_1, seed_x_1_, seed_y_1_) +
                         patch(noise_patch_2, seed_x_2_, seed_y_2_) - cast<int16_t>(382);

    Expr inverted = 255 - m;
    // Grain follows the blur: it fades out as the mask reaches 255, unless the foreground covers
    // the pixel.
    Expr amp = Halide::select(fg, Halide::max(inverted, fg_coverage), inverted);
    Expr luma = 54 * gamma_composited_(x_, y_, 0) + 183 * gamma_composited_(x_, y_, 1) +
                18 * gamma_composited_(x_, y_, 2);
    // The luminance weights add up to 255, so with a cutoff of 40 a grey of 20 gives 5100 / 40 =
    // 127. A cutoff of 0 yields 0 in Halide, the same as black.
    Expr tq = Halide::min(luma / cast<int32_t>(noise_luma_cutoff), 256);
    Expr square = WrapAdd(WrapMul(WrapMul(tq, tq), 256), 0x4C8000) >> 16;
    Expr p = WrapAdd(WrapMul(256 - tq, square), 128);
    // Falls from 76 at tq = 0 through 70 at tq = 128 to 0 at tq = 256, so pixels well above the
    // cutoff get no grain.
    Expr curve = Halide::max(p >> 8, 0);
    Expr s = (cast<int32_t>(noise_sigma_max_fxp_()) * 4189 + 64) >> 7;
    Expr g = WrapAdd(WrapMul(s, curve), 128) >> 8;
    Expr a = WrapAdd(WrapMul(amp, g), 128) >> 8;
    // For sigma 1.5, amp 255 and tq 0: s = 12567, g = 3731 and a = 3716, so a noise sum of 100
    // adds 6. A negative sigma flips the sign.
    Expr grain = WrapAdd(WrapMul(cast<int32_t>(noise_sum_(x_, y_)), a), 32768) >> 16;
    noisy_result(x_, y_, c_) =
        cast<uint8_t>(clamp(WrapAdd(gamma_composited_(x_, y_, c_), grain), 0, 255));

    // Schedule.
    const int kStrip = 16;  // rows per parallel task
    const int kTile = 128;  // columns per noise tile
    const int kLanes = 16;  // output pixels per vector step
    const int kNoiseLanes = 8;
    fg_init_.compute_root();
    postblur_lut_im_approx_.compute_root().bound(i_, 0, 257);
    random_.compute_root().bound(x_, 0, 16).bound(y_, 0, 16).bound(c_, 0, 3);
    gamma_composited_.compute_root()
        .bound(c_, 0, 3)
        .reorder_storage(c_, x_, y_)
        .split(y_, yo_, yi_, kStrip, TailStrategy::ShiftInwards)
        .reorder(c_, x_, yi_, yo_)
        .unroll(c_)
        .vectorize(x_, kLanes, TailStrategy::ShiftInwards)
        .parallel(yo_);
    composited_.compute_at(gamma_composited_, yo_)
        .bound(c_, 0, 4)
        .reorder(x_, y_, c_)
        .vectorize(x_, kLanes, TailStrategy::ShiftInwards);
    for (Func f :
         {seed_x_0_, seed_x_1_, seed_x_2_, seed_y_0_, seed_y_1_, seed_y_2_, noise_sigma_max_fxp_}) {
      f.compute_root();
    }
    // ShiftInwards moves the last tile back instead of shrinking it: a width of 130 gives tiles at
    // 0 and 2, with the overlap computed twice. The output must therefore be at least 128 wide and
    // 16 high.
    noisy_result.split(x_, xo_, xi_, kTile, TailStrategy::ShiftInwards)
        .split(y_, yo_, yi_, kStrip, TailStrategy::ShiftInwards)
        .reorder(c_, xi_, yi_, yo_, xo_)
        .unroll(c_)
        .vectorize(xi_, kLanes)
        .parallel(yo_);
    noise_sum_.compute_at(noisy_result, yo_).vectorize(x_, kNoiseLanes);

    downsampled_background.dim(0).set_stride(1);
    downsampled_background.dim(2).set_min(0);
    downsampled_foreground.dim(0).set_stride(1);
    downsampled_foreground.dim(0).set_extent(w2);
    downsampled_foreground.dim(1).set_extent(h2);
    downsampled_foreground.dim(2).set_min(0);
    image.dim(0).set_stride(3);
    image.dim(0).set_extent(w2 * 2);
    image.dim(1).set_extent(h2 * 2);
    image.dim(2).set_stride(1).set_bounds(0, 3);
    mask.dim(0).set_stride(1);
    mask.dim(0).set_extent(w2 * 2);
    mask.dim(1).set_extent(h2 * 2);
    // Each texture is at most its nominal size on a side.
    const int kPatchSides[3] = {169, 196, 225};
    Input<Halide::Buffer<uint8_t>>* patches[3] = {&noise_patch_0, &noise_patch_1, &noise_patch_2};
    for (int k = 0; k < 3; ++k) {
      Input<Halide::Buffer<uint8_t>>& p = *patches[k];
      p.dim(0).set_stride(1);
      // Accepts extents up to the nominal side and rejects larger ones: 226 on the third texture
      // is compared with min(225, 226) = 225.
      p.dim(0).set_extent(Halide::min(kPatchSides[k], p.dim(0).extent()));
      p.dim(1).set_extent(Halide::min(kPatchSides[k], p.dim(1).extent()));
    }
    noisy_result.dim(0).set_stride(3);
    noisy_result.dim(2).set_stride(1).set_bounds(0, 3);
    postblur_lut.dim(0).set_stride(1);
    preblur_lut.dim(0).set_stride(1).set_min(0);
  }

 private:
  Var x_{"x"}, y_{"y"}, c_{"c"}, i_{"i"}, xo_{"xo"}, xi_{"xi"}, yo_{"yo"}, yi_{"yi"};
  Func fg_init_{"fg_init"}, postblur_lut_im_approx_{"postblur_lut_im_approx"}, random_{"random"},
      background_{"background"}, foreground_{"foreground"}, composited_{"composited"},
      gamma_composited_{"gamma_composited"}, seed_x_0_{"seed_x_0"}, seed_x_1_{"seed_x_1"},
      seed_x_2_{"seed_x_2"}, seed_y_0_{"seed_y_0"}, seed_y_1_{"seed_y_1"}, seed_y_2_{"seed_y_2"},
      noise_sigma_max_fxp_{"noise_sigma_max_fxp"}, noise_sum_{"noise_sum"};
};

}  // namespace

HALIDE_REGISTER_GENERATOR(DepthBlurFinish, depth_blur_finish)
