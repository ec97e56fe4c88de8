// The 1D part of a recognition call, for tests, benchmarks and development
// tools: both binarisations, rows then columns, points in image (x, y).
#ifndef BARCODE_TESTING_ONED_SCAN_H_
#define BARCODE_TESTING_ONED_SCAN_H_

#include <vector>

#include "barcode/barcode_image.h"
#include "barcode/barcode_result.h"

namespace barcode {
namespace testing {

// Block binarisation (when the image is at least 40x40) and then the
// histogram binarisation, each scanned along rows and along every fourth
// column; all hits merged with AddCandidate. `formats` as barcode_formats.
std::vector<BarcodeCandidate> ScanOneD(const BarcodeImage& image, int32_t formats);

}  // namespace testing
}  // namespace barcode

#endif  // BARCODE_TESTING_ONED_SCAN_H_
