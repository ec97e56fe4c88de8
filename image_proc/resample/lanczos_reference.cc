/*
 * Resamples in two scalar passes, vertical then horizontal, rounding to 8 bits in between. Each
 * axis first gets a table holding a window centre and a row of Q20 weights per output coordinate.
 * The rows sum to 2^20, so flat areas keep their value exactly.
 */
#include "image_proc/resample/lanczos_reference.h"

#include <algorithm>
#include <cmath>

namespace tavik {
namespace reference {
namespace {

constexpr float kPi = 3.14159265358979323846f;

// Both factors tend to pi at t = 0, so the peak is pi squared; dividing by the row's sum later
// removes that constant.
float Unnorm(float t) {
  if (t < -3.0f || t > 3.0f) return 0.0f;
  const float f1 = std::fabs(t) < 1e-6f ? kPi : std::sin(kPi * t) / t;
  const float t3 = t * (1.0f / 3.0f);
  const float f2 = std::fabs(t3) < 1e-6f ? kPi : std::sin(t * (kPi / 3.0f)) / t3;
  return f1 * f2;
}

// NaN is caught before the range tests because it would pass both and reach an undefined cast. The
// bounds are exact powers of two, which float represents exactly.
int32_t ToQ20(float f) {
  const float q = std::nearbyint(1048576.0f * f);  // default rounding: half to even
  if (std::isnan(q)) return 0;
  if (q >= 2147483648.0f) return INT32_MAX;
  if (q <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(q);
}

// Adding 524288, half of 2^20, rounds to nearest. The clamp absorbs overshoot from negative
// weights.
uint8_t RoundClamp(int64_t acc) {
  return static_cast<uint8_t>(std::max<int64_t>(std::min<int64_t>((acc + 524288) >> 20, 255), 0));
}

}  // namespace

float BoundedStrength(float s) {
  if (s > 1.0f) return 1.0f;
  if (s < -1.0f) return -1.0f;
  return s;
}

AxisKernel MakeAxisKernel(int in_size, int out_size, float rate, float s) {
  AxisKernel a;
  const float scale = std::min(rate, 1.0f);
  // At rate 0.25 this is 3 / 0.25 + 1 = 13, so 27 taps.
  const int r = static_cast<int>(std::ceil(3.0f / scale + 1.0f));
  a.radius = r;
  a.first.resize(out_size);
  a.weights.assign(out_size, std::vector<int32_t>(2 * r + 1));
  // One spare entry at each end, since sharpening tap k also reads taps k - 1 and k + 1.
  std::vector<float> un(2 * r + 3), norm(2 * r + 3);
  for (int o = 0; o < out_size; ++o) {
    const float p = (static_cast<float>(o) + 0.5f) / rate;
    // Moves the window inside the image instead of repeating edge pixels. With 400 inputs and r =
    // 13, d stays in 13 ... 386. The axis needs at least 2r + 1 inputs.
    const int d = std::max(std::min(static_cast<int>(std::floor(p - 0.5f)), in_size - 1 - r), r);
    a.first[o] = d;
    for (int k = -r - 1; k <= r + 1; ++k) {
      un[k + r + 1] = Unnorm(scale * ((static_cast<float>(d + k) - p) + 0.5f));
    }
    float sum = 0.0f;
    for (int k = -r; k <= r; ++k) sum += un[k + r + 1];
    for (int i = 0; i < 2 * r + 3; ++i) norm[i] = un[i] / sum;
    int32_t isum = 0;
    for (int k = -r; k <= r; ++k) {
      // Sharpening computes (1 + 2s) * norm[k] - s * (norm[k - 1] + norm[k + 1]).
      const float n = ((s + s) + 1.0f) * norm[k + r + 1];
      const float f = std::fma(norm[k + r + 2], -s, std::fma(norm[k + r], -s, n));
      a.weights[o][k + r] = ToQ20(f);
      isum = static_cast<int32_t>(static_cast<uint32_t>(isum) +
                                  static_cast<uint32_t>(a.weights[o][k + r]));
    }
    // The centre tap takes the rounding remainder. With NaN strength every other weight is 0, so
    // it becomes 2^20 and the pass copies the centre sample.
    a.weights[o][r] = static_cast<int32_t>(static_cast<uint32_t>(a.weights[o][r]) +
                                           (1048576u - static_cast<uint32_t>(isum)));
  }
  return a;
}

std::vector<uint8_t> Resample(const std::vector<uint8_t>& in, int in_w, int in_h, int channels,
                              int out_w, int out_h, float strength, bool wide) {
  const float s = BoundedStrength(strength);
  const float rate_x = static_cast<float>(out_w) / static_cast<float>(in_w);
  const float rate_y = static_cast<float>(out_h) / static_cast<float>(in_h);
  const AxisKernel ky = MakeAxisKernel(in_h, out_h, rate_y, s);
  const AxisKernel kx = MakeAxisKernel(in_w, out_w, rate_x, s);
  // The narrow form adds in unsigned arithmetic, so overflow wraps modulo 2^32 and shows up as a
  // difference from the wide result.
  auto acc = [wide](int64_t sum, int32_t w, uint8_t v) {
    return wide ? sum + static_cast<int64_t>(w) * v
                : static_cast<int32_t>(static_cast<uint32_t>(sum) +
                                       static_cast<uint32_t>(w) * v);
  };
  std::vector<uint8_t> mid(static_cast<size_t>(in_w) * out_h * channels);
  for (int y = 0; y < out_h; ++y) {
    for (int x = 0; x < in_w; ++x) {
      for (int c = 0; c < channels; ++c) {
        int64_t sum = 0;
        for (int k = -ky.radius; k <= ky.radius; ++k) {
          sum = acc(sum, ky.weights[y][k + ky.radius],
                    in[(static_cast<size_t>(ky.first[y] + k) * in_w + x) * channels + c]);
        }
        mid[(static_cast<size_t>(y) * in_w + x) * channels + c] = RoundClamp(sum);
      }
    }
  }
  std::vector<uint8_t> out(static_cast<size_t>(out_w) * out_h * channels);
  for (int y = 0; y < out_h; ++y) {
    for (int x = 0; x < out_w; ++x) {
      for (int c = 0; c < channels; ++c) {
        int64_t sum = 0;
        for (int k = -kx.radius; k <= kx.radius; ++k) {
          sum = acc(sum, kx.weights[x][k + kx.radius],
                    mid[(static_cast<size_t>(y) * in_w + kx.first[x] + k) * channels + c]);
        }
        out[(static_cast<size_t>(y) * out_w + x) * channels + c] = RoundClamp(sum);
      }
    }
  }
  return out;
}

}  // namespace reference
}  // namespace tavik
