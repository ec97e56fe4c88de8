/*
 * Checks the text utilities and the field-list helpers against literal inputs and results, mostly
 * at the edges: empty texts, separators at either end, incomplete escapes and numbers followed by
 * other bytes. Each test stands alone, though some reuse one string, so the order of their steps
 * matters.
 */
#include "barcode/text_util.h"

#include <string>
#include <vector>

#include "barcode/field_list.h"
#include "gtest/gtest.h"

namespace barcode {
namespace {

using Pieces = std::vector<std::string>;

TEST(TextUtilTest, SplitAndJoin) {
  // The final comma yields a fourth, empty piece.
  EXPECT_EQ(SplitString("a,,b,", ','), (Pieces{"a", "", "b", ""}));
  EXPECT_EQ(SplitString("", ','), Pieces{});
  EXPECT_EQ(SplitString("abc", ','), Pieces{"abc"});
  // Leading empty pieces add no separator; later ones do.
  EXPECT_EQ(JoinStrings({"", "a", "", "b"}, ", "), "a, , b");
  EXPECT_EQ(JoinStrings({}, ","), "");
}

TEST(TextUtilTest, StripFamily) {
  struct Case {
    // The input, then the results expected from StripTrailingWhitespace and from StripWhitespace.
    std::string in, trailing, both;
  } cases[] = {
      {" \t a b \r\n\v\f", " \t a b", "a b"}, {"   ", "", ""}, {"", "", ""}, {"x", "x", "x"}};
  for (const Case& c : cases) {
    std::string t = c.in, b = c.in;
    StripTrailingWhitespace(&t);
    StripWhitespace(&b);
    EXPECT_EQ(t, c.trailing);
    EXPECT_EQ(b, c.both);
  }
  std::string s = "ab\r\n";
  EXPECT_TRUE(StripTrailingLineBreak(&s));
  EXPECT_EQ(s, "ab");
  // The first call took "\r\n" as one break, so nothing is left to remove.
  EXPECT_FALSE(StripTrailingLineBreak(&s));
  s = "ab\r";
  EXPECT_FALSE(StripTrailingLineBreak(&s));
  s = "\"'x'\"";
  // Two bytes go from each end, the quotes mixed in either order.
  EXPECT_EQ(StripCharacters(&s, "\"'"), 4);
  EXPECT_EQ(s, "x");
}

TEST(TextUtilTest, CaseStartsWithAndReplace) {
  // The byte 0xE9 is a letter in Latin-1 but must pass through both case conversions unchanged.
  std::string s = "aZ\xe9-q";
  AsciiToUpper(&s);
  EXPECT_EQ(s, "AZ\xe9-Q");
  AsciiToLower(&s);
  EXPECT_EQ(s, "az\xe9-q");
  EXPECT_TRUE(StartsWith("", ""));
  EXPECT_FALSE(StartsWith("", "a"));
  EXPECT_FALSE(StartsWith("ab", "abc"));
  EXPECT_TRUE(StartsWith("abc", "ab"));
  // Matches do not overlap: "aaaa" holds two of "aa", not three.
  EXPECT_EQ(ReplaceAll("aaaa", "aa", "b", true), "bb");
  EXPECT_EQ(ReplaceAll("aaaa", "aa", "b", false), "baa");
  EXPECT_EQ(ReplaceAll("abc", "", "x", true), "abc");
  // Works on the lowercase string left by AsciiToLower above.
  ReplaceChar(&s, 'z', '_');
  EXPECT_EQ(s, "a_\xe9-q");
}

TEST(TextUtilTest, UrlDecode) {
  EXPECT_EQ(UrlDecode("a%2Cb+c%zz"), "a,b c%zz");
  EXPECT_EQ(UrlDecode("%4a%4A"), "JJ");
  // One hex digit is not enough, so the "%" stays.
  EXPECT_EQ(UrlDecode("end%4"), "end%4");
  EXPECT_EQ(UrlDecode("end%"), "end%");
}

TEST(TextUtilTest, ParseNumbers) {
  double d = 0;
  EXPECT_TRUE(ParseDouble("12.5 ", &d));
  EXPECT_EQ(d, 12.5);
  EXPECT_FALSE(ParseDouble("12.5x", &d));
  EXPECT_FALSE(ParseDouble("", &d));
  // Blanks alone contain no number, although blanks after a number are accepted.
  EXPECT_FALSE(ParseDouble("   ", &d));
  long i = 0;
  EXPECT_TRUE(ParseInt("-42\n", &i));
  EXPECT_EQ(i, -42);
  EXPECT_FALSE(ParseInt("4.2", &i));
  // Too large for long, so this fails by range and not by syntax.
  EXPECT_FALSE(ParseInt("99999999999999999999999", &i));
}

TEST(FieldListTest, SchemeAndFields) {
  std::string scheme, rest;
  EXPECT_TRUE(SplitScheme("tel:12", &scheme, &rest));
  EXPECT_EQ(scheme, "TEL");
  EXPECT_EQ(rest, "12");
  // In turn: a one-letter scheme, an empty scheme, nothing after the colon, and no colon. The
  // outputs must stay empty on failure.
  for (const char* bad : {"T:12", ":abcd", "abcd:", "abcde"}) {
    std::string s, r;
    EXPECT_FALSE(SplitScheme(bad, &s, &r)) << bad;
    EXPECT_TRUE(s.empty() && r.empty());
  }
  EXPECT_EQ(GetFieldValues("N:A;TEL:1;TEL:2;;", "TEL"), (Pieces{"1", "2"}));
  EXPECT_EQ(GetFieldValue("N:A\\;B;TEL:1", "N"), "A;B");
  // The name has to match whole; "NN" is not taken for "N".
  EXPECT_EQ(GetFieldValue("NN:x;N:y", "N"), "y");
  EXPECT_EQ(GetFieldValue("N;x", "N"), "");
  // Unlike SplitString, this drops empty pieces, and it keeps the backslash for Unescape to
  // remove.
  EXPECT_EQ(SplitUnescaped("a\\;b;;c;", ';'), (Pieces{"a\\;b", "c"}));
  EXPECT_EQ(Unescape("a\\\\b\\;c"), "a\\b;c");
}

}  // namespace
}  // namespace barcode
