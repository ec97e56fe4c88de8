// Inputs and outputs of the preamble pipelines (CPU and IPU twin share one
// signature), for the tests that run both and compare them.
#ifndef PIPELINES_DEPTH_BLUR_PREAMBLE_TEST_BUFFERS_H_
#define PIPELINES_DEPTH_BLUR_PREAMBLE_TEST_BUFFERS_H_

#include <cstdint>

#include "HalideBuffer.h"
#include "HalideRuntime.h"
#include "pipelines/depth_blur/depth_blur_reference.h"
#include "pipelines/depth_blur/test_buffers.h"

namespace depth_blur {
namespace testing {

using PreamblePipeline = int (*)(void const*, halide_buffer_t*, halide_buffer_t*, halide_buffer_t*,
                                 halide_buffer_t*, halide_buffer_t*, uint8_t, uint8_t, uint8_t,
                                 uint8_t, uint16_t, halide_buffer_t*, halide_buffer_t*,
                                 halide_buffer_t*, halide_buffer_t*, halide_buffer_t*,
                                 halide_buffer_t*, halide_buffer_t*);

// The image outputs are left as allocated; the tables are filled with values
// the pipeline overwrites, so a table it leaves alone shows.
struct PreambleOutputs {
  PreambleOutputs(int w, int h)
      : linear(w / 2, h / 2, 3),
        effective(w / 2, h / 2),
        augmented(w, h),
        kernels(7, 7, 256),
        envelopes(7, 256, 2),
        weights(256),
        min_max(2) {
    kernels.set_min(-3, -3);
    envelopes.set_min(-3);
    kernels.fill(1.0f);
    envelopes.fill(7);
    weights.fill(1.0f);
  }
  Halide::Runtime::Buffer<uint16_t> linear;
  Halide::Runtime::Buffer<uint8_t> effective, augmented;
  Halide::Runtime::Buffer<float> kernels;
  Halide::Runtime::Buffer<int16_t> envelopes;
  Halide::Runtime::Buffer<float> weights;
  Halide::Runtime::Buffer<uint8_t> min_max;
};

// A random image of `seed`, a smooth disparity with noise, and a disc of
// subject in the mask.
struct PreambleInputs {
  PreambleInputs(int w, int h, uint32_t seed)
      : image(Interleaved<uint8_t>(w, h, 3)),
        disparity(w, h),
        mask(w, h),
        preblur_lut(256),
        radius_lut(256) {
    for (int i = 0; i < 256; ++i) preblur_lut(i) = static_cast<uint16_t>((i * i * 4095) / 65025);
    FillRandom(image, seed, 0, 255);
    disparity.for_each_element([&](int x, int y) {
      disparity(x, y) = static_cast<uint8_t>((x * 5 + y * 3 + (x * y) % 7) % 256);
    });
    mask.for_each_element([&](int x, int y) {
      const int dx = x - w / 2, dy = y - h / 2;
      mask(x, y) = dx * dx + dy * dy < (w * w) / 16 ? 255 : (x + y) % 3 == 0 ? 40 : 0;
    });
    radius_lut.fill(0.0f);
  }
  int Run(PreamblePipeline pipeline, const reference::PreambleScalars& s,
          PreambleOutputs& o) {
    return pipeline(nullptr, image.raw_buffer(), disparity.raw_buffer(), mask.raw_buffer(),
                    preblur_lut.raw_buffer(), radius_lut.raw_buffer(), s.mask_augment_falloff_min,
                    s.mask_augment_min, s.mask_augment_max, s.mask_augment_falloff_max, 3,
                    o.linear.raw_buffer(), o.effective.raw_buffer(), o.augmented.raw_buffer(),
                    o.kernels.raw_buffer(), o.envelopes.raw_buffer(), o.weights.raw_buffer(),
                    o.min_max.raw_buffer());
  }
  Halide::Runtime::Buffer<uint8_t> image, disparity, mask;
  Halide::Runtime::Buffer<uint16_t> preblur_lut;
  Halide::Runtime::Buffer<float> radius_lut;
};

}  // namespace testing
}  // namespace depth_blur

#endif  // PIPELINES_DEPTH_BLUR_PREAMBLE_TEST_BUFFERS_H_
