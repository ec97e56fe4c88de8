/*
 * Walks a corrected codeword array one segment at a time. DecodePdf417Codewords holds the current
 * mode codeword and the position after it, passes that position to the routine for the mode, and
 * gets back the index of the next mode codeword. Segments append to one shared string, byte
 * segments after conversion with the character set last chosen by a 927 codeword. The macro
 * control block is checked and skipped, using the text and base-900 routines on scratch strings.
 * The candidate is written only after the whole walk has succeeded with some text.
 */
#include "barcode/pdf417/pdf417_decoder.h"

#include <algorithm>

#include "barcode/barcode_format.h"
#include "barcode/charset.h"

namespace barcode {

namespace {

constexpr int32_t kTextLatch = 900;
constexpr int32_t kByteLatch = 901;
constexpr int32_t kNumericLatch = 902;
constexpr int32_t kByteShift = 913;
constexpr int32_t kMacroTerminator = 922;
constexpr int32_t kMacroOptionalField = 923;
constexpr int32_t kByteLatch6 = 924;
constexpr int32_t kEciGeneral = 925;
constexpr int32_t kEciUser = 926;
constexpr int32_t kEciCharset = 927;
constexpr int32_t kMacroControlBlock = 928;

const char kMixed[] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '&', '\r', '\t',
                       ',', ':', '#', '-', '.', '$', '/', '+', '%', '*', '=', '^'};
const char kPunct[] = {';', '<',  '>',  '@', '[', '\\', ']', '_', '`', '~',
                       '!', '\r', '\t', ',', ':', '\n', '-', '.', '$', '/',
                       '"', '|',  '*',  '(', ')', '?',  '{', '}', '\''};

// The last two modes cover a single value; DecodeTextSegment saves the mode to return to in
// `prior` before entering them.
enum SubMode { kAlpha, kLower, kMixedMode, kPunctMode, kAlphaShift, kPunctShift };

// The number of data codewords, never beyond the array.
int32_t DataLength(const std::vector<int32_t>& codewords) {
  // Reads codewords[0], so the array must not be empty. A declared length of 10 over 6 codewords
  // gives 6.
  return std::min<int32_t>(codewords[0], static_cast<int32_t>(codewords.size()));
}

bool EndsByteSegment(int32_t c) {
  return c == kTextLatch || c == kByteLatch || c == kNumericLatch || c == kMacroTerminator ||
         c == kMacroOptionalField || c == kByteLatch6 || c == kMacroControlBlock;
}

void AppendBytes(uint64_t value, std::string* bytes) {
  // Most significant byte first. Five codewords can hold six bytes because 900^5 (about 5.9e14)
  // exceeds 256^6 (about 2.8e14). Value 65 gives five zero bytes and then 'A'.
  for (int32_t shift = 40; shift >= 0; shift -= 8) {
    bytes->push_back(static_cast<char>((value >> shift) & 0xFF));
  }
}

int32_t ByteSegment901(const std::vector<int32_t>& codewords, int32_t p, std::string* bytes) {
  const int32_t length = DataLength(codewords);
  uint64_t value = 0;
  std::vector<int32_t> group;
  int32_t next = codewords[p];
  int32_t j = p + 1;
  bool ended = false;
  // `next` runs one codeword ahead, so a group of five becomes six bytes only when another
  // codeword of the segment follows. Six codewords before a latch give 6 + 1 bytes, but exactly
  // five give five single bytes, written by the last loop.
  while (j < length && !ended) {
    group.push_back(next);
    value = 900 * value + static_cast<uint64_t>(next);
    next = codewords[j];
    if (EndsByteSegment(next)) {
      ended = true;
    } else {
      ++j;
      if (group.size() == 5) {
        AppendBytes(value, bytes);
        value = 0;
        group.clear();
      }
    }
  }
  // At the end of the data the last codeword is still in `next` and not yet in the group. After a
  // latch j is below length, and nothing is left over.
  if (j == length && next < 900) group.push_back(next);
  for (int32_t c : group) bytes->push_back(static_cast<char>(c & 0xFF));
  return j;
}

int32_t ByteSegment924(const std::vector<int32_t>& codewords, int32_t p, std::string* bytes) {
  const int32_t length = DataLength(codewords);
  uint64_t value = 0;
  int32_t count = 0;
  int32_t j = p;
  for (; j < length; ++j) {
    const int32_t c = codewords[j];
    if (EndsByteSegment(c)) break;
    if (c >= 900) continue;
    ++count;
    value = 900 * value + static_cast<uint64_t>(c);
    // Each complete group gives six bytes, without the look-ahead of ByteSegment901; a group left
    // incomplete at the end writes nothing.
    if (count == 5) {
      AppendBytes(value, bytes);
      count = 0;
      value = 0;
    }
  }
  return j;
}

// -1 when a group conversion fails.
int32_t NumericSegment(const std::vector<int32_t>& codewords, int32_t p, std::string* text) {
  const int32_t length = DataLength(codewords);
  std::vector<int32_t> group;
  int32_t j = p;
  while (j < length) {
    const int32_t c = codewords[j];
    // Taken before j moves, so that the last data codeword still flushes its group.
    const bool end = j + 1 == length;
    const bool stop = c == kTextLatch || c == kByteLatch || c == kMacroTerminator ||
                      c == kMacroOptionalField || c == kByteLatch6 || c == kMacroControlBlock;
    if (!stop) {
      if (c < 900) group.push_back(c);
      ++j;
    }
    // Fifteen codewords carry 44 digits plus the leading 1, as 900^15 is about 2.06e44. A shorter
    // group is converted at a further 902, at the end of the data or at a stopping codeword. In
    // the last case j stays there, so the caller sees it as the next mode.
    if (!group.empty() && (c == kNumericLatch || group.size() == 15 || end || stop)) {
      std::string digits;
      if (!Base900GroupToDigits(group.data(), static_cast<int32_t>(group.size()), &digits)) {
        return -1;
      }
      text->append(digits);
      group.clear();
    }
    if (stop) break;
  }
  return j;
}

// The macro control block after the 928 at p - 1; -1 when malformed.
int32_t MacroBlock(const std::vector<int32_t>& codewords, int32_t p) {
  const int32_t length = DataLength(codewords);
  const int32_t size = static_cast<int32_t>(codewords.size());
  if (p + 2 > length) return -1;
  std::string segment;
  // Codewords 111 and 100 give 111 * 900 + 100 = 100000, hence "00000". These digits and the file
  // id below only prove the block readable and move past it; neither reaches the output.
  if (!Base900GroupToDigits(&codewords[p], 2, &segment) || segment.empty()) return -1;
  std::string file_id;
  int32_t k = DecodeTextSegment(codewords, p + 2, &file_id);
  if (k < size && codewords[k] == kMacroTerminator) {
    ++k;
  } else if (k < size && codewords[k] == kMacroOptionalField) {
    ++k;
    while (k < length) {
      const int32_t c = codewords[k];
      if (c < 900) {
        ++k;
      } else if (c == kMacroTerminator) {
        k += 2;
        break;
      } else {
        return -1;
      }
    }
  }
  return k;
}

}  // namespace

