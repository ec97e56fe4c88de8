// Interface of the seeded pseudo-random generators. A generator is a plain
// object owned by its user and not shared between threads.
#ifndef UTIL_RANDOM_RANDOM_BASE_H_
#define UTIL_RANDOM_RANDOM_BASE_H_

#include <stdint.h>

#include <string>

class RandomBase {
 public:
  virtual ~RandomBase() = default;
  // A new generator in the same state; the caller owns it.
  virtual RandomBase* Clone() const = 0;
  virtual uint8_t Rand8() = 0;
  virtual uint16_t Rand16() = 0;
  virtual uint32_t Rand32() = 0;
  virtual uint64_t Rand64() = 0;
  // `desired_len` bytes, each from Rand8. A negative length is fatal.
  virtual std::string RandString(int desired_len);
  // A value in [0, n).
  virtual int32_t Uniform(int32_t n) = 0;
  virtual uint64_t UnbiasedUniform64(uint64_t n) = 0;
  // [0, 1) from 23 random mantissa bits.
  virtual float RandFloat();
  // [0, 1) from 52 random mantissa bits (two Rand32 draws).
  virtual double RandDouble();
  // Rand32 modulo n; 0 when n is 0.
  virtual int32_t Remainder(int32_t n) = 0;
  virtual uint32_t RandUniform32() { return Rand32(); }
  int32_t Skewed(int32_t n) { return Remainder(n); }
};

#endif  // UTIL_RANDOM_RANDOM_BASE_H_
