// Code 39: 43 characters plus the "*" delimiter, 9 elements each, exactly
// three of them wide.
#ifndef BARCODE_ONED_CODE39_READER_H_
#define BARCODE_ONED_CODE39_READER_H_

#include <vector>

#include "barcode/barcode_result.h"
#include "barcode/run_length_image.h"

namespace barcode {
namespace oned {

// The 9-bit wide pattern (element 0 in bit 8) of runs at..at+8, which must
// exist; -1 when they do not form three wide elements of similar width.
int32_t Code39Pattern(const RunList& line, int32_t at);

// Appends one hit (format 0x2) per Code 39 symbol completed on `line`: the
// characters between the delimiters (at least 2), with no check-character
// test and no full-ASCII expansion.
void Code39Reader(const RunList& line, std::vector<BarcodeCandidate>* hits);

}  // namespace oned
}  // namespace barcode

#endif  // BARCODE_ONED_CODE39_READER_H_
