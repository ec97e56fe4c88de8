// 32-bit MurmurHash2 (multiplier 0x5BD1E995, shift 24): the n-gram ids of
// stored models are these hashes, so the function may not change.
#ifndef NLP_VETCH_COMPONENTS_COMMON_MOBILE_HASH_H_
#define NLP_VETCH_COMPONENTS_COMMON_MOBILE_HASH_H_

#include <stddef.h>
#include <stdint.h>

namespace nlp_vetch {
namespace mobile {

uint32_t Hash32(const char* data, size_t n, uint32_t seed);

// The seed of the n-gram features.
inline uint32_t Hash32WithDefaultSeed(const char* data, size_t n) {
  return Hash32(data, n, 0xBEEF);
}

}  // namespace mobile
}  // namespace nlp_vetch

#endif  // NLP_VETCH_COMPONENTS_COMMON_MOBILE_HASH_H_
