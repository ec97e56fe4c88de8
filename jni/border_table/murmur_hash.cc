/*
 * Computes the 64-bit hash from whole words, then leftover bytes, then a final mix, and turns its
 * seed-0 value into the stored key.
 */
#include "jni/border_table/murmur_hash.h"

namespace border_table {

uint64_t MurmurHash64A(const void* key, size_t size, uint64_t seed) {
  constexpr uint64_t m = 0xc6a4a7935bd1e995ull;
  constexpr int r = 47;
  const auto* data = static_cast<const uint8_t*>(key);
  uint64_t h = seed ^ (static_cast<uint64_t>(size) * m);
  size_t words = size / 8;
  for (size_t w = 0; w < words; ++w, data += 8) {
    // Little-endian whatever the host, and no unaligned loads.
    uint64_t k = 0;
    for (int i = 0; i < 8; ++i) k |= uint64_t{data[i]} << (8 * i);
    k *= m;
    k ^= k >> r;
    k *= m;
    h ^= k;
    h *= m;
  }
  size_t tail = size & 7;
  // Without this test, input of a multiple of eight bytes would get an extra multiplication and
  // another digest.
  if (tail != 0) {
    for (size_t i = 0; i < tail; ++i) h ^= uint64_t{data[i]} << (8 * i);
    h *= m;
  }
  h ^= h >> r;
  h *= m;
  h ^= h >> r;
  return h;
}

std::string HashedKey(const void* key, size_t size) {
  uint64_t h = MurmurHash64A(key, size, 0);
  std::string out(8, '\0');
  // The digest of "a", 0x071717d2d36b6b11, gives out[0] = 0x07 and out[7] = 0x11.
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>(h >> (56 - 8 * i));
  return out;
}

}  // namespace border_table
