/*
 * Generates MT19937 words and derives bytes, wider integers and bounded values from them. Seeding
 * fills the state and marks it used up, so the first Rand32 regenerates all 624 words before
 * tempering one. The other draws go through Rand32, while Rand8 keeps leftover bytes that word
 * draws neither use nor discard.
 */
#include "util/random/mtrandom.h"

#include <string.h>

#include "base/logging.h"

MTRandom::MTRandom(uint32_t seed) {
  state_[0] = seed;
  for (int i = 1; i < kStateSize; ++i) {
    state_[i] = 1664525u * (state_[i - 1] ^ (state_[i - 1] >> 30)) + static_cast<uint32_t>(i);
  }
  index_ = kStateSize;
}

MTRandom::~MTRandom() {
  // Volatile writes so that the wipe is not dropped as a dead store.
  volatile uint32_t* p = state_;
  for (int i = 0; i < kStateSize; ++i) p[i] = 0;
}

uint32_t MTRandom::Rand32() {
  if (index_ >= kStateSize) {
    // Works in place: from i = 227 on, (i + 397) % 624 is a word already renewed in this pass, so
    // the order of the loop matters.
    for (int i = 0; i < kStateSize; ++i) {
      uint32_t y = (state_[i] & 0x80000000u) | (state_[(i + 1) % kStateSize] & 0x7FFFFFFFu);
      state_[i] = state_[(i + 397) % kStateSize] ^ (y >> 1) ^ ((y & 1u) ? 0x9908B0DFu : 0u);
    }
    index_ = 0;
  }
  uint32_t y = state_[index_++];
  y ^= y >> 11;
  y ^= (y << 7) & 0x9D2C5680u;
  y ^= (y << 15) & 0xEFC60000u;
  y ^= y >> 18;
  return y;
}

uint8_t MTRandom::Rand8() {
  if (byte_count_ == 0) {
    cached_ = Rand32();
    byte_count_ = 4;
  } else {
    cached_ >>= 8;
  }
  --byte_count_;
  return static_cast<uint8_t>(cached_);
}

uint16_t MTRandom::Rand16() {
  uint16_t high = Rand8();
  uint16_t low = Rand8();
  return static_cast<uint16_t>(high << 8 | low);
}

uint64_t MTRandom::Rand64() {
  uint64_t high = Rand32();
  return high << 32 | Rand32();
}

int32_t MTRandom::Uniform(int32_t n) {
  CHECK_LE(0, n);
  if (n == 0) {
    Rand32();
    return 0;
  }
  const uint32_t un = static_cast<uint32_t>(n);
  if ((un & (un - 1)) == 0) return static_cast<int32_t>(Rand32() & (un - 1));
  // 2^32 mod n. Rejecting draws below it leaves a multiple of n values: for n = 10 the limit is 6,
  // and 2^32 - 6 is divisible by 10.
  const uint32_t limit = static_cast<uint32_t>(0u - (0xFFFFFFFFu / un) * un);
  uint32_t v;
  do {
    v = Rand32();
  } while (v < limit);
  return static_cast<int32_t>(v % un);
}

uint64_t MTRandom::UnbiasedUniform64(uint64_t n) {
  if (n == 0) {
    Rand64();
    return 0;
  }
  if ((n & (n - 1)) == 0) return Rand64() & (n - 1);
  const uint64_t limit = 0ull - (~0ull / n) * n;
  uint64_t v;
  do {
    v = Rand64();
  } while (v < limit);
  return v % n;
}

int32_t MTRandom::Remainder(int32_t n) {
  // Unlike Uniform(0), this consumes no draw.
  if (n == 0) return 0;
  return static_cast<int32_t>(Rand32() % static_cast<uint32_t>(n));
}
