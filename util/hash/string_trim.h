// In-place trimming of characters from the ends of a string.
#ifndef UTIL_HASH_STRING_TRIM_H_
#define UTIL_HASH_STRING_TRIM_H_

#include <stddef.h>

#include <string>

namespace util_hash {

// Removes from the front of `s` every character while each occurs in the
// `set_len` bytes at `set`. Returns the number removed.
size_t TrimLeadingChars(std::string* s, const char* set, size_t set_len);
// The same at the back.
size_t TrimTrailingChars(std::string* s, const char* set, size_t set_len);

}  // namespace util_hash

#endif  // UTIL_HASH_STRING_TRIM_H_
