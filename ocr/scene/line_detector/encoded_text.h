// Text held by the engine: bytes in an encoding of the engine's own table,
// stored in the frame arena and kept zero-terminated by one zero unit.
// Each encoding identifier is served by a TextCodec from one constant table
// sorted by identifier; an unknown identifier gets the "none" codec, whose
// text decodes as zeros and encodes to nothing.
#ifndef OCR_SCENE_LINE_DETECTOR_ENCODED_TEXT_H_
#define OCR_SCENE_LINE_DETECTOR_ENCODED_TEXT_H_

#include <cstdint>

#include "ocr/scene/line_detector/mem_stack.h"

namespace kyro {

// Encoding identifiers.
constexpr int32_t kEncodingAscii = 0;
constexpr int32_t kEncodingCyrillic8 = 4;
constexpr int32_t kEncodingUtf8 = 22;
constexpr int32_t kEncodingNone = 23;
constexpr int32_t kEncodingLatin8 = 30;
constexpr int32_t kEncodingUtf32 = 59;
constexpr int32_t kEncodingUtf32Alt = 60;
constexpr int32_t kEncodingUtf16 = 1000;
constexpr int32_t kEncodingUtf16Alt = 1001;

constexpr uint32_t kReplacementCodePoint = 0xFFFD;

// Statuses of the appending operations.
constexpr int32_t kTextOk = 0;
// The text cannot be converted to the string's encoding, or the string has
// no room for it (no arena, or the arena is full); the string is unchanged.
constexpr int32_t kTextRefused = 1;

struct TextCodec {
  // The code point at `p` into *cp (when cp is not null); the position of
  // the next character.
  const uint8_t* (*decode)(const uint8_t* p, uint32_t* cp);
  // Bytes before the terminating zero unit; 0 for a null text.
  uint64_t (*length)(const uint8_t* text);
  // Writes `cp` at `out`; the position behind it.
  uint8_t* (*encode)(uint8_t* out, uint32_t cp);
  int32_t unit_size;  // also the size of the terminator
};

struct TextEncodingEntry {
  int32_t encoding;
  const TextCodec* codec;
};

// The nine encodings, sorted by identifier.
constexpr int kTextEncodingCount = 9;
extern const TextEncodingEntry kKyroTextCodecs[kTextEncodingCount];

// Binary search in kKyroTextCodecs; the none codec for other identifiers.
const TextCodec* GetTextCodec(int32_t encoding);

// One code point from UTF-8 at `p`, advancing *p. Continuation bytes are
// taken without checking their form, but a sequence cut short by the zero
// terminator stops there (*p at the zero byte) and gives U+FFFD, so
// malformed text never reads past its end.
uint32_t Utf8Decode(const uint8_t** p);
// Writes cp as UTF-8 (surrogates like any other value); bytes written, 1-4.
int32_t Utf8Encode(uint32_t cp, uint8_t* out);

bool IsUnicodeEncoding(int32_t encoding);
bool CanConvertEncoding(int32_t from, int32_t to);
// The Unicode code point of byte `cp` in an 8-bit code page (U+FFFD for
// bytes the page leaves out, and for values above 255); other encodings
// return cp.
uint32_t ToUnicodeCodePoint(int32_t encoding, uint32_t cp);
// cp when from = to; its Unicode value when `to` is Unicode; cp when from
// is ASCII; else 0.
uint32_t ConvertCodePoint(int32_t from, uint32_t cp, int32_t to);
// Upper case in the engine's code pages: ASCII letters, and in Latin8 and
// Cyrillic8 their own letters (with `turkish`, Latin8 i becomes dotted
// capital I, byte 12; dotless i, byte 140, is I either way; a grave accent,
// byte 96, becomes an apostrophe). Other encodings are unchanged.
uint32_t ToUpperCodePoint(int32_t encoding, uint32_t cp, bool turkish);

// Bytes of a zero-terminated text in `encoding`, plus one unit when
// with_terminator.
uint64_t TextByteLength(const uint8_t* text, int32_t encoding, bool with_terminator);

// A position in a text of some encoding.
struct TextCursor {
  const uint8_t* position = nullptr;
  int32_t encoding = 0;

  uint32_t Peek() const;
  void Advance();
  uint32_t Next();
  bool operator==(const TextCursor& o) const {
    return position == o.position && encoding == o.encoding;
  }
  bool operator!=(const TextCursor& o) const { return !(*this == o); }
};

// Text that the view does not own.
struct TextView {
  const uint8_t* data = nullptr;
  int32_t encoding = 0;
  uint64_t size = 0;

  void Set(const uint8_t* d, int32_t e, uint64_t s) {
    data = d;
    encoding = e;
    size = s;
  }
};

struct EncodedText {
  uint8_t* data = nullptr;
  int32_t encoding = 0;
  uint64_t size = 0;  // bytes of text, without the terminator
  // Storage comes from here; a text without an arena cannot grow.
  MemStackRef arena;
  uint64_t capacity = 0;  // bytes of storage

  // Makes room for n bytes: capacity max(NextPowerOfTwo(n), 8), zeroed, the
  // text copied over (the old block stays in the arena). True when the
  // string has that room afterwards; false, changing nothing, when it has
  // no arena or the arena is full.
  bool Reserve(uint64_t n);
  // Points at `text` (not copied).
  void SetExternal(const uint8_t* text, int32_t enc);
  TextCursor Begin() const { return {data, encoding}; }
  TextCursor End() const { return {data + size, encoding}; }
  uint64_t ByteSize(bool with_terminator) const;
  TextView View() const { return {data, encoding, size}; }

  // Appends `other`, converting when the encodings differ. 0, also when the
  // conversion is refused (nothing is appended then); 1 only when the
  // string has no room (unchanged then).
  int32_t Append(const EncodedText& other);
  int32_t Append(const TextView& other);
  // Appends the code points of [begin, end) converted; 1, appending
  // nothing, when their encoding cannot be converted or there is no room.
  int32_t AppendRange(TextCursor begin, TextCursor end);
  // 1, changing nothing, when `enc` cannot be converted or there is no room.
  int32_t AppendCodePoint(uint32_t cp, int32_t enc);
  // An upper-cased copy into *out, started only at the first code point
  // that changes (out is untouched while none does). True when any did.
  // The copy takes out's arena; out gets this string's encoding.
  bool UppercaseInto(EncodedText* out, bool turkish) const;
  // Replaces every cp by `replacement`; the number replaced (0: unchanged;
  // also 0 when there was no room, the string then unchanged).
  int32_t ReplaceCodePoint(uint32_t cp, const TextView& replacement);
};

struct TextOrder {
  int32_t order = 0;  // -1, 0 or +1
  bool incomparable = false;
};
// Orders two texts of one encoding by code point, a prefix first; texts of
// different encodings are incomparable with order 0.
TextOrder CompareText(const TextView& a, const TextView& b);

// Upper-cases `text` in place when enabled (8-bit code pages only; turkish
// only in Latin8, where each sharp s also becomes "SS"). False only when
// the arena had no room for the copy (the text is then unchanged).
bool UppercaseText(bool turkish, bool enabled, EncodedText* text);

}  // namespace kyro

#endif  // OCR_SCENE_LINE_DETECTOR_ENCODED_TEXT_H_
