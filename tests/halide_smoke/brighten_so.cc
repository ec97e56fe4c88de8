/*
 * Exposes the Halide brighten pipeline as a C symbol visible outside its shared library, wrapping
 * the caller's planes as width by height buffers and returning the pipeline's status.
 */
#include <cstdint>

#include "HalideBuffer.h"
#include "brighten_halide.h"

extern "C" __attribute__((visibility("default"))) int BrightenPlane(const uint8_t* in,
                                                                    uint8_t* out, int width,
                                                                    int height, uint8_t amount) {
  Halide::Runtime::Buffer<const uint8_t> input(in, width, height);
  Halide::Runtime::Buffer<uint8_t> output(out, width, height);
  return brighten_halide(input, amount, output);
}
