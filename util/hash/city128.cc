/*
 * Computes a 128-bit string hash from a seed pair and the remaining bytes. CityHash128 picks the
 * seeds, and CityHash128WithSeed sends short remainders to CityMurmur and mixes longer ones in
 * 128-byte rounds plus a tail read backwards from the end. The arithmetic wraps modulo 2^64, and
 * the order of the steps is part of the result.
 */
#include "util/hash/city128.h"

#include <stdint.h>

#include <utility>

#include "util/hash/hash_internal.h"

namespace util_hash {
namespace {

using namespace hash_internal;  // NOLINT: the mixing steps read like the published code.

// Strings below 128 bytes.
absl::uint128 CityMurmur(const char* s, size_t len, uint64_t lo, uint64_t hi) {
  uint64_t a = lo;
  uint64_t b = hi;
  uint64_t c = 0;
  uint64_t d = 0;
  if (len <= 16) {
    a = ShiftMix(a * k1) * k1;
    c = b * k1 + HashLen0to16WithLengthMul(s, len);
    d = ShiftMix(a + (len >= 8 ? Fetch64(s) : c));
  } else {
    // The last 16 bytes are mixed in here, so the loop may stop before reaching them in step. With
    // len 40, left goes 24, 8, 0 and the loop reads bytes 0 to 31.
    c = HashLen16(Fetch64(s + len - 8) + k1, a);
    d = HashLen16(b + len, c + Fetch64(s + len - 16));
    a += d;
    // The published loop counts a signed remainder down from len - 16 and
    // stops once it is no longer positive.
    size_t left = len - 16;
    do {
      a ^= ShiftMix(Fetch64(s) * k1) * k1;
      a *= k1;
      b ^= a;
      c ^= ShiftMix(Fetch64(s + 8) * k1) * k1;
      c *= k1;
      d ^= c;
      s += 16;
      // The count is unsigned, so a plain subtraction would wrap below 16 and keep the loop
      // running past the input.
      left = left > 16 ? left - 16 : 0;
    } while (left > 0);
  }
  a = HashLen16(a, c);
  b = HashLen16(d, b);
  return absl::MakeUint128(HashLen16(b, a), a ^ b);
}

absl::uint128 CityHash128WithSeed(const char* s, size_t len, uint64_t lo, uint64_t hi) {
  if (len < 128) return CityMurmur(s, len, lo, hi);

  std::pair<uint64_t, uint64_t> v, w;
  uint64_t x = lo;
  uint64_t y = hi;
  uint64_t z = len * k1;
  v.first = Rotate(y ^ k1, 49) * k1 + Fetch64(s);
  v.second = Rotate(v.first, 42) * k1 + Fetch64(s + 8);
  w.first = Rotate(y + z, 35) * k1 + x;
  w.second = Rotate(x + Fetch64(s + 88), 53) * k1;

  BlockState st;
  do {
    for (int half = 0; half < 2; ++half) {
      // HashBlock64 works on a BlockState, so the locals are copied in and out around each 64-byte
      // half.
      st.x = x;
      st.y = y;
      st.z = z;
      st.v = v;
      st.w = w;
      HashBlock64(s, &st);
      x = st.x;
      y = st.y;
      z = st.z;
      v = st.v;
      w = st.w;
      s += 64;
    }
    len -= 128;
  } while (len >= 128);
  x += Rotate(v.first + z, 49) * k0;
  y = y * k0 + Rotate(w.second, 37);
  z = z * k0 + Rotate(w.first, 27);
  w.first *= 9;
  v.first *= k0;
  // Up to four 32-byte pieces from the end of what is left.
  for (size_t tail_done = 0; tail_done < len;) {
    // A piece may start before s, in bytes already hashed: with 40 left, the second begins at s -
    // 24. At least 128 bytes precede s, so the read stays within the input.
    tail_done += 32;
    y = Rotate(x + y, 42) * k0 + v.second;
    w.first += Fetch64(s + len - tail_done + 16);
    x = x * k0 + w.first;
    z += w.second + Fetch64(s + len - tail_done);
    w.second += v.first;
    v = WeakHashLen32WithSeeds(s + len - tail_done, v.first + z, v.second);
    v.first *= k0;
  }
  x = HashLen16(x, v.first);
  y = HashLen16(y + z, w.first);
  return absl::MakeUint128(HashLen16(x + w.second, y + v.second),
                           HashLen16(x + v.second, w.second) + y);
}

}  // namespace

absl::uint128 CityHash128(const char* s, size_t len) {
  // From 16 bytes on, the first 16 become the seeds and only the rest is hashed, so the block loop
  // starts at 144 bytes in total. Shorter input uses constant seeds.
  return len >= 16 ? CityHash128WithSeed(s + 16, len - 16, Fetch64(s), Fetch64(s + 8) + k0)
                   : CityHash128WithSeed(s, len, k0, k1);
}

}  // namespace util_hash
