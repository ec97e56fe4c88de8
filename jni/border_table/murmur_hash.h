// MurmurHash64A, the published 64-bit MurmurHash (multiplier
// 0xc6a4a7935bd1e995, shift 47): input read as little-endian 64-bit words,
// tail bytes combined little-endian. The hashed keys of the border table are
// its value for seed 0, stored as 8 bytes, most significant first.
#ifndef JNI_BORDER_TABLE_MURMUR_HASH_H_
#define JNI_BORDER_TABLE_MURMUR_HASH_H_

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace border_table {

uint64_t MurmurHash64A(const void* key, size_t size, uint64_t seed);

// The 8-byte lookup key of `size` bytes at `key`: MurmurHash64A with seed 0,
// big-endian.
std::string HashedKey(const void* key, size_t size);

}  // namespace border_table

#endif  // JNI_BORDER_TABLE_MURMUR_HASH_H_
