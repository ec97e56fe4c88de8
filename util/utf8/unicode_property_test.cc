// The state-table properties and the lower-casing, against ICU for every
// code point where ICU can tell.
#include "util/utf8/unicode_property.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <string>

#include "gtest/gtest.h"
#include "util/utf8/internal/utf8statetable.h"
#include "util/utf8/unilib.h"

namespace unilib {
namespace {

// EncodeUTF8Char fills buf while append's arguments are evaluated, so the bytes are in place when
// append copies them.
std::string Utf8(std::initializer_list<int32_t> cps) {
  std::string out;
  char buf[4];
  for (int32_t c : cps) out.append(buf, EncodeUTF8Char(c, buf));
  return out;
}

// The 8 spare bytes leave room for lower-casing that grows: three U+023A are 6 bytes in and 9 out.
// The whole input must be consumed, so an early stop fails the test.
std::string Lower(const std::string& in) {
  std::string out(in.size() + 8, '\0');
  int consumed = 0, filled = 0;
  int code = ToLowerUTF8(in.data(), static_cast<int>(in.size()), &out[0],
                         static_cast<int>(out.size()), &consumed, &filled);
  EXPECT_EQ(code, utf8_state_tables::kExitOK);
  EXPECT_EQ(consumed, static_cast<int>(in.size()));
  out.resize(filled);
  return out;
}

// ICU reports age 0.0 for an unassigned code point. The limit of 11.0 matches the Unicode version
// of the tables, so that characters added later in a newer ICU are not held against them.
bool AssignedBy11(UChar32 c) {
  UVersionInfo age;
  u_charAge(c, age);
  if (age[0] == 0 && age[1] == 0) return false;
  return age[0] < 11 || (age[0] == 11 && age[1] == 0);
}

// Get() builds each singleton on demand, so this array can be filled during static initialization.
const UnicodeProperty* AllProperties[] = {
    &ChineseLetterProperty::Get(), &JapaneseLetterProperty::Get(), &KoreanLetterProperty::Get(),
    &UpperProperty::Get(),         &LowerProperty::Get(),          &WhitespaceProperty::Get()};

// Membership, spans and the two ways of naming a character agree for every
// code point (memberships themselves are checked against ICU in unilib_test).
TEST(UnicodePropertyTest, SpansAgreeWithMembership) {
  for (const UnicodeProperty* p : AllProperties) {
    // Every code point below 0x30000 is tried, and from there on one in 97.
    for (int32_t c = 0; c <= 0x10FFFF; c += (c < 0x30000 ? 1 : 97)) {
      if (!IsValidCodepoint(c)) continue;
      std::string s = Utf8({c});
      int n = static_cast<int>(s.size());
      // The answer for the code point is the reference for the rest. With a single character in
      // the string, a span covers all n bytes or none, and SpanWith and SpanWithout must be
      // opposites.
      bool has = p->HoldsFor(c);
      ASSERT_EQ(p->HoldsFor(s.data()), has) << std::hex << c;
      ASSERT_EQ(p->SpanWith(s.data(), n), has ? n : 0) << std::hex << c;
      ASSERT_EQ(p->SpanWithout(s.data(), n), has ? 0 : n) << std::hex << c;
      ASSERT_EQ(p->SpanBackWith(s.data(), n), has ? n : 0) << std::hex << c;
    }
  }
}

TEST(UnicodePropertyTest, NamedCases) {
  const auto& ws = WhitespaceProperty::Get();
  EXPECT_TRUE(ws.HoldsFor(0x3000));
  EXPECT_FALSE(ChineseLetterProperty::Get().HoldsFor(0x3000));
  EXPECT_TRUE(ChineseLetterProperty::Get().HoldsFor(0x3005));
  EXPECT_TRUE(JapaneseLetterProperty::Get().HoldsFor(0x3005));
  // U+01C5 is a titlecase letter, which does not count as upper case.
  EXPECT_FALSE(UpperProperty::Get().HoldsFor(0x01C5));
  EXPECT_TRUE(UpperProperty::Get().HoldsFor(0x1E9E));
  // Byte offsets: space 0, tab 1, U+3000 at 2 to 4, 'x' at 5. Hence the span of 5, and position 99
  // is simply false.
  const std::string text = " \t\xE3\x80\x80x";
  EXPECT_EQ(ws.SpanWith(text.data(), static_cast<int>(text.size())), 5);
  EXPECT_EQ(ws.SpanWith(text.data(), 4), 2);  // stops before the cut-off U+3000
  EXPECT_EQ(ws.SpanWith(text.data(), text.data() + text.size()), text.data() + 5);
  EXPECT_TRUE(ws.HoldsFor(text, 2));
  EXPECT_FALSE(ws.HoldsFor(text, 5));
  EXPECT_FALSE(ws.HoldsFor(text, 99));
  // Backwards over whitespace, stopping at an ill-formed byte.
  const std::string tail = "x\x80 \xE3\x80\x80";
  // U+3000 gives 3 bytes and the space 1. The stray 0x80 then counts as U+FFFD, which is not
  // whitespace.
  EXPECT_EQ(ws.SpanBackWith(tail.data(), static_cast<int>(tail.size())), 4);
  // Lower case has no span-not table: SpanWithout decodes, treating an
  // ill-formed byte as lacking the property.
  const std::string mixed = "AB\xFF" "Cd";
  // 'A', 'B', 0xFF and 'C' are passed over, one byte each, and 'd' stops the span at 4.
  EXPECT_EQ(LowerProperty::Get().SpanWithout(mixed.data(), static_cast<int>(mixed.size())), 4);
}

// Besides plain case pairs, this covers fullwidth forms folding to ASCII and halfwidth katakana
// joining a following sound mark. Where no combined letter is expected, as for U+FF9C U+FF9E, the
// mark stays as a separate combining character.
TEST(UnicodePropertyTest, LowerCasing) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {Utf8({0xFF21, 0xFF22, 0xFF23}), "abc"},
      {Utf8({0xFF10, 0xFF19, 0xFF41}), "09a"},
      {Utf8({0xFF76, 0xFF9E}), Utf8({0x30AC})},
      {Utf8({0xFF8A, 0xFF9F}), Utf8({0x30D1})},
      {Utf8({0xFF9C, 0xFF9E}), Utf8({0x30EF, 0x3099})},
      {Utf8({0xFF73, 0xFF9E}), Utf8({0x30F4})},  // crosses into the next byte row
      {Utf8({0xFF80, 0xFF9E}), Utf8({0x30C0})},
      {Utf8({0xFF76, 0xFF9F}), Utf8({0x30AB, 0x309A})},  // no semi-voiced form
      {Utf8({0x0130}), "i"},
      {Utf8({0x10A0, 0x13A0}), Utf8({0x2D00, 0xAB70})},
      {"MiXeD " + Utf8({0x0391, 0x00C9}) + " END", "mixed " + Utf8({0x03B1, 0x00E9}) + " end"},
      {Utf8({0x023A, 0x023A, 0x023A}), Utf8({0x2C65, 0x2C65, 0x2C65})},  // grows
  };
  for (const Case& c : cases) EXPECT_EQ(Lower(c.in), c.out) << c.in;
}

