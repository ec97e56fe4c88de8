// Codabar: 20 characters of 7 elements (4 bars, 3 spaces), two or three of
// them wide; A, B, C or D start and stop the symbol.
#ifndef BARCODE_ONED_CODABAR_READER_H_
#define BARCODE_ONED_CODABAR_READER_H_

#include <vector>

#include "barcode/barcode_result.h"
#include "barcode/run_length_image.h"

namespace barcode {
namespace oned {

// The character of the 7 runs at..at+6 (which must exist), or '!'.
char DecodeCodabarChar(const RunList& line, int32_t at);

// The same with bars and spaces measured apart, for print whose bars all
// came out wider (or narrower) than its spaces: one of A-D with
// `start_stop_only`, else any character but : / . +; '!' for none or a tie.
char DecodeSpreadCodabarChar(const RunList& line, int32_t at, bool start_stop_only);

// Appends one hit (format 0x8) per Codabar symbol completed on `line`; the
// value keeps the start and stop characters and has at least 6 of them.
void CodabarReader(const RunList& line, std::vector<BarcodeCandidate>* hits);

}  // namespace oned
}  // namespace barcode

#endif  // BARCODE_ONED_CODABAR_READER_H_