bool Base900GroupToDigits(const int32_t* codewords, int32_t count, std::string* digits) {
  if (count < 1 || count > 15) return false;
  // Long multiplication in decimal, since fifteen codewords do not fit in 64 bits. For 111 and
  // 100, the digits 1 1 1 turn into 0 0 0 with a carry of 100, which is pushed as 0 0 1: 100000
  // when read from the back.
  std::vector<int32_t> decimal = {0};  // least significant first
  for (int32_t k = 0; k < count; ++k) {
    int32_t carry = codewords[k];
    for (int32_t& d : decimal) {
      const int32_t v = d * 900 + carry;
      d = v % 10;
      carry = v / 10;
    }
    while (carry > 0) {
      decimal.push_back(carry % 10);
      carry /= 10;
    }
  }
  while (decimal.size() > 1 && decimal.back() == 0) decimal.pop_back();
  // The leading 1 protects zeros at the front of the number; without it 007 would come out as 7.
  // `digits` is cleared only after this test, so a failed call leaves it untouched.
  if (decimal.back() != 1) return false;
  digits->clear();
  for (auto it = decimal.rbegin() + 1; it != decimal.rend(); ++it) {
    digits->push_back(static_cast<char>('0' + *it));
  }
  return true;
}

int32_t DecodeTextSegment(const std::vector<int32_t>& codewords, int32_t start, std::string* text) {
  const int32_t length = DataLength(codewords);
  const int32_t size = static_cast<int32_t>(codewords.size());
  std::vector<int32_t> values;
  std::vector<int32_t> bytes;
  int32_t p = start;
  // `values` and `bytes` grow together, so bytes[k] belongs to values[k] and matters only for a
  // 913 entry. A mode switch can sit in either half of a codeword, so modes are applied
  // afterwards, value by value.
  while (p < length) {
    const int32_t c = codewords[p];
    if (c < 900) {
      // Codewords 27 and 59 give 0, 27, 1, 29: 'A', switch to lower case, 'b', and a punctuation
      // shift with nothing after it, so the text is "Ab".
      values.push_back(c / 30);
      values.push_back(c % 30);
      bytes.push_back(0);
      bytes.push_back(0);
      ++p;
    } else if (c == kTextLatch) {
      values.push_back(c);
      bytes.push_back(0);
      ++p;
    } else if (c == kByteShift) {
      if (p + 1 >= size) break;
      values.push_back(c);
      bytes.push_back(codewords[p + 1]);
      p += 2;
    } else if (c == kByteLatch || c == kNumericLatch || c == kMacroTerminator ||
               c == kMacroOptionalField || c == kByteLatch6 || c == kMacroControlBlock) {
      // p stays on this codeword, so the caller takes it as the next mode.
      break;
    } else {
      ++p;
    }
  }
  // Each call starts in upper case; no mode carries over from an earlier segment.
  SubMode mode = kAlpha, prior = kAlpha;
  for (size_t k = 0; k < values.size(); ++k) {
    const int32_t v = values[k];
    // Stays 0 when a value only switches the mode, and then nothing is appended.
    char ch = 0;
    if (v == kTextLatch) {
      mode = kAlpha;
      continue;
    }
    if (v == kByteShift) {
      if (mode == kAlphaShift) {
        mode = prior;
        continue;
      }
      ch = static_cast<char>(bytes[k]);
      if (mode == kPunctShift) mode = prior;
      if (ch != 0) text->push_back(ch);
      continue;
    }
    switch (mode) {
      case kAlpha:
        if (v < 26) {
          ch = static_cast<char>('A' + v);
        } else if (v == 26) {
          ch = ' ';
        } else if (v == 27) {
          mode = kLower;
        } else if (v == 28) {
          mode = kMixedMode;
        } else {
          prior = kAlpha;
          mode = kPunctShift;
        }
        break;
      case kLower:
        if (v < 26) {
          ch = static_cast<char>('a' + v);
        } else if (v == 26) {
          ch = ' ';
        } else if (v == 27) {
          prior = kLower;
          mode = kAlphaShift;
        } else if (v == 28) {
          mode = kMixedMode;
        } else {
          prior = kLower;
          mode = kPunctShift;
        }
        break;
      case kMixedMode:
        if (v < 25) {
          ch = kMixed[v];
        } else if (v == 25) {
          mode = kPunctMode;
        } else if (v == 26) {
          ch = ' ';
        } else if (v == 27) {
          mode = kLower;
        } else if (v == 28) {
          mode = kAlpha;
        } else {
          prior = kMixedMode;
          mode = kPunctShift;
        }
        break;
      case kPunctMode:
        if (v < 29) {
          ch = kPunct[v];
        } else {
          mode = kAlpha;
        }
        break;
      case kAlphaShift:
        if (v < 26) {
          ch = static_cast<char>('A' + v);
        } else if (v == 26) {
          ch = ' ';
        }
        // Values 27 to 29 give no character here but still use up the shift.
        mode = prior;
        break;
      case kPunctShift:
        if (v < 29) {
          ch = kPunct[v];
          mode = prior;
        } else {
          mode = kAlpha;
        }
        break;
    }
    if (ch != 0) text->push_back(ch);
  }
  return p;
}

