// Power-of-two downsampling of one 8-bit plane: each F x F block (F = 2^bits)
// becomes its mean rounded half up. For bits >= 2 the block sums are a cascade
// of 2 x 2 box sums in 16 bits (256 * 255 + 128 still fits). Every stage is
// inlined, so nothing is allocated.
#include "Halide.h"

namespace {

using Halide::Expr;
using Halide::Func;
using Halide::Var;

// The block means of a plane: `read0(xx, yy)` reads input sample (xx, yy)
// (of the channel in `rest`, for multi-channel planes); the result is defined
// over (x, y, rest...).
template <typename Read>
Func Cascade(int bits, Read read0, Var x, Var y, std::vector<Var> rest) {
  std::vector<Var> args = {x, y};
  args.insert(args.end(), rest.begin(), rest.end());
  auto at = [&](Func f, Expr xx, Expr yy) {
    std::vector<Expr> a = {xx, yy};
    for (const Var& v : rest) a.push_back(v);
    return f(a);
  };
  Func out("downsample");
  if (bits == 1) {
    Expr sum = Halide::cast<int32_t>(read0(2 * x, 2 * y)) + read0(2 * x + 1, 2 * y) +
               read0(2 * x, 2 * y + 1) + read0(2 * x + 1, 2 * y + 1);
    out(args) = Halide::cast<uint8_t>((sum + 2) >> 2);
    return out;
  }
  Func level("level1");
  level(args) = Halide::cast<uint16_t>(read0(2 * x, 2 * y)) + read0(2 * x + 1, 2 * y) +
                read0(2 * x, 2 * y + 1) + read0(2 * x + 1, 2 * y + 1);
  for (int k = 2; k <= bits; ++k) {
    Func next("level" + std::to_string(k));
    next(args) = at(level, 2 * x, 2 * y) + at(level, 2 * x + 1, 2 * y) +
                 at(level, 2 * x, 2 * y + 1) + at(level, 2 * x + 1, 2 * y + 1);
    level = next;
  }
  const int half = 1 << (2 * bits - 1);
  out(args) = Halide::cast<uint8_t>((level(args) + Halide::cast<uint16_t>(half)) >> (2 * bits));
  return out;
}

class Downsample1Channel : public Halide::Generator<Downsample1Channel> {
 public:
  GeneratorParam<int> bits{"bits", 1, 1, 4};
  Input<Halide::Buffer<uint8_t>> image{"image", 2};
  Output<Halide::Buffer<uint8_t>> downsampled{"downsampled", 2};

  void generate() {
    Var x("x"), y("y");
    Func in = image;
    Func block = Cascade(bits, [&](Expr a, Expr b) { return in(a, b); }, x, y, {});
    downsampled(x, y) = block(x, y);

    image.dim(0).set_stride(1);
    downsampled.dim(0).set_stride(1);

    Expr w = downsampled.dim(0).extent(), h = downsampled.dim(1).extent();
    Var yo("yo"), yi("yi");
    using Halide::TailStrategy;
    // Strips of 16 rows in parallel, 8 outputs per vector; the last strip and
    // vector are moved back to end on the output's edge.
    downsampled.specialize(w >= 8 && h >= 16)
        .split(y, yo, yi, 16, TailStrategy::ShiftInwards)
        .parallel(yo)
        .vectorize(x, 8, TailStrategy::ShiftInwards);
  }
};

class DownsampleMultiChannel : public Halide::Generator<DownsampleMultiChannel> {
 public:
  GeneratorParam<int> bits{"bits", 1, 1, 4};
  Input<Halide::Buffer<uint8_t>> image{"image", 3};
  Output<Halide::Buffer<uint8_t>> downsampled{"downsampled", 3};

  void generate() {
    Var x("x"), y("y"), c("c");
    Func block = Cascade(bits, [&](Expr a, Expr b) { return image(a, b, c); }, x, y, {c});
    downsampled(x, y, c) = block(x, y, c);

    // Interleaved channels; the x stride (the channel count) is free.
    image.dim(0).set_stride(Expr());
    downsampled.dim(0).set_stride(Expr());
    image.dim(2).set_stride(1);
    downsampled.dim(2).set_stride(1);

    Expr h = downsampled.dim(1).extent();
    Var yo("yo"), yi("yi");
    using Halide::TailStrategy;
    // One parallel loop of 16-row strips per channel; samples stay scalar.
    downsampled.reorder(x, y, c);
    downsampled.specialize(h >= 16)
        .split(y, yo, yi, 16, TailStrategy::ShiftInwards)
        .parallel(yo);
  }
};

}  // namespace

HALIDE_REGISTER_GENERATOR(Downsample1Channel, downsample_1_channel)
HALIDE_REGISTER_GENERATOR(DownsampleMultiChannel, downsample_multi_channel)
