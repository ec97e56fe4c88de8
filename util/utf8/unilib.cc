/*
 * Converts between UTF-8 bytes and code points, checks structure, answers character property
 * questions and lower-cases. The decoder and encoder are hand-written and let surrogates through,
 * while WellFormedPrefixLength and StructurallyValidPrefix refuse them. Property queries go to the
 * shared objects returned by Get(), SimpleToLower searches the sorted tables of unicode_tables.h,
 * and the buffer lower-casers share one loop that differs only in its state table. No function
 * here keeps state between calls, so a caller continues a partial result from the returned counts.
 */
#include "util/utf8/unilib.h"

#include "util/utf8/internal/utf8statetable_data.h"
#include "util/utf8/unicode_property.h"
#include "util/utf8/unicode_tables.h"

namespace unilib {
namespace {

bool IsCont(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

// Indexes the table with the top four bits of the lead byte: 0xE2 >> 4 is 14, which gives 3.
// Nothing checks the following bytes or the end of the buffer, so the result can lie past the end
// when the text is cut inside a character.
const char* OneCharLen(const char* p) {
  static const unsigned char kLen[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 3, 4};
  return p + kLen[static_cast<unsigned char>(*p) >> 4];
}

// Counts by lead bytes without decoding, so "a\xC3\xA9" gives 2 and two stray 0x80 bytes give 0.
int UTF8CharCount(const char* s, int len) {
  int n = 0;
  for (int i = 0; i < len; ++i) n += !IsCont(static_cast<unsigned char>(s[i]));
  return n;
}

bool IsFullCharacter(const char* s, int len) {
  if (len <= 0) return false;
  unsigned char b = static_cast<unsigned char>(s[0]);
  // A continuation byte in first place falls into the two-byte case, which matches DecodeUTF8Char:
  // it also waits for a second byte before calling such input ill-formed.
  int need = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  return len >= need;
}

// Tests `len` before reading each further byte, so a return of 0 means that more input could still
// decide the case. A loop that advances by the result must handle 0 itself or it will not move.
int DecodeUTF8Char(const char* s, int len, int32_t* cp) {
  *cp = kReplacement;
  if (len <= 0) return 0;
  const unsigned char* b = reinterpret_cast<const unsigned char*>(s);
  if (b[0] < 0x80) {
    *cp = b[0];
    return 1;
  }
  if (len < 2) return 0;
  if (!IsCont(b[1]) || b[0] < 0xC0) return 1;
  if (b[0] < 0xE0) {
    int32_t v = (b[0] & 0x1F) << 6 | (b[1] & 0x3F);
    // Overlong form: C0 80 yields 0, which fits in one byte, so only the lead byte is consumed.
    if (v < 0x80) return 1;
    *cp = v;
    return 2;
  }
  if (len < 3) return 0;
  if (!IsCont(b[2])) return 1;
  if (b[0] < 0xF0) {
    int32_t v = (b[0] & 0x0F) << 12 | (b[1] & 0x3F) << 6 | (b[2] & 0x3F);
    // Rejects overlong forms only. ED A0 80 passes and decodes to the surrogate 0xD800.
    if (v < 0x800) return 1;
    *cp = v;
    return 3;
  }
  if (len < 4) return 0;
  if (b[0] > 0xF7 || !IsCont(b[3])) return 1;
  int32_t v = (b[0] & 0x07) << 18 | (b[1] & 0x3F) << 12 | (b[2] & 0x3F) << 6 | (b[3] & 0x3F);
  // One range test on the plane covers both limits: F0 80 80 80 gives plane 0, an overlong form,
  // and F4 90 80 80 gives 0x110000, plane 17, above the last code point.
  int plane = (v >> 16) & 0x1F;
  if (plane < 1 || plane > 16) return 1;
  *cp = v;
  return 4;
}

// Passing 4 does not read past a shorter whole character, because the third and fourth bytes are
// touched only when the lead byte calls for them.
int DecodeUTF8CharUnbounded(const char* s, int32_t* cp) { return DecodeUTF8Char(s, 4, cp); }

int EncodeUTF8Char(int32_t cp, char* buf) {
  // As unsigned, a negative value becomes larger than 0x110000 and so ends up as U+FFFD below.
  uint32_t v = static_cast<uint32_t>(cp);
  if (v <= 0x7F) {
    buf[0] = static_cast<char>(v);
    return 1;
  }
  if (v <= 0x7FF) {
    buf[0] = static_cast<char>(0xC0 | v >> 6);
    buf[1] = static_cast<char>(0x80 | (v & 0x3F));
    return 2;
  }
  // Must come before the four-byte test, so that the replacement takes the three-byte path.
  if (v >= 0x110000) v = kReplacement;
  if (v > 0xFFFF) {
    buf[0] = static_cast<char>(0xF0 | v >> 18);
    buf[1] = static_cast<char>(0x80 | ((v >> 12) & 0x3F));
    buf[2] = static_cast<char>(0x80 | ((v >> 6) & 0x3F));
    buf[3] = static_cast<char>(0x80 | (v & 0x3F));
    return 4;
  }
  buf[0] = static_cast<char>(0xE0 | v >> 12);
  buf[1] = static_cast<char>(0x80 | ((v >> 6) & 0x3F));
  buf[2] = static_cast<char>(0x80 | (v & 0x3F));
  return 3;
}

int EncodeValidUTF8Char(int32_t cp, char* buf) {
  return EncodeUTF8Char(IsValidCodepoint(cp) ? cp : kReplacement, buf);
}

int WellFormedPrefixLength(const char* s, size_t len) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(s);
  if (len == 0) return 0;
  if (b[0] < 0x80) return 1;
  // Only the second byte has a range that depends on the lead byte. E0 and F0 raise the lower
  // bound to shut out overlong forms, ED lowers the upper bound against surrogates, and F4 lowers
  // it against values above U+10FFFF. For ED A0 80 the second byte exceeds 0x9F, so the result is
  // 1.
  unsigned char lo = 0x80, hi = 0xBF;
  int need;
  if (b[0] >= 0xC2 && b[0] <= 0xDF) {
    need = 2;
  } else if (b[0] >= 0xE0 && b[0] <= 0xEF) {
    need = 3;
    if (b[0] == 0xE0) lo = 0xA0;
    if (b[0] == 0xED) hi = 0x9F;
  } else if (b[0] >= 0xF0 && b[0] <= 0xF4) {
    need = 4;
    if (b[0] == 0xF0) lo = 0x90;
    if (b[0] == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  int n = 1;
  for (; n < need && static_cast<size_t>(n) < len; ++n) {
    unsigned char c = b[n];
    if (n == 1 ? (c < lo || c > hi) : !IsCont(c)) break;
  }
  return n;  // == need when complete; a shorter n is a maximal ill-formed prefix.
}

size_t StructurallyValidPrefix(const char* s, size_t len) {
  // The scan counts in int: very long texts go in pieces. A piece that ends
  // inside a character stops just before it, and the next piece starts there.
  constexpr size_t kPiece = size_t{1} << 30;
  size_t done = 0;
  while (done < len) {
    size_t rest = len - done;
    int piece = static_cast<int>(rest > kPiece ? kPiece : rest);
    int consumed = 0;
    int code = utf8_state_tables::ScanValid(utf8_state_tables::kStructurallyValid,
                                            reinterpret_cast<const uint8_t*>(s + done), piece,
                                            &consumed);
    done += static_cast<size_t>(consumed);
    if (code == utf8_state_tables::kExitOK) continue;
    // A stop within the last three bytes of a piece may be a character cut by the piece border, so
    // the scan restarts there. If the character is really ill-formed, the next piece consumes
    // nothing and the loop ends, because `consumed` must be positive to go on.
    bool cut = static_cast<size_t>(piece) < rest && consumed > piece - 4 && consumed > 0;
    if (!cut) break;
  }
  return done;
}

bool IsChineseLetter(int32_t c) { return ChineseLetterProperty::Get().HoldsFor(c); }
bool IsJapaneseLetter(int32_t c) { return JapaneseLetterProperty::Get().HoldsFor(c); }
bool IsKoreanLetter(int32_t c) { return KoreanLetterProperty::Get().HoldsFor(c); }
bool IsWhitespace(int32_t c) { return WhitespaceProperty::Get().HoldsFor(c); }
bool IsUpperChar(int32_t c) { return UpperProperty::Get().HoldsFor(c); }
bool IsLowerChar(int32_t c) { return LowerProperty::Get().HoldsFor(c); }

int32_t SimpleToLower(int32_t c) {
  using namespace utf8_tables;  // NOLINT
  for (int i = 0; i < kLowerFullCount; ++i) {
    // The ranges are sorted, so no later one can contain `c` either.
    if (kLowerFull[i].first > c) break;
    if (c <= kLowerFull[i].last) return c + kLowerFull[i].delta - kDeltaBias;
  }
  for (int i = 0; i < kLowerAlternatingCount; ++i) {
    const CaseRange& r = kLowerAlternating[i];
    if (r.first > c) break;
    // Only code points at an even distance from `first` are mapped. In a range starting at 0x100
    // with a stored delta of 0x100001, 0x100 becomes 0x101, while 0x101 is skipped and stays as it
    // is.
    if (c <= r.last && (c - r.first) % 2 == 0) return c + r.delta - kDeltaBias;
  }
  int lo = 0, hi = kLowerSinglesCount;
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    if (kLowerSingles[mid].codepoint < c)
      lo = mid + 1;
    else
      hi = mid;
  }
  // The search ends at the first entry not below `c`, which may be the end of the table or a
  // larger code point, so both must be ruled out.
  if (lo < kLowerSinglesCount && kLowerSingles[lo].codepoint == c) {
    return c + kLowerSingles[lo].delta - kDeltaBias;
  }
  return c;
}

size_t SpanWhitespace(const char* s, size_t len) {
  // SpanWith takes an int length, so at most the first INT32_MAX bytes are examined and a longer
  // run is reported short.
  return static_cast<size_t>(
      WhitespaceProperty::Get().SpanWith(s, static_cast<int>(len > INT32_MAX ? INT32_MAX : len)));
}
size_t SpanNonWhitespace(const char* s, size_t len) {
  return static_cast<size_t>(WhitespaceProperty::Get().SpanWithout(
      s, static_cast<int>(len > INT32_MAX ? INT32_MAX : len)));
}

namespace {

// Alternates between a byte loop for ASCII and Replace for the rest, with `in` and `out` as the
// common position. The counts are stored on every exit, so they also describe the work done before
// an error.
int LowerWithTable(const utf8_state_tables::UTF8StateTable& table, const char* src,
                   int src_len, char* dst, int dst_len, int* consumed, int* filled) {
  namespace st = utf8_state_tables;
  *consumed = 0;
  *filled = 0;
  // Refuses a short destination before any work, leaving both counts at 0.
  if (dst_len < src_len) return st::kExitDstSpaceFull;
  int in = 0, out = 0;
  while (in < src_len) {
    // ASCII: A-Z to a-z, a byte at a time (the state table leaves ASCII to
    // this pass).
    while (in < src_len && static_cast<unsigned char>(src[in]) < 0x80) {
      if (out >= dst_len) {
        *consumed = in;
        *filled = out;
        return st::kExitDstSpaceFull;
      }
      char c = src[in++];
      dst[out++] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
    }
    if (in == src_len) break;
    int used = 0, wrote = 0, changed = 0;
    int code = st::Replace(table, reinterpret_cast<const uint8_t*>(src + in),
                           src_len - in, reinterpret_cast<uint8_t*>(dst + out), dst_len - out,
                           &used, &wrote, &changed);
    in += used;
    out += wrote;
    // The table asks to be called again: both offsets have already moved, so control returns to
    // the ASCII loop at the next unread byte.
    if (code == st::kExitDoAgain) continue;
    if (code != st::kExitOK) {
      *consumed = in;
      *filled = out;
      return code;
    }
  }
  *consumed = in;
  *filled = out;
  return st::kExitOK;
}

}  // namespace

int ToLowerUTF8(const char* src, int src_len, char* dst, int dst_len, int* consumed,
                int* filled) {
  return LowerWithTable(utf8_state_tables::kToLower, src, src_len, dst, dst_len, consumed,
                        filled);
}

int ToLowerUnvoicedUTF8(const char* src, int src_len, char* dst, int dst_len, int* consumed,
                        int* filled) {
  return LowerWithTable(utf8_state_tables::kToLowerUnvoiced, src, src_len, dst, dst_len,
                        consumed, filled);
}

}  // namespace unilib
