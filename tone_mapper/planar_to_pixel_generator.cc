// Copies a planar image (x dense, then y, then channel) into an interleaved
// one (channel dense, then x, then y). Values are unchanged; only the layout
// differs.
#include "Halide.h"

namespace {

using Halide::Var;

// One 32-byte block a step when a row is a plain run of bytes.
constexpr int kBlockBytes = 32;
// Pixels a step for the common three- and four-channel images.
constexpr int kPixelsPerStep = 8;

class PlanarToPixel : public Halide::Generator<PlanarToPixel> {
 public:
  Input<Halide::Buffer<uint8_t>> input_img{"input_img", 3};
  Output<Halide::Buffer<uint8_t>> f0{"f0", 3};

  void generate() { f0(c_, x_, y_) = input_img(x_, y_, c_); }

  void schedule() {
    input_img.dim(0).set_stride(1);
    f0.dim(0).set_stride(1);
    // Pixels packed side by side (x stride = channel count) let the stores
    // be dense vectors. A single channel is then the same layout on both
    // sides: copy whole blocks.
    Halide::Expr channels = f0.dim(0).extent();
    Halide::Expr width = f0.dim(1).extent();
    Halide::Expr pixel_stride = f0.dim(1).stride();
    f0.specialize(channels == 1 && pixel_stride == 1 && width >= kBlockBytes)
        .reorder(x_, c_, y_)
        .vectorize(x_, kBlockBytes, Halide::TailStrategy::ShiftInwards);
    for (int n : {3, 4}) {
      // Channel count and pixel stride are constants inside the specialisation.
      f0.specialize(channels == n && pixel_stride == n && width >= kPixelsPerStep)
          .unroll(c_)
          .vectorize(x_, kPixelsPerStep, Halide::TailStrategy::ShiftInwards);
    }
    // Runs on the calling thread: no parallel loop.
  }

 private:
  Var c_{"c"}, x_{"x"}, y_{"y"};
};

}  // namespace

HALIDE_REGISTER_GENERATOR(PlanarToPixel, planar_to_pixel)
