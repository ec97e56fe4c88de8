/*
 * Computes a 64-bit string hash, choosing a mixing routine by length: up to 16, 32 or 64 bytes, or
 * a block loop for longer input. The short routines read from both ends and let the reads overlap,
 * so they need no byte-wise tail. Each constant, rotation and step order shapes the result, so a
 * change to one alters the hashes.
 */
#include "util/hash/city.h"

#include <utility>

#include "util/hash/hash_internal.h"

namespace util_hash {
namespace {

using namespace hash_internal;  // NOLINT: the mixing steps read like the published code.

// The shift must be 1 to 63, since 0 would shift left by 64, which is undefined. The caller passes
// lengths 9 to 16.
uint64_t RotateByAtLeast1(uint64_t v, int shift) { return (v >> shift) | (v << (64 - shift)); }

uint64_t HashLen0to16(const char* s, size_t len) {
  if (len > 8) {
    uint64_t a = Fetch64(s);
    uint64_t b = Fetch64(s + len - 8);
    return HashLen16(a, RotateByAtLeast1(b + len, static_cast<int>(len))) ^ b;
  }
  if (len >= 4) {
    uint64_t a = Fetch32(s);
    return HashLen16(len + (a << 3), Fetch32(s + len - 4));
  }
  return HashLen0to3(s, len, k3);
}

uint64_t HashLen17to32(const char* s, size_t len) {
  uint64_t a = Fetch64(s) * k1;
  uint64_t b = Fetch64(s + 8);
  uint64_t c = Fetch64(s + len - 8) * k2;
  uint64_t d = Fetch64(s + len - 16) * k0;
  return HashLen16(Rotate(a - b, 43) + Rotate(c, 30) + d, a + Rotate(b ^ k3, 20) - c + len);
}

// Four words from each end cover the input; at 33 bytes the two halves overlap by 31.
uint64_t HashLen33to64(const char* s, size_t len) {
  uint64_t z = Fetch64(s + 24);
  uint64_t a = Fetch64(s) + (len + Fetch64(s + len - 16)) * k0;
  uint64_t b = Rotate(a + z, 52);
  uint64_t c = Rotate(a, 37);
  a += Fetch64(s + 8);
  c += Rotate(a, 7);
  a += Fetch64(s + 16);
  uint64_t vf = a + z;
  uint64_t vs = b + Rotate(a, 31) + c;
  a = Fetch64(s + 16) + Fetch64(s + len - 32);
  z = Fetch64(s + len - 8);
  b = Rotate(a + z, 52);
  c = Rotate(a, 37);
  a += Fetch64(s + len - 24);
  c += Rotate(a, 7);
  a += Fetch64(s + len - 16);
  uint64_t wf = a + z;
  uint64_t ws = b + Rotate(a, 31) + c;
  uint64_t r = ShiftMix((vf + ws) * k2 + (wf + vs) * k0);
  return ShiftMix(r * k0 + vs) * k2;
}

}  // namespace

uint64_t CityHash64(const char* s, size_t len) {
  if (len <= 32) return len <= 16 ? HashLen0to16(s, len) : HashLen17to32(s, len);
  if (len <= 64) return HashLen33to64(s, len);

  BlockState st;
  // The state is seeded from the end of the input, using the full length, before len becomes the
  // loop counter.
  st.x = Fetch64(s + len - 40);
  st.y = Fetch64(s + len - 16) + Fetch64(s + len - 56);
  st.z = HashLen16(Fetch64(s + len - 48) + len, Fetch64(s + len - 24));
  st.v = WeakHashLen32WithSeeds(s + len - 64, len, st.z);
  st.w = WeakHashLen32WithSeeds(s + len - 32, st.y + k1, st.x);
  st.x = st.x * k1 + Fetch64(s);

  // Rounds down to whole blocks but leaves at least one byte over: 128 gives 64 and 129 gives 128.
  // The remainder, at most 64 bytes, was already read during seeding.
  len = (len - 1) & ~static_cast<size_t>(63);
  do {
    HashBlock64(s, &st);
    s += 64;
    len -= 64;
  } while (len != 0);
  return HashLen16(HashLen16(st.v.first, st.w.first) + ShiftMix(st.y) * k1 + st.z,
                   HashLen16(st.v.second, st.w.second) + st.x);
}

}  // namespace util_hash
