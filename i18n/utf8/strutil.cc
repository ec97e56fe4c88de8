/*
 * Converts, repairs, lower-cases, collapses and splits UTF-8 text on top of the unilib scanners.
 * Repair swaps each bad byte for one ASCII character, so the byte length stays the same.
 * Lower-casing and whitespace collapsing check the text first and run that repair when it is
 * ill-formed, because their loops rely on valid input. The two lower-case entry points differ in
 * the engine function they hand to one shared loop.
 */
#include "i18n/utf8/strutil.h"

#include <string.h>

#include "absl/strings/escaping.h"
#include "base/logging.h"
#include "util/utf8/internal/utf8statetable.h"
#include "util/utf8/unilib.h"

namespace i18n {
namespace utf8 {

void UTF8ToCodepoints(const char* s, size_t len, std::vector<int32_t>* out) {
  out->clear();
  // A code point takes at least one byte, so `len` is an upper bound and push_back does not
  // reallocate.
  out->reserve(len);
  ForEachCodepoint(s, len, [out](int32_t cp) { out->push_back(cp); });
}

std::string CodepointsToUTF8(const int32_t* cps, size_t count) {
  std::string out;
  out.reserve(count);
  char buf[4];
  for (size_t i = 0; i < count; ++i) out.append(buf, unilib::EncodeValidUTF8Char(cps[i], buf));
  return out;
}

size_t CoerceToStructurallyValid(const char* src, size_t src_bytes, char* dst, size_t dst_bytes,
                                 char replace_char) {
  CHECK_GE(dst_bytes, src_bytes);
  CHECK(replace_char >= 0x20 && replace_char <= 0x7E);
  if (src != dst) memmove(dst, src, src_bytes);
  size_t pos = 0;
  // For "a", E2, 82, "b" the valid prefix is one byte and E2 is replaced; the prefix at 82 is
  // empty, so 82 is replaced too, and "b" ends the loop.
  while (pos < src_bytes) {
    pos += unilib::StructurallyValidPrefix(dst + pos, src_bytes - pos);
    if (pos == src_bytes) break;
    dst[pos++] = replace_char;
  }
  return src_bytes;
}

std::string CoerceToStructurallyValid(absl::string_view src, char replace_char) {
  std::string out(src);
  CoerceToStructurallyValid(&out, replace_char);
  return out;
}

void CoerceToStructurallyValid(std::string* s, char replace_char) {
  CoerceToStructurallyValid(s->data(), s->size(), &(*s)[0], s->size(), replace_char);
}

namespace {

using LowerFunction = int (*)(const char*, int, char*, int, int*, int*);

std::string LowerCase(absl::string_view text, LowerFunction lower) {
  std::string repaired;
  if (!unilib::IsStructurallyValid(text.data(), text.size())) {
    LOG(ERROR) << "Invalid UTF-8: " << absl::CHexEscape(text);
    // `text` becomes a view of `repaired`, which therefore has to live until the function returns.
    repaired = CoerceToStructurallyValid(text, ' ');
    text = repaired;
  }
  std::string result;
  result.reserve(text.size());
  // Most texts fit the first buffer; a text whose lower case is longer makes
  // the engine stop before the character that does not fit.
  size_t capacity = text.size() + 8;
  char stack_buffer[256];
  std::string heap_buffer;
  size_t done = 0;
  while (true) {
    char* buffer = stack_buffer;
    if (capacity > sizeof(stack_buffer)) {
      heap_buffer.resize(capacity);
      buffer = &heap_buffer[0];
    }
    size_t rest = text.size() - done;
    // The engine counts in int; a huge text goes through in pieces that end
    // where a character ends.
    int piece = static_cast<int>(rest > (size_t{1} << 30) ? (size_t{1} << 30) : rest);
    // Steps back while the first byte after the piece is a continuation byte (10xxxxxx), so that
    // no character is split between two calls.
    if (static_cast<size_t>(piece) < rest) {
      while (piece > 0 && (static_cast<unsigned char>(text[done + piece]) & 0xC0) == 0x80) --piece;
    }
    int consumed = 0, filled = 0;
    int code = lower(text.data() + done, piece, buffer,
                                   static_cast<int>(capacity > INT32_MAX ? INT32_MAX : capacity),
                                   &consumed, &filled);
    result.append(buffer, static_cast<size_t>(filled));
    done += static_cast<size_t>(consumed);
    // The output and input progress so far are already saved, so the next round handles just the
    // rest. A 600-byte text starts with capacity 608 and goes on with 912.
    if (code == utf8_state_tables::kExitDstSpaceFull) {
      capacity += capacity / 2;
      continue;
    }
    // The text is valid, so anything else means this piece is done.
    if (done >= text.size() || consumed == 0) break;
  }
  return result;
}

}  // namespace

std::string ToLowerForLanguageId(absl::string_view text) {
  return LowerCase(text, unilib::ToLowerUTF8);
}

std::string ToLowerUnvoiced(absl::string_view text) {
  return LowerCase(text, unilib::ToLowerUnvoicedUTF8);
}

void CollapseWhitespace(std::string* s) {
  CHECK(s);
  if (s->empty()) return;
  if (!unilib::IsStructurallyValid(s->data(), s->size())) {
    LOG(ERROR) << " Not Structurally Valid: " << *s;
    CoerceToStructurallyValid(s, ' ');
  }
  char* p = &(*s)[0];
  const size_t len = s->size();
  size_t read = unilib::SpanWhitespace(p, len);
  size_t write = 0;
  bool skipped = false;
  while (read < len) {
    size_t word = unilib::SpanNonWhitespace(p + read, len - read);
    // The blank waits until another word follows, so trailing whitespace leaves none. It replaces
    // at least one skipped byte, so `write` cannot pass `read`.
    if (skipped) p[write++] = ' ';
    if (write != read) memmove(p + write, p + read, word);
    write += word;
    read += word;
    size_t ws = unilib::SpanWhitespace(p + read, len - read);
    read += ws;
    skipped = ws > 0;
  }
  s->resize(write);
}

ByUtf8CharLength::ByUtf8CharLength(int length) : n_(length) { CHECK_LT(0, length); }

absl::string_view ByUtf8CharLength::Find(absl::string_view text, size_t pos) const {
  // Fewer than n bytes cannot hold n characters. An empty view at the end of the text tells
  // StrSplit that there is no further cut; elsewhere an empty view cuts without removing anything.
  if (text.size() - pos < static_cast<size_t>(n_)) return text.substr(text.size(), 0);
  size_t i = pos;
  for (int k = 0; k < n_ && i < text.size(); ++k) {
    int n = unilib::WellFormedPrefixLength(text.data() + i, text.size() - i);
    i += n > 0 ? static_cast<size_t>(n) : 1;
  }
  return text.substr(i, 0);
}

}  // namespace utf8
}  // namespace i18n
