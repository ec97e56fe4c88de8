// Code 128: 107 patterns of six elements (11 modules), three code sets, a
// mod-103 check character and a 13-module stop.
#ifndef BARCODE_ONED_CODE128_READER_H_
#define BARCODE_ONED_CODE128_READER_H_

#include <string>
#include <vector>

#include "barcode/barcode_result.h"
#include "barcode/run_length_image.h"

namespace barcode {
namespace oned {

// The element widths of code values 0..106 (106: the stop's first six).
extern const int32_t kCode128Patterns[107][6];

// FNC1: "]C1" at the start of the value (the GS1 symbology identifier),
// else the group separator byte 29.
void AppendFnc1(std::string* value);

// Appends one hit (format 0x1) per Code 128 symbol completed on `line`: the
// decoded bytes without the check character, at least 2 of them.
void Code128Reader(const RunList& line, std::vector<BarcodeCandidate>* hits);

}  // namespace oned
}  // namespace barcode

#endif  // BARCODE_ONED_CODE128_READER_H_
