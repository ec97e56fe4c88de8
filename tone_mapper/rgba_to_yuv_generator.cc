// Luma and subsampled chroma of an RGBA image, in fixed point with
// 1/65536 weights (all multiples of 256, computed as 1/256 weights).
// Input: (channel, x, y) with the channel dense, as an Android RGBA_8888
// bitmap lies in memory; channel 3 (alpha) is not read.
#include "Halide.h"

namespace {

using Halide::Expr;
using Halide::Func;
using Halide::Var;

// Four pixels a vector for rows of any pixel stride. Rows narrower than one
// vector are outside the pipelines' bounds, so it also sets the narrowest row.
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
    // Truncating, no rounding term. The weights 19712, 38400 and 7424 are
    // 256 times 77, 150 and 29, so (19712 r + 38400 g + 7424 b) >> 16 is
    // (77 r + 150 g + 29 b) >> 8, and that sum (at most 256 x 255) fits 16
    // unsigned bits: twice the pixels a vector of 32-bit products holds.
    Expr r = Halide::cast<uint16_t>(rgba_in_(0, x_, y_));
    Expr g = Halide::cast<uint16_t>(rgba_in_(1, x_, y_));
    Expr b = Halide::cast<uint16_t>(rgba_in_(2, x_, y_));
    Expr luma = (r * 77 + g * 150 + b * 29) >> 8;
    output_y(x_, y_) = Halide::cast<uint8_t>(luma);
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
    // The weights (-11008, -21760, 32768) and (32768, -27392, -5376) are 256
    // times (-43, -85, 128) and (128, -107, -21): the sums of those are
    // within +-128 x 255, and every partial sum too, so they fit 16 signed
    // bits, and their arithmetic shift by 8 (negative sums round toward minus
    // infinity) is the weights' shift by 16. Plus 128 it lies in [0, 255]:
    // no clamp is needed.
    Expr r = Halide::cast<int16_t>(input_rgba_(0, 2 * x_, 2 * y_));
    Expr g = Halide::cast<int16_t>(input_rgba_(1, 2 * x_, 2 * y_));
    Expr b = Halide::cast<int16_t>(input_rgba_(2, 2 * x_, 2 * y_));
    Expr u = 128 + ((b * 128 - r * 43 - g * 85) >> 8);
    Expr v = 128 + ((r * 128 - g * 107 - b * 21) >> 8);
    output_uv(x_, y_) = Halide::Tuple(Halide::cast<uint8_t>(u), Halide::cast<uint8_t>(v));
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
