#include "barcode/pdf417/pdf417_reader.h"

namespace barcode {

// Not read yet: the reader finds nothing.
void Pdf417Reader::Read(const RunLengthImage&, const BarcodeImage&, StringFactory*,
                          std::vector<BarcodeCandidate>*) {}

}  // namespace barcode
