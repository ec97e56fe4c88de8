// Interleaved 2 of 5: digit pairs, the first digit in the bars and the
// second in the spaces, five elements each (two wide).
#ifndef BARCODE_ONED_ITF_READER_H_
#define BARCODE_ONED_ITF_READER_H_

#include <vector>

#include "barcode/barcode_result.h"
#include "barcode/run_length_image.h"

namespace barcode {
namespace oned {

// The digit whose pattern (narrow 1, wide 3) best matches the five widths
// (tolerance 0.8 module, average below 0.42), or -1.
int DecodeItfDigit(const int32_t widths[5]);

// Appends one hit (format 0x80) per ITF symbol completed on `line`: an even
// number of at least 6 digits; no check digit is tested.
void ItfReader(const RunList& line, std::vector<BarcodeCandidate>* hits);

}  // namespace oned
}  // namespace barcode

#endif  // BARCODE_ONED_ITF_READER_H_
