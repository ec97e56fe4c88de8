/*
 * Answers whether a character is in a class, and how far a run of members or non-members reaches,
 * by walking state tables over UTF-8 bytes. The other HoldsFor overloads end in the
 * pointer-and-length one, the sole reader of the membership table. Forward spans scan a table,
 * while the backward span and the table-less SpanWithout decode characters and ask HoldsFor. The
 * tables are borrowed and must outlive the object.
 */
#include "util/utf8/unicode_property.h"

#include "util/utf8/internal/utf8statetable_data.h"
#include "util/utf8/unilib.h"

namespace unilib {

namespace st = utf8_state_tables;

UTF8StateTableProperty::UTF8StateTableProperty(const st::UTF8StateTable* membership,
                                               const st::UTF8StateTable* span,
                                               const st::UTF8StateTable* span_not)
    : membership_(membership), span_(span), span_not_(span_not) {}

bool UTF8StateTableProperty::HoldsFor(int32_t codepoint) const {
  if (!IsValidCodepoint(codepoint)) return false;
  char buf[4];
  int n = EncodeUTF8Char(codepoint, buf);
  return HoldsFor(buf, n);
}

bool UTF8StateTableProperty::HoldsFor(absl::string_view text, size_t pos) const {
  if (pos >= text.size()) return false;
  return HoldsFor(text.data() + pos, static_cast<int>(text.size() - pos));
}

// LookupChar gives 0 for cut-off or ill-formed bytes, so these count as non-members, as does
// everything when the membership table is absent.
bool UTF8StateTableProperty::HoldsFor(const char* p, int len) const {
  if (membership_ == nullptr || len <= 0) return false;
  return st::LookupChar(*membership_, reinterpret_cast<const uint8_t*>(p), len) != 0;
}

// The lead byte alone sets the length, so the caller must make sure that the bytes it calls for
// are readable.
bool UTF8StateTableProperty::HoldsFor(const char* p) const {
  return HoldsFor(p, static_cast<int>(OneCharLen(p) - p));
}

int UTF8StateTableProperty::SpanWith(const char* s, int len) const {
  if (span_ == nullptr) return 0;
  int consumed = 0;
  // The exit code is dropped: a non-member, an ill-formed byte and a cut-off character all just
  // end the span before them.
  st::Scan(*span_, reinterpret_cast<const uint8_t*>(s), len, &consumed);
  return consumed;
}

const char* UTF8StateTableProperty::SpanWith(const char* begin, const char* end) const {
  return begin + SpanWith(begin, static_cast<int>(end - begin));
}

int UTF8StateTableProperty::SpanBackWith(const char* s, int len) const {
  int end = len;
  while (end > 0) {
    // The last character: back over up to three continuation bytes to its
    // lead byte; when those bytes are not one well-formed character, the
    // last byte alone counts, as U+FFFD.
    int k = end - 1;
    while (k > 0 && k > end - 4 && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
    int start = end - 1;
    int32_t cp = kReplacement;
    int32_t decoded;
    size_t n = static_cast<size_t>(end - k);
    // Both tests are needed to accept s[k, end) as one character. For "x\x80", k backs up to 'x'
    // but decoding takes 1 byte of 2, so 0x80 is judged alone.
    if (DecodeUTF8Char(s + k, end - k, &decoded) == end - k &&
        WellFormedPrefixLength(s + k, n) == static_cast<int>(n)) {
      start = k;
      cp = decoded;
    }
    if (!HoldsFor(cp)) break;
    end = start;
  }
  return len - end;
}

int UTF8StateTableProperty::SpanWithout(const char* s, int len) const {
  if (span_not_ != nullptr) {
    int consumed = 0;
    st::Scan(*span_not_, reinterpret_cast<const uint8_t*>(s), len, &consumed);
    return consumed;
  }
  int i = 0;
  while (i < len) {
    int32_t cp;
    int n = DecodeUTF8Char(s + i, len - i, &cp);
    if (n == 0) break;  // cut off by the end
    // A genuine U+FFFD takes three bytes, so a length of 1 marks a decoding error. The step is at
    // least one byte, or the loop would not advance.
    if (cp == kReplacement && n == 1) {
      n = WellFormedPrefixLength(s + i, static_cast<size_t>(len - i));
      if (n < 1) n = 1;
    } else if (HoldsFor(cp)) {
      break;
    }
    i += n;
  }
  return i;
}

const char* UTF8StateTableProperty::SpanWithout(const char* begin, const char* end) const {
  return begin + SpanWithout(begin, static_cast<int>(end - begin));
}

#define UNILIB_DEFINE_PROPERTY(Name, membership, span, span_not) \
  Name::Name() : UTF8StateTableProperty(membership, span, span_not) {} \
  const Name& Name::Get() {                                     \
    static const Name* property = new Name;                     \
    return *property;                                           \
  }
// Upper and Lower pass null as the last table, which sends their SpanWithout to the decoding loop.
UNILIB_DEFINE_PROPERTY(ChineseLetterProperty, &st::kChineseMembership, &st::kChineseSpan,
                       &st::kChineseSpanNot)
UNILIB_DEFINE_PROPERTY(JapaneseLetterProperty, &st::kJapaneseMembership, &st::kJapaneseSpan,
                       &st::kJapaneseSpanNot)
UNILIB_DEFINE_PROPERTY(KoreanLetterProperty, &st::kKoreanMembership, &st::kKoreanSpan,
                       &st::kKoreanSpanNot)
UNILIB_DEFINE_PROPERTY(UpperProperty, &st::kUpperMembership, &st::kUpperSpan, nullptr)
UNILIB_DEFINE_PROPERTY(LowerProperty, &st::kLowerMembership, &st::kLowerSpan, nullptr)
UNILIB_DEFINE_PROPERTY(WhitespaceProperty, &st::kWhitespaceMembership, &st::kWhitespaceSpan,
                       &st::kWhitespaceSpanNot)
#undef UNILIB_DEFINE_PROPERTY

}  // namespace unilib
