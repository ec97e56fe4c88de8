/*
 * Checks the character properties and the simple lower-case mapping against ICU for the whole code
 * point range, then the byte-level functions against small tables of literal cases. The ICU
 * comparison filters characters by the Unicode version in which they were assigned, so that a
 * newer ICU does not produce false differences. The byte tables concentrate on borders: overlong
 * forms, surrogates, cut-off characters and values just outside Unicode.
 */
#include "util/utf8/unilib.h"

#include <string.h>
#include <unicode/uchar.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace unilib {
namespace {

// Compares major first, then minor: for 6.3, an age of 5.2 or 6.1 passes and 7.0 does not.
bool AssignedBy(UChar32 c, int major, int minor) {
  UVersionInfo age;
  u_charAge(c, age);
  if (age[0] == 0 && age[1] == 0) return false;  // Unassigned.
  return age[0] < major || (age[0] == major && age[1] <= minor);
}

// Every code point against ICU, restricted to the characters assigned by the
// Unicode version each table is built for.
TEST(UnilibTest, PropertiesMatchIcuForEveryCodepoint) {
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    const bool v11 = AssignedBy(c, 11, 0);
    const int8_t type = u_charType(c);
    // ASSERT stops at the first mismatch, as a broken table could otherwise report a failure for a
    // huge number of code points.
    ASSERT_EQ(IsUpperChar(c), v11 && type == U_UPPERCASE_LETTER) << std::hex << c;
    ASSERT_EQ(IsLowerChar(c), v11 && type == U_LOWERCASE_LETTER) << std::hex << c;
    UChar32 lower = u_tolower(c);
    // Both ends of the mapping must exist in 6.3. U+13A0 is old enough, but its lower-case partner
    // came later, so it is expected to map to itself.
    UChar32 expected = AssignedBy(c, 6, 3) && AssignedBy(lower, 6, 3) ? lower : c;
    ASSERT_EQ(SimpleToLower(c), expected) << std::hex << c;
    // U+180E lost its White_Space property in Unicode 6.3; excluding it gives the same expectation
    // with older ICU data.
    ASSERT_EQ(IsWhitespace(c), u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) && c != 0x180E)
        << std::hex << c;
  }
}

TEST(UnilibTest, NamedCases) {
  // U+01C5 is a titlecase letter, a category of its own, and so not upper case.
  EXPECT_FALSE(IsUpperChar(0x01C5));
  EXPECT_TRUE(IsUpperChar(0x1E9E));
  EXPECT_EQ(SimpleToLower(0x0130), 0x69);
  EXPECT_EQ(SimpleToLower(0x0100), 0x101);
  EXPECT_EQ(SimpleToLower(0x0101), 0x101);
  EXPECT_EQ(SimpleToLower(0x13A0), 0x13A0);
  EXPECT_EQ(SimpleToLower(0x0178), 0xFF);
  EXPECT_TRUE(IsWhitespace(0x3000));
  EXPECT_FALSE(IsChineseLetter(0x3000));
  EXPECT_TRUE(IsChineseLetter(0x3005));
  EXPECT_TRUE(IsJapaneseLetter(0x3005));
  EXPECT_TRUE(IsKoreanLetter(0xAC00));
  // The Hangul syllables end at U+D7A3, one before this.
  EXPECT_FALSE(IsKoreanLetter(0xD7A4));
}

