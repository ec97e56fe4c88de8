/*
 * Generates a Halide pipeline that brightens a two-dimensional 8-bit buffer, vectorised along x.
 */
#include "Halide.h"

namespace {

// Adds a constant to every sample, saturating at 255.
class Brighten : public Halide::Generator<Brighten> {
 public:
  Input<Halide::Buffer<uint8_t>> input{"input", 2};
  Input<uint8_t> amount{"amount"};
  Output<Halide::Buffer<uint8_t>> output{"output", 2};

  void generate() {
    Halide::Var x("x"), y("y");
    // Widened to 16 bits so the sum cannot wrap: 250 + 10 stays 260 and is clamped to 255, not 4.
    Halide::Expr sum = Halide::cast<uint16_t>(input(x, y)) + amount;
    output(x, y) = Halide::cast<uint8_t>(Halide::min(sum, 255));

    const int kVector = natural_vector_size<uint8_t>();
    output.vectorize(x, kVector, Halide::TailStrategy::GuardWithIf);
  }
};

}  // namespace

HALIDE_REGISTER_GENERATOR(Brighten, brighten)
