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
  const int32_t* w = line.lengths.data() + at;
  int32_t t = 0x7FFFFFFF;
  while (true) {
    int32_t next = -1;
    for (int i = 0; i < 9; ++i) {
      if (w[i] < t && w[i] > next) next = w[i];
    }
    if (next < 0) return -1;
    t = next;
    int wide = 0, wide_sum = 0, pattern = 0;
    for (int i = 0; i < 9; ++i) {
      if (w[i] > t) {
        ++wide;
        wide_sum += w[i];
        pattern |= 1 << (8 - i);
      }
    }
    if (wide < 3) continue;
    if (wide > 3) return -1;
    int32_t r = wide_sum / 2 - 1;
    if (r < t) r = t;
    for (int i = 0; i < 9; ++i) {
      if (w[i] > r) return -1;
    }
    return pattern;
  }
}

void Code39Reader(const RunList& line, std::vector<BarcodeCandidate>* hits) {
  const int32_t n = RunCount(line);
  int32_t p = 1;
  while (n >= p + 18) {
    if (!QuietZoneBefore(line, p, 10) || Code39Pattern(line, p) != kPatterns[kStar]) {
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
