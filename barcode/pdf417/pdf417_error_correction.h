// Reed-Solomon correction of a PDF417 codeword array over GF(929).
#ifndef BARCODE_PDF417_PDF417_ERROR_CORRECTION_H_
#define BARCODE_PDF417_PDF417_ERROR_CORRECTION_H_

#include <cstdint>
#include <vector>

#include "barcode/pdf417/prime_field.h"

namespace barcode {

// Corrects `codewords` (values 0..928, first codeword first, the last
// `ec_count` being check codewords) in place. Returns the number of corrected
// codewords (0 when nothing was wrong) or -1 when uncorrectable (the array
// may then be partly changed). `erasures` (positions not read) serve only
// the caller's limit and do not enter the correction. Needs
// 0 <= ec_count < field modulus.
int32_t CorrectPdf417Errors(const PrimeField& field, int32_t ec_count,
                            const std::vector<int32_t>& erasures, std::vector<int32_t>* codewords);

}  // namespace barcode

#endif  // BARCODE_PDF417_PDF417_ERROR_CORRECTION_H_
