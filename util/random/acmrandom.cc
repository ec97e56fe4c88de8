/*
 * Advances a 31-bit state and derives the wider and bounded draws from it. Bounded draws reject
 * some values before taking a remainder, so one call may advance the state several times.
 */
#include "util/random/acmrandom.h"

#include "base/logging.h"

void ACMRandom::Reset(uint32_t seed) {
  seed_ = seed & 0x7FFFFFFFu;
  // Both values are 0 modulo 2^31 - 1, a state that multiplication could never leave.
  if (seed_ == 0 || seed_ == 0x7FFFFFFFu) seed_ = 1;
}

uint32_t ACMRandom::Next() {
  const uint64_t product = static_cast<uint64_t>(seed_) * 16807u;
  // Since 2^31 is 1 modulo 2^31 - 1, the high bits can be added to the low ones; one subtraction
  // then suffices.
  uint64_t r = (product & 0x7FFFFFFFu) + (product >> 31);
  if (r >= 0x80000000u) r -= 0x7FFFFFFFu;
  seed_ = static_cast<uint32_t>(r);
  return seed_;
}

uint64_t ACMRandom::Rand64() {
  uint64_t a = Next();
  uint64_t b = Next();
  return (a - 1) * 0x7FFFFFFEull + (b - 1);
}

int32_t ACMRandom::Uniform(int32_t n) {
  const int32_t range = 0x7FFFFFFD;
  CHECK_LE(n, range);
  if (n <= 0) {  // Negative n has no answer; treat it like 0 rather than loop.
    Next();
    return 0;
  }
  const uint32_t d = static_cast<uint32_t>(range / n);
  // For n = 10 the limit is 2147483645 mod 10 = 5, so draws 1 to 5 are repeated.
  const uint32_t limit = static_cast<uint32_t>(range) - static_cast<uint32_t>(n) * d;
  uint32_t c;
  do {
    c = Next();
  } while (c <= limit);
  return static_cast<int32_t>(c % static_cast<uint32_t>(n));
}

uint64_t ACMRandom::UnbiasedUniform64(uint64_t n) {
  if (n == 0) {
    Rand64();
    return 0;
  }
  if ((n & (n - 1)) == 0) return Rand64() & (n - 1);
  // For n = 10 this is 6: values 0 to 5 are redrawn, leaving a multiple of 10.
  const uint64_t limit = 0ull - (~0ull / n) * n;  // 2^64 - n * floor((2^64 - 1) / n).
  uint64_t h;
  do {
    h = (static_cast<uint64_t>(Next() >> 1) & 0xFFFFFFull) |
        ((static_cast<uint64_t>(Next() >> 1) & 0xFFFFFFull) << 24) |
        ((static_cast<uint64_t>(Next() >> 1) & 0xFFFFull) << 48);
  } while (h < limit);
  return h % n;
}

int32_t ACMRandom::Remainder(int32_t n) {
  // Returns without advancing the state; a zero divisor would be undefined.
  if (n == 0 || n == -1) return 0;
  return static_cast<int32_t>(Next()) % n;
}

uint32_t ACMRandom::RandUniform32() {
  // Source values Rand32() - 1 over a range of 2^31 - 2; 16 bits per draw,
  // draws at or above 0x7FFF0000 discarded.
  uint32_t s = 0;
  for (int k = 0; k < 2; ++k) {
    uint32_t u;
    do {
      u = Rand32() - 1;
    } while (u >= 0x7FFF0000u);
    s = (s << 16) + (u & 0xFFFFu);
  }
  return s;
}
