/*
 * Finds the valid PDF417 pattern for eight measured element widths, and the codeword of a pattern.
 * Widths are first sampled at 17 module centres, and a result found in the sorted pattern table is
 * returned at once. Otherwise the widths, scaled to a sum of about 255, are looked up in a k-d
 * tree built on first use from points scaled the same way.
 */
#include "barcode/pdf417/codeword_matcher.h"

#include <algorithm>
#include <memory>

#include "barcode/pdf417/kd_tree.h"
#include "barcode/pdf417/pdf417_patterns.h"

namespace barcode {

namespace {

// The process-wide tree over the normalised widths of every valid pattern;
// values are indexes into the pattern table.
const KdTree& CodewordTree() {
  // Never freed, so the value pointers from Nearest stay valid until exit.
  static const KdTree* const tree = [] {
    KdTreeBuilder builder(16);
    for (int32_t i = 0; i < kPdf417PatternCount; ++i) {
      int32_t modules[8];
      PatternElementWidths(static_cast<int32_t>(kPdf417Patterns[i]), modules);
      int8_t point[8];
      for (int32_t k = 0; k < 8; ++k) {
        // 17 modules map to 255, so one module is 15 units; the query in CodewordPatternFromWidths
        // must use the same scale.
        point[k] = static_cast<int8_t>(modules[k] / 17.0 * 255 + 0.5);
      }
      builder.AddPoint(point, i);
    }
    return builder.Build().release();
  }();
  return *tree;
}

}  // namespace

void PatternElementWidths(int32_t pattern, int32_t modules[8]) {
  std::fill(modules, modules + 8, 0);
  // Runs of equal bits from bit 0 upwards are the elements from last to first.
  int32_t element = 7;
  int32_t previous = pattern & 1;
  for (int32_t bit = 0; bit < 17; ++bit) {
    const int32_t b = (pattern >> bit) & 1;
    if (b != previous) {
      --element;
      previous = b;
      if (element < 0) return;
    }
    ++modules[element];
  }
}

int32_t CodewordFromPattern(int32_t pattern) {
  const uint32_t p = static_cast<uint32_t>(pattern) & 0x3FFFF;
  const uint32_t* end = kPdf417Patterns + kPdf417PatternCount;
  const uint32_t* it = std::lower_bound(kPdf417Patterns, end, p);
  if (it == end || *it != p) return -1;
  // Table numbers start at 1 and run in blocks of 929: 930 becomes (930 - 1) % 929 = 0.
  return (kPdf417PatternNumbers[it - kPdf417Patterns] - 1) % 929;
}

int32_t CodewordPatternFromWidths(const int32_t widths[8]) {
  float total = 0;
  for (int32_t k = 0; k < 8; ++k) total += static_cast<float>(widths[k]);
  int32_t counts[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  int32_t e = 0;
  float end = static_cast<float>(widths[0]);
  for (int32_t i = 0; i < 17; ++i) {
    // For a total of 34 pixels the centres lie at 1, 3, 5, ..., 33.
    const float centre = total / 34 + total * i / 17;
    if (centre >= end && e < 7) {
      ++e;
      end += static_cast<float>(widths[e]);
    }
    ++counts[e];
  }
  int32_t pattern = 0;
  for (int32_t k = 0; k < 8; ++k) {
    for (int32_t m = 0; m < counts[k]; ++m) pattern = (pattern << 1) | ((k & 1) == 0 ? 1 : 0);
  }
  if (CodewordFromPattern(pattern) != -1) return pattern;
  int8_t query[8];
  for (int32_t k = 0; k < 8; ++k) {
    // An element wider than about half the total would overflow int8_t, hence the cap.
    query[k] = static_cast<int8_t>(std::min(widths[k] / total * 255 + 0.5f, 127.0f));
  }
  const KdTree& tree = CodewordTree();
  KdMatch match;
  tree.Nearest(query, 2147483647, 2147483647, &match);
  if (match.value == nullptr) return pattern;
  return static_cast<int32_t>(kPdf417Patterns[*match.value]);
}

}  // namespace barcode