TEST(UnicodePropertyTest, LowerCasingMatchesIcu) {
  // ICU owns this shared instance, so it must not be deleted.
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  ASSERT_TRUE(U_SUCCESS(status));
  for (UChar32 c = 0x80; c <= 0x10FFFF; ++c) {
    if (!IsValidCodepoint(c)) continue;
    UChar32 want = c;
    if (c >= 0xFF10 && c <= 0xFF19) {
      want = '0' + (c - 0xFF10);
    } else if ((c >= 0xFF21 && c <= 0xFF3A) || (c >= 0xFF41 && c <= 0xFF5A)) {
      // Upper and lower fullwidth letters start 0x20 apart, so the remainder maps both to one
      // letter: U+FF21 gives 0 and U+FF41 gives 0x20 % 0x20 = 0, both 'a'.
      want = 'a' + ((c - 0xFF21) % 0x20);
    } else if (c >= 0xFF65 && c <= 0xFF9F) {
      // Taken alone, each halfwidth form normalizes to a single character; joining with a sound
      // mark needs two and is tested in LowerCasing.
      icu::UnicodeString s(c), n;
      nfkc->normalize(s, n, status);
      ASSERT_EQ(n.length(), 1) << std::hex << c;
      want = n.char32At(0);
    } else if (AssignedBy11(c) && AssignedBy11(u_tolower(c))) {
      // Both the character and its lower-case form must date from 11.0 or before; otherwise the
      // character is expected back unchanged.
      want = u_tolower(c);
    }
    ASSERT_EQ(Lower(Utf8({c})), Utf8({want})) << std::hex << c;
  }
}

TEST(UnicodePropertyTest, LowerCasingStopsWhereTheOutputIsFull) {
  std::string in = Utf8({0x023A, 0x023A});  // 4 bytes in, 6 out
  char out[5];
  int consumed = 0, filled = 0;
  // The first character fills 3 of the 5 bytes and the second needs 3 more, so the call stops
  // between them with 2 bytes consumed.
  EXPECT_EQ(ToLowerUTF8(in.data(), 4, out, 5, &consumed, &filled),
            utf8_state_tables::kExitDstSpaceFull);
  EXPECT_EQ(consumed, 2);
  EXPECT_EQ(std::string(out, filled), Utf8({0x2C65}));
  // Three bytes would hold one result, yet nothing is consumed, because an output shorter than the
  // 4-byte input is refused at once.
  EXPECT_EQ(ToLowerUTF8(in.data(), 4, out, 3, &consumed, &filled),
            utf8_state_tables::kExitDstSpaceFull);
  EXPECT_EQ(consumed, 0);
}

}  // namespace
}  // namespace unilib
