// The arguments shared by both band-blur generators, which the driver calls
// through one function pointer type.
#ifndef PIPELINES_DEPTH_BLUR_BAND_BLUR_ARGUMENTS_H_
#define PIPELINES_DEPTH_BLUR_BAND_BLUR_ARGUMENTS_H_

#include "Halide.h"

namespace depth_blur {

// Base of a band-blur generator `Derived`; `image_name` is the name of its
// first argument, as its error reports give it.
template <typename Derived>
class BandBlurGenerator : public Halide::Generator<Derived> {
 public:
  template <typename T>
  using In = Halide::GeneratorInput<T>;

  In<Halide::Buffer<uint16_t>> image;  // half-resolution 12-bit linear colour
  In<Halide::Buffer<uint8_t>> disparity{"disparity", 2};
  In<Halide::Buffer<float>> radius_lut{"radius_lut", 1};
  In<bool> initialize_result{"initialize_result"};
  In<uint32_t> initial_value{"initial_value"};
  In<uint8_t> band_falloff_min{"band_falloff_min"};
  In<uint8_t> band_min{"band_min"};
  In<uint8_t> band_max{"band_max"};
  In<uint8_t> band_falloff_max{"band_falloff_max"};
  In<int16_t> maximum_disk_radius{"maximum_disk_radius"};
  In<Halide::Buffer<uint32_t>> previous_result{"previous_result", 3};
  Halide::GeneratorOutput<Halide::Buffer<uint32_t>> result{"result", 3};

 protected:
  explicit BandBlurGenerator(const char* image_name) : image{image_name, 3} {}
};

}  // namespace depth_blur

#endif  // PIPELINES_DEPTH_BLUR_BAND_BLUR_ARGUMENTS_H_
