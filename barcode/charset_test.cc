/*
 * Checks the charset guess, the UTF-8 validity and sanitizing rules, the ECI lookup and the two
 * text converters against tables of bytes and expected results. The early tests feed their rows
 * through the free functions. The ICU conversion test draws on one shared table of samples and
 * sends each sample both straight to the converter and through DecodeText, so the two paths must
 * agree. The last test swaps the tables for pseudo-random bytes and asserts only that whatever
 * comes out is valid UTF-8.
 */
#include "barcode/charset.h"

#include <string>
#include <vector>

#include "barcode/icu_string_factory.h"
#include "barcode/string_factory.h"
#include "gtest/gtest.h"

namespace barcode {
namespace {

// UTF-8 wins over the other guesses, which is why plain ASCII and the empty text give
// kCharsetUtf8. A lone 0xE9 is a truncated UTF-8 sequence, and as it lies outside 0x7F..0x9F the
// guess falls to ISO-8859-1.
TEST(CharsetTest, GuessCharset) {
  struct Case {
    std::string bytes;
    int32_t charset;
  } cases[] = {
      {"abc", kCharsetUtf8},
      {"", kCharsetUtf8},
      {"caf\xc3\xa9", kCharsetUtf8},
      {"\xe9", kCharsetIso8859_1},
      {"\x82\xa0", kCharsetShiftJis},
      {"\xb1\x82\xa0", kCharsetShiftJis},  // half-width katakana, then a pair
      {"\x85", kCharsetUnknown},           // lead byte at the end
      {"\x82\x20", kCharsetUnknown},       // bad trail byte
      {"\x80\x41", kCharsetUnknown},
      // Overlong and surrogate forms are not UTF-8, so they are guessed anew.
      {"\xc0\xaf", kCharsetIso8859_1},
      {"\xed\xa0\x80", kCharsetUnknown},
  };
  for (const Case& c : cases) EXPECT_EQ(GuessCharset(c.bytes), c.charset) << c.bytes;
}

TEST(CharsetTest, OnlyWellFormedUtf8IsValid) {
  struct Case {
    std::string bytes;
    bool valid;
    std::string sanitized;
  } cases[] = {
      {"", true, ""},
      {"a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", true, "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
      {"\xc3", false, "\xef\xbf\xbd"},
      {"\xf8\x80\x80\x80\x80", false, std::string(5 * 3, 'x')},  // 5-byte form
      {"\xfc\x80\x80\x80\x80\x80", false, std::string(6 * 3, 'x')},
      {"\xc0\x80", false, std::string(2 * 3, 'x')},          // overlong NUL
      {"\xe0\x80\xaf", false, std::string(3 * 3, 'x')},      // overlong
      {"\xed\xa0\x80", false, std::string(3 * 3, 'x')},      // surrogate
      {"\xf4\x90\x80\x80", false, std::string(4 * 3, 'x')},  // above U+10FFFF
      {"\xe2\x82", false, "\xef\xbf\xbd"},                   // truncated: one subpart
      {"a\x80"
       "b",
       false,
       "a\xef\xbf\xbd"
       "b"},
      {"\xff\xfe", false, "\xef\xbf\xbd\xef\xbf\xbd"},
  };
  const std::string fffd = "\xef\xbf\xbd";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(IsValidUtf8(c.bytes), c.valid);
    std::string want = c.sanitized;
    // A leading 'x' marks a row whose length encodes a count: U+FFFD takes three bytes, so 5 * 3
    // letters stand for five replacements. No literal expectation in the table starts with 'x', so
    // the marker cannot be mistaken for text.
    if (!want.empty() && want[0] == 'x') {  // n replacement characters
      std::string r;
      for (size_t i = 0; i < want.size() / 3; ++i) r += fffd;
      want = r;
    }
    EXPECT_EQ(SanitizeUtf8(c.bytes), want);
    EXPECT_TRUE(IsValidUtf8(SanitizeUtf8(c.bytes)));
  }
}

// Designators 1 and 3 share id 1, and the ids skip the gap at 14, so 13 gives 11 but 15 gives 12.
// Unassigned designators give 0, the same id that asks for a guess.
TEST(CharsetTest, EciTable) {
  const struct {
    int32_t eci, charset;
  } cases[] = {{-1, 0},  {0, 0},   {1, 1},   {2, 0},   {3, 1},   {4, 2},  {13, 11},
               {14, 0},  {15, 12}, {16, 0},  {17, 13}, {20, 15}, {21, 0}, {25, 0},
               {26, 14}, {27, 0},  {29, 16}, {30, 0},  {899, 0}};
  for (const auto& c : cases) EXPECT_EQ(CharsetFromEci(c.eci), c.charset) << c.eci;
}

// The base converter pays no heed to the charset it is given: valid UTF-8 passes even when
// labelled ISO-8859-2, and other bytes yield the error text even for ISO-8859-1.
TEST(StringFactoryTest, BaseConversionPassesOnlyValidUtf8) {
  StringFactory base;
  EXPECT_EQ(base.Convert("\xff\xfe", kCharsetIso8859_1), "Unknown encoding");
  EXPECT_EQ(base.Convert("caf\xc3\xa9", kCharsetIso8859_2), "caf\xc3\xa9");
  EXPECT_EQ(base.Convert("\xed\xa0\x80", kCharsetUtf8), "Unknown encoding");
  EXPECT_EQ(DecodeText("abc", nullptr), "abc");
  EXPECT_EQ(DecodeText("\xe9", nullptr), "Unknown encoding");
}

// Bytes in each supported charset and the text they spell.
struct CharsetCase {
  int32_t charset;
  std::string bytes;
  std::string utf8;
};

// Samples tell similar charsets apart: 0xA1 is U+0104 in both ISO-8859-4 and ISO-8859-10, but 0xBD
// differs between them.
const std::vector<CharsetCase>& CharsetCases() {
  static const std::vector<CharsetCase> cases = {
      {kCharsetIso8859_1,
       "Gr\xfc\xdf"
       "e \xa9",
       "Gr\xc3\xbc\xc3\x9f"
       "e \xc2\xa9"},
      {kCharsetIso8859_2, "\xa1\xb1\xe8", "\xc4\x84\xc4\x85\xc4\x8d"},
      {kCharsetIso8859_3, "\xa1\xfe", "\xc4\xa6\xc5\x9d"},
      {kCharsetIso8859_4, "\xa1\xbd", "\xc4\x84\xc5\x8a"},
      {kCharsetIso8859_5, "\xb0\xd0", "\xd0\x90\xd0\xb0"},
      {kCharsetIso8859_6, "\xc7\xe4", "\xd8\xa7\xd9\x84"},
      {kCharsetIso8859_7, "\xc1\xe1", "\xce\x91\xce\xb1"},
      {kCharsetIso8859_8, "\xe0\xfa", "\xd7\x90\xd7\xaa"},
      {kCharsetIso8859_9, "\xd0\xfd", "\xc4\x9e\xc4\xb1"},
      {kCharsetIso8859_10, "\xa1\xbd", "\xc4\x84\xe2\x80\x95"},
      {kCharsetIso8859_11, "\xa1\xe0", "\xe0\xb8\x81\xe0\xb9\x80"},
      {kCharsetIso8859_13, "\xa1\xff", "\xe2\x80\x9d\xe2\x80\x99"},
      {kCharsetIso8859_15, "\xa4\xbc", "\xe2\x82\xac\xc5\x92"},
      {kCharsetUtf8, "\xe2\x82\xac", "\xe2\x82\xac"},
      {kCharsetShiftJis, "\x82\xa0\x93\xfa\xb1", "\xe3\x81\x82\xe6\x97\xa5\xef\xbd\xb1"},
      {kCharsetGb2312, "\xc4\xe3\xba\xc3", "\xe4\xbd\xa0\xe5\xa5\xbd"},
  };
  return cases;
}

TEST(IcuStringFactoryTest, ConvertsEverySupportedCharset) {
  IcuStringFactory icu;
  for (const CharsetCase& c : CharsetCases()) {
    EXPECT_EQ(icu.Convert(c.bytes, c.charset), c.utf8) << c.charset;
    EXPECT_EQ(DecodeText(c.bytes, c.charset, &icu), c.utf8) << c.charset;
  }
  // Ids 0 and 17 lie just outside the supported 1..16 and give the error text, while an empty
  // input with a supported id stays empty.
  EXPECT_EQ(icu.Convert("abc", kCharsetUnknown), "Unknown encoding");
  EXPECT_EQ(icu.Convert("abc", 17), "Unknown encoding");
  EXPECT_EQ(icu.Convert("", kCharsetShiftJis), "");
}

// Garbage in any charset still comes out as valid UTF-8.
TEST(IcuStringFactoryTest, GarbageNeverYieldsInvalidUtf8) {
  IcuStringFactory icu;
  // A fixed seed gives the same bytes on every run, so a failure can be repeated.
  uint32_t state = 12345;
  for (int round = 0; round < 200; ++round) {
    std::string bytes;
    for (int i = 0; i < 1 + round % 23; ++i) {
      state = state * 1664525u + 1013904223u;
      // The top byte is used because the low bits of a generator modulo 2^32 repeat after short
      // periods.
      bytes.push_back(static_cast<char>(state >> 24));
    }
    for (int32_t charset = 0; charset <= 17; ++charset) {
      EXPECT_TRUE(IsValidUtf8(icu.Convert(bytes, charset))) << charset;
      EXPECT_TRUE(IsValidUtf8(DecodeText(bytes, charset, &icu))) << charset;
    }
    EXPECT_TRUE(IsValidUtf8(DecodeText(bytes, nullptr)));
  }
}

}  // namespace
}  // namespace barcode
