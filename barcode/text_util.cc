/*
 * Byte-level helpers that trim, split, join, replace, decode and parse strings without regard to
 * locale for letters and whitespace. The editing functions change the caller's string in place,
 * while the others build a new one or fill an output argument. Trimming and number parsing share
 * one definition of whitespace, so both accept the same trailing bytes.
 */
#include "barcode/text_util.h"

#include <cerrno>
#include <cstdlib>

namespace barcode {

namespace {

bool IsAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Returns 0 to 15, or -1 for a byte that is no hex digit; UrlDecode relies on the sign to test
// before it converts.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool OnlySpaceFrom(const char* p, const char* end) {
  for (; p < end; ++p) {
    if (!IsAsciiSpace(*p)) return false;
  }
  return true;
}

}  // namespace

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string JoinStrings(const std::vector<std::string>& pieces, const std::string& separator) {
  std::string out;
  for (const std::string& p : pieces) {
    if (!out.empty()) out += separator;
    out += p;
  }
  return out;
}

void ReplaceChar(std::string* text, char from, char to) {
  for (char& c : *text) {
    if (c == from) c = to;
  }
}

bool StripTrailingLineBreak(std::string* text) {
  if (text->empty() || text->back() != '\n') return false;
  text->pop_back();
  // A "\r" goes only together with the "\n" after it, so "ab\r" stays whole.
  if (!text->empty() && text->back() == '\r') text->pop_back();
  return true;
}

void StripTrailingWhitespace(std::string* text) {
  size_t n = text->size();
  while (n > 0 && IsAsciiSpace((*text)[n - 1])) --n;
  text->resize(n);
}

void StripWhitespace(std::string* text) {
  // Trimming the end first leaves less to move when the front is erased; an all-blank text is
  // already empty by then.
  StripTrailingWhitespace(text);
  size_t i = 0;
  while (i < text->size() && IsAsciiSpace((*text)[i])) ++i;
  text->erase(0, i);
}

void AsciiToUpper(std::string* text) {
  for (char& c : *text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
}

void AsciiToLower(std::string* text) {
  for (char& c : *text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

// `set` is a list of single bytes, not a substring. If every byte is in it, the first loop empties
// the text and the second finds nothing.
int StripCharacters(std::string* text, const std::string& set) {
  const size_t before = text->size();
  size_t n = text->size();
  while (n > 0 && set.find((*text)[n - 1]) != std::string::npos) --n;
  text->resize(n);
  size_t i = 0;
  while (i < text->size() && set.find((*text)[i]) != std::string::npos) ++i;
  text->erase(0, i);
  return static_cast<int>(before - text->size());
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  if (text.empty()) return prefix.empty();
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

std::string UrlDecode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Both digits must lie inside the text, so a "%" among the last two bytes is copied as it is.
    // "%2C" gives 2 * 16 + 12 = 44, a comma.
    if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      // Skips the two digits; the loop's own step passes the "%". Output is not scanned again, so
      // "%2B" yields a plain "+".
      i += 2;
    } else if (c == '+') {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string ReplaceAll(const std::string& text, const std::string& from, const std::string& to,
                       bool all) {
  // An empty `from` would be found at `pos` each time without advancing it, and the loop would not
  // end.
  if (from.empty()) return text;
  std::string out;
  size_t pos = 0;
  while (true) {
    const size_t hit = text.find(from, pos);
    if (hit == std::string::npos) break;
    out.append(text, pos, hit - pos);
    out += to;
    // Continues after the match in the source text, so a `to` that contains `from` is not replaced
    // again.
    pos = hit + from.size();
    if (!all) break;
  }
  out.append(text, pos, std::string::npos);
  return out;
}

std::vector<std::string> SplitString(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  if (text.empty()) return pieces;
  size_t start = 0;
  while (true) {
    const size_t hit = text.find(separator, start);
    if (hit == std::string::npos) {
      pieces.push_back(text.substr(start));
      break;
    }
    pieces.push_back(text.substr(start, hit - start));
    start = hit + 1;
  }
  return pieces;
}

bool ParseDouble(const std::string& text, double* out) {
  if (text.empty()) return false;
  const char* begin = text.c_str();
  char* end = nullptr;
  *out = std::strtod(begin, &end);
  if (end == begin) return false;
  // Measured against the real size: an embedded NUL stops strtod early, is not whitespace and
  // makes the parse fail. Range errors are not checked here, unlike in ParseInt.
  return OnlySpaceFrom(end, begin + text.size());
}

bool ParseInt(const std::string& text, long* out) {
  if (text.empty()) return false;
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtol leaves errno alone on success, so an old ERANGE would otherwise reject a good number.
  errno = 0;
  *out = std::strtol(begin, &end, 10);
  if (end == begin || errno == ERANGE) return false;
  return OnlySpaceFrom(end, begin + text.size());
}

}  // namespace barcode
