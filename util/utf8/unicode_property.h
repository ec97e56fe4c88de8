// Unicode properties of the OCR code answered from byte-driven UTF-8 state
// tables: Chinese, Japanese and Korean letters, upper case, lower case and
// whitespace (Unicode 11.0). Each property is a process-wide singleton made
// on first use and never destroyed.
#ifndef UTIL_UTF8_UNICODE_PROPERTY_H_
#define UTIL_UTF8_UNICODE_PROPERTY_H_

#include <stddef.h>
#include <stdint.h>

#include "absl/strings/string_view.h"
#include "util/utf8/internal/utf8statetable.h"

namespace unilib {

class UnicodeProperty {
 public:
  virtual ~UnicodeProperty() = default;

  virtual bool HoldsFor(int32_t codepoint) const = 0;
  // The character that starts at byte `pos` of `text`.
  virtual bool HoldsFor(absl::string_view text, size_t pos) const = 0;
  // The character in `len` bytes at `p`.
  virtual bool HoldsFor(const char* p, int len) const = 0;
  // The character at `p`, its length from its lead byte.
  virtual bool HoldsFor(const char* p) const = 0;
  // Leading bytes whose characters have the property (a character cut off by
  // the end, or ill-formed bytes, end the span).
  virtual int SpanWith(const char* s, int len) const = 0;
  virtual const char* SpanWith(const char* begin, const char* end) const = 0;
  // Trailing bytes whose characters have the property.
  virtual int SpanBackWith(const char* s, int len) const = 0;
  // Leading bytes whose characters lack the property.
  virtual int SpanWithout(const char* s, int len) const = 0;
  virtual const char* SpanWithout(const char* begin, const char* end) const = 0;
};

// A property over state tables; any table may be absent (null). Without a
// span-not table, SpanWithout decodes character by character.
class UTF8StateTableProperty : public UnicodeProperty {
 public:
  UTF8StateTableProperty(const utf8_state_tables::UTF8StateTable* membership,
                         const utf8_state_tables::UTF8StateTable* span,
                         const utf8_state_tables::UTF8StateTable* span_not);

  bool HoldsFor(int32_t codepoint) const override;
  bool HoldsFor(absl::string_view text, size_t pos) const override;
  bool HoldsFor(const char* p, int len) const override;
  bool HoldsFor(const char* p) const override;
  int SpanWith(const char* s, int len) const override;
  const char* SpanWith(const char* begin, const char* end) const override;
  int SpanBackWith(const char* s, int len) const override;
  int SpanWithout(const char* s, int len) const override;
  const char* SpanWithout(const char* begin, const char* end) const override;

 private:
  const utf8_state_tables::UTF8StateTable* membership_;
  const utf8_state_tables::UTF8StateTable* span_;
  const utf8_state_tables::UTF8StateTable* span_not_;
};

#define UNILIB_DECLARE_PROPERTY(Name)      \
  class Name : public UTF8StateTableProperty { \
   public:                                 \
    static const Name& Get();              \
                                           \
   private:                                \
    Name();                                \
  };
UNILIB_DECLARE_PROPERTY(ChineseLetterProperty)
UNILIB_DECLARE_PROPERTY(JapaneseLetterProperty)
UNILIB_DECLARE_PROPERTY(KoreanLetterProperty)
UNILIB_DECLARE_PROPERTY(UpperProperty)
UNILIB_DECLARE_PROPERTY(LowerProperty)
UNILIB_DECLARE_PROPERTY(WhitespaceProperty)
#undef UNILIB_DECLARE_PROPERTY

}  // namespace unilib

#endif  // UTIL_UTF8_UNICODE_PROPERTY_H_
