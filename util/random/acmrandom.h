// A 31-bit multiplicative congruential generator: state x 16807 mod (2^31 - 1),
// the sequence of std::minstd_rand0.
#ifndef UTIL_RANDOM_ACMRANDOM_H_
#define UTIL_RANDOM_ACMRANDOM_H_

#include "util/random/random_base.h"

class ACMRandom : public RandomBase {
 public:
  // A seed whose low 31 bits are 0 or 0x7FFFFFFF acts as 1.
  explicit ACMRandom(uint32_t seed) { Reset(seed); }
  void Reset(uint32_t seed);
  // Advances and returns the new state, in [1, 2^31 - 2].
  uint32_t Next();

  RandomBase* Clone() const override { return new ACMRandom(seed_); }
  uint8_t Rand8() override { return static_cast<uint8_t>(Next() >> 1); }
  uint16_t Rand16() override { return static_cast<uint16_t>(Next() >> 1); }
  uint32_t Rand32() override { return Next() - 1; }
  uint64_t Rand64() override;
  // n must be at most 0x7FFFFFFD (fatal otherwise).
  int32_t Uniform(int32_t n) override;
  uint64_t UnbiasedUniform64(uint64_t n) override;
  int32_t Remainder(int32_t n) override;
  // Uniform over all 32-bit values: two 16-bit pieces of Rand32 draws, a draw
  // redrawn when it falls in the incomplete top part of the source's range
  // (the standard library's independent-bits construction).
  uint32_t RandUniform32() override;

 private:
  uint32_t seed_;
};

#endif  // UTIL_RANDOM_ACMRANDOM_H_