TEST(UnilibTest, Decoding) {
  struct Case {
    const char* bytes;
    int len;
    int32_t cp;
    int consumed;
  } cases[] = {
      {"", 0, 0xFFFD, 0},
      {"a", 1, 'a', 1},
      {"\xC3", 1, 0xFFFD, 0},  // Incomplete.
      {"\xC3\xA9", 2, 0xE9, 2},
      {"\xC0\x80", 2, 0xFFFD, 1},  // Overlong.
      {"\x80\x80", 2, 0xFFFD, 1},  // Continuation byte first.
      {"\xC3"
       "a",
       2, 0xFFFD, 1},
      {"\xE2\x82", 2, 0xFFFD, 0},
      {"\xE2\x82\xAC", 3, 0x20AC, 3},
      {"\xE0\x80\x80", 3, 0xFFFD, 1},
      {"\xED\xA0\x80", 3, 0xD800, 3},  // Surrogates decode as they are.
      {"\xEF\xBF\xBD", 3, 0xFFFD, 3},
      {"\xF0\x9F\x98\x80", 4, 0x1F600, 4},
      {"\xF0\x80\x80\x80", 4, 0xFFFD, 1},
      {"\xF8\x88\x80\x80", 4, 0xFFFD, 1},
      {"\xF0\x9F\x98", 3, 0xFFFD, 0},
  };
  for (const Case& c : cases) {
    // Starts at 0 so that an expected U+FFFD shows the decoder wrote it.
    int32_t cp = 0;
    EXPECT_EQ(DecodeUTF8Char(c.bytes, c.len, &cp), c.consumed) << c.bytes;
    EXPECT_EQ(cp, c.cp) << c.bytes;
  }
}

TEST(UnilibTest, EncodingAndCounting) {
  char buf[4];
  struct Case {
    int32_t cp;
    const char* bytes;
    const char* valid_bytes;
  } cases[] = {
      {'a', "a", "a"},
      {0xE9, "\xC3\xA9", "\xC3\xA9"},
      {0xD800, "\xED\xA0\x80", "\xEF\xBF\xBD"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {0x110000, "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
      {-1, "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    // The encoder runs while the arguments are evaluated, before the constructor reads `buf`. Its
    // result serves as the length because no terminating zero is written.
    EXPECT_EQ(std::string(buf, EncodeUTF8Char(c.cp, buf)), c.bytes) << c.cp;
    EXPECT_EQ(std::string(buf, EncodeValidUTF8Char(c.cp, buf)), c.valid_bytes) << c.cp;
  }
  EXPECT_EQ(UTF8CharCount("a\xC3\xA9", 3), 2);
  EXPECT_TRUE(IsFullCharacter("\xE2\x82\xAC", 3));
  EXPECT_FALSE(IsFullCharacter("\xE2\x82", 2));
  EXPECT_FALSE(IsFullCharacter("a", 0));
  const char* four = "\xF0\x9F\x98\x80";
  EXPECT_EQ(OneCharLen(four), four + 4);
  EXPECT_EQ(OneCharLen(four + 1), four + 2);  // A continuation byte counts as one.
}

TEST(UnilibTest, StructuralValidity) {
  struct Case {
    const char* bytes;
    size_t prefix;
  } cases[] = {
      {"abc", 3},          {"abc\xC0\x80", 3}, {"\xED\xA0\x80", 0}, {"\xF4\x90\x80\x80", 0},
      {"\xE2\x82\xAC", 3}, {"a\xE2\x82", 1},   {"\xC2\x80z", 3},
  };
  for (const Case& c : cases) {
    // strlen suits these rows because none holds a zero byte; the check after the loop covers an
    // embedded one with an explicit length.
    EXPECT_EQ(StructurallyValidPrefix(c.bytes, strlen(c.bytes)), c.prefix) << c.bytes;
  }
  EXPECT_TRUE(IsStructurallyValid("a\0b", 3));
}

TEST(UnilibTest, SpanWhitespace) {
  const char text[] = " \t\xE3\x80\x80x";
  // Space, tab and the three bytes of U+3000 make 5.
  EXPECT_EQ(SpanWhitespace(text, strlen(text)), 5u);
  EXPECT_EQ(SpanWhitespace(text, 4), 2u);  // Stops before the cut-off U+3000.
  EXPECT_EQ(SpanNonWhitespace("ab c", 4), 2u);
}

}  // namespace
}  // namespace unilib
