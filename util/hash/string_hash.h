// The string hashes of the OCR code's hash maps.
#ifndef UTIL_HASH_STRING_HASH_H_
#define UTIL_HASH_STRING_HASH_H_

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace util_hash {

// FarmHash Hash64 in its variant for processors without SSE 4.2 (farmhashxo),
// XORed with 0x5B. The hash of the class registries' name lookups.
uint64_t StringHash64(const char* s, size_t len);
inline uint64_t StringHash64(const std::string& s) { return StringHash64(s.data(), s.size()); }

// 32-bit seeded hash: 16-bit pair folding with prime multipliers per 12-byte
// block, each block mixed with lookup2's mix. The empty string gives `seed`.
uint32_t SeededStringHash32(const char* s, size_t len, uint32_t seed);

// Seed of the class registries' alias table.
constexpr uint32_t kAliasHashSeed = 314159265u;

}  // namespace util_hash

#endif  // UTIL_HASH_STRING_HASH_H_
