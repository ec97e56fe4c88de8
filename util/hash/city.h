// CityHash64 as published in CityHash release 1.0.3 (later releases give other
// values; stored and compared hashes of this library rely on this one).
#ifndef UTIL_HASH_CITY_H_
#define UTIL_HASH_CITY_H_

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace util_hash {

// 64-bit hash of `len` bytes at `s` (s may be null when len is 0).
uint64_t CityHash64(const char* s, size_t len);

// Hash functor of std::string-keyed unordered maps: CityHash64 of the bytes.
struct HashString {
  size_t operator()(const std::string& s) const {
    return static_cast<size_t>(CityHash64(s.data(), s.size()));
  }
};

}  // namespace util_hash

#endif  // UTIL_HASH_CITY_H_
