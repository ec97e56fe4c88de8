// Cluster 4 of the non-Bayer finish pipeline ("histogram$2,"), as
// cluster_arithmetic.md defines it: the luma of the zero-padded `hdr` over
// the frame, binned by two thirds of a code up to 170 (everything brighter
// in bin 255), counted per tile of 8192 x 8192 at the accumulator entry
// whose bit pairs 2-3 and 4-5 are exchanged.
#include "Halide.h"

namespace {

using Halide::cast;
using Halide::Expr;
using Halide::Func;
using Halide::RDom;
using Halide::Var;

class FinishRgbCluster4 : public Halide::Generator<FinishRgbCluster4> {
 public:
  Input<Halide::Buffer<int16_t>> hdr{"hdr", 3};
  Input<int32_t> width{"output_width"};
  Input<int32_t> height{"output_height"};
  Output<Halide::Buffer<uint32_t>> histogram{"histogram", 3};  // histogram$2

  void generate() {
    // Algorithm.
    Func padded = Halide::BoundaryConditions::constant_exterior(hdr, cast<int16_t>(0));
    luma_(x_, y_) = (cast<int32_t>(padded(x_, y_, 0)) + 2 * cast<int32_t>(padded(x_, y_, 1)) +
                     cast<int32_t>(padded(x_, y_, 2)) + 2) >>
                    2;
    Expr bin = Halide::min((3 * Halide::max(luma_(x_, y_), 0)) >> 1, 255);
    entry_(x_, y_) =
        ((bin >> 6) << 6) | (((bin >> 2) & 3) << 4) | (((bin >> 4) & 3) << 2) | (bin & 3);
    RDom r(0, width, 0, height, "r");
    histogram(tx_, ty_, e_) = cast<uint32_t>(0);
    histogram(r.x >> 13, r.y >> 13, Halide::clamp(entry_(r.x, r.y), 0, 255)) += cast<uint32_t>(1);

    // Schedule: the bins of a row computed as a vector, counted in order.
    luma_.compute_at(histogram, r.y).vectorize(x_, 8);
    entry_.compute_at(histogram, r.y).vectorize(x_, 8);
  }

 private:
  Var x_{"x"}, y_{"y"}, tx_{"tx"}, ty_{"ty"}, e_{"e"};
  Func luma_{"luma"}, entry_{"entry"};
};

}  // namespace

HALIDE_REGISTER_GENERATOR(FinishRgbCluster4, finish_rgb_cluster4)
