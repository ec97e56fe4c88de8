// Code 93: 47 characters plus the "*" delimiter, 6 elements of 1 to 4
// modules (9 modules per character), two check characters and four shift
// characters for full ASCII.
#ifndef BARCODE_ONED_CODE93_READER_H_
#define BARCODE_ONED_CODE93_READER_H_

#include <string>
#include <vector>

#include "barcode/barcode_result.h"
#include "barcode/run_length_image.h"

namespace barcode {
namespace oned {

// The 48 characters in check-value order; 'a'..'d' stand for the shift
// characters ($), (%), (/) and (+); '*' is the delimiter.
extern const char kCode93Alphabet[];

// True when value[position] is the check character of the characters before
// it, weighted 1..max_weight from the right. Needs position < value.size().
bool Code93CheckOk(const std::string& value, size_t position, int max_weight);

// Expands the shift pairs of `value` into `out`; false when a shift is last
// or is followed by a character it does not shift.
bool DecodeCode93FullAscii(const std::string& value, std::string* out);

// Appends one hit (format 0x4) per Code 93 symbol completed on `line`, with
// both check characters verified and removed and full ASCII expanded. The
// value may be empty (no data characters).
void Code93Reader(const RunList& line, std::vector<BarcodeCandidate>* hits);

}  // namespace oned
}  // namespace barcode

#endif  // BARCODE_ONED_CODE93_READER_H_
