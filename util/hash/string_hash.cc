/*
 * Computes two unrelated string hashes. StringHash64 hands the string to XoHash64, which picks one
 * of six routines by length, and XORs a constant onto the result. Above 16 bytes these routines
 * take their last reads backwards from the end of the string, overlapping bytes already read, so
 * they need no tail loop but rely on the minimum length XoHash64 has checked. SeededStringHash32
 * shares none of this: it walks blocks of up to 12 bytes and carries its state in two words.
 */
#include "util/hash/string_hash.h"

#include <utility>

#include "util/hash/hash_internal.h"

namespace util_hash {
namespace {

using namespace hash_internal;  // NOLINT: the mixing steps read like the published code.

// The last two reads count back from the end and may overlap the first two: 17 bytes are read at
// offsets 0, 8, 9 and 1. Fewer than 16 bytes would put a read before `s`.
uint64_t NaHashLen17to32(const char* s, size_t len) {
  uint64_t mul = k2 + len * 2;
  uint64_t a = Fetch64(s) * k1;
  uint64_t b = Fetch64(s + 8);
  uint64_t c = Fetch64(s + len - 8) * mul;
  uint64_t d = Fetch64(s + len - 16) * k2;
  return HashLen16(Rotate(a + b, 43) + Rotate(c, 30) + d, a + Rotate(b + k2, 18) + c, mul);
}

// Mixes like NaHashLen17to32, but the caller gives the multiplier, the seeds are added to the two
// halves, and HashLen16's final multiplication is left to the caller.
uint64_t XoH32(const char* s, size_t len, uint64_t mul, uint64_t seed0 = 0, uint64_t seed1 = 0) {
  uint64_t a = Fetch64(s) * k1;
  uint64_t b = Fetch64(s + 8);
  uint64_t c = Fetch64(s + len - 8) * mul;
  uint64_t d = Fetch64(s + len - 16) * k2;
  uint64_t u = Rotate(a + b, 43) + Rotate(c, 30) + d + seed0;
  uint64_t v = a + Rotate(b + k2, 18) + c + seed1;
  a = ShiftMix((u ^ v) * mul);
  b = ShiftMix((v ^ a) * mul);
  return b;
}

// Hashes the first and the last 32 bytes; at 33 bytes the second window starts at offset 1. The
// length enters through mul1 alone.
uint64_t XoHashLen33to64(const char* s, size_t len) {
  uint64_t mul0 = k2 - 30;
  uint64_t mul1 = k2 - 30 + 2 * len;
  uint64_t h0 = XoH32(s, 32, mul0);
  uint64_t h1 = XoH32(s + len - 32, 32, mul1);
  return ((h1 * mul1) + h0) * mul1;
}

// The third window ends at the last byte, so at 65 bytes it starts at offset 33. Seeding it with
// h0 and h1 makes it depend on both earlier windows.
uint64_t XoHashLen65to96(const char* s, size_t len) {
  uint64_t mul0 = k2 - 114;
  uint64_t mul1 = k2 - 114 + 2 * len;
  uint64_t h0 = XoH32(s, 32, mul0);
  uint64_t h1 = XoH32(s + 32, 32, mul1);
  uint64_t h2 = XoH32(s + len - 32, 32, mul1, h0, h1);
  return (h2 * 9 + (h0 >> 17) + (h1 >> 21)) * mul1;
}

// na variant's Hash64 for 65 and more bytes (used for 97 to 256).
uint64_t NaHash64Long(const char* s, size_t len) {
  const uint64_t seed = 81;
  BlockState st;
  // References into `st`, so that what HashBlock64 writes is seen by the steps after the loop.
  uint64_t& x = st.x;
  uint64_t& y = st.y;
  uint64_t& z = st.z;
  std::pair<uint64_t, uint64_t>& v = st.v;
  std::pair<uint64_t, uint64_t>& w = st.w;
  x = seed;
  y = seed * k1 + 113;
  z = ShiftMix(y * k2 + 113) * k2;
  v = {0, 0};
  w = {0, 0};
  x = x * k2 + Fetch64(s);
  // Using len - 1 leaves a full last block out of the loop when the length is a multiple of 64.
  // For 256 bytes `end` is offset 192, giving three rounds; for 97 it is 64, giving one. `last64`
  // works out as s + len - 64. With 64 bytes or fewer `end` would equal `s` and the do loop would
  // run past it.
  const char* end = s + ((len - 1) / 64) * 64;
  const char* last64 = end + ((len - 1) & 63) - 63;
  do {
    HashBlock64(s, &st);
    s += 64;
  } while (s != end);
  // The added value is even, so the multiplier stays odd like k1 and multiplying by it loses no
  // bits.
  uint64_t mul = k1 + ((z & 0xff) << 1);
  s = last64;
  // Mixes in the length modulo 64, since the final block overlaps the loop's last one by an amount
  // that depends on it.
  w.first += ((len - 1) & 63);
  v.first += w.first;
  w.first += v.first;
  x = Rotate(x + y + v.first + Fetch64(s + 8), 37) * mul;
  y = Rotate(y + v.second + Fetch64(s + 48), 42) * mul;
  x ^= w.second * 9;
  y += v.first * 9 + Fetch64(s + 40);
  z = Rotate(z + w.first, 33) * mul;
  v = WeakHashLen32WithSeeds(s, v.second * mul, x + w.first);
  w = WeakHashLen32WithSeeds(s + 32, z + w.second, y + Fetch64(s + 16));
  std::swap(z, x);
  return HashLen16(HashLen16(v.first, w.first, mul) + ShiftMix(y) * k0 + z,
                   HashLen16(v.second, w.second, mul) + x, mul);
}

// HashLen16 with its second xor-shift replaced by a rotation by `r`.
uint64_t UoH(uint64_t x, uint64_t y, uint64_t mul, int r) {
  uint64_t a = (x ^ y) * mul;
  a ^= (a >> 47);
  uint64_t b = (y ^ a) * mul;
  return Rotate(b, r) * mul;
}

// uo variant's Hash64WithSeeds for more than 64 bytes (used above 256).
uint64_t UoHash64WithSeeds(const char* s, size_t len, uint64_t seed0, uint64_t seed1) {
  uint64_t x = seed0;
  uint64_t y = seed1 * k2 + 113;
  uint64_t z = ShiftMix(y * k2) * k2;
  std::pair<uint64_t, uint64_t> v(seed0, seed1), w(0, 0);
  // Must come before x is multiplied, as both u and the multiplier below derive from the unscaled
  // seed.
  uint64_t u = x - z;
  x *= k2;
  // The mask keeps bits 1 and 7, so the multiplier takes one of four values, all odd.
  uint64_t mul = k2 + (u & 0x82);
  const char* end = s + ((len - 1) / 64) * 64;
  const char* last64 = end + ((len - 1) & 63) - 63;
  do {
    uint64_t a0 = Fetch64(s), a1 = Fetch64(s + 8), a2 = Fetch64(s + 16), a3 = Fetch64(s + 24);
    uint64_t a4 = Fetch64(s + 32), a5 = Fetch64(s + 40), a6 = Fetch64(s + 48), a7 = Fetch64(s + 56);
    x += a0 + a1;
    y += a2;
    z += a3;
    v.first += a4;
    v.second += a5 + a1;
    w.first += a6;
    w.second += a7;
    x = Rotate(x, 26);
    x *= 9;
    y = Rotate(y, 29);
    z *= mul;
    v.first = Rotate(v.first, 33);
    v.second = Rotate(v.second, 30);
    w.first ^= x;
    w.first *= 9;
    z = Rotate(z, 32);
    z += w.second;
    w.second += z;
    z *= 9;
    // u is a fifth lane without input of its own: it trades places with y here and with z at the
    // end of the round, so the order of these steps affects the result.
    std::swap(u, y);
    z += a0 + a6;
    v.first += a2;
    v.second += a3;
    w.first += a4;
    w.second += a5 + a6;
    x += a1;
    y += a7;
    y += v.first;
    v.first += x - y;
    v.second += w.first;
    w.first += v.second;
    w.second += x - y;
    x += w.second;
    w.second = Rotate(w.second, 34);
    std::swap(u, z);
    s += 64;
  } while (s != end);
  s = last64;
  u *= 9;
  v.second = Rotate(v.second, 28);
  v.first = Rotate(v.first, 20);
  w.first += ((len - 1) & 63);
  u += y;
  y += u;
  x = Rotate(y - x + v.first + Fetch64(s + 8), 37) * mul;
  y = Rotate(y ^ v.second ^ Fetch64(s + 48), 42) * mul;
  x ^= w.second * 9;
  y += v.first + Fetch64(s + 40);
  z = Rotate(z + w.first, 33) * mul;
  v = WeakHashLen32WithSeeds(s, v.second * mul, x + w.first);
  w = WeakHashLen32WithSeeds(s + 32, z + w.second, y + Fetch64(s + 16));
  return UoH(HashLen16(v.first + x, w.first ^ y, mul) + z - u,
             UoH(v.second + y, w.second + z, k2, 30) ^ x, k2, 31);
}

// The bounds are part of the hash: moving one changes the values for the lengths that switch
// routine, and can break a routine's minimum length.
uint64_t XoHash64(const char* s, size_t len) {
  if (len <= 16) return HashLen0to16WithLengthMul(s, len);
  if (len <= 32) return NaHashLen17to32(s, len);
  if (len <= 64) return XoHashLen33to64(s, len);
  if (len <= 96) return XoHashLen65to96(s, len);
  if (len <= 256) return NaHash64Long(s, len);
  return UoHash64WithSeeds(s, len, 81, 0);
}

// A block holds at most six byte pairs, so the running hash is multiplied by entries 0 to 5 and
// the pair values by entries 8 to 13.
constexpr uint32_t kPrimes[16] = {65537, 65539, 65543, 65551, 65557, 65563, 65579, 65581,
                                  65587, 65599, 65609, 65617, 65629, 65633, 65647, 65651};

// Every step changes one word using the other two and can be undone, so no state is lost. The
// arithmetic relies on unsigned wraparound.
void Mix(uint32_t& a, uint32_t& b, uint32_t& c) {
  a -= b;
  a -= c;
  a ^= (c >> 13);
  b -= c;
  b -= a;
  b ^= (a << 8);
  c -= a;
  c -= b;
  c ^= (b >> 13);
  a -= b;
  a -= c;
  a ^= (c >> 12);
  b -= c;
  b -= a;
  b ^= (a << 16);
  c -= a;
  c -= b;
  c ^= (b >> 5);
  a -= b;
  a -= c;
  a ^= (c >> 3);
  b -= c;
  b -= a;
  b ^= (a << 10);
  c -= a;
  c -= b;
  c ^= (b >> 15);
}

}  // namespace

uint64_t StringHash64(const char* s, size_t len) { return XoHash64(s, len) ^ 0x5B; }

uint32_t SeededStringHash32(const char* s, size_t len, uint32_t seed) {
  uint32_t c = seed;
  uint32_t b = 0x12F905FF;
  // Unsigned bytes keep values of 0x80 and above from being sign-extended where char is signed.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
  while (len > 0) {
    size_t n = len > 12 ? 12 : len;
    // Starting from c chains the block to the ones before it; b also carries over, while a is made
    // afresh.
    uint32_t h = c;
    for (size_t i = 0, pair = 0; i < n; i += 2, ++pair) {
      // Low byte first on any host. An odd last byte stands alone: 13 bytes make a full block and
      // then one of a single pair whose value is p[0].
      uint32_t value = p[i] + (i + 1 < n ? 256u * p[i + 1] : 0u);
      h = h * kPrimes[pair % 16] ^ value * kPrimes[(pair + 8) % 16];
    }
    uint32_t a = h;
    Mix(a, b, c);
    p += n;
    len -= n;
  }
  return c;
}

}  // namespace util_hash
