// CityHash128 as published in CityHash release 1.1. Kept apart from
// CityHash64 (city.h), which follows release 1.0.3: the two releases differ in
// their short-string helpers.
#ifndef UTIL_HASH_CITY128_H_
#define UTIL_HASH_CITY128_H_

#include <stddef.h>

#include "absl/numeric/int128.h"

namespace util_hash {

// 128-bit hash of `len` bytes at `s` (s may be null when len is 0).
absl::uint128 CityHash128(const char* s, size_t len);

// The hash of a 128-bit key for hash maps: its low 64 bits.
struct HashUint128ToSizeT {
  size_t operator()(absl::uint128 key) const {
    return static_cast<size_t>(absl::Uint128Low64(key));
  }
};

}  // namespace util_hash

#endif  // UTIL_HASH_CITY128_H_
