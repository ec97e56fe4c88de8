// The in-house part of a recognition pass, for tests and development tools:
// one binarisation, the row runs, one in-house reader.
#ifndef BARCODE_SQUARE_TESTING_SQUARE_SCAN_H_
#define BARCODE_SQUARE_TESTING_SQUARE_SCAN_H_

#include <cstdint>
#include <vector>

#include "barcode/barcode_image.h"
#include "barcode/barcode_result.h"

namespace barcode {
namespace testing {

enum class Binarisation { kBlock, kHistogramRows };

// Binarises `image` (the block binariser refuses images under 40x40: then
// nothing is read), computes the row runs and runs the reader of `format`
// (kFormatInHouse4000 or kFormatInHouse8000; others read nothing). Returns
// what the reader added.
std::vector<BarcodeCandidate> ScanSquare(const BarcodeImage& image, int32_t format,
                                         Binarisation binarisation);

}  // namespace testing
}  // namespace barcode

#endif  // BARCODE_SQUARE_TESTING_SQUARE_SCAN_H_
