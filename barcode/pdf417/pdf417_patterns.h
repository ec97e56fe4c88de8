// The PDF417 codeword patterns of the three clusters.
#ifndef BARCODE_PDF417_PDF417_PATTERNS_H_
#define BARCODE_PDF417_PDF417_PATTERNS_H_

#include <cstdint>

namespace barcode {

constexpr int32_t kPdf417PatternCount = 2787;

// Every valid 17-module pattern, ascending: bit 16 is the first module (a
// bar), bit 0 the last (a space), 1 = bar.
extern const uint32_t kPdf417Patterns[kPdf417PatternCount];
// For each pattern its number n = cluster * 929 + codeword + 1, with cluster
// 0, 1, 2 for the bucket 0, 3, 6.
extern const int16_t kPdf417PatternNumbers[kPdf417PatternCount];

}  // namespace barcode

#endif  // BARCODE_PDF417_PDF417_PATTERNS_H_
