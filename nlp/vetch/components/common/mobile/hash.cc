/*
 * Hashes a byte string by mixing four bytes at a time into a 32-bit state, then the one to three
 * bytes left over, then a final scramble.
 */
#include "nlp/vetch/components/common/mobile/hash.h"

namespace nlp_vetch {
namespace mobile {

uint32_t Hash32(const char* data, size_t n, uint32_t seed) {
  const uint32_t m = 0x5BD1E995;
  const int r = 24;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
  uint32_t h = seed ^ static_cast<uint32_t>(n);
  // Blocks are read little-endian whatever the machine, so ids are portable.
  while (n >= 4) {
    uint32_t k = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                 static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    k *= m;
    k ^= k >> r;
    k *= m;
    h *= m;
    h ^= k;
    p += 4;
    n -= 4;
  }
  // The cases fall through from the highest byte down: with 3 bytes left, p[2], p[1] and p[0] are
  // mixed in before one shared multiply. With none left, nothing happens.
  switch (n) {
    case 3:
      h ^= static_cast<uint32_t>(p[2]) << 16;
      [[fallthrough]];
    case 2:
      h ^= static_cast<uint32_t>(p[1]) << 8;
      [[fallthrough]];
    case 1:
      h ^= p[0];
      h *= m;
  }
  h ^= h >> 13;
  h *= m;
  h ^= h >> 15;
  return h;
}

}  // namespace mobile
}  // namespace nlp_vetch
