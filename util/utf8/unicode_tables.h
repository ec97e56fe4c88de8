// Generated Unicode tables (see gen_unicode_tables.py): sorted, disjoint.
#ifndef UTIL_UTF8_UNICODE_TABLES_H_
#define UTIL_UTF8_UNICODE_TABLES_H_

#include <stdint.h>

namespace utf8_tables {

// Deltas carry a bias of 0x100000.
struct CaseRange {
  int32_t first, last, delta;
};
struct CaseSingle {
  int32_t codepoint, delta;
};
constexpr int32_t kDeltaBias = 0x100000;

// Simple lower-case mapping of Unicode 6.3.
extern const CaseRange kLowerFull[];
extern const int kLowerFullCount;
extern const CaseRange kLowerAlternating[];
extern const int kLowerAlternatingCount;
extern const CaseSingle kLowerSingles[];
extern const int kLowerSinglesCount;

}  // namespace utf8_tables

#endif  // UTIL_UTF8_UNICODE_TABLES_H_
