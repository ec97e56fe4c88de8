// Byte-string utilities of the content parsers. ASCII rules only: bytes
// above 0x7F are never letters, digits or whitespace.
#ifndef BARCODE_TEXT_UTIL_H_
#define BARCODE_TEXT_UTIL_H_

#include <string>
#include <vector>

namespace barcode {

// Space or tab.
bool IsBlank(char c);

// The pieces in order, each preceded by `separator` whenever the text
// joined so far is non-empty. So empty pieces before the first non-empty one
// add nothing, while every later piece, empty or not, adds a separator:
// {"", "a", "", "b"} joined with ", " is "a, , b", and {"a", ""} gives "a, ".
std::string JoinStrings(const std::vector<std::string>& pieces, const std::string& separator);

// Every `from` byte becomes `to`, in place.
void ReplaceChar(std::string* text, char from, char to);

// Removes one final "\n" (with its "\r" before it, if any); true when
// something was removed.
bool StripTrailingLineBreak(std::string* text);

// Removes trailing / leading and trailing ASCII whitespace (space, \t, \n,
// \v, \f, \r).
void StripTrailingWhitespace(std::string* text);
void StripWhitespace(std::string* text);

void AsciiToUpper(std::string* text);
void AsciiToLower(std::string* text);

// Removes bytes found in `set` from the end, then from the start; returns how
// many were removed.
int StripCharacters(std::string* text, const std::string& set);

// An empty text starts only with an empty prefix.
bool StartsWith(const std::string& text, const std::string& prefix);

// "%XY" (two hex digits, either case) becomes that byte and "+" a space;
// everything else, a "%" without two hex digits after it included, is
// copied.
std::string UrlDecode(const std::string& text);

// Replaces the first occurrence of `from` (or every one, left to right
// without overlap, when `all`); an empty `from` changes nothing.
std::string ReplaceAll(const std::string& text, const std::string& from, const std::string& to,
                       bool all);

// Pieces between `separator` bytes, empty pieces kept (a trailing separator
// gives a final empty piece); an empty text gives no pieces.
std::vector<std::string> SplitString(const std::string& text, char separator);

// strtod / base-10 strtol over the whole text: true when the text is
// non-empty, a number was read and only ASCII whitespace follows it. On
// false `out` is unspecified. ParseInt also fails on values outside long.
bool ParseDouble(const std::string& text, double* out);
bool ParseInt(const std::string& text, long* out);

}  // namespace barcode

#endif  // BARCODE_TEXT_UTIL_H_
