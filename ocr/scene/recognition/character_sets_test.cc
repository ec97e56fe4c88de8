/*
 * Tests the character-set table, the lookups over it, the classifier whitelists, the language-list
 * parse and the class tests. A test that reads the built table calls InitCharacterSets itself, so
 * it passes alone or in any order; the one death test that needs the table absent runs in a
 * process of its own. Log checks count matching android_log records, so a test clears the log
 * before the calls whose lines it counts.
 */
#include "ocr/scene/recognition/character_sets.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "i18n/utf8/strutil.h"
#include "platform/android/log.h"

namespace ocr {
namespace scene {
namespace {

using i18n::languages::Language;

// A classifier of fixed classes: two noise classes, then printable ones.
struct FakeClassifier {
  // Indexed by class number. The noise classes may hold strings too, which lets the tests show
  // that those never reach a result.
  std::vector<std::vector<std::string>> classes;
  int first = 2;
  int NumOfClasses() const { return static_cast<int>(classes.size()); }
  int first_printable_class() const { return first; }
  // The index is not checked; ClassifierClassChars asks only for classes from the first printable
  // one up to NumOfClasses() - 1.
  void GetClassChars(int i, std::vector<std::string>* out) const { *out = classes[i]; }
};

// Counts matching records, not occurrences: the comparison adds 0 or 1 for each record, even if
// the text holds the needle twice.
int CountLines(const std::string& needle) {
  int n = 0;
  for (const auto& r : android_log::Records()) n += r.text.find(needle) != std::string::npos;
  return n;
}

// Checked in a fresh process (the threadsafe death-test style re-runs the
// binary), where nothing has built the table yet.
TEST(CharacterSetsDeathTest, NothingBeforeInit) {
  // A plain fork would inherit a table already built by an earlier test in this process;
  // re-running the binary starts without one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto check = [] {
    std::vector<int32_t> cps;
    // The empty string is the telling case: it answers true once the table is built, so false here
    // shows that the missing table decides first. A single true answer turns the exit code to 1.
    bool any = IsUnicodePunctuation('!') || IsUnicodeDigit('1') || IsUnicodeDescender('g') ||
               IsUnicodePunctuationUtf8("!", 1) || IsUnicodePunctuationUtf8("", 0) ||
               IsUnicodeDigitUtf8("1", 1) || GetCharacterSetCodepoints("en", &cps, nullptr);
    std::exit(any ? 1 : 0);
  };
  EXPECT_EXIT(check(), testing::ExitedWithCode(0), "");
}

// The numbers count distinct code points, not the length of the stored string. Disjoint sets add
// up: "alpha" 52 and "digit" 10 give "alphadigit" 62, and "punct" 37 more gives "alphadigitpunct"
// 99.
TEST(CharacterSetsTest, EverySetsDistinctCount) {
  InitCharacterSets();
  InitCharacterSets();  // a second call changes nothing
  const std::pair<const char*, size_t> kSets[] = {
      {"af", 131},         {"bg", 113},
      {"ca", 123},         {"hr", 109},
      {"cs", 129},         {"da", 107},
      {"nl", 125},         {"en", 100},
      {"et", 111},         {"fi", 105},
      {"fr", 127},         {"de", 107},
      {"el", 116},         {"hu", 117},
      {"iw", 128},         {"is", 119},
      {"id", 101},         {"it", 112},
      {"lv", 121},         {"lt", 117},
      {"ms", 99},          {"no", 105},
      {"pl", 117},         {"pt", 125},
      {"ro", 109},         {"ru", 113},
      {"sr", 169},         {"sr_latn", 109},
      {"sr_cyrl", 107},    {"sk", 133},
      {"sl", 109},         {"es", 115},
      {"sv", 111},         {"tl", 101},
      {"th", 186},         {"tr", 116},
      {"uk", 118},         {"vi", 234},
      {"zh", 437},         {"ja", 415},
      {"ko", 401},         {"alpha", 52},
      {"digit", 10},       {"punct", 37},
      {"alphadigit", 62},  {"alphadigitpunct", 99},
      {"biztext_eng", 66}, {"biztext_euro", 107},
      {"ocellus_eng", 99}, {"ocellus_euro", 162},
      {"upunct", 241},     {"udigit", 30},
      {"udescender", 11},
  };
  // Guards the list itself, so a row lost in an edit does not silently drop a set from the test.
  EXPECT_EQ(sizeof(kSets) / sizeof(kSets[0]), 53u);
  for (const auto& [name, distinct] : kSets) {
    std::vector<int32_t> cps;
    int32_t flags = -1;
    ASSERT_TRUE(GetCharacterSetCodepoints(name, &cps, &flags)) << name;
    EXPECT_EQ(cps.size(), distinct) << name;
    EXPECT_TRUE(std::is_sorted(cps.begin(), cps.end())) << name;
    std::string s;
    ASSERT_TRUE(GetCharacterSetString(name, &s, nullptr)) << name;
  }
  // "sr" keeps its repeated characters in its string.
  std::string sr;
  ASSERT_TRUE(GetCharacterSetString("sr", &sr, nullptr));
  std::vector<int32_t> all;
  i18n::utf8::UTF8ToCodepoints(sr.data(), sr.size(), &all);
  // The string decodes to 171 code points against 169 distinct ones, so two repeats survive in the
  // string form only.
  EXPECT_EQ(all.size(), 171u);
  // "=" and the grave accent are missing from "punct" and present in the CJK sets.
  std::vector<int32_t> punct, zh;
  ASSERT_TRUE(GetCharacterSetCodepoints("punct", &punct, nullptr));
  ASSERT_TRUE(GetCharacterSetCodepoints("zh", &zh, nullptr));
  for (int32_t c : {'=', '`'}) {
    EXPECT_FALSE(std::binary_search(punct.begin(), punct.end(), c));
    EXPECT_TRUE(std::binary_search(zh.begin(), zh.end(), c));
  }
}

TEST(CharacterSetsTest, LookupsAndFlags) {
  InitCharacterSets();
  std::vector<int32_t> zh, cps;
  ASSERT_TRUE(GetCharacterSetCodepoints("zh", &zh, nullptr));
  for (const char* name : {"zh-TW", "zh-CN", "zh"}) {
    int32_t flags = 0;
    ASSERT_TRUE(GetCharacterSetCodepoints(name, &cps, &flags)) << name;
    EXPECT_EQ(cps, zh);
    EXPECT_EQ(flags, kChineseScriptFlag);
  }
  // A nonzero start value proves that the lookup writes 0 for a set without a CJK flag, rather
  // than leaving the variable alone.
  int32_t flags = 99;
  ASSERT_TRUE(GetCharacterSetCodepoints("en", &cps, &flags));
  EXPECT_EQ(flags, 0);

  // An empty name: false, flags untouched, nothing logged.
  android_log::Clear();
  flags = 99;
  EXPECT_FALSE(GetCharacterSetCodepoints("", &cps, &flags));
  EXPECT_EQ(flags, 99);
  EXPECT_EQ(CountLines("Character set not found"), 0);

  // A combination keeps the output when one name fails.
  cps = {7};
  // "en" is found before "pt-BR" fails, so the surviving 7 shows that no partial union is written.
  EXPECT_FALSE(GetCombinedCharacterSetCodepoints({"en", "pt-BR"}, &cps, &flags));
  EXPECT_EQ(cps, std::vector<int32_t>{7});
  EXPECT_EQ(CountLines("Character set not found: pt-BR"), 1);
  EXPECT_FALSE(GetCombinedCharacterSetCodepoints({}, &cps, &flags));
  ASSERT_TRUE(GetCombinedCharacterSetCodepoints({"ja", "ko"}, &cps, &flags));
  EXPECT_EQ(flags, kJapaneseScriptFlag | kKoreanScriptFlag);
  // 10 digits and 52 letters share nothing, hence 62.
  ASSERT_TRUE(GetCombinedCharacterSetCodepoints({"digit", "alpha"}, &cps, &flags));
  EXPECT_EQ(cps.size(), 62u);

  Language zh_tw;
  ASSERT_TRUE(i18n::languages::LanguageFromCode("zh-TW", 5, &zh_tw));
  ASSERT_TRUE(GetLanguageCodepoints({zh_tw}, &cps, &flags));
  EXPECT_EQ(cps, zh);
  EXPECT_EQ(flags, kChineseScriptFlag);
}

TEST(CharacterSetsTest, Whitelists) {
  InitCharacterSets();
  FakeClassifier classifier;
  // The last class mixes scripts within one string, to check that a string passes only when every
  // code point does.
  classifier.classes = {{"\x01"},     {"\x02"}, {"a"},    {"é", "ç"}, {"한", "국"},
                        {"ひ", "中"}, {"  "},   {"\t\n"}, {"="},      {"ab", "aé", "a한"}};
  // Entry i of an expected list belongs to class i, and noise classes give empty entries. For
  // "ko", "a한" passes because 'a' is in the set and the hangul letter comes in through the flag;
  // for "en" the same string fails on its second letter. "中" passes for "ja" as well as "zh", but
  // "ひ" fails for "zh".
  struct Case {
    std::string set;
    std::vector<std::vector<std::string>> expected;
  } cases[] = {
      {"en", {{}, {}, {"a"}, {"é"}, {}, {}, {"  "}, {"\t\n"}, {}, {"ab", "aé"}}},
      {"ko", {{}, {}, {"a"}, {}, {"한", "국"}, {}, {"  "}, {"\t\n"}, {"="}, {"ab", "a한"}}},
      {"ja", {{}, {}, {"a"}, {}, {}, {"ひ", "中"}, {"  "}, {"\t\n"}, {"="}, {"ab"}}},
      {"zh", {{}, {}, {"a"}, {"é"}, {}, {"中"}, {"  "}, {"\t\n"}, {"="}, {"ab", "aé"}}},
      // No set for Brazilian Portuguese: every string passes.
      {"pt-BR",
       {{},
        {},
        {"a"},
        {"é", "ç"},
        {"한", "국"},
        {"ひ", "中"},
        {"  "},
        {"\t\n"},
        {"="},
        {"ab", "aé", "a한"}}},
  };
  for (const Case& c : cases) {
    ClassifierWhitelist whitelist;
    GetClassifierWhitelist(classifier, c.set, &whitelist);
    EXPECT_EQ(whitelist, c.expected) << c.set;
  }
  Language pt_br;
  ASSERT_TRUE(i18n::languages::LanguageFromCode("pt-BR", 5, &pt_br));
  android_log::Clear();
  ClassifierWhitelist whitelist;
  GetClassifierWhitelistForLanguages(classifier, {pt_br}, &whitelist);
  // Index 4 is the "pt-BR" row above, so a row inserted before it must move this index.
  EXPECT_EQ(whitelist, cases[4].expected);
  EXPECT_EQ(CountLines("Character set not found: pt-BR"), 1);

  std::string chars;
  CollectClassifierChars(classifier, &chars);
  // Class order and repeats are kept, and the two noise strings are absent.
  EXPECT_EQ(chars, "aéç한국ひ中  \t\n=abaéa한");
  std::vector<int32_t> cps;
  GetClassifierCodepoints(classifier, &cps);
  EXPECT_TRUE(std::is_sorted(cps.begin(), cps.end()));
  // Tab, code 9, is the smallest printable-class code point; a leaked noise string would put 1 or
  // 2 in front.
  EXPECT_EQ(cps.front(), '\t');
}

TEST(CharacterSetsDeathTest, PrintableClassWithoutStrings) {
  InitCharacterSets();
  FakeClassifier classifier;
  // Class 3 is empty and lies past the first printable class, 2, so it is fatal. Empty noise
  // entries are normal.
  classifier.classes = {{"\x01"}, {"\x02"}, {"a"}, {}};
  ClassifierWhitelist whitelist;
  EXPECT_DEATH(GetClassifierWhitelist(classifier, "en", &whitelist), "class_chars.size\\(\\) > 0");
}

TEST(CharacterSetsTest, ParseLanguages) {
  // EXPECT rather than ASSERT, because ASSERT returns void and cannot be used in a lambda that
  // returns a value.
  auto lang = [](const char* code) {
    Language l;
    EXPECT_TRUE(i18n::languages::LanguageFromCode(code, strlen(code), &l)) << code;
    return l;
  };
  struct Case {
    std::string text;
    bool ok;
    std::vector<Language> expected;
    int unknown_lines;
  } cases[] = {
      {"und", true, {}, 0},
      {"", true, {}, 0},
      {"fra+deu", true, {lang("fr"), lang("de")}, 0},
      {"zh-Hant", true, {lang("zh")}, 0},
      {"en++fr", true, {lang("en"), lang("fr")}, 0},
      {"en+xx-nonesuch+de", false, {lang("en"), lang("de")}, 1},
  };
  for (const Case& c : cases) {
    android_log::Clear();
    // The stale entry shows that the parse replaces the list instead of appending, even when the
    // result is empty.
    std::vector<Language> got = {lang("ru")};
    EXPECT_EQ(ParseLanguages(c.text, &got), c.ok) << c.text;
    EXPECT_EQ(got, c.expected) << c.text;
    EXPECT_EQ(CountLines("Unknown language "), c.unknown_lines) << c.text;
  }
  android_log::Clear();
  std::vector<Language> got;
  EXPECT_FALSE(ParseLanguages("xx-nonesuch", &got));
  EXPECT_EQ(CountLines("Unknown language xx-nonesuch"), 1);
}

TEST(CharacterSetsTest, ClassTests) {
  InitCharacterSets();
  EXPECT_TRUE(IsUnicodePunctuation('='));
  EXPECT_TRUE(IsUnicodePunctuation('`'));
  EXPECT_TRUE(IsUnicodePunctuation(0xFF65));
  EXPECT_FALSE(IsUnicodePunctuation(' '));
  EXPECT_FALSE(IsUnicodePunctuation('a'));
  EXPECT_TRUE(IsUnicodeDigit(0x0665));
  EXPECT_TRUE(IsUnicodeDigit('0'));
  EXPECT_FALSE(IsUnicodeDigit('a'));
  EXPECT_TRUE(IsUnicodeDescender(0x1EF9));
  EXPECT_FALSE(IsUnicodeDescender('a'));
  EXPECT_TRUE(IsUnicodePunctuationUtf8("", 0));
  // The length is in bytes: U+3001 takes three in UTF-8, and U+0660 below takes two.
  EXPECT_TRUE(IsUnicodePunctuationUtf8("\u3001", 3));
  EXPECT_FALSE(IsUnicodePunctuationUtf8(" ", 1));
  EXPECT_TRUE(IsUnicodeDigitUtf8("\u0660", 2));
  EXPECT_FALSE(IsUnicodeDigitUtf8("x", 1));
}

}  // namespace
}  // namespace scene
}  // namespace ocr
