// UTF-8 string helpers of the OCR code: conversion to and from code points,
// repair of ill-formed text, whitespace collapsing and fixed-length splitting.
#ifndef I18N_UTF8_STRUTIL_H_
#define I18N_UTF8_STRUTIL_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "absl/strings/string_view.h"
#include "util/utf8/unilib.h"

namespace i18n {
namespace utf8 {

// Calls f(code point) for each code point of the text, in order. An
// ill-formed or incomplete position gives U+FFFD and advances one byte.
template <typename F>
void ForEachCodepoint(const char* s, size_t len, F f) {
  size_t i = 0;
  while (i < len) {
    int32_t cp;
    const size_t left = len - i;
    const int n = unilib::DecodeUTF8Char(s + i, left > 4 ? 4 : static_cast<int>(left), &cp);
    f(cp);
    i += (cp == unilib::kReplacement && n != 3) ? 1 : static_cast<size_t>(n);
  }
}

// Replaces `*out` with the code points of the text, as ForEachCodepoint
// gives them.
void UTF8ToCodepoints(const char* s, size_t len, std::vector<int32_t>* out);
// Invalid values (negative, surrogates, above U+10FFFF) become U+FFFD.
std::string CodepointsToUTF8(const int32_t* cps, size_t count);

// Copies `src` to `dst` (which may be the same buffer, at least `src_bytes`
// long: fatal otherwise) replacing each byte at which no well-formed sequence
// starts by `replace_char` (0x20-0x7E, fatal otherwise). Returns src_bytes.
size_t CoerceToStructurallyValid(const char* src, size_t src_bytes, char* dst, size_t dst_bytes,
                                 char replace_char);
std::string CoerceToStructurallyValid(absl::string_view src, char replace_char);
void CoerceToStructurallyValid(std::string* s, char replace_char);

// The lower case of `text` for language identification (see
// unilib::ToLowerUTF8). Invalid bytes become blanks first, after an ERROR line.
std::string ToLowerForLanguageId(absl::string_view text);
// The same with voiced and semi-voiced katakana folded to their plain
// letters (unilib::ToLowerUnvoicedUTF8): the text conversion of the
// language models.
std::string ToLowerUnvoiced(absl::string_view text);

// In place: no leading or trailing whitespace, every inner run of whitespace
// one blank. Invalid bytes become blanks first (after an ERROR line). A null
// pointer is fatal.
void CollapseWhitespace(std::string* s);

// Delimiter for absl::StrSplit that cuts text into pieces of `n` characters
// (fatal when n <= 0). Ill-formed bytes advance by their longest well-formed
// prefix, at least one byte.
class ByUtf8CharLength {
 public:
  explicit ByUtf8CharLength(int n);
  absl::string_view Find(absl::string_view text, size_t pos) const;

 private:
  int n_;
};

}  // namespace utf8
}  // namespace i18n

#endif  // I18N_UTF8_STRUTIL_H_
