// Decoding, encoding and structural validity of UTF-8, and the Unicode
// properties of the OCR code (Chinese, Japanese, Korean letters, upper and
// lower case, whitespace) and the simple lower-case mapping.
#ifndef UTIL_UTF8_UNILIB_H_
#define UTIL_UTF8_UNILIB_H_

#include <stddef.h>
#include <stdint.h>

namespace unilib {

constexpr int32_t kReplacement = 0xFFFD;

inline bool IsValidCodepoint(int32_t c) {
  return (c >= 0 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0x10FFFF);
}

// Pointer past the character at `p`, by its lead byte alone (continuation
// bytes count as one).
const char* OneCharLen(const char* p);
// Bytes that are not continuation bytes (0x80-0xBF).
int UTF8CharCount(const char* s, int len);
// Whether `len` bytes hold the whole character the lead byte announces.
bool IsFullCharacter(const char* s, int len);

// Decodes one character of at most `len` bytes into *cp and returns its
// length. Ill-formed input gives U+FFFD with length 1, incomplete input
// U+FFFD with length 0 (see the .cc for the exact cases).
int DecodeUTF8Char(const char* s, int len, int32_t* cp);
// The same for a buffer known to hold a whole character.
int DecodeUTF8CharUnbounded(const char* s, int32_t* cp);

// Writes 1-4 bytes (values of 0x110000 and above become U+FFFD; surrogates
// are encoded as they are). `buf` needs 4 bytes.
int EncodeUTF8Char(int32_t cp, char* buf);
// As above, writing U+FFFD for negative values, surrogates and values above U+10FFFF.
int EncodeValidUTF8Char(int32_t cp, char* buf);

// Length of the longest prefix of well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF).
size_t StructurallyValidPrefix(const char* s, size_t len);
inline bool IsStructurallyValid(const char* s, size_t len) {
  return StructurallyValidPrefix(s, len) == len;
}
// Length of the longest prefix of `s` that begins a well-formed sequence
// (0 when the first byte cannot start one).
int WellFormedPrefixLength(const char* s, size_t len);

bool IsChineseLetter(int32_t c);
bool IsJapaneseLetter(int32_t c);
bool IsKoreanLetter(int32_t c);
bool IsUpperChar(int32_t c);
bool IsLowerChar(int32_t c);
bool IsWhitespace(int32_t c);

// Simple lower-case mapping of Unicode 6.3 (c unchanged when it has none).
int32_t SimpleToLower(int32_t c);

// Leading bytes of whitespace / non-whitespace characters. A character cut
// off by the end of the input is not counted; ill-formed bytes are not
// whitespace.
size_t SpanWhitespace(const char* s, size_t len);
size_t SpanNonWhitespace(const char* s, size_t len);

// Lower-cases UTF-8 (Unicode 11.0 simple mapping, fullwidth digits and
// letters to ASCII, halfwidth katakana to their standard forms with
// halfwidth voiced marks composed) from `src` into `dst`, which must hold at
// least `src_len` bytes. Returns a state-table exit code: kExitOK when all is
// done, kExitDstSpaceFull when `dst` filled up before the character at
// *consumed, kExitIllegalStructure at an ill-formed character. *consumed and
// *filled count the bytes read and written.
int ToLowerUTF8(const char* src, int src_len, char* dst, int dst_len, int* consumed, int* filled);
// The same, also folding voiced and semi-voiced katakana (U+30F4, ga to do,
// ba/pa to bo/po) to their plain letters; halfwidth voiced marks are not
// composed.
int ToLowerUnvoicedUTF8(const char* src, int src_len, char* dst, int dst_len, int* consumed,
                        int* filled);

}  // namespace unilib

#endif  // UTIL_UTF8_UNILIB_H_
