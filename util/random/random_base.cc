/*
 * Builds strings and floating-point values from the integer draws that a derived generator
 * supplies.
 */
#include "util/random/random_base.h"

#include <string.h>

#include "base/logging.h"

std::string RandomBase::RandString(int desired_len) {
  CHECK_GE(desired_len, 0);
  std::string s(static_cast<size_t>(desired_len), '\0');
  for (char& c : s) c = static_cast<char>(Rand8());
  return s;
}

float RandomBase::RandFloat() {
  // The exponent bits of 1.0 put the value in [1, 2); mantissa 0x400000 gives 1.5, so 0.5 is
  // returned.
  uint32_t bits = 0x3F800000u | (Rand32() & 0x7FFFFFu);
  float f;
  memcpy(&f, &bits, sizeof(f));
  return f - 1.0f;
}

double RandomBase::RandDouble() {
  uint64_t high = Rand32() & 0xFFFFFu;
  uint64_t low = Rand32();
  uint64_t bits = 0x3FF0000000000000ULL | (high << 32) | low;
  double d;
  memcpy(&d, &bits, sizeof(d));
  return d - 1.0;
}
