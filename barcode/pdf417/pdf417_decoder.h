// Turns corrected PDF417 data codewords into text: text, byte and numeric
// compaction, mode shifts, ECI designators and the macro control block.
#ifndef BARCODE_PDF417_PDF417_DECODER_H_
#define BARCODE_PDF417_PDF417_DECODER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "barcode/barcode_result.h"
#include "barcode/string_factory.h"

namespace barcode {

// codewords[0] is the number of data codewords including itself (at most
// the array's length); check codewords may follow. True when a non-empty
// text was decoded; then `candidate`'s format is 0x800 and rawValue the
// text, otherwise it is unchanged. `factory` may be null.
bool DecodePdf417Codewords(const std::vector<int32_t>& codewords, StringFactory* factory,
                           BarcodeCandidate* candidate);

// Text compaction from position `start`; appends to `text` and returns the
// position where the segment stopped.
int32_t DecodeTextSegment(const std::vector<int32_t>& codewords, int32_t start, std::string* text);

// The decimal value of `count` (1..15) base-900 codewords, first most
// significant, without its leading '1'. False (nothing written) when the
// value does not begin with the digit 1 or `count` is out of range.
bool Base900GroupToDigits(const int32_t* codewords, int32_t count, std::string* digits);

}  // namespace barcode

#endif  // BARCODE_PDF417_PDF417_DECODER_H_
