/*
 * Reads, converts, upper-cases and compares text in the encodings the engine knows, and grows such
 * text inside an arena. Text operations look up a codec by identifier and walk the bytes with it;
 * a character that changes encoding is decoded to a number, mapped by ConvertCodePoint and encoded
 * again. The codecs know only how wide a character is, while the meaning of 8-bit values sits in
 * the code page functions. EncodedText makes sure of room through Reserve before it writes, and
 * relies on the zeroed storage that Reserve hands out.
 */
#include "ocr/scene/line_detector/encoded_text.h"

#include <cstring>

#include "ocr/scene/line_detector/geometry.h"

namespace kyro {
namespace {

// ---- codecs ----

const uint8_t* ByteDecode(const uint8_t* p, uint32_t* cp) {
  // A null cp is how TextCursor::Advance skips a character. The value is the raw byte; its meaning
  // in a code page is left to ToUnicodeCodePoint.
  if (cp != nullptr) *cp = *p;
  return p + 1;
}
uint64_t ByteLength(const uint8_t* text) {
  return text == nullptr ? 0 : std::strlen(reinterpret_cast<const char*>(text));
}
uint8_t* ByteEncode(uint8_t* out, uint32_t cp) {
  *out = static_cast<uint8_t>(cp);
  return out + 1;
}

const uint8_t* Utf8CodecDecode(const uint8_t* p, uint32_t* cp) {
  uint32_t c = Utf8Decode(&p);
  if (cp != nullptr) *cp = c;
  return p;
}
uint8_t* Utf8CodecEncode(uint8_t* out, uint32_t cp) { return out + Utf8Encode(cp, out); }

const uint8_t* Utf16Decode(const uint8_t* p, uint32_t* cp) {
  uint16_t u;
  // Copied rather than read through a cast pointer, as a byte position need not be aligned for a
  // 16-bit load. The value is in the machine's own byte order.
  std::memcpy(&u, p, 2);
  if (cp != nullptr) *cp = u;
  return p + 2;
}
uint64_t Utf16Length(const uint8_t* text) {
  if (text == nullptr) return 0;
  uint64_t n = 0;
  // Steps by whole units, so a single zero byte inside a unit does not end the text: on a
  // little-endian machine the bytes 61 00 00 00 give a length of 2. Nothing but a zero unit stops
  // the loop, so the text must have one.
  for (;; n += 2) {
    uint16_t u;
    std::memcpy(&u, text + n, 2);
    if (u == 0) return n;
  }
}
uint8_t* Utf16Encode(uint8_t* out, uint32_t cp) {
  uint16_t u = static_cast<uint16_t>(cp);
  std::memcpy(out, &u, 2);
  return out + 2;
}

const uint8_t* Utf32Decode(const uint8_t* p, uint32_t* cp) {
  uint32_t u;
  std::memcpy(&u, p, 4);
  if (cp != nullptr) *cp = u;
  return p + 4;
}
uint64_t Utf32Length(const uint8_t* text) {
  if (text == nullptr) return 0;
  uint64_t n = 0;
  for (;; n += 4) {
    uint32_t u;
    std::memcpy(&u, text + n, 4);
    if (u == 0) return n;
  }
}
uint8_t* Utf32Encode(uint8_t* out, uint32_t cp) {
  std::memcpy(out, &cp, 4);
  return out + 4;
}

const uint8_t* NoneDecode(const uint8_t* p, uint32_t* cp) {
  if (cp != nullptr) *cp = 0;
  // Moves on although the value is fixed, so a loop that walks to an end position still finishes.
  return p + 1;
}
uint64_t NoneLength(const uint8_t*) { return 0; }
uint8_t* NoneEncode(uint8_t* out, uint32_t) { return out + 1; }

constexpr TextCodec kNoneCodec = {NoneDecode, NoneLength, NoneEncode, 1};
constexpr TextCodec kUtf8Codec = {Utf8CodecDecode, ByteLength, Utf8CodecEncode, 1};
// One codec for ASCII, Latin8 and Cyrillic8: they differ in what a byte means, not in how it is
// stored.
constexpr TextCodec kByteCodec = {ByteDecode, ByteLength, ByteEncode, 1};
constexpr TextCodec kUtf16Codec = {Utf16Decode, Utf16Length, Utf16Encode, 2};
constexpr TextCodec kUtf32Codec = {Utf32Decode, Utf32Length, Utf32Encode, 4};

// ---- code pages ----

// Latin8 bytes 1 to 30: capitals of the Latin scripts beyond ISO 8859-15;
// bytes 129 to 158 are their small letters (code point + 1).
constexpr uint16_t kLatin8Capitals[30] = {
    0x0102, 0x0104, 0x0106, 0x010C, 0x010E, 0x0110, 0x0116, 0x0118, 0x011A, 0x011E,
    0x012E, 0x0130, 0x0139, 0x013D, 0x0141, 0x0143, 0x0147, 0x0150, 0x0158, 0x015A,
    0x015E, 0x0162, 0x0164, 0x016A, 0x016E, 0x0170, 0x0172, 0x0179, 0x017B, 0x0154};

// Cyrillic8 bytes 128 to 135; 144 to 151 are their small letters.
constexpr uint16_t kCyrillic8Capitals[8] = {0x0462, 0x049A, 0x04A0, 0x04A6,
                                            0x04B6, 0x04D0, 0x04E2, 0x0490};
// Must keep the order of the capitals, because ToUpperCodePoint goes from 144..151 to 128..135 by
// subtracting 16.
constexpr uint16_t kCyrillic8Smalls[8] = {0x0463, 0x049B, 0x04A1, 0x04A7,
                                          0x04B7, 0x04D1, 0x04E3, 0x0491};

// The page equals Latin-1, where byte and code point are the same number, except at these eight
// positions.
uint32_t Iso8859_15(uint32_t b) {
  switch (b) {
    case 0xA4: return 0x20AC;
    case 0xA6: return 0x0160;
    case 0xA8: return 0x0161;
    case 0xB4: return 0x017D;
    case 0xB8: return 0x017E;
    case 0xBC: return 0x0152;
    case 0xBD: return 0x0153;
    case 0xBE: return 0x0178;
    default: return b;
  }
}

// One offset serves nearly the whole upper half: 0xD0 becomes 0xD0 - 0xA0 + 0x0400 = 0x0430. The
// exceptions have to be tested first, and b must be at least 0xA0, since the subtraction is
// unsigned.
uint32_t Iso8859_5(uint32_t b) {
  if (b == 0xA0 || b == 0xAD) return b;
  if (b == 0xF0) return 0x2116;
  if (b == 0xFD) return 0x00A7;
  return b - 0xA0 + 0x0400;
}

const TextCodec* CodecOf(int32_t encoding) { return GetTextCodec(encoding); }

}  // namespace

// The rows must stay in ascending order of identifier, or the bisection in GetTextCodec misses
// entries. A count larger than the number of rows would leave zero-filled rows with a null codec.
const TextEncodingEntry kKyroTextCodecs[kTextEncodingCount] = {
    {kEncodingAscii, &kByteCodec},     {kEncodingCyrillic8, &kByteCodec},
    {kEncodingUtf8, &kUtf8Codec},      {kEncodingNone, &kNoneCodec},
    {kEncodingLatin8, &kByteCodec},    {kEncodingUtf32, &kUtf32Codec},
    {kEncodingUtf32Alt, &kUtf32Codec}, {kEncodingUtf16, &kUtf16Codec},
    {kEncodingUtf16Alt, &kUtf16Codec}};

// For identifier 7 the search looks at 30, 4 and 22, then lo passes hi and the none codec is
// returned, so the result is never null.
const TextCodec* GetTextCodec(int32_t encoding) {
  int lo = 0, hi = kTextEncodingCount - 1;
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    if (kKyroTextCodecs[mid].encoding == encoding) return kKyroTextCodecs[mid].codec;
    if (kKyroTextCodecs[mid].encoding < encoding) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return &kNoneCodec;
}

// The lead byte gives the length and the top bits, and each further byte shifts in six more: E2 82
// AC starts as 2, becomes 0x82, then 0x20AC.
uint32_t Utf8Decode(const uint8_t** p) {
  const uint8_t* s = *p;
  uint32_t b0 = s[0];
  int n;
  uint32_t cp;
  if (b0 < 0x80) {
    *p = s + 1;
    return b0;
  } else if ((b0 & 0xE0) == 0xC0) {
    n = 2;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3;
    cp = b0 & 0x0F;
  } else {
    n = 4;
    cp = b0 & 0x07;
  }
  // Each byte is tested for zero before it is used. As i starts at 1, even a truncated sequence
  // moves *p forward, so loops over such text end.
  for (int i = 1; i < n; ++i) {
    if (s[i] == 0) {  // cut short by the terminator
      *p = s + i;
      return kReplacementCodePoint;
    }
    cp = cp << 6 | (s[i] & 0x3F);
  }
  *p = s + n;
  return cp;
}

// Takes the first range that fits, which gives the shortest form: 0x20AC yields E0|2, 80|2 and
// 80|2C, that is E2 82 AC. The buffer needs room for four bytes unless the caller knows the value
// is small.
int32_t Utf8Encode(uint32_t cp, uint8_t* out) {
  if (cp <= 0x7F) {
    out[0] = static_cast<uint8_t>(cp);
    return 1;
  }
  if (cp <= 0x7FF) {
    out[0] = static_cast<uint8_t>(0xC0 | cp >> 6);
    out[1] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<uint8_t>(0xE0 | cp >> 12);
    out[1] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<uint8_t>(0xF0 | cp >> 18);
  out[1] = static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
  return 4;
}

bool IsUnicodeEncoding(int32_t e) {
  return e == kEncodingUtf8 || e == kEncodingUtf32 || e == kEncodingUtf32Alt ||
         e == kEncodingUtf16 || e == kEncodingUtf16Alt;
}

// Refuses one 8-bit page into another and Unicode into a page. The appending code asks this before
// ConvertCodePoint, whose 0 for such a pair would otherwise land in the text as a terminator.
bool CanConvertEncoding(int32_t from, int32_t to) {
  return from == to || from == kEncodingAscii || IsUnicodeEncoding(to);
}

uint32_t ToUnicodeCodePoint(int32_t encoding, uint32_t cp) {
  if (encoding != kEncodingAscii && encoding != kEncodingLatin8 &&
      encoding != kEncodingCyrillic8) {
    return cp;
  }
  // Has to precede the page lookups, which expect a value that fits in a byte; AppendCodePoint can
  // pass larger ones.
  if (cp > 255) return kReplacementCodePoint;
  if (encoding == kEncodingAscii) return cp < 128 ? cp : kReplacementCodePoint;
  if (cp >= 32 && cp <= 126) return cp;
  if (encoding == kEncodingLatin8) {
    if (cp >= 160) return Iso8859_15(cp);
    if (cp >= 1 && cp <= 30) return kLatin8Capitals[cp - 1];
    // Small letters follow their capitals by one in Unicode, so one table serves both: byte 129
    // takes entry 0, 0x0102, and gives 0x0103. Byte 140 gives 0x0131, the dotless i, because its
    // entry is the dotted capital 0x0130.
    if (cp >= 129 && cp <= 158) return kLatin8Capitals[cp - 129] + 1u;
    return kReplacementCodePoint;
  }
  if (cp >= 160) return Iso8859_5(cp);
  if (cp >= 128 && cp <= 135) return kCyrillic8Capitals[cp - 128];
  if (cp >= 144 && cp <= 151) return kCyrillic8Smalls[cp - 144];
  return kReplacementCodePoint;
}

uint32_t ConvertCodePoint(int32_t from, uint32_t cp, int32_t to) {
  if (from == to) return cp;
  if (IsUnicodeEncoding(to)) return ToUnicodeCodePoint(from, cp);
  // ASCII into an 8-bit page is not mapped at all: byte 200 arrives as 200, whereas into Unicode
  // it becomes U+FFFD.
  return from == kEncodingAscii ? cp : 0;
}

// Takes and returns values of the page itself, not Unicode ones, so the result can be written back
// in the same encoding. Latin8 sharp s, 223, passes unchanged because its capital form takes two
// characters; UppercaseText deals with it.
uint32_t ToUpperCodePoint(int32_t encoding, uint32_t cp, bool turkish) {
  if (encoding == kEncodingAscii) return cp >= 'a' && cp <= 'z' ? cp - 32 : cp;
  if (cp > 255 || (encoding != kEncodingLatin8 && encoding != kEncodingCyrillic8)) return cp;
  if (cp == 96) return 39;
  if (cp >= 'a' && cp <= 'z') {
    if (turkish && encoding == kEncodingLatin8 && cp == 'i') return 12;
    return cp - 32;
  }
  if (encoding == kEncodingLatin8) {
    // Must come before the range below, which would send 140 to 12, the dotted capital I.
    if (cp == 140) return 73;
    if (cp >= 129 && cp <= 158) return cp - 128;
    if (cp == 168) return 166;
    if (cp == 184) return 180;
    if (cp == 189) return 188;
    // The range is split around 247, the division sign, which has no capital.
    if ((cp >= 224 && cp <= 246) || (cp >= 248 && cp <= 254)) return cp - 32;
    if (cp == 255) return 190;
    return cp;
  }
  if (cp >= 144 && cp <= 151) return cp - 16;
  // These letters lie 32 above their capitals, so 208 gives 176. The next group lies 80 above, so
  // 241 gives 161; 253 is the section sign and falls through unchanged.
  if (cp >= 208 && cp <= 239) return cp - 32;
  if (cp >= 241 && cp <= 252) return cp - 80;
  if (cp == 254) return 174;
  if (cp == 255) return 175;
  return cp;
}

uint64_t TextByteLength(const uint8_t* text, int32_t encoding, bool with_terminator) {
  const TextCodec* c = CodecOf(encoding);
  // A null text still counts the terminator when asked: 0 + 2 for UTF-16.
  return c->length(text) + (with_terminator ? static_cast<uint64_t>(c->unit_size) : 0);
}

// No cursor method checks for an end, so callers compare the position with one before they read.
uint32_t TextCursor::Peek() const {
  uint32_t cp = 0;
  CodecOf(encoding)->decode(position, &cp);
  return cp;
}
void TextCursor::Advance() { position = CodecOf(encoding)->decode(position, nullptr); }
uint32_t TextCursor::Next() {
  uint32_t cp = 0;
  position = CodecOf(encoding)->decode(position, &cp);
  return cp;
}

// ---- EncodedText ----

bool EncodedText::Reserve(uint64_t n) {
  uint64_t want = NextPowerOfTwo(n);
  if (want < 8) want = 8;
  if (n > (uint64_t{1} << 40)) return false;  // no arena holds that
  if (data != nullptr && capacity >= want) return true;
  // Storage supplied by the caller can have any size, so n itself is the measure here, not the
  // rounded size: 10 bytes are enough for n = 9.
  if (arena.stack == nullptr) return data != nullptr && capacity >= n;
  uint8_t* block = static_cast<uint8_t*>(arena.Alloc((want + 3) & ~uint64_t{3}));
  if (block == nullptr) return false;
  // The copy below takes only size bytes, without a terminator; the zeros behind it end the text,
  // also after AppendCodePoint, which writes no terminator.
  std::memset(block, 0, want);
  if (data != nullptr && size > 0) std::memcpy(block, data, size);
  data = block;
  capacity = want;
  return true;
}

// With capacity 0 the next append has to go through Reserve, which copies the text into the arena
// before anything is written, or refuses when there is no arena.
void EncodedText::SetExternal(const uint8_t* text, int32_t enc) {
  data = const_cast<uint8_t*>(text);
  encoding = enc;
  size = CodecOf(enc)->length(text);
  capacity = 0;  // not ours to write into
}

uint64_t EncodedText::ByteSize(bool with_terminator) const {
  return size + (with_terminator ? static_cast<uint64_t>(CodecOf(encoding)->unit_size) : 0);
}

namespace {

// Three results instead of a flag, because Append reports an impossible conversion as success
// while AppendRange reports it as a refusal.
enum class RangeResult { kOk, kNotConvertible, kNoRoom };

RangeResult AppendRangeImpl(EncodedText* s, TextCursor begin, TextCursor end) {
  // Tested before the empty range, so an encoding that cannot be converted is refused even when
  // there is nothing to append.
  if (!CanConvertEncoding(begin.encoding, s->encoding)) return RangeResult::kNotConvertible;
  if (begin.position == nullptr || !(begin.position < end.position)) return RangeResult::kOk;
  const TextCodec* codec = CodecOf(s->encoding);
  const uint64_t old_size = s->size;
  const TextCodec* from = CodecOf(begin.encoding);
  const uint8_t* p = begin.position;
  bool ok = true;
  while (p < end.position) {
    uint32_t cp = 0;
    p = from->decode(p, &cp);
    // Reserve would keep the storage anyway while it holds size + 8 bytes.
    if ((s->data == nullptr || s->size + 8 > s->capacity) && !s->Reserve(s->size + 8)) {
      ok = false;
      break;
    }
    // The 8 bytes made sure of above cover the longest character, 4 bytes, and the longest
    // terminator, 4 more.
    uint8_t* e = codec->encode(s->data + s->size, ConvertCodePoint(begin.encoding, cp, s->encoding));
    s->size = static_cast<uint64_t>(e - s->data);
  }
  if (ok && s->Reserve(s->size + 4)) {
    // Written but not counted in size, so the next append overwrites it.
    codec->encode(s->data + s->size, 0);
    return RangeResult::kOk;
  }
  // Take back what was written: the string is as it was.
  std::memset(s->data + old_size, 0, s->size - old_size);
  s->size = old_size;
  return RangeResult::kNoRoom;
}

}  // namespace

int32_t EncodedText::Append(const TextView& other) {
  if (other.data == nullptr || other.size == 0) return kTextOk;
  if (other.encoding != encoding) {
    RangeResult r = AppendRangeImpl(this, {other.data, other.encoding},
                                    {other.data + other.size, other.encoding});
    return r == RangeResult::kNoRoom ? kTextRefused : kTextOk;
  }
  if (!Reserve(size + other.size + 4)) return kTextRefused;
  // An outgrown block stays in the arena, so a view of this same string is still readable after
  // Reserve has moved the data.
  std::memmove(data + size, other.data, other.size);
  size += other.size;
  CodecOf(encoding)->encode(data + size, 0);
  return kTextOk;
}

int32_t EncodedText::Append(const EncodedText& other) { return Append(other.View()); }

int32_t EncodedText::AppendRange(TextCursor begin, TextCursor end) {
  return AppendRangeImpl(this, begin, end) == RangeResult::kOk ? kTextOk : kTextRefused;
}

int32_t EncodedText::AppendCodePoint(uint32_t cp, int32_t enc) {
  if (!CanConvertEncoding(enc, encoding)) return kTextRefused;
  if (!Reserve(size + 8)) return kTextRefused;
  uint8_t* e = CodecOf(encoding)->encode(data + size, ConvertCodePoint(enc, cp, encoding));
  size = static_cast<uint64_t>(e - data);
  return kTextOk;
}

// Nothing is allocated while characters stay the same. At the first change the bytes before it are
// copied as they are, and from there on each character is appended singly: for "ABc" the copy
// starts as "AB" and then gets "C".
bool EncodedText::UppercaseInto(EncodedText* out, bool turkish) const {
  if (data == nullptr) return false;
  TextCursor c = Begin();
  const TextCursor e = End();
  bool changed = false;
  while (c.position < e.position) {
    const uint8_t* at = c.position;
    uint32_t cp = c.Next();
    uint32_t up = ToUpperCodePoint(encoding, cp, turkish);
    if (!changed) {
      if (up == cp) continue;
      changed = true;
      // Built locally and assigned whole, so what out held before is dropped, and a failed Reserve
      // leaves out alone.
      EncodedText copy;
      copy.arena = out->arena.stack != nullptr ? out->arena : arena;
      copy.encoding = encoding;
      if (!copy.Reserve(size + static_cast<uint64_t>(CodecOf(encoding)->unit_size))) return false;
      std::memcpy(copy.data, data, static_cast<uint64_t>(at - data));
      copy.size = static_cast<uint64_t>(at - data);
      *out = copy;
    }
    if (out->AppendCodePoint(up, encoding) != kTextOk) return false;
  }
  return changed;
}

// Builds the result in a second string, where `since` marks the first character not yet copied.
// With X replaced by "SS", "aXbX" is put together from "a", "SS", "b", "SS" and an empty tail.
int32_t EncodedText::ReplaceCodePoint(uint32_t cp, const TextView& replacement) {
  if (data == nullptr) return 0;
  EncodedText fresh;
  fresh.arena = arena;
  fresh.encoding = encoding;
  int32_t count = 0;
  TextCursor c = Begin();
  TextCursor since = c;
  const TextCursor e = End();
  while (c.position < e.position) {
    TextCursor at = c;
    if (c.Next() != cp) continue;
    // Storage is taken only at the first match, so a text without cp uses no arena space.
    if (count == 0 && !fresh.Reserve(capacity)) return 0;
    ++count;
    if (fresh.AppendRange(since, at) != kTextOk || fresh.Append(replacement) != kTextOk) return 0;
    since = c;
  }
  if (count == 0) return 0;
  if (fresh.AppendRange(since, e) != kTextOk) return 0;
  *this = fresh;
  return count;
}

TextOrder CompareText(const TextView& a, const TextView& b) {
  if (a.encoding != b.encoding) return {0, true};
  TextCursor ca{a.data, a.encoding}, cb{b.data, b.encoding};
  const uint8_t* ea = a.data + a.size;
  const uint8_t* eb = b.data + b.size;
  while (ca.position < ea && cb.position < eb) {
    uint32_t x = ca.Next(), y = cb.Next();
    if (x != y) return {x < y ? -1 : 1, false};
  }
  // The shared part was equal, so the sizes decide: "ab" against "abc" compares 2 with 3 and gives
  // -1.
  if (a.size == b.size) return {0, false};
  return {a.size < b.size ? -1 : 1, false};
}

bool UppercaseText(bool turkish, bool enabled, EncodedText* text) {
  if (!enabled || text == nullptr || text->data == nullptr) return true;
  const int32_t enc = text->encoding;
  // Other encodings count as success, not as a failure, and keep their text.
  if (enc != kEncodingAscii && enc != kEncodingCyrillic8 && enc != kEncodingLatin8) return true;
  EncodedText copy;
  copy.arena = text->arena;
  bool changed = text->UppercaseInto(&copy, turkish && enc == kEncodingLatin8);
  if (changed) {
    if (copy.data == nullptr) return false;
    *text = copy;
  }
  if (enc == kEncodingLatin8) {
    static const uint8_t kSs[] = "SS";
    TextView ss;
    // Tagged as ASCII, which converts into Latin8 unchanged. The replacement runs after the
    // upper-casing, so it finds the final text of every other letter.
    ss.Set(kSs, kEncodingAscii, 2);
    // Count the sharp s first: a refusal must be told from there being none.
    TextCursor c = text->Begin();
    bool has = false;
    while (c.position < text->data + text->size) has |= c.Next() == 223;
    if (has && text->ReplaceCodePoint(223, ss) == 0) return false;
  }
  return true;
}

}  // namespace kyro
