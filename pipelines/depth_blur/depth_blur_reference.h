// Plain scalar models of the depth-blur pipelines, written straight from the
// fixed-point definitions, for checking the generated code bit for bit. Every
// buffer is read and written at absolute coordinates; outputs are computed
// over their own regions. Slow by design: small images only.
#ifndef PIPELINES_DEPTH_BLUR_DEPTH_BLUR_REFERENCE_H_
#define PIPELINES_DEPTH_BLUR_DEPTH_BLUR_REFERENCE_H_

#include <cstdint>

#include "HalideBuffer.h"

namespace depth_blur {
namespace reference {

template <typename T>
using Buffer = Halide::Runtime::Buffer<T>;

// The fixed-point building blocks of the definitions, also for the cluster
// models: the rounding halving average, and the 2x2 down- and 2x
// upsampling of a plane f(x, y) (horizontal pass first, by the parity of
// the absolute coordinate).
inline int FloorHalf(int v) { return v >= 0 ? v / 2 : -((1 - v) / 2); }
inline uint32_t Avg(uint32_t a, uint32_t b) {
  return static_cast<uint32_t>((uint64_t{a} + b + 1) >> 1);
}
template <typename F>
uint32_t Up2(const F& f, int x, int y) {
  const int cx = FloorHalf(x), nx = cx - 1 + 2 * (x & 1);
  const int cy = FloorHalf(y), ny = cy - 1 + 2 * (y & 1);
  const uint32_t h0 = Avg(f(cx, cy), Avg(f(cx, cy), f(nx, cy)));
  const uint32_t h1 = Avg(f(cx, ny), Avg(f(cx, ny), f(nx, ny)));
  return Avg(h0, Avg(h0, h1));
}
template <typename F>
uint32_t Down2(const F& f, int x, int y) {
  return Avg(Avg(f(2 * x, 2 * y), f(2 * x + 1, 2 * y)),
             Avg(f(2 * x, 2 * y + 1), f(2 * x + 1, 2 * y + 1)));
}

struct PreambleScalars {
  uint8_t mask_augment_falloff_min;
  uint8_t mask_augment_min;
  uint8_t mask_augment_max;
  uint8_t mask_augment_falloff_max;
};

// The preamble's four computed outputs; `disparity_min_max` has two entries.
void Preamble(const Buffer<const uint8_t>& image, const Buffer<const uint8_t>& disparity,
              const Buffer<const uint8_t>& mask, const Buffer<const uint16_t>& preblur_lut,
              const PreambleScalars& s, Buffer<uint16_t>& downsampled_linear_image,
              Buffer<uint8_t>& effective_disparity, Buffer<uint8_t>& augmented_mask,
              Buffer<uint8_t>& disparity_min_max);

struct BandScalars {
  bool initialize_result;
  uint32_t initial_value;
  uint8_t band_falloff_min;
  uint8_t band_min;
  uint8_t band_max;
  uint8_t band_falloff_max;
  int16_t maximum_disk_radius;
};

// The band weight 0..255 of disparity d.
uint16_t BandWeight(uint8_t d, const BandScalars& s);

// The brute-force band blur; `previous_result` may be `result`.
void BandBruteForce(const Buffer<const uint16_t>& image, const Buffer<const uint8_t>& disparity,
                    const Buffer<const float>& radius_lut, const BandScalars& s,
                    const Buffer<const uint32_t>& previous_result, Buffer<uint32_t>& result);

// The accelerated band blur, splat included; `previous_result` may be `result`.
void BandAccelerated(const Buffer<const uint16_t>& image, const Buffer<const uint8_t>& disparity,
                     const Buffer<const float>& radius_lut, const BandScalars& s,
                     const Buffer<const uint32_t>& previous_result, Buffer<uint32_t>& result);

// The accelerated band's 16 x 16 dither pattern.
uint16_t AcceleratedDither(int x, int y);

struct FinishScalars {
  float noise_sigma_max;
  uint8_t noise_luma_cutoff;
  bool foreground_initialized;
};

// The finish's dither table, x and y 0..15, c 0..2.
uint16_t FinishRandom(int x, int y, int c);

// The finish: `noisy_result` over its own region.
void Finish(const Buffer<const uint32_t>& downsampled_background,
            const Buffer<const uint8_t>& image, const Buffer<const uint8_t>& mask,
            const Buffer<const uint32_t>& downsampled_foreground,
            const Buffer<const uint16_t>& preblur_lut, const Buffer<const uint16_t>& postblur_lut,
            const Buffer<const uint8_t>& noise_patch_0, const Buffer<const uint8_t>& noise_patch_1,
            const Buffer<const uint8_t>& noise_patch_2, const FinishScalars& s,
            Buffer<uint8_t>& noisy_result);

}  // namespace reference
}  // namespace depth_blur

#endif  // PIPELINES_DEPTH_BLUR_DEPTH_BLUR_REFERENCE_H_
