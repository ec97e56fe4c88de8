/*
 * Checks the language table in both directions: codes to index through LanguageFromCode, and index
 * to code and name through LanguageCode and LanguageEnglishName. Fixed samples pin aliases, case
 * and separator handling, bad input and out-of-range values, and a loop over the table then ties
 * the two directions together.
 */
#include "i18n/languages/internal/languages.h"

#include <string.h>

#include "gtest/gtest.h"

namespace i18n {
namespace languages {
// Declared outside the unnamed namespace, since inside it the name would have internal linkage and
// could not link to a definition elsewhere.
size_t LanguageCodeCountForTest();
namespace {

TEST(LanguagesTest, FromCode) {
  struct Case {
    const char* code;
    bool known;
    unsigned lang;
  } cases[] = {
      {"EN", true, 0},    {"en", true, 0},       {"zh-TW", true, 69},   {"ZH_tw", true, 69},
      {"he", true, 6},    {"iw", true, 6},       {"mul", true, 25},     {"und", true, 26},
      {"lif", true, 109}, {"sit-NP", true, 109}, {"sr-Latn", true, 92}, {"war", true, 182},
      {"xx", false, 26},  {"", false, 26},       {"e", false, 26},      {"en-", false, 26},
  };
  for (const Case& c : cases) {
    // Starts at a value that the failing cases do not expect, so a lookup that leaves the output
    // alone is caught: "xx" must turn 0 into 26. The returned flag matters too, because "und" is a
    // known code that also gives 26.
    Language l = ENGLISH;
    EXPECT_EQ(LanguageFromCode(c.code, strlen(c.code), &l), c.known) << c.code;
    EXPECT_EQ(l, c.lang) << c.code;
  }
  Language l = ENGLISH;
  EXPECT_FALSE(LanguageFromCode(nullptr, 0, &l));
  EXPECT_EQ(l, UNKNOWN_LANGUAGE);
  // Only the given bytes count.
  EXPECT_TRUE(LanguageFromCode("english", 2, &l));
  EXPECT_EQ(l, ENGLISH);
}

TEST(LanguagesTest, EveryCodeIsKeyedOnce) { EXPECT_EQ(LanguageCodeCountForTest(), 346u); }

TEST(LanguagesTest, CodesAndNames) {
  struct Case {
    unsigned lang;
    const char* code;
    const char* name;
  } cases[] = {
      {107, "chr", "CHEROKEE"},
      {109, "sit-NP", "LIMBU"},
      {26, "un", "Unknown"},
      {69, "zh-TW", "ChineseT"},
      {0, "en", "ENGLISH"},
      {182, "war", "WARAY_PHILIPPINES"},
      {183, " invalid_language_code", "invalid_language"},
      {static_cast<unsigned>(-1), " invalid_language_code", "invalid_language"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(LanguageCode(static_cast<Language>(c.lang)), c.code) << c.lang;
    EXPECT_STREQ(LanguageEnglishName(static_cast<Language>(c.lang)), c.name) << c.lang;
  }
  // Every row's code maps back to its row.
  for (unsigned i = 0; i < NUM_LANGUAGES; ++i) {
    const char* code = LanguageCode(static_cast<Language>(i));
    Language l;
    ASSERT_TRUE(LanguageFromCode(code, strlen(code), &l)) << i;
    EXPECT_EQ(l, i);
  }
}

}  // namespace
}  // namespace languages
}  // namespace i18n
