// Turns eight measured PDF417 element widths into a valid 17-module pattern
// and a pattern into its codeword.
#ifndef BARCODE_PDF417_CODEWORD_MATCHER_H_
#define BARCODE_PDF417_CODEWORD_MATCHER_H_

#include <cstdint>

namespace barcode {

// The pattern for eight widths in pixels (bar, space, ..., in reading order,
// each >= 0, sum > 0): sampled as 17 modules and, when that is not a valid
// pattern, the valid pattern nearest in normalised widths.
int32_t CodewordPatternFromWidths(const int32_t widths[8]);

// The codeword 0..928 of a valid pattern (low 18 bits used), else -1.
int32_t CodewordFromPattern(int32_t pattern);

// The element widths in modules of a 17-module pattern, first element
// first.
void PatternElementWidths(int32_t pattern, int32_t modules[8]);

}  // namespace barcode

#endif  // BARCODE_PDF417_CODEWORD_MATCHER_H_
