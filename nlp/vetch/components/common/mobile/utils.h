// Small text helpers of the language-identification library.
#ifndef NLP_VETCH_COMPONENTS_COMMON_MOBILE_UTILS_H_
#define NLP_VETCH_COMPONENTS_COMMON_MOBILE_UTILS_H_

#include <stdint.h>

#include <string>
#include <vector>

namespace nlp_vetch {
namespace mobile {
namespace utils {

// strtol with base 0 ("0x10" is 16, "010" is 8), truncated to 32 bits; true
// when the whole text was consumed.
bool ParseInt32(const char* text, int32_t* value);

// `func` applied to `str`; a failure is fatal ("Error parsing \"<str>\"").
int32_t ParseOrDie(const std::string& str, bool (*func)(const char*, int32_t*));

// Pieces of `text` between the separators; empty pieces stay, an empty text
// gives none.
std::vector<std::string> SplitByChar(const std::string& text, char separator);

// `text` without leading and trailing white space (C-locale isspace).
std::string TrimWhitespace(const std::string& text);

}  // namespace utils
}  // namespace mobile
}  // namespace nlp_vetch

#endif  // NLP_VETCH_COMPONENTS_COMMON_MOBILE_UTILS_H_
