// The generated state tables (see gen_utf8_state_tables.py).
#ifndef UTIL_UTF8_INTERNAL_UTF8STATETABLE_DATA_H_
#define UTIL_UTF8_INTERNAL_UTF8STATETABLE_DATA_H_

#include "util/utf8/internal/utf8statetable.h"

namespace utf8_state_tables {

// Membership: the entry of a character's last byte is 1 for members.
extern const UTF8StateTable kChineseMembership, kJapaneseMembership, kKoreanMembership,
    kUpperMembership, kLowerMembership, kWhitespaceMembership;
// Spans over members, and over non-members (none for the two cases).
extern const UTF8StateTable kChineseSpan, kJapaneseSpan, kKoreanSpan, kUpperSpan, kLowerSpan,
    kWhitespaceSpan;
extern const UTF8StateTable kChineseSpanNot, kJapaneseSpanNot, kKoreanSpanNot,
    kWhitespaceSpanNot;
// Consumes exactly the well-formed UTF-8.
extern const UTF8StateTable kStructurallyValid;
// Lower-casing of everything but ASCII (which answers "do again"), and the
// same folding voiced and semi-voiced katakana to their plain letters.
extern const UTF8StateTable kToLower;
extern const UTF8StateTable kToLowerUnvoiced;

}  // namespace utf8_state_tables

#endif  // UTIL_UTF8_INTERNAL_UTF8STATETABLE_DATA_H_
