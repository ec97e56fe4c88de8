/*
 * Checks the UTF-8 helpers on valid, cut-off and overlong input, mostly through tables of input
 * and expected output. The death tests match the text of the failed conditions, so renaming a
 * checked parameter such as `length` breaks them. The last test also reads the captured log, which
 * it has to clear first.
 */
#include "i18n/utf8/strutil.h"

#include <vector>

#include "absl/strings/str_split.h"
#include "gtest/gtest.h"
#include "platform/android/log.h"

namespace i18n {
namespace utf8 {
namespace {

TEST(StrutilTest, ToCodepoints) {
  // The cut-off E2 82 gives one U+FFFD for each byte. A properly encoded U+FFFD (EF BF BD) decodes
  // to the same value but has to advance three bytes and give one.
  struct Case {
    std::string bytes;
    std::vector<int32_t> cps;
  } cases[] = {
      {"a\xE2\x82", {0x61, 0xFFFD, 0xFFFD}},
      {"\xEF\xBF\xBD", {0xFFFD}},
      {"\xC0\x80", {0xFFFD, 0xFFFD}},
      {"a\xC3\xA9\xF0\x9F\x98\x80", {0x61, 0xE9, 0x1F600}},
      {"", {}},
  };
  for (const Case& c : cases) {
    // The stale 42 shows that old contents are replaced, not appended to.
    std::vector<int32_t> out = {42};
    UTF8ToCodepoints(c.bytes.data(), c.bytes.size(), &out);
    EXPECT_EQ(out, c.cps) << c.bytes;
  }
  const int32_t bad[] = {0xD800, 0x110000, -1};
  EXPECT_EQ(CodepointsToUTF8(bad, 3), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(StrutilTest, Coerce) {
  EXPECT_EQ(CoerceToStructurallyValid("a\xE2\x82"
                                      "b",
                                      '?'),
            "a??b");  // Two replacements.
  EXPECT_EQ(CoerceToStructurallyValid("\xC0\x80z\xE2\x82\xAC", ' '), "  z\xE2\x82\xAC");
  std::string s = "\xFF";
  CoerceToStructurallyValid(&s, '_');
  EXPECT_EQ(s, "_");
}

TEST(StrutilDeathTest, CoerceArguments) {
  char dst[2];
  EXPECT_DEATH(CoerceToStructurallyValid("abc", 3, dst, 2, ' '), "dst_bytes >= src_bytes");
  // Passing 3 as the size gets past the size check, and the process dies on the replacement
  // character before anything is copied to `dst`.
  EXPECT_DEATH(CoerceToStructurallyValid("abc", 3, dst, 2 + 1, '\n'),
               "replace_char >= 0x20 && replace_char <= 0x7E");
  EXPECT_DEATH(CollapseWhitespace(nullptr), "Check failed: s ");
  EXPECT_DEATH(ByUtf8CharLength(0), "Check failed: 0 < length");
}

TEST(StrutilTest, CollapseWhitespace) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  a \t\xC2\xA0 b  ", "a b"},
      {"abc", "abc"},
      {"", ""},
      {" \xE3\x80\x80 ", ""},
      {"a\xFF"
       "b",
       "a b"},  // An invalid byte becomes a blank.
      {"x\n\ny z", "x y z"},
  };
  for (const Case& c : cases) {
    std::string s = c.in;
    CollapseWhitespace(&s);
    EXPECT_EQ(s, c.out) << c.in;
  }
}

TEST(StrutilTest, SplitByCharLength) {
  struct Case {
    std::string text;
    int n;
    std::vector<std::string> pieces;
  } cases[] = {
      {"a\xC3\xA9"
       "b",
       2,
       {"a\xC3\xA9", "b"}},
      {"a\xC3\xA9"
       "b",
       5,
       {"a\xC3\xA9"
        "b"}},
      {"abcd", 2, {"ab", "cd"}},
      {"a\xE2\x82z", 2, {"a\xE2\x82", "z"}},  // The cut-off prefix counts as one.
  };
  for (const Case& c : cases) {
    std::vector<std::string> pieces = absl::StrSplit(c.text, ByUtf8CharLength(c.n));
    EXPECT_EQ(pieces, c.pieces) << c.text << " / " << c.n;
  }
}

TEST(StrutilTest, ToLowerForLanguageId) {
  // The fullwidth A (U+FF21) becomes a plain ASCII "a", so more than case changes here.
  EXPECT_EQ(ToLowerForLanguageId("Hello \xEF\xBC\xA1\xC3\x89"), "hello a\xC3\xA9");
  EXPECT_EQ(ToLowerForLanguageId(""), "");
  // Output longer than the first buffer, and longer than the stack buffer:
  // U+023A (2 bytes) lower-cases to U+2C65 (3 bytes).
  std::string in, want;
  for (int i = 0; i < 300; ++i) {
    in += "\xC8\xBA";
    want += "\xE2\xB1\xA5";
  }
  EXPECT_EQ(ToLowerForLanguageId(in), want);
  // The single-byte "A" shifts the characters after it, so the buffer fills at a different point
  // of the text than in the call above.
  EXPECT_EQ(ToLowerForLanguageId("A" + in + "Z"), "a" + want + "z");

  // Earlier calls may have left records, so the log is emptied to make the search below see just
  // this call. "C" is escaped because it is a hexadecimal digit and would otherwise read as part
  // of \xff.
  android_log::Clear();
  // Logged with hexadecimal escapes (a letter after one is escaped too).
  EXPECT_EQ(ToLowerForLanguageId("AB\xFF" "C"), "ab c");
  bool logged = false;
  for (const auto& r : android_log::Records()) {
    logged = logged || r.text.find("Invalid UTF-8: AB\\xff\\x43") != std::string::npos;
  }
  EXPECT_TRUE(logged);
}

}  // namespace
}  // namespace utf8
}  // namespace i18n
