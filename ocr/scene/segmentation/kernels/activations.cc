/*
 * Computes the logistic and tanh of one float at a time from fixed coefficients, with no state.
 * The argument is clamped first, so that large inputs saturate instead of being driven by the
 * highest powers.
 */
#include "ocr/scene/segmentation/kernels/activations.h"

#include <algorithm>

namespace ocr {
namespace scene {
namespace kernels {

float Logistic(float x) {
  const float a1 = 2.48287947061529e-01f, a3 = 8.51377133304701e-03f, a5 = 6.08574864600143e-05f,
              a7 = 1.15627324459942e-07f, a9 = 4.37031012579801e-11f;
  const float b0 = 9.93151921023180e-01f, b2 = 1.16817656904453e-01f, b4 = 1.70198817374094e-03f,
              b6 = 6.29106785017040e-06f, b8 = 5.76102136993427e-09f, b10 = 6.10247389755681e-13f;
  x = std::min(std::max(x, -18.0f), 18.0f);
  const float x2 = x * x;
  const float p = x * (a1 + x2 * (a3 + x2 * (a5 + x2 * (a7 + x2 * a9))));
  const float q = b0 + x2 * (b2 + x2 * (b4 + x2 * (b6 + x2 * (b8 + x2 * b10))));
  // The quotient approximates the logistic minus one half, with slope a1 / b0 = 0.25 at zero. The
  // clamp keeps approximation error near the ends from leaving [0, 1].
  return std::min(std::max(p / q + 0.5f, 0.0f), 1.0f);
}

float Tanh(float x) {
  const float a1 = 4.89352455891786e-03f, a3 = 6.37261928875436e-04f, a5 = 1.48572235717979e-05f,
              a7 = 5.12229709037114e-08f, a9 = -8.60467152213735e-11f, a11 = 2.00018790482477e-13f,
              a13 = -2.76076847742355e-16f;
  // b0 nearly equals a1, so the slope at zero is almost exactly 1 and small inputs pass through
  // nearly unchanged.
  const float b0 = 4.89352518554385e-03f, b2 = 2.26843463243900e-03f, b4 = 1.18534705686654e-04f,
              b6 = 1.19825839466702e-06f;
  x = std::min(std::max(x, -9.0f), 9.0f);
  const float x2 = x * x;
  const float p = x * (a1 + x2 * (a3 + x2 * (a5 + x2 * (a7 + x2 * (a9 + x2 * (a11 + x2 * a13))))));
  const float q = b0 + x2 * (b2 + x2 * (b4 + x2 * b6));
  return p / q;
}

}  // namespace kernels
}  // namespace scene
}  // namespace ocr
