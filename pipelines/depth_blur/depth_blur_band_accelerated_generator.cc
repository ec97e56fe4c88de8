#include <vector>

#include "Halide.h"
#include "pipelines/depth_blur/band_blur_arguments.h"
#include "pipelines/depth_blur/fixed_point.h"

namespace {

using Halide::cast;
using Halide::clamp;
using Halide::Expr;
using Halide::ExternFuncArgument;
using Halide::Func;
using Halide::RDom;
using Halide::Var;

// One disparity band of the depth blur for radii above 3 pixels: every band
// pixel, normalised by the pixel count of its disk, is scattered over that disk
// by the splat extern stage, and the sum is composited over the accumulator.
class DepthBlurBandAccelerated : public depth_blur::BandBlurGenerator<DepthBlurBandAccelerated> {
 public:
  DepthBlurBandAccelerated() : BandBlurGenerator("image") {}

  void generate() {
    Expr big_r = cast<int32_t>(clamp(maximum_disk_radius, cast<int16_t>(0), cast<int16_t>(15)));
    Func d = Halide::BoundaryConditions::repeat_edge(disparity);
    auto code = [&](Expr x, Expr y) { return cast<int32_t>(d(x, y)); };

    alpha_(x_, y_) =
        depth_blur::BandWeight(d(x_, y_), band_falloff_min, band_min, band_max, band_falloff_max);

    // trunc(|r| * 16) saturated to 32 bits, then its low 16 bits.
    Expr sixteenths = Halide::abs(radius_lut(x_)) * 16.0f;
    disk_radius_(x_) = Halide::select(sixteenths >= 4294967296.0f, cast<uint16_t>(65535),
                                      cast<uint16_t>(cast<uint32_t>(sixteenths)));

    sqrt_table_for_totals_(x_) = cast<int16_t>(Halide::sqrt(cast<float>(x_)));
    RDom rows(-big_r, 2 * big_r + 1, "rows");
    Expr r = Halide::min(cast<int32_t>(disk_radius_(x_)), 16 * big_r);
    Expr half_chord = sqrt_table_for_totals_(clamp((r * r - 256 * rows * rows + 128) >> 8, 0, 255));
    discrete_kernel_totals_(x_) = cast<uint16_t>(0);
    discrete_kernel_totals_(x_) += Halide::select(16 * Halide::abs(rows) > r, cast<uint16_t>(0),
                                                  cast<uint16_t>(2 * half_chord + 1));

    auto permute = [](Expr v) {
      return cast<uint16_t>(cast<uint16_t>(0x4be0) * v * v + cast<uint16_t>(0xe589) * v +
                            cast<uint16_t>(0x733d));
    };
    random_(x_, y_) =
        permute(permute(cast<uint16_t>(x_) + cast<uint16_t>(0x87ff)) + cast<uint16_t>(y_));

    Expr total = cast<uint32_t>(discrete_kernel_totals_(code(x_, y_)));
    Expr dither = cast<uint32_t>(random_(x_ & 15, y_ & 15)) % total;
    Expr a = cast<uint32_t>(alpha_(x_, y_));
    Expr colour = ((cast<uint32_t>(image(x_, y_, Halide::min(c_, 2))) * a + 16) >> 5);
    premultiplied_image_(x_, y_, c_) =
        cast<uint16_t>((Halide::select(c_ < 3, colour, a * 64) + dither) / total);

    radius_at_xy_(x_, y_) =
        cast<uint16_t>(Halide::min(cast<int32_t>(disk_radius_(code(x_, y_))), 16 * big_r));

    sqrt_table_(x_) = cast<int16_t>(Halide::sqrt(cast<float>(x_)));

    std::vector<ExternFuncArgument> args = {premultiplied_image_, image.dim(0).extent(),
                                            image.dim(1).extent(), radius_at_xy_, sqrt_table_};
    blurred_.define_extern("lumiform::depth_blur::ipu::ExternSplatIpuAcceleratedBlur", args,
                           Halide::UInt(16), {x_, y_, c_}, Halide::NameMangling::CPlusPlus);

    // Channels from 3 up all carry coverage, so the splat always gets the four
    // channels it can take.
    Expr splat = blurred_(x_, y_, Halide::min(c_, 3));
    Expr coverage = (cast<int32_t>(blurred_(x_, y_, 3)) + 8) >> 4;
    Expr w = cast<uint32_t>(clamp(1020 - coverage, 0, 1020));
    Expr shift = Halide::select(c_ < 3, cast<uint32_t>(15), cast<uint32_t>(4));
    Expr base = Halide::select(initialize_result, initial_value, previous_result(x_, y_, c_));
    result(x_, y_, c_) = ((cast<uint32_t>(splat) << shift) + base * w + 512) >> 10;

    // Schedule: per-disparity work in 256-entry tables; the per-pixel stages
    // in parallel rows; the splat and the composite in parallel strips of
    // rows. Each strip's splat sums, with wrap-around 16-bit additions, every
    // source pixel within reach of the strip (the extern's bounds query asks
    // for them), so the sums are the ones a single whole-image splat makes.
    // The splat visits each source row once per output row it reaches, so
    // short strips add little repeated work and balance the threads.
    const int kLanes = 4;       // uint32 result lanes
    const int kStripRows = 64;  // composite rows per task
    alpha_.compute_root().parallel(y_);
    disk_radius_.compute_root().bound(x_, 0, 256);
    sqrt_table_for_totals_.compute_root();
    discrete_kernel_totals_.compute_root().bound(x_, 0, 256);
    random_.compute_root().bound(x_, 0, 16).bound(y_, 0, 16);
    premultiplied_image_.compute_root().parallel(y_);
    radius_at_xy_.compute_root().parallel(y_);
    sqrt_table_.compute_root().bound(x_, 0, 256);
    Var yo{"yo"}, yi{"yi"};
    result.split(y_, yo, yi, kStripRows, Halide::TailStrategy::GuardWithIf)
        .reorder(x_, yi, c_, yo)
        .parallel(yo);
    blurred_.compute_at(result, yo);
    result.specialize(initialize_result).vectorize(x_, kLanes, Halide::TailStrategy::GuardWithIf);
    result.vectorize(x_, kLanes, Halide::TailStrategy::GuardWithIf);

    disparity.dim(0).set_stride(1);
    disparity.dim(0).set_extent(image.dim(0).extent());
    disparity.dim(1).set_extent(image.dim(1).extent());
    image.dim(0).set_stride(1);
    image.dim(2).set_bounds(0, 3);
    previous_result.dim(0).set_stride(1);
    previous_result.dim(2).set_min(0);
    radius_lut.dim(0).set_stride(1);
    result.dim(0).set_stride(1);
    result.dim(2).set_min(0);
  }

 private:
  Var x_{"x"}, y_{"y"}, c_{"c"};
  Func alpha_{"alpha"}, disk_radius_{"disk_radius"},
      sqrt_table_for_totals_{"sqrt_table_for_totals"},
      discrete_kernel_totals_{"discrete_kernel_totals"}, random_{"random"},
      premultiplied_image_{"premultiplied_image"}, radius_at_xy_{"radius_at_xy"},
      sqrt_table_{"sqrt_table"}, blurred_{"blurred"};
};

}  // namespace

HALIDE_REGISTER_GENERATOR(DepthBlurBandAccelerated, depth_blur_band_accelerated)
