#include "barcode/oned/itf_reader.h"

#include <string>

#include "barcode/oned/pattern_match.h"

namespace barcode {
namespace oned {

namespace {

constexpr int32_t kDigits[10][5] = {
    {1, 1, 3, 3, 1}, {3, 1, 1, 1, 3}, {1, 3, 1, 1, 3}, {3, 3, 1, 1, 1}, {1, 1, 3, 1, 3},
    {3, 1, 3, 1, 1}, {1, 3, 3, 1, 1}, {1, 1, 1, 3, 3}, {3, 1, 1, 3, 1}, {1, 3, 1, 3, 1},
};
constexpr int32_t kStart[4] = {1, 1, 1, 1};
constexpr int32_t kEnd[3] = {3, 1, 1};

}  // namespace

int DecodeItfDigit(const int32_t widths[5]) {
  return BestPatternOfRuns(widths, &kDigits[0][0], 10, 5, kTolerance80, kLooseAverage);
}

void ItfReader(const RunList& line, std::vector<BarcodeCandidate>* hits) {
  const int32_t n = RunCount(line);
  constexpr int32_t kUnknown = -2;
  int32_t end_at[10];
  for (int32_t& t : end_at) t = kUnknown;
  int32_t c = 1;
  // A start needs room for itself, three digit pairs and the end pattern
  // (runs c..c+36), so that the shortest symbol, 6 digits, can be read on a
  // line that holds nothing else.
  while (c + 36 < n) {
    c = NextQuietZone(line, c, n - 36, 6);
    if (c + 36 >= n) break;
    if (PatternVariance(line.lengths, c, kStart, 4, kTolerance80) >= kLooseAverage) {
      c += 2;
      continue;
    }
    // Only the right-most end pattern aligned with whole digit pairs is tried.
    // It depends on the start only through the alignment, so each of the
    // ten alignments is searched once per line.
    const int32_t e = n - 4;
    const int32_t alignment = (e - c - 4) % 10;
    if (end_at[alignment] == kUnknown) {
      end_at[alignment] = -1;
      for (int32_t pos = e - alignment; pos >= 1 && pos + 3 <= n; pos -= 10) {
        if (PatternVariance(line.lengths, pos, kEnd, 3, kTolerance80) < kLooseAverage) {
          end_at[alignment] = pos;
          break;
        }
      }
    }
    const int32_t t = end_at[alignment];
    bool ok = t > c;
    if (ok && t + 3 < n - 1) ok = line.lengths[t + 3] >= (RunsWidth(line, t, 3) / 3) * 5;
    std::string digits;
    for (int32_t p = c + 4; ok && p < t - 1; p += 10) {
      int32_t bars[5], spaces[5];
      for (int k = 0; k < 5; ++k) {
        bars[k] = line.lengths[p + 2 * k];
        spaces[k] = line.lengths[p + 2 * k + 1];
      }
      const int first = DecodeItfDigit(bars), second = DecodeItfDigit(spaces);
      if (first < 0 || second < 0) {
        ok = false;
        break;
      }
      digits.push_back(static_cast<char>('0' + first));
      digits.push_back(static_cast<char>('0' + second));
    }
    if (ok && digits.size() >= 6) {
      BarcodeCandidate hit;
      EmitLineCandidate(digits, kFormatItf, c, t + 3, line, &hit);
      hits->push_back(std::move(hit));
      // Resume at the bar after the trailing quiet zone.
      c = t + 4;
      continue;
    }
    c += 2;
  }
}

}  // namespace oned
}  // namespace barcode
