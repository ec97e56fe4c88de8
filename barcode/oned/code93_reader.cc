/*
 * Reads Code 93 symbols from one line of alternating bar and space widths. After a quiet zone and
 * a start, characters of six runs are matched against widths derived from the module patterns
 * until the stop. The two check characters are then verified on the raw characters and removed,
 * and what is left is expanded to full ASCII. A failure at any of these steps drops the symbol,
 * and the scan goes on behind its start character.
 */
#include "barcode/oned/code93_reader.h"

#include <cstring>

#include "barcode/oned/pattern_match.h"

namespace barcode {
namespace oned {

// The position in this string is the character's value in the check sums. The letters a to d stand
// for the four shift characters, which cannot clash with data because the symbol's own letters are
// upper case.
const char kCode93Alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%abcd*";

namespace {

constexpr int kAlphabetSize = 48;
constexpr int kStar = 47;

// Module patterns, 9 bits with the first module in bit 8 (1 = bar).
constexpr int32_t kBits[kAlphabetSize] = {
    0x114, 0x148, 0x144, 0x142, 0x128, 0x124, 0x122, 0x150, 0x112, 0x10A,  // 0-9
    0x1A8, 0x1A4, 0x1A2, 0x194, 0x192, 0x18A, 0x168, 0x164, 0x162, 0x134,  // A-J
    0x11A, 0x158, 0x14C, 0x146, 0x12C, 0x116, 0x1B4, 0x1B2, 0x1AC, 0x1A6,  // K-T
    0x196, 0x19A, 0x16C, 0x166, 0x136, 0x13A,                              // U-Z
    0x12E, 0x1D4, 0x1D2, 0x1CA, 0x16E, 0x176, 0x1AE,                       // - . sp $ / + %
    0x126, 0x1DA, 0x1D6, 0x132,                                            // ($) (%) (/) (+)
    0x15E,                                                                 // *
};

// The six element widths of every character, from the module patterns.
struct WidthTable {
  int32_t w[kAlphabetSize][6];
  WidthTable() {
    for (int c = 0; c < kAlphabetSize; ++c) {
      // Run-length encodes the nine bits: 0x114 is 100010100, giving 1, 3, 1, 1, 1, 2. Each
      // pattern starts with a bar, hence colour 1, and must have exactly six runs to fill its row.
      int e = 0, run = 0, colour = 1;
      for (int bit = 8; bit >= 0; --bit) {
        const int m = (kBits[c] >> bit) & 1;
        if (m == colour) {
          ++run;
        } else {
          w[c][e++] = run;
          run = 1;
          colour = m;
        }
      }
      w[c][e] = run;
    }
  }
};

const WidthTable& Widths() {
  static const WidthTable table;
  return table;
}

// The character with the smallest score below 0.25 module at `at`, or -1.
int BestChar(const RunList& line, int32_t at) {
  return BestPattern(line.lengths, at, &Widths().w[0][0], kAlphabetSize, 6, kTolerance70,
                     kStrictAverage);
}

int IndexOf(char c) {
  const char* p = std::strchr(kCode93Alphabet, c);
  // strchr also finds the terminating NUL, which is no character of the alphabet.
  return p == nullptr || c == '\0' ? -1 : static_cast<int>(p - kCode93Alphabet);
}

}  // namespace

bool Code93CheckOk(const std::string& value, size_t position, int max_weight) {
  int weight = 1, sum = 0;
  // Weights grow from 1 leftwards from `position`, which must lie inside the value. For "AB" the
  // sum is 11 * 1 + 10 * 2 = 31, so 'V' must follow; for "ABV" it is 31 + 22 + 30 = 83, and 83 %
  // 47 = 36 asks for '-'.
  for (size_t i = position; i-- > 0;) {
    const int index = IndexOf(value[i]);
    if (index < 0) return false;
    sum += index * weight;
    if (++weight > max_weight) weight = 1;
  }
  return value[position] == kCode93Alphabet[sum % 47];
}

bool DecodeCode93FullAscii(const std::string& value, std::string* out) {
  // Clearing first means `out` must not be the same string as `value`. After a false return it
  // holds the part expanded so far.
  out->clear();
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c < 'a' || c > 'd') {
      out->push_back(c);
      continue;
    }
    if (i + 1 >= value.size()) return false;
    const char x = value[++i];
    // -1 marks a pair without meaning; 0 cannot, because "bU" stands for the NUL byte.
    int r = -1;
    switch (c) {
      case 'a':
        if (x >= 'A' && x <= 'Z') r = x - 64;
        break;
      case 'b':
        // Each range of five letters has its own offset: "bA" gives 27, "bF" 59 (';'), "bK" 91
        // ('[') and "bP" 123 ('{').
        if (x >= 'A' && x <= 'E')
          r = x - 38;
        else if (x >= 'F' && x <= 'J')
          r = x - 11;
        else if (x >= 'K' && x <= 'O')
          r = x + 16;
        else if (x >= 'P' && x <= 'T')
          r = x + 43;
        else if (x == 'U')
          r = 0x00;
        else if (x == 'V')
          r = 0x40;
        else if (x == 'W')
          r = 0x60;
        else if (x >= 'X' && x <= 'Z')
          r = 0x7F;
        break;
      case 'c':
        if (x >= 'A' && x <= 'O')
          r = x - 32;
        else if (x == 'Z')
          r = 0x3A;
        break;
      case 'd':
        if (x >= 'A' && x <= 'Z') r = x + 32;
        break;
    }
    if (r < 0) return false;
    out->push_back(static_cast<char>(r));
  }
  return true;
}

void Code93Reader(const RunList& line, std::vector<BarcodeCandidate>* hits) {
  const int32_t n = RunCount(line);
  const WidthTable& t = Widths();
  // Every `continue` below, and a hit as well, moves on by the six runs of the start character
  // only.
  for (int32_t p = 1; p + 24 < n; p += 6) {
    // Find the next start at p, p+2, ...
    for (;;) {
      p = NextQuietZone(line, p, n - 24, 7);
      // The range test comes first, so that the start pattern is not measured past the end of the
      // line.
      if (p + 24 >= n ||
          PatternVariance(line.lengths, p, t.w[kStar], 6, kTolerance70) < kStrictAverage) {
        break;
      }
      p += 2;
    }
    if (p + 24 >= n) break;
    std::string value;
    bool stopped = false;
    int32_t b = p + 6;
    for (; n >= b + 6; b += 6) {
      const int c = BestChar(line, b);
      if (c < 0) break;
      if (c == kStar) {
        stopped = true;
        break;
      }
      value.push_back(kCode93Alphabet[c]);
    }
    // b is the stop; b+6 must be its termination bar.
    if (!stopped || b + 6 >= n) continue;
    const size_t l = value.size();
    // The length test guards the unsigned l - 2 from wrapping. The second check also covers the
    // first check character.
    if (l < 2 || !Code93CheckOk(value, l - 2, 20) || !Code93CheckOk(value, l - 1, 15)) continue;
    value.resize(l - 2);
    std::string decoded;
    // Expansion has to wait until here, since the checks count a shift and its letter as two
    // characters.
    if (!DecodeCode93FullAscii(value, &decoded)) continue;
    BarcodeCandidate hit;
    EmitLineCandidate(decoded, kFormatCode93, p, b + 6, line, &hit);
    hits->push_back(std::move(hit));
  }
}

}  // namespace oned
}  // namespace barcode
