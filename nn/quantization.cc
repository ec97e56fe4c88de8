/*
 * Maps floats to eight-bit codes and back, over one range or over a list of ranges. Encoding
 * clamps a value, scales and rounds it, then subtracts the rounded, scaled minimum; decoding
 * multiplies the code by the inverse step and adds the minimum. The two slice functions expect
 * different layouts: quantizing takes each slice as a contiguous run, dequantizing takes
 * interleaved channels, so in general one does not undo the other.
 */
#include "nn/quantization.h"

#include <algorithm>
#include <cmath>

#include "base/logging.h"

namespace norvane {
namespace tessel {
namespace internal {

int32_t RoundToInt32(float value) {
  if (std::isnan(value)) return 0;
  const float r = std::round(value);
  // INT32_MAX has no exact float, so the bound is 2^31 itself; the largest float below it,
  // 2147483520, still converts exactly.
  if (r >= 2147483648.0f) return INT32_MAX;
  if (r <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(r);
}

}  // namespace internal

namespace {

uint8_t Code(float x, float min, float max, float s, int32_t z) {
  const float clamped = std::min(std::max(x, min), max);
  // Both terms may sit at opposite ends of int32, so the difference is taken in 64 bits. Over [-1,
  // 1] with 256 levels, 1.0 gives 128 + 128 = 256, which the next line brings down to 255.
  const int64_t q = static_cast<int64_t>(internal::RoundToInt32(clamped * s)) - z;
  return static_cast<uint8_t>(std::min<int64_t>(std::max<int64_t>(q, 0), 255));
}

// The scale (levels - 1) / (max - min) and its inverse step are formed in
// double precision: in single precision the scale of [-1, 1] comes out just
// below 127.5, which would move the code of 0.0 from 128 to 127.
float Scale(int32_t levels, float min, float max) {
  const double l = levels;
  return static_cast<float>((1.0 / ((l / (l - 1.0)) * (static_cast<double>(max) - min))) * l);
}
float Step(int32_t levels, float min, float max) {
  const double l = levels;
  return static_cast<float>(1.0 /
                            ((1.0 / ((l / (l - 1.0)) * (static_cast<double>(max) - min))) * l));
}

void QuantizeWithScale(uint8_t* out, const float* in, int32_t count, float min, float max,
                       float s) {
  // Code() rounds the same product for a value equal to min, so min itself gets code 0.
  const int32_t z = internal::RoundToInt32(s * min);
  for (int32_t i = 0; i < count; ++i) out[i] = Code(in[i], min, max, s, z);
}

}  // namespace

void QuantizeRange(uint8_t* out, const float* in, int32_t count, int32_t levels, float min,
                   float max) {
  QuantizeWithScale(out, in, count, min, max, Scale(levels, min, max));
}

void QuantizeSlices(uint8_t* out, const float* in, int32_t total, const std::vector<float>& mins,
                    const std::vector<float>& maxs, int32_t levels) {
  CHECK_EQ(mins.size(), maxs.size());
  if (mins.empty()) return;
  const int32_t n = static_cast<int32_t>(mins.size());
  const int32_t slice = total / n;
  for (int32_t j = 0; j < n; ++j) {
    const float s = Scale(levels, mins[j], maxs[j]);
    const int64_t at = static_cast<int64_t>(j) * slice;
    QuantizeWithScale(out + at, in + at, slice, mins[j], maxs[j], s);
  }
}

void DequantizeRange(float* out, const uint8_t* in, int32_t count, int32_t levels, float min,
                     float max) {
  const float step = Step(levels, min, max);
  // fma rounds once, after the addition, so code 0 gives exactly min.
  for (int32_t i = 0; i < count; ++i) out[i] = std::fma(step, static_cast<float>(in[i]), min);
}

void DequantizeSlices(float* out, const uint8_t* in, int32_t total, const std::vector<float>& mins,
                      const std::vector<float>& maxs, int32_t levels) {
  CHECK_EQ(mins.size(), maxs.size());
  if (mins.empty()) return;
  const size_t n = mins.size();
  std::vector<float> step(n);
  for (size_t j = 0; j < n; ++j) step[j] = Step(levels, mins[j], maxs[j]);
  const size_t rows = static_cast<size_t>(total) / n;
  for (size_t r = 0; r < rows; ++r) {
    for (size_t j = 0; j < n; ++j) {
      const size_t i = r * n + j;
      out[i] = std::fma(step[j], static_cast<float>(in[i]), mins[j]);
    }
  }
}

}  // namespace tessel
}  // namespace norvane
