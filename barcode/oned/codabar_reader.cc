#include "barcode/oned/codabar_reader.h"

#include <cstring>
#include <string>

#include "barcode/oned/pattern_match.h"

namespace barcode {
namespace oned {

namespace {

constexpr char kAlphabet[] = "0123456789-$:/.+ABCD";
// Wide elements, element 0 in bit 6.
constexpr int32_t kPatterns[20] = {0x03, 0x06, 0x09, 0x60, 0x12, 0x42, 0x21, 0x24, 0x30, 0x48,
                                   0x0C, 0x18, 0x45, 0x51, 0x54, 0x15, 0x1A, 0x29, 0x0B, 0x0E};

// Character index of every 7-bit wide-element pattern, -1 for none.
struct PatternIndex {
  int8_t of[128];
  PatternIndex() {
    for (int8_t& c : of) c = -1;
    for (int c = 0; c < 20; ++c) of[kPatterns[c]] = static_cast<int8_t>(c);
  }
};

const PatternIndex& Index() {
  static const PatternIndex index;
  return index;
}

int32_t Round(float v) { return static_cast<int32_t>(v + 0.5f); }

bool IsStartStop(char c) { return c >= 'A' && c <= 'D'; }

}  // namespace

char DecodeCodabarChar(const RunList& line, int32_t at) {
  // Lowering a threshold through the distinct widths, the wide elements are
  // those at or above it; only two or three of them can make a character,
  // and a threshold with three or more ends the search. Two are wide exactly
  // at the second widest width when it exceeds the third, three at the
  // third when it exceeds the fourth: the four widest, found in one
  // branch-free pass, name both thresholds.
  const int32_t* w = line.lengths.data() + at;
  int32_t top[4];  // widest first
  FourWidest<7>(w, top);
  const PatternIndex& index = Index();
  for (int wide = 2; wide <= 3; ++wide) {
    const int32_t t = top[wide - 1];
    if (t == top[wide]) continue;
    int pattern = 0;
    for (int i = 0; i < 7; ++i) pattern |= (w[i] >= t ? 1 : 0) << (6 - i);
    const int c = index.of[pattern];
    if (c < 0) continue;
    float wide_sum = 0, narrow_sum = 0;
    for (int i = 0; i < 7; ++i) (w[i] >= t ? wide_sum : narrow_sum) += w[i];
    const float a = wide_sum / wide, b = narrow_sum / (7 - wide);
    bool ok = !(1.5f * b > a || 4 * b < a);
    for (int i = 0; ok && i < 7; ++i) {
      const float m = w[i] >= t ? a : b;
      const int32_t lo = Round((w[i] >= t ? 0.172f : 0.129f) * m), hi = Round(1.7f * m);
      ok = w[i] >= lo && w[i] <= hi;
    }
    if (ok) return kAlphabet[c];
  }
  return '!';
}

void CodabarReader(const RunList& line, std::vector<BarcodeCandidate>* hits) {
  const int32_t n = RunCount(line);
  // A start is worth trying while the shortest accepted symbol still fits
  // after it: six characters of 7 runs with their 5 gaps, and the light run
  // after the stop that reading a character needs. Asking for the room of
  // eight characters lost complete short symbols standing in clear space.
  constexpr int32_t kShortestRuns = 6 * 8;
  int32_t i = 1;
  while (i + kShortestRuns <= n) {
    i = NextQuietZone(line, i, n - kShortestRuns + 1, 8);
    if (i + kShortestRuns > n) break;
    if (!IsStartStop(DecodeCodabarChar(line, i))) {
      i += 2;
      continue;
    }
    std::string value(1, DecodeCodabarChar(line, i));
    int32_t next = i + 8;  // where scanning resumes when this start fails
    for (int32_t k = i + 8; k + 7 < n; k += 8) {
      const char c = DecodeCodabarChar(line, k);
      if (c == '!') break;
      value.push_back(c);
      if (!IsStartStop(c)) continue;
      const bool quiet = k + 8 >= n || line.lengths[k + 7] >= RunsWidth(line, k - 1, 8) / 2;
      if (quiet && value.size() >= 6) {
        BarcodeCandidate hit;
        EmitLineCandidate(value, kFormatCodabar, i, k + 7, line, &hit);
        hits->push_back(std::move(hit));
        next = k + 8;
      }
      break;
    }
    i = next;
  }
}

}  // namespace oned
}  // namespace barcode
