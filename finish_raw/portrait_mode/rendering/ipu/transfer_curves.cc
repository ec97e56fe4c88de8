/*
 * Evaluates a curve that is linear below a knee and a power above it, in both directions, and
 * samples it into integer tables.
 */
#include "finish_raw/portrait_mode/rendering/ipu/transfer_curves.h"

#include <cmath>

namespace lumiform {
namespace depth_blur {
namespace {

// These belong together: 0.0031308 * 12.7117 gives the encoded knee 0.0398, and the encoded slope
// is 1 / 12.7117. Changing one alone breaks the inverse.
constexpr double kLinearKnee = 0.0031308;
constexpr double kEncodedKnee = 0.03979782199073025;
constexpr double kLinearSlope = 12.71171010308236;
constexpr double kEncodedSlope = 0.07866762157811623;
constexpr double kScale = 1.0557169507870223;
constexpr double kOffset = 0.05571695078702232;

}  // namespace

double EncodeGamma(double x) {
  if (x < kLinearKnee) return x * kLinearSlope;
  return kScale * std::pow(x, 0.4166666666666667) - kOffset;
}

double DecodeGamma(double x) {
  if (x < kEncodedKnee) return x * kEncodedSlope;
  return std::pow((x + kOffset) / kScale, 2.4);
}

// The ratios are formed in single precision, as the tables always have been.
void MakePreblurLut(uint16_t lut[kPreblurLutSize]) {
  for (int i = 0; i < kPreblurLutSize; ++i) {
    const double v = static_cast<float>(i) / 255.0f;
    lut[i] = static_cast<uint16_t>(DecodeGamma(v) * 4095.0 + 0.5);
  }
}

void MakePostblurLut(uint16_t lut[kPostblurLutSize]) {
  for (int i = 0; i < kPostblurLutSize; ++i) {
    const double v = static_cast<float>(i) / 4095.0f;
    // Level 2048 gives 3007; dropping its low 4 bits leaves 187, which is 187.4 rounded.
    lut[i] = static_cast<uint16_t>((EncodeGamma(v) * 255.0 + 0.5) * 16.0);
  }
}

}  // namespace depth_blur
}  // namespace lumiform