bool DecodePdf417Codewords(const std::vector<int32_t>& codewords, StringFactory* factory,
                           BarcodeCandidate* candidate) {
  const int32_t size = static_cast<int32_t>(codewords.size());
  if (size < 2) return false;
  const int32_t length = DataLength(codewords);
  std::string text;
  int32_t charset = kCharsetIso8859_1;
  int32_t c = codewords[1];
  int32_t i = 2;
  // A data codeword as mode codeword starts its own segment, so a symbol of
  // one data codeword after the length is still read.
  while (i < length || (c < 900 && i - 1 < length)) {
    // For {2, 32, x}, x being a check codeword, i starts at 2 and equals length, yet 32 is still
    // data. The default case reads it as "BC" and returns 2, which ends the loop.
    int32_t e;
    switch (c) {
      case kTextLatch:
        e = DecodeTextSegment(codewords, i, &text);
        break;
      case kByteLatch:
      case kByteLatch6: {
        std::string bytes;
        e = c == kByteLatch ? ByteSegment901(codewords, i, &bytes)
                            : ByteSegment924(codewords, i, &bytes);
        // A new character set affects only later byte segments; text, digits and single shifted
        // bytes are appended without conversion.
        text.append(DecodeText(bytes, charset, factory));
        break;
      }
      case kNumericLatch:
        e = NumericSegment(codewords, i, &text);
        if (e < 0) return false;
        break;
      case kByteShift:
        // c is not below 900 here, so the loop condition guarantees i < length and the operand
        // exists.
        text.push_back(static_cast<char>(codewords[i] & 0xFF));
        e = i + 1;
        break;
      case kMacroTerminator:
      case kMacroOptionalField:
        // Accepted only as part of a block read by MacroBlock; as a mode of their own they fail
        // the whole decode.
        return false;
      case kEciGeneral:
        e = i + 1;
        break;
      case kEciUser:
        e = i + 2;
        break;
      case kEciCharset:
        charset = CharsetFromEci(codewords[i]);
        e = i + 1;
        break;
      case kMacroControlBlock:
        e = MacroBlock(codewords, i);
        if (e < 0) return false;
        break;
      default:
        // c is itself the first codeword of the segment, hence i - 1.
        e = DecodeTextSegment(codewords, i - 1, &text);
        break;
    }
    // A segment may end at length, so the next line can read the codeword just after the data. i
    // then becomes length + 1 and the loop stops.
    if (e >= size) return false;
    c = codewords[e];
    i = e + 1;
  }
  if (text.empty()) return false;
  candidate->format = kFormatPdf417;
  candidate->rawValue = std::move(text);
  return true;
}

}  // namespace barcode
