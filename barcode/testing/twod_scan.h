// The 2D part of a recognition call, for tests, benchmarks and development
// tools: block binarisation (when the image is at least 40x40), then the
// histogram binarisation, each read by the requested 2D readers (PDF417 on
// rows and on columns).
#ifndef BARCODE_TESTING_TWOD_SCAN_H_
#define BARCODE_TESTING_TWOD_SCAN_H_

#include <string>
#include <vector>

#include "barcode/barcode_image.h"
#include "barcode/barcode_result.h"
#include "barcode/string_factory.h"

namespace barcode {
namespace testing {

// `formats`: any of kFormatQrCode, kFormatDataMatrix, kFormatAztec and
// kFormatPdf417 (0 = QR Code and DataMatrix). `factory` may be null. Hits
// merged with AddCandidate.
std::vector<BarcodeCandidate> ScanTwoD(const BarcodeImage& image, int32_t formats,
                                       StringFactory* factory);

// The values ScanTwoD finds for one format bit, in list order. A hit of
// another format or without exactly four points shows as the value
// "unexpected hit", so a comparison with the wanted values fails.
std::vector<std::string> ScanTwoDValues(const BarcodeImage& image, int32_t format,
                                        StringFactory* factory);

}  // namespace testing
}  // namespace barcode

#endif  // BARCODE_TESTING_TWOD_SCAN_H_
