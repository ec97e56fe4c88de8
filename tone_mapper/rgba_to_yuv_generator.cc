// Luma and subsampled chroma of an RGBA image, in fixed point with
// 1/65536 weights. Input: (channel, x, y) with the channel dense, as an
// Android RGBA_8888 bitmap lies in memory; channel 3 (alpha) is not read.
#include "Halide.h"

namespace {

using Halide::Expr;
using Halide::Func;
using Halide::Var;

// Four pixels a vector: the widening multiplies fill a 128-bit register.
constexpr int kPixelsPerVector = 4;
// Wide vectors for packed rows at least this long, and how many of them
// ahead the input is prefetched (one thread alone cannot keep the stream
// in flight otherwise).
constexpr int kWidePixels = 32;
constexpr int kPrefetchVectors = 32;
// Rows of one parallel task: single rows made thousands of tasks of a few
// microseconds each, and the thread pool's hand-over cost showed.
constexpr int kRowsPerTask = 8;

class RgbaToY : public Halide::Generator<RgbaToY> {
 public:
  Input<Halide::Buffer<uint8_t>> rgba_in_{"rgba_in_", 3};
  Output<Halide::Buffer<uint8_t>> output_y{"output_y", 2};

  void generate() {
    Expr r = Halide::cast<uint32_t>(rgba_in_(0, x_, y_));
    Expr g = Halide::cast<uint32_t>(rgba_in_(1, x_, y_));
    Expr b = Halide::cast<uint32_t>(rgba_in_(2, x_, y_));
    // Truncating, no rounding term; the sum of weights is 65536, so the
    // limit only guards the narrowing.
    Expr luma = (19712 * r + 38400 * g + 7424 * b) >> 16;
    output_y(x_, y_) = Halide::cast<uint8_t>(Halide::min(luma, 255));
  }

  void schedule() {
    rgba_in_.dim(0).set_stride(1);
    output_y.dim(0).set_stride(1);
    output_y.split(y_, yo_, yi_, kRowsPerTask, Halide::TailStrategy::GuardWithIf).parallel(yo_);
    // Packed RGBA rows of at least a wide vector: with the pixel stride
    // known, the channels come from dense loads and shuffles instead of one
    // load per byte.
    output_y.specialize(rgba_in_.dim(1).stride() == 4 && output_y.dim(0).extent() >= kWidePixels)
        .vectorize(x_, kWidePixels, Halide::TailStrategy::ShiftInwards)
        .prefetch(rgba_in_, x_, x_, kPrefetchVectors);
    // The last vector of a row moves back to end at the row's last pixel,
    // so rows narrower than one vector are outside the pipeline's bounds.
    output_y.vectorize(x_, kPixelsPerVector, Halide::TailStrategy::ShiftInwards);
  }

 private:
  Var x_{"x"}, y_{"y"}, yo_{"yo"}, yi_{"yi"};
};

class RgbaToUv : public Halide::Generator<RgbaToUv> {
 public:
  Input<Halide::Buffer<uint8_t>> input_rgba_{"input_rgba_", 3};
  Output<Func> output_uv{"output_uv", {Halide::UInt(8), Halide::UInt(8)}, 2};

  void generate() {
    // The top-left pixel of each 2x2 block, not the block's average.
    Expr r = Halide::cast<int32_t>(input_rgba_(0, 2 * x_, 2 * y_));
    Expr g = Halide::cast<int32_t>(input_rgba_(1, 2 * x_, 2 * y_));
    Expr b = Halide::cast<int32_t>(input_rgba_(2, 2 * x_, 2 * y_));
    // Arithmetic shifts: negative sums round toward minus infinity.
    Expr u = 128 + ((-11008 * r - 21760 * g + 32768 * b) >> 16);
    Expr v = 128 + ((32768 * r - 27392 * g - 5376 * b) >> 16);
    output_uv(x_, y_) = Halide::Tuple(Halide::cast<uint8_t>(Halide::clamp(u, 0, 255)),
                                      Halide::cast<uint8_t>(Halide::clamp(v, 0, 255)));
  }

  void schedule() {
    input_rgba_.dim(0).set_stride(1);
    std::vector<Halide::OutputImageParam> planes = Func(output_uv).output_buffers();
    for (Halide::OutputImageParam& plane : planes) plane.dim(0).set_stride(1);
    // Both planes come from one loop nest; the runtime itself requires the
    // second to cover the same region as the first.
    output_uv.split(y_, yo_, yi_, kRowsPerTask, Halide::TailStrategy::GuardWithIf)
        .parallel(yo_);
    output_uv
        .specialize(input_rgba_.dim(1).stride() == 4 &&
                    Func(output_uv).output_buffers()[0].dim(0).extent() >= kWidePixels)
        .vectorize(x_, kWidePixels, Halide::TailStrategy::ShiftInwards)
        .prefetch(input_rgba_, x_, x_, kPrefetchVectors);
    output_uv.vectorize(x_, kPixelsPerVector, Halide::TailStrategy::ShiftInwards);
  }

 private:
  Var x_{"x"}, y_{"y"}, yo_{"yo"}, yi_{"yi"};
};

}  // namespace

HALIDE_REGISTER_GENERATOR(RgbaToY, rgba_to_y)
HALIDE_REGISTER_GENERATOR(RgbaToUv, rgba_to_uv)
