// The small values the depth-blur finish computes once per call, as plain
// scalar code: what the CPU generator computes into its Funcs, for the IPU
// twin that computes them on the host and hands them to its cluster.
#ifndef PIPELINES_DEPTH_BLUR_FINISH_TABLES_H_
#define PIPELINES_DEPTH_BLUR_FINISH_TABLES_H_

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace depth_blur {

// round(noise_sigma_max * 256) to even, saturated to the 32-bit range the
// way the generator clamps it, then its low 16 bits. NaN saturates upwards,
// as the generator chooses for it explicitly (a float-to-integer cast of NaN
// or of a value out of range is undefined, and processors differ on it).
inline int16_t NoiseSigmaMaxFxp(float noise_sigma_max) {
  const float scaled = std::nearbyint(noise_sigma_max * 256.0f);
  const float upper = scaled < 2147483520.0f ? scaled : 2147483520.0f;
  const float clamped = upper > -2147483648.0f ? upper : -2147483648.0f;
  return static_cast<int16_t>(static_cast<int32_t>(clamped));
}

// The generator's 32-bit products and sums wrap around (in C++ a signed
// overflow is undefined).
inline int32_t WrapMul(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
inline int32_t WrapAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
// a / b rounded down; 0 for b = 0.
inline int FloorDiv(int a, int b) {
  if (b == 0) return 0;
  int q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
// The grain the finish adds to each channel of a pixel: the pixel's noise
// sample, shaped by the curve of its luma below `cutoff`, the call's strength
// and the pixel's amplitude.
inline int32_t FinishGrain(int32_t luma, int32_t cutoff, int32_t strength, uint32_t amplitude,
                           int32_t noise) {
  const int32_t t = std::min(FloorDiv(luma, cutoff), 256);
  const int32_t square = WrapAdd(WrapMul(WrapMul(t, t), 256), 0x4C8000) >> 16;
  const int32_t p = WrapAdd(WrapMul(256 - t, square), 128);
  const int32_t curve = std::max(p >> 8, 0);
  const int32_t g = WrapAdd(WrapMul(strength, curve), 128) >> 8;
  const int32_t a = WrapAdd(WrapMul(static_cast<int32_t>(amplitude), g), 128) >> 8;
  return WrapAdd(WrapMul(noise, a), 32768) >> 16;
}
// `v` wrapped into [min, min + extent), as the finish reads its patches.
inline int Wrap(int v, int min, int extent) {
  const int m = (v - min) % extent;
  return min + (m < 0 ? m + extent : m);
}

// A seed: the low 8 bits of an image sample times its multiplier.
inline uint8_t FinishSeed(uint8_t sample, int multiplier) {
  return static_cast<uint8_t>(sample * multiplier);
}

// The index into postblur_lut of entry i (0 to 256) of its 257-entry sample.
inline int32_t PostblurApproxIndex(int32_t i, int32_t entries) {
  return std::min(static_cast<int32_t>((int64_t{i} * entries) >> 8), entries - 1);
}

}  // namespace depth_blur

#endif  // PIPELINES_DEPTH_BLUR_FINISH_TABLES_H_
