/*
 * Both trims count matching characters inward from one end, then erase them in a single call.
 */
#include "util/hash/string_trim.h"

#include <string.h>

namespace util_hash {
namespace {
// The length check keeps an empty set, whose pointer may be null, away from memchr.
bool InSet(char c, const char* set, size_t set_len) {
  return set_len != 0 && memchr(set, c, set_len) != nullptr;
}
}  // namespace

size_t TrimLeadingChars(std::string* s, const char* set, size_t set_len) {
  size_t n = 0;
  while (n < s->size() && InSet((*s)[n], set, set_len)) ++n;
  s->erase(0, n);
  return n;
}

size_t TrimTrailingChars(std::string* s, const char* set, size_t set_len) {
  size_t end = s->size();
  while (end > 0 && InSet((*s)[end - 1], set, set_len)) --end;
  size_t n = s->size() - end;
  s->erase(end);
  return n;
}

}  // namespace util_hash
