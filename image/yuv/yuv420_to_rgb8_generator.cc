// YUV 4:2:0 to RGB: 8-bit R, G and B from a luma plane, an interleaved
// half-resolution chroma plane (repeated over each 2 x 2 block) and a 3 x 3
// matrix with 12 fractional bits. Pixels are 3 (RGB) or 4 (RGBA) bytes apart;
// the fourth byte of an RGBA pixel is not part of the buffer and never written.
#include "Halide.h"

namespace {

using namespace Halide;

class Yuv420ToRgb8 : public Generator<Yuv420ToRgb8> {
 public:
  Input<Buffer<uint8_t>> luma{"luma", 2};
  Input<Buffer<uint8_t>> chroma{"chroma", 3};
  Input<Buffer<int16_t>> matrix{"matrix", 2};
  Output<Buffer<uint8_t>> rgb{"rgb", 3};

  void generate() {
    m(i, j) = cast<int32_t>(matrix(i, j));
    // Halide's integer division rounds down, so x / 2 is the chroma column.
    Expr luma_value = cast<int32_t>(luma(x, y));
    Expr c0 = cast<int32_t>(chroma(x / 2, y / 2, 0)) - 128;
    Expr c1 = cast<int32_t>(chroma(x / 2, y / 2, 1)) - 128;
    rgb(x, y, c) = cast<uint8_t>(
        clamp((m(0, c) * luma_value + m(1, c) * c0 + m(2, c) * c1 + 2048) >> 12, 0, 255));

    chroma.dim(0).set_stride(2);
    chroma.dim(2).set_stride(1).set_min(0).set_extent(2);
    luma.dim(0).set_stride(1);
    matrix.dim(0).set_stride(1).set_min(0).set_extent(3);
    matrix.dim(1).set_min(0).set_extent(3);
    // Whole 2 x 2 blocks only.
    for (int d = 0; d < 2; ++d) {
      rgb.dim(d).set_min((rgb.dim(d).min() / 2) * 2);
      rgb.dim(d).set_extent((rgb.dim(d).extent() / 2) * 2);
    }
    rgb.dim(2).set_stride(1).set_min(0).set_extent(3);
    // The pixel stride is free here (outputs default to 1): the schedule
    // specialises on 3 and 4 and refuses the rest with its own message.
    rgb.dim(0).set_stride(Expr());
  }

  void schedule() {
    // A task is 8 output rows, the 4 chroma rows they read. Vectors of 16
    // pixels: one AVX-512 register of 32-bit sums per channel (32 measured
    // slower on one thread).
    constexpr int kBand = 8, kVector = 16, kShortVector = 8;
    rgb.bound(c, 0, 3).reorder(c, x, y).unroll(c);
    rgb.split(y, yo, yi, kBand, TailStrategy::GuardWithIf).parallel(yo);
    Expr pixel_stride = rgb.dim(0).stride();
    Expr width = rgb.dim(0).extent();
    // RGBA: three single-byte stores a pixel, the fourth byte left alone.
    rgb.specialize(pixel_stride == 4 && width >= kVector)
        .vectorize(x, kVector, TailStrategy::ShiftInwards);
    rgb.specialize(pixel_stride == 4);
    // RGB: interleaving stores of three vectors.
    rgb.specialize(pixel_stride == 3 && width >= kVector)
        .vectorize(x, kVector, TailStrategy::ShiftInwards);
    rgb.specialize(pixel_stride == 3 && width >= kShortVector)
        .vectorize(x, kShortVector, TailStrategy::ShiftInwards);
    rgb.specialize(pixel_stride == 3);
    rgb.specialize_fail("YuvToRgb requires a tightly packed RGB or RGBA buffer");
  }

 private:
  Var x{"x"}, y{"y"}, c{"c"}, i{"i"}, j{"j"}, yo{"yo"}, yi{"yi"};
  Func m{"m"};
};

}  // namespace

HALIDE_REGISTER_GENERATOR(Yuv420ToRgb8, yuv420_to_rgb8)
