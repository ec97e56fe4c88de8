#include "barcode/oned/code39_reader.h"

#include <string>

#include "barcode/oned/pattern_match.h"

namespace barcode {
namespace oned {

namespace {

constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. *$/+%";
constexpr int kAlphabetSize = 44;
constexpr int kStar = 39;
// Wide elements, element 0 in bit 8.
constexpr int32_t kPatterns[kAlphabetSize] = {
    0x034, 0x121, 0x061, 0x160, 0x031, 0x130, 0x070, 0x025, 0x124, 0x064,  // 0-9
    0x109, 0x049, 0x148, 0x019, 0x118, 0x058, 0x00D, 0x10C, 0x04C, 0x01C,  // A-J
    0x103, 0x043, 0x142, 0x013, 0x112, 0x052, 0x007, 0x106, 0x046, 0x016,  // K-T
    0x181, 0x0C1, 0x1C0, 0x091, 0x190, 0x0D0,                              // U-Z
    0x085, 0x184, 0x0C4, 0x094, 0x0A8, 0x0A2, 0x08A, 0x02A,                // - . sp * $ / + %
};

// Character index of every 9-bit wide-element pattern, -1 for none.
struct PatternIndex {
  int8_t of[512];
  PatternIndex() {
    for (int8_t& c : of) c = -1;
    for (int c = 0; c < kAlphabetSize; ++c) of[kPatterns[c]] = static_cast<int8_t>(c);
  }
};

int CharIndex(int32_t pattern) {
  static const PatternIndex index;
  return pattern >= 0 && pattern < 512 ? index.of[pattern] : -1;
}

}  // namespace

int32_t Code39Pattern(const RunList& line, int32_t at) {
  // Lowering a threshold through the distinct widths until three elements
  // lie above it stops at the fourth widest element: the character exists
  // only when that one is narrower than the third, and its wide elements are
  // then the three widest. So the four widest are found in one branch-free
  // pass instead of one pass per threshold.
  const int32_t* w = line.lengths.data() + at;
  int32_t top[4];  // widest first
  FourWidest<9>(w, top);
  const int32_t t = top[3];
  if (t == top[2]) return -1;
  int pattern = 0;
  for (int i = 0; i < 9; ++i) pattern |= (w[i] > t ? 1 : 0) << (8 - i);
  int32_t r = (top[0] + top[1] + top[2]) / 2 - 1;
  if (r < t) r = t;
  return top[0] > r ? -1 : pattern;
}

void Code39Reader(const RunList& line, std::vector<BarcodeCandidate>* hits) {
  const int32_t n = RunCount(line);
  int32_t p = 1;
  while (n >= p + 18) {
    p = NextQuietZone(line, p, n - 17, 10);
    if (n < p + 18) break;
    if (Code39Pattern(line, p) != kPatterns[kStar]) {
      p += 2;
      continue;
    }
    const int32_t d = p;
    std::string value;
    int32_t i = d + 10;
    bool stopped = false, broken = false;
    for (; n >= i + 9; i += 10) {
      const int32_t pattern = Code39Pattern(line, i);
      if (pattern < 0) break;
      const int c = CharIndex(pattern);
      if (c < 0) {
        broken = true;
        break;
      }
      if (c == kStar) {
        stopped = true;
        i += 10;
        break;
      }
      value.push_back(kAlphabet[c]);
    }
    p = d + 10;
    if (broken || !stopped) continue;
    const bool quiet = i >= n || line.lengths[i - 1] >= RunsWidth(line, i - 11, 10) / 2;
    if (quiet && value.size() >= 2) {
      BarcodeCandidate hit;
      EmitLineCandidate(value, kFormatCode39, d, i - 1, line, &hit);
      hits->push_back(std::move(hit));
      // Resume at the bar after the trailing quiet zone, so that a second
      // symbol on the line is tried with its own quiet zone.
      p = i;
    }
  }
}

}  // namespace oned
}  // namespace barcode
