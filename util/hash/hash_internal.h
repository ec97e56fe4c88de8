// Word reads and mixing steps shared by the 64-bit string hashes.
#ifndef UTIL_HASH_HASH_INTERNAL_H_
#define UTIL_HASH_HASH_INTERNAL_H_

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <utility>

namespace util_hash {
namespace hash_internal {

constexpr uint64_t k0 = 0xc3a5c85c97cb3127ULL;
constexpr uint64_t k1 = 0xb492b66fbe98f273ULL;
constexpr uint64_t k2 = 0x9ae16a3b2f90404fULL;
constexpr uint64_t k3 = 0xc949d7c7509e6557ULL;

// Little-endian reads, whatever the host order (one load on little-endian
// hosts).
inline uint64_t Fetch64(const char* p) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  uint64_t v;
  memcpy(&v, p, sizeof(v));
  return v;
#else
  const unsigned char* b = reinterpret_cast<const unsigned char*>(p);
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
  return v;
#endif
}
inline uint32_t Fetch32(const char* p) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  uint32_t v;
  memcpy(&v, p, sizeof(v));
  return v;
#else
  const unsigned char* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
         static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
#endif
}
inline uint64_t Rotate(uint64_t v, int shift) {
  return shift == 0 ? v : ((v >> shift) | (v << (64 - shift)));
}
inline uint64_t ShiftMix(uint64_t v) { return v ^ (v >> 47); }
inline uint64_t HashLen16(uint64_t u, uint64_t v, uint64_t mul) {
  uint64_t a = (u ^ v) * mul;
  a ^= (a >> 47);
  uint64_t b = (v ^ a) * mul;
  b ^= (b >> 47);
  b *= mul;
  return b;
}
inline uint64_t HashLen16(uint64_t u, uint64_t v) { return HashLen16(u, v, 0x9ddfea08eb382d69ULL); }

inline std::pair<uint64_t, uint64_t> WeakHashLen32WithSeeds(uint64_t w, uint64_t x, uint64_t y,
                                                            uint64_t z, uint64_t a, uint64_t b) {
  a += w;
  b = Rotate(b + a + z, 21);
  uint64_t c = a;
  a += x;
  a += y;
  b += Rotate(a, 44);
  return std::make_pair(a + z, b + c);
}
inline std::pair<uint64_t, uint64_t> WeakHashLen32WithSeeds(const char* s, uint64_t a, uint64_t b) {
  return WeakHashLen32WithSeeds(Fetch64(s), Fetch64(s + 8), Fetch64(s + 16), Fetch64(s + 24), a, b);
}

// The state of the long-string paths and their step over one 64-byte block
// at `s`, with the multiplier k1.
struct BlockState {
  uint64_t x, y, z;
  std::pair<uint64_t, uint64_t> v, w;
};
inline void HashBlock64(const char* s, BlockState* st) {
  st->x = Rotate(st->x + st->y + st->v.first + Fetch64(s + 8), 37) * k1;
  st->y = Rotate(st->y + st->v.second + Fetch64(s + 48), 42) * k1;
  st->x ^= st->w.second;
  st->y += st->v.first + Fetch64(s + 40);
  st->z = Rotate(st->z + st->w.first, 33) * k1;
  st->v = WeakHashLen32WithSeeds(s, st->v.second * k1, st->x + st->w.first);
  st->w = WeakHashLen32WithSeeds(s + 32, st->z + st->w.second, st->y + Fetch64(s + 16));
  std::swap(st->z, st->x);
}

// Strings of 0 to 3 bytes; CityHash mixes the length with k3, FarmHash with k0.
inline uint64_t HashLen0to3(const char* s, size_t len, uint64_t len_mul) {
  if (len == 0) return k2;
  uint8_t a = static_cast<uint8_t>(s[0]);
  uint8_t b = static_cast<uint8_t>(s[len >> 1]);
  uint8_t c = static_cast<uint8_t>(s[len - 1]);
  uint32_t y = static_cast<uint32_t>(a) + (static_cast<uint32_t>(b) << 8);
  uint32_t z = static_cast<uint32_t>(len) + (static_cast<uint32_t>(c) << 2);
  return ShiftMix(y * k2 ^ z * len_mul) * k2;
}

// Strings of 0 to 16 bytes with a length-dependent multiplier and the 0-3
// byte case mixed with k0: CityHash release 1.1 and FarmHash's na variant
// (CityHash 1.0.3 does neither).
inline uint64_t HashLen0to16WithLengthMul(const char* s, size_t len) {
  if (len >= 8) {
    uint64_t mul = k2 + len * 2;
    uint64_t a = Fetch64(s) + k2;
    uint64_t b = Fetch64(s + len - 8);
    uint64_t c = Rotate(b, 37) * mul + a;
    uint64_t d = (Rotate(a, 25) + b) * mul;
    return HashLen16(c, d, mul);
  }
  if (len >= 4) {
    uint64_t mul = k2 + len * 2;
    uint64_t a = Fetch32(s);
    return HashLen16(len + (a << 3), Fetch32(s + len - 4), mul);
  }
  return HashLen0to3(s, len, k0);
}

}  // namespace hash_internal
}  // namespace util_hash

#endif  // UTIL_HASH_HASH_INTERNAL_H_
