/*
 * Translates ECI designators to charset numbers and those to names, and checks, repairs, writes
 * and guesses text encodings. A number from CharsetFromEci is an index into the names of
 * CharsetName, so the two tables must change together. IsValidUtf8 and SanitizeUtf8 both step
 * through the bytes with ValidSequenceAt, and GuessCharset tries UTF-8 before it looks at single
 * bytes. No call leaves state behind for the next.
 */
#include "barcode/charset.h"

namespace barcode {

const char* CharsetName(int32_t charset) {
  // Canonical names: the JDK refuses the underscore forms except
  // "ISO_8859_1", so those would make every conversion of such text fail.
  static const char* const kNames[] = {
      nullptr,       "ISO-8859-1",  "ISO-8859-2", "ISO-8859-3", "ISO-8859-4",  "ISO-8859-5",
      "ISO-8859-6",  "ISO-8859-7",  "ISO-8859-8", "ISO-8859-9", "ISO-8859-10", "ISO-8859-11",
      "ISO-8859-13", "ISO-8859-15", nullptr,      "Shift_JIS",  "GB2312",
  };
  if (charset < 0 || charset >= static_cast<int32_t>(sizeof(kNames) / sizeof(kNames[0]))) {
    return nullptr;
  }
  // Entries 0 and 14 are null as well, so a number within range can still have no name.
  return kNames[charset];
}

int32_t CharsetFromEci(int32_t designator) {
  static const int8_t kTable[30] = {0,  1, 0,  1, 2, 3,  4, 5, 6, 7, 8, 9,  10, 11, 0,
                                    12, 0, 13, 0, 0, 15, 0, 0, 0, 0, 0, 14, 0,  0,  16};
  if (designator < 0 || designator > 29) return 0;
  // Designator 20 gives 15, which CharsetName turns into "Shift_JIS". Designators without an entry
  // of their own give 0, like those out of range.
  return kTable[designator];
}

namespace {

// Length of the valid UTF-8 sequence at bytes[i], or 0 when the bytes there
// do not begin one.
size_t ValidSequenceAt(const std::string& s, size_t i) {
  // Plain char may be signed, and bytes from 0x80 up would then be negative and fail the range
  // tests below.
  const unsigned char b0 = s[i];
  if (b0 < 0x80) return 1;
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    // This catches stray continuation bytes, leads from 0xF5 up, and 0xC0 and 0xC1, which could
    // only start overlong forms.
    return 0;
  }
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return 0;
    const unsigned char b = s[i + k];
    const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) return 0;
  }
  return need + 1;
}

// Length of the maximal invalid subpart at bytes[i]: the lead byte plus the
// continuation bytes that still fitted a valid sequence.
size_t InvalidSubpartAt(const std::string& s, size_t i) {
  // The bounds must match those in ValidSequenceAt. For E2 82 41 the loop accepts 82 and stops at
  // 41, so the result is 2 and the letter A survives. The result is at least 1, which keeps
  // SanitizeUtf8 moving forward.
  const unsigned char b0 = s[i];
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  size_t k = 1;
  for (; k <= need && i + k < s.size(); ++k) {
    const unsigned char b = s[i + k];
    const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) break;
  }
  return k;
}

void AppendCodePoint(uint32_t cp, std::string* out) {
  // U+20AC takes the three-byte branch and becomes E2 82 AC. Surrogates are not checked here;
  // AppendUtf16AsUtf8 filters them out first.
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

constexpr char kReplacement[] = "\xEF\xBF\xBD";

}  // namespace

bool IsValidUtf8(const std::string& bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const size_t n = ValidSequenceAt(bytes, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string SanitizeUtf8(const std::string& bytes) {
  std::string out;
  // The size is only a first estimate, as one bad byte grows to the three bytes of U+FFFD.
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const size_t n = ValidSequenceAt(bytes, i);
    if (n > 0) {
      out.append(bytes, i, n);
      i += n;
    } else {
      out.append(kReplacement);
      i += InvalidSubpartAt(bytes, i);
    }
  }
  return out;
}

void AppendUtf16AsUtf8(const uint16_t* units, size_t count, std::string* out) {
  for (size_t i = 0; i < count; ++i) {
    const uint32_t u = units[i];
    // The test of i + 1 against count must come before units[i + 1] is read, since a high
    // surrogate may be the last unit.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      AppendCodePoint(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00), out);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      out->append(kReplacement);
    } else {
      AppendCodePoint(u, out);
    }
  }
}

int32_t GuessCharset(const std::string& bytes) {
  // Empty and pure ASCII input ends here as UTF-8.
  if (IsValidUtf8(bytes)) return kCharsetUtf8;
  bool has_c1 = false;
  for (unsigned char b : bytes) {
    if (b >= 0x7F && b <= 0x9F) {
      has_c1 = true;
      break;
    }
  }
  // In ISO-8859-1 the range 0x7F to 0x9F holds only control codes, so text without them is taken
  // as that charset. A lone E9 ends here.
  if (!has_c1) return kCharsetIso8859_1;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const unsigned char b = bytes[i];
    if (b < 0x80 || (b >= 0xA1 && b <= 0xDF)) continue;  // ASCII, half-width katakana
    if (b == 0x80 || b == 0xA0 || b >= 0xF0) return kCharsetUnknown;
    if (i + 1 >= bytes.size()) return kCharsetUnknown;
    // Stepping over the trail byte keeps it from being judged as a lead. In 82 A0 the A0 is a
    // valid trail, but on its own it would give kCharsetUnknown.
    const unsigned char t = bytes[++i];
    if (!((t >= 0x40 && t <= 0x7E) || (t >= 0x80 && t <= 0xFC))) return kCharsetUnknown;
  }
  return kCharsetShiftJis;
}

}  // namespace barcode
