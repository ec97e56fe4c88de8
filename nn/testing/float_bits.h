// Inputs and a comparison for tests that hold a float kernel to the bits of
// the product or expression it replaces.
#ifndef NN_TESTING_FLOAT_BITS_H_
#define NN_TESTING_FLOAT_BITS_H_

#include <string.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace norvane {
namespace tessel {
namespace testing {

// Magnitudes over several binades, so that sums in another order round
// differently.
inline std::vector<float> Wide(size_t n, std::mt19937* rng, float scale = 1.0f) {
  std::uniform_real_distribution<float> v(-1.0f, 1.0f);
  std::uniform_int_distribution<int> e(-6, 6);
  std::vector<float> out(n);
  for (float& x : out) x = scale * std::ldexp(v(*rng), e(*rng));
  return out;
}

inline uint32_t Bits(float v) {
  uint32_t b;
  memcpy(&b, &v, sizeof(b));
  return b;
}

inline float FromBits(uint32_t b) {
  float v;
  memcpy(&v, &b, sizeof(v));
  return v;
}

inline bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && memcmp(a.data(), b.data(), sizeof(float) * a.size()) == 0;
}

}  // namespace testing
}  // namespace tessel
}  // namespace norvane

#endif  // NN_TESTING_FLOAT_BITS_H_
