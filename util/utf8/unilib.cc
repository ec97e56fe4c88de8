#include "util/utf8/unilib.h"

#include "util/utf8/unicode_tables.h"

namespace unilib {
namespace {

bool IsCont(unsigned char b) { return (b & 0xC0) == 0x80; }

template <typename Range>
bool InRanges(const Range* r, int n, int32_t c) {
  int lo = 0, hi = n;
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    if (r[mid].last < c)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo < n && r[lo].first <= c;
}

struct Range {
  int32_t first, last;
};
constexpr Range kChinese[] = {
    {0x3005, 0x3005},   {0x3007, 0x3007},   {0x3021, 0x302D},   {0x3038, 0x303B},
    {0x3105, 0x312F},   {0x31A0, 0x31BA},   {0x3400, 0x4DB5},   {0x4E00, 0x9FEF},
    {0xF900, 0xFA6D},   {0xFA70, 0xFAD9},   {0x20000, 0x2A6D6}, {0x2A700, 0x2B734},
    {0x2B740, 0x2B81D}, {0x2B820, 0x2CEA1}, {0x2CEB0, 0x2EBE0}, {0x2F800, 0x2FA1D}};
constexpr Range kJapanese[] = {{0x3005, 0x3006}, {0x3031, 0x3035}, {0x303C, 0x303C},
                               {0x3041, 0x3096}, {0x3099, 0x30FA}, {0x30FC, 0x30FF},
                               {0x31F0, 0x31FF}, {0xFF66, 0xFF9F}, {0x1B000, 0x1B11E}};
constexpr Range kKorean[] = {{0x1100, 0x11FF}, {0x302E, 0x302F}, {0x3131, 0x318E},
                             {0xA960, 0xA97C}, {0xAC00, 0xD7A3}, {0xD7B0, 0xD7C6},
                             {0xD7CB, 0xD7FB}, {0xFFA0, 0xFFBE}, {0xFFC2, 0xFFC7},
                             {0xFFCA, 0xFFCF}, {0xFFD2, 0xFFD7}, {0xFFDA, 0xFFDC}};
constexpr Range kWhitespace[] = {
    {0x0009, 0x000D}, {0x0020, 0x0020}, {0x0085, 0x0085}, {0x00A0, 0x00A0}, {0x1680, 0x1680},
    {0x2000, 0x200A}, {0x2028, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000}};

template <size_t N>
bool In(const Range (&r)[N], int32_t c) {
  return InRanges(r, static_cast<int>(N), c);
}

}  // namespace

const char* OneCharLen(const char* p) {
  static const unsigned char kLen[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 3, 4};
  return p + kLen[static_cast<unsigned char>(*p) >> 4];
}

int UTF8CharCount(const char* s, int len) {
  int n = 0;
  for (int i = 0; i < len; ++i) n += !IsCont(static_cast<unsigned char>(s[i]));
  return n;
}

bool IsFullCharacter(const char* s, int len) {
  if (len <= 0) return false;
  unsigned char b = static_cast<unsigned char>(s[0]);
  int need = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  return len >= need;
}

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
    if (v < 0x80) return 1;
    *cp = v;
    return 2;
  }
  if (len < 3) return 0;
  if (!IsCont(b[2])) return 1;
  if (b[0] < 0xF0) {
    int32_t v = (b[0] & 0x0F) << 12 | (b[1] & 0x3F) << 6 | (b[2] & 0x3F);
    if (v < 0x800) return 1;
    *cp = v;
    return 3;
  }
  if (len < 4) return 0;
  if (b[0] > 0xF7 || !IsCont(b[3])) return 1;
  int32_t v = (b[0] & 0x07) << 18 | (b[1] & 0x3F) << 12 | (b[2] & 0x3F) << 6 | (b[3] & 0x3F);
  int plane = (v >> 16) & 0x1F;
  if (plane < 1 || plane > 16) return 1;
  *cp = v;
  return 4;
}

int DecodeUTF8CharUnbounded(const char* s, int32_t* cp) { return DecodeUTF8Char(s, 4, cp); }

int EncodeUTF8Char(int32_t cp, char* buf) {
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
  size_t i = 0;
  while (i < len) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    int n = WellFormedPrefixLength(s + i, len - i);
    int need = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    if (n != need) break;
    i += static_cast<size_t>(n);
  }
  return i;
}

bool IsChineseLetter(int32_t c) { return In(kChinese, c); }
bool IsJapaneseLetter(int32_t c) { return In(kJapanese, c); }
bool IsKoreanLetter(int32_t c) { return In(kKorean, c); }
bool IsWhitespace(int32_t c) { return In(kWhitespace, c); }
bool IsUpperChar(int32_t c) {
  return InRanges(utf8_tables::kUpperRanges, utf8_tables::kUpperRangesCount, c);
}
bool IsLowerChar(int32_t c) {
  return InRanges(utf8_tables::kLowerRanges, utf8_tables::kLowerRangesCount, c);
}

int32_t SimpleToLower(int32_t c) {
  using namespace utf8_tables;  // NOLINT
  for (int i = 0; i < kLowerFullCount; ++i) {
    if (kLowerFull[i].first > c) break;
    if (c <= kLowerFull[i].last) return c + kLowerFull[i].delta - kDeltaBias;
  }
  for (int i = 0; i < kLowerAlternatingCount; ++i) {
    const CaseRange& r = kLowerAlternating[i];
    if (r.first > c) break;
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
  if (lo < kLowerSinglesCount && kLowerSingles[lo].codepoint == c) {
    return c + kLowerSingles[lo].delta - kDeltaBias;
  }
  return c;
}

namespace {
size_t Span(const char* s, size_t len, bool want) {
  size_t i = 0;
  while (i < len) {
    int32_t cp;
    int n = DecodeUTF8Char(s + i, static_cast<int>(len - i > 4 ? 4 : len - i), &cp);
    if (n == 0) break;  // Cut off by the end of the input.
    bool ws = (n > 1 || cp != kReplacement) && IsWhitespace(cp);
    if (ws != want) break;
    i += static_cast<size_t>(n);
  }
  return i;
}
}  // namespace

size_t SpanWhitespace(const char* s, size_t len) { return Span(s, len, true); }
size_t SpanNonWhitespace(const char* s, size_t len) { return Span(s, len, false); }

}  // namespace unilib
