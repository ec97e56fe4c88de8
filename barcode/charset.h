// Charset ids of the barcode decoders, the ECI table, the charset guess and
// the UTF-8 validity rules.
#ifndef BARCODE_CHARSET_H_
#define BARCODE_CHARSET_H_

#include <cstdint>
#include <string>

namespace barcode {

enum Charset : int32_t {
  kCharsetUnknown = 0,  // guess from the bytes
  kCharsetIso8859_1 = 1,
  kCharsetIso8859_2 = 2,
  kCharsetIso8859_3 = 3,
  kCharsetIso8859_4 = 4,
  kCharsetIso8859_5 = 5,
  kCharsetIso8859_6 = 6,
  kCharsetIso8859_7 = 7,
  kCharsetIso8859_8 = 8,
  kCharsetIso8859_9 = 9,
  kCharsetIso8859_10 = 10,
  kCharsetIso8859_11 = 11,
  kCharsetIso8859_13 = 12,
  kCharsetIso8859_15 = 13,
  kCharsetUtf8 = 14,
  kCharsetShiftJis = 15,
  kCharsetGb2312 = 16,
};

// The canonical charset name of an id that needs conversion (1..13, 15,
// 16), as the JDK, Android and ICU accept it ("ISO-8859-2", "Shift_JIS",
// ...); null for 0, 14 and unknown ids.
const char* CharsetName(int32_t charset);

// Charset id of an ECI designator; 0 for designators without one (and for
// negative ones or those above 29).
int32_t CharsetFromEci(int32_t designator);

// Strict UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF,
// no 5- or 6-byte forms. An empty text is valid.
bool IsValidUtf8(const std::string& bytes);

// `bytes` with every invalid sequence replaced by U+FFFD (one replacement
// per maximal invalid subpart), so the result always passes IsValidUtf8.
std::string SanitizeUtf8(const std::string& bytes);

// Appends the UTF-8 form of a UTF-16 text; unpaired surrogates become
// U+FFFD.
void AppendUtf16AsUtf8(const uint16_t* units, size_t count, std::string* out);

// Guess for bytes whose charset is unknown: 14 for valid UTF-8; 1 when no
// byte lies in 0x7F..0x9F; 15 when the bytes form Shift_JIS; else 0.
int32_t GuessCharset(const std::string& bytes);

}  // namespace barcode

#endif  // BARCODE_CHARSET_H_
