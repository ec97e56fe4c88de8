#include "Halide.h"
#include "pipelines/exposure_fusion/fusion_math.h"

namespace {

using Halide::cast;
using Halide::Expr;
using Halide::Var;

// The level's exposures blended with the level's own weights.
Expr Fused(const Halide::GeneratorInput<Halide::Buffer<int16_t>>& level, Expr n, Var x, Var y) {
  return exposure_fusion::FuseWeighted(
      n, [&](Expr m) { return level(x, y, m); },
      [&](Expr m) { return level(x, y, Halide::min(n + m, 2 * n - 2)); });
}

// The fused image at the top of the pyramid.
class FuseExposures : public Halide::Generator<FuseExposures> {
 public:
  Input<Halide::Buffer<int16_t>> g_pyramid_0{"g_pyramid_0", 3};
  Input<int32_t> exposure_count{"exposure_count"};
  Output<Halide::Buffer<int16_t>> output{"output", 2};

  void generate() {
    output(x_, y_) = Fused(g_pyramid_0, exposure_count, x_, y_);
    g_pyramid_0.dim(0).set_stride(1);
    g_pyramid_0.dim(2).set_min(0).set_extent(2 * exposure_count - 1);
    output.dim(0).set_stride(1);
  }

 private:
  Var x_{"x"}, y_{"y"};
};

// Moves a level's exposures part of the way towards the fused image; the
// weight channels are copied.
class PartialFuseExposures : public Halide::Generator<PartialFuseExposures> {
 public:
  Input<Halide::Buffer<int16_t>> g_pyramid_0{"g_pyramid_0", 3};
  Input<int32_t> exposure_count{"exposure_count"};
  Output<Halide::Buffer<int16_t>> output{"output", 3};
  Input<float> fuse_amount{"fuse_amount"};

  void generate() {
    Expr n = exposure_count;
    Expr w = cast<uint32_t>(cast<int32_t>(fuse_amount * 65535.0f));
    Expr complement = w ^ 0xFFFF;
    // Rounded 16-bit lerp, in unsigned form (values moved by 0x8000).
    Expr a = cast<uint32_t>(cast<uint16_t>(g_pyramid_0(x_, y_, c_)) ^ cast<uint16_t>(0x8000));
    Expr b = cast<uint32_t>(cast<uint16_t>(Fused(g_pyramid_0, n, x_, y_)) ^ cast<uint16_t>(0x8000));
    Expr t = a * complement + b * w + cast<uint32_t>(32768);
    Expr blended = cast<int16_t>(cast<uint16_t>((t + (t >> 16)) >> 16) ^ cast<uint16_t>(0x8000));
    output(x_, y_, c_) = Halide::select(c_ < n, blended, g_pyramid_0(x_, y_, c_));
    output.reorder(x_, y_, c_);
    g_pyramid_0.dim(0).set_stride(1);
    g_pyramid_0.dim(2).set_min(0).set_extent(2 * exposure_count - 1);
    output.dim(0).set_stride(1);
  }

 private:
  Var x_{"x"}, y_{"y"}, c_{"c"};
};

}  // namespace

HALIDE_REGISTER_GENERATOR(FuseExposures, fuse_exposures)
HALIDE_REGISTER_GENERATOR(PartialFuseExposures, partial_fuse_exposures)
