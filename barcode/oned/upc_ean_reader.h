// The EAN/UPC family: EAN-13 (and UPC-A, an EAN-13 with first digit 0),
// EAN-8 and UPC-E, built from four-element digits in L and G codes.
#ifndef BARCODE_ONED_UPC_EAN_READER_H_
#define BARCODE_ONED_UPC_EAN_READER_H_

#include <string>
#include <vector>

#include "barcode/barcode_result.h"
#include "barcode/run_length_image.h"

namespace barcode {
namespace oned {

// 1:1:1 at `at` (tolerance 0.7, average below 0.42, both bars alike).
bool GuardPatternOk(const RunList& line, int32_t at);
// The end guard at `at` with its trailing quiet zone.
bool EndGuardOk(const RunList& line, int32_t at);
// The 1:1:1:1:1 middle guard at `at`.
bool MiddleGuardOk(const RunList& line, int32_t at);

// Code of the four runs at `at`: 0..9 for L codes, 10..19 for G codes (only
// with `allow_g`); -1 when none matches. The digit is code mod 10.
int DecodeEanDigit(const RunList& line, int32_t at, bool allow_g);

// GS1 mod-10 check over all of `digits`, check digit last; false for an
// empty text or one with a non-digit.
bool EanChecksumOk(const std::string& digits);

// The 12-digit UPC-A form of an 8-digit UPC-E value (number system, six
// digits, check digit); empty when `upce` is not 8 digits.
std::string ExpandUpcE(const std::string& upce);

// Appends the first EAN-13, UPC-A, EAN-8 or UPC-E symbol found on `line`
// (formats 0x20, 0x200, 0x40, 0x400); at most one.
void UpcEanReader(const RunList& line, std::vector<BarcodeCandidate>* hits);

}  // namespace oned
}  // namespace barcode

#endif  // BARCODE_ONED_UPC_EAN_READER_H_
