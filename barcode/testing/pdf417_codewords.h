// PDF417 check codewords for test inputs: the encoder side of the GF(929)
// code, so tests can build codeword arrays whose check part is right.
#ifndef BARCODE_TESTING_PDF417_CODEWORDS_H_
#define BARCODE_TESTING_PDF417_CODEWORDS_H_

#include <cstdint>
#include <vector>

namespace barcode {
namespace testing {

// The `ec_count` check codewords of `data` (values 0..928): minus the
// remainder of data * x^ec_count by prod (x - 3^i), i = 1..ec_count.
std::vector<int32_t> Pdf417CheckCodewords(const std::vector<int32_t>& data, int32_t ec_count);

// `data` followed by its check codewords.
std::vector<int32_t> WithPdf417CheckCodewords(const std::vector<int32_t>& data, int32_t ec_count);

}  // namespace testing
}  // namespace barcode

#endif  // BARCODE_TESTING_PDF417_CODEWORDS_H_
