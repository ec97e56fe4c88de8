// The 2D part of a recognition call, for tests, benchmarks and development
// tools: block binarisation (when the image is at least 40x40), then the
// histogram binarisation, each read by the QR and DataMatrix readers.
#ifndef BARCODE_TESTING_TWOD_SCAN_H_
#define BARCODE_TESTING_TWOD_SCAN_H_

#include <vector>

#include "barcode/barcode_image.h"
#include "barcode/barcode_result.h"
#include "barcode/string_factory.h"

namespace barcode {
namespace testing {

// `formats`: kFormatQrCode and/or kFormatDataMatrix (0 = both). `factory`
// may be null. Hits merged with AddCandidate.
std::vector<BarcodeCandidate> ScanTwoD(const BarcodeImage& image, int32_t formats,
                                       StringFactory* factory);

}  // namespace testing
}  // namespace barcode

#endif  // BARCODE_TESTING_TWOD_SCAN_H_
