// The Mersenne Twister MT19937, seeded with the multiplier 1664525 (so its
// sequences differ from the reference seeding for the same seed).
#ifndef UTIL_RANDOM_MTRANDOM_H_
#define UTIL_RANDOM_MTRANDOM_H_

#include "util/random/random_base.h"

class MTRandom : public RandomBase {
 public:
  static constexpr int kStateSize = 624;
  explicit MTRandom(uint32_t seed);
  ~MTRandom() override;
  MTRandom(const MTRandom&) = default;
  MTRandom& operator=(const MTRandom&) = default;

  RandomBase* Clone() const override { return new MTRandom(*this); }
  // The four bytes of one Rand32 word, lowest first.
  uint8_t Rand8() override;
  uint16_t Rand16() override;
  uint32_t Rand32() override;
  uint64_t Rand64() override;
  // n must not be negative (fatal otherwise).
  int32_t Uniform(int32_t n) override;
  uint64_t UnbiasedUniform64(uint64_t n) override;
  int32_t Remainder(int32_t n) override;

  // The untempered state words and the next index (for comparison with other
  // implementations of the recurrence).
  const uint32_t* state() const { return state_; }
  int index() const { return index_; }

 private:
  uint8_t byte_count_ = 0;
  int32_t index_;
  uint32_t cached_ = 0;
  uint32_t state_[kStateSize];
};

#endif  // UTIL_RANDOM_MTRANDOM_H_
