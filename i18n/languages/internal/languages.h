// The language table: `Language` is an index into one constant table of 183
// languages with an English name and up to three codes each.
#ifndef I18N_LANGUAGES_INTERNAL_LANGUAGES_H_
#define I18N_LANGUAGES_INTERNAL_LANGUAGES_H_

#include <stddef.h>

namespace i18n {
namespace languages {

enum Language : unsigned {
  ENGLISH = 0,
  HEBREW = 6,
  CHINESE_T = 69,
  TG_UNKNOWN_LANGUAGE = 25,
  UNKNOWN_LANGUAGE = 26,
  NUM_LANGUAGES = 183,
};

// The English name; values above 182 give "invalid_language".
const char* LanguageEnglishName(Language lang);

// The first present code of the two-letter, three-letter and further columns;
// values above 182 and rows without a code give " invalid_language_code".
const char* LanguageCode(Language lang);

// True and the row's value for a known code (ASCII case and '-'/'_' ignored);
// false and UNKNOWN_LANGUAGE otherwise. `code` may be null when `len` is 0.
bool LanguageFromCode(const char* code, size_t len, Language* out);

}  // namespace languages
}  // namespace i18n

#endif  // I18N_LANGUAGES_INTERNAL_LANGUAGES_H_
