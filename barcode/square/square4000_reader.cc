#include "barcode/square/square4000_reader.h"

namespace barcode {

// Not read yet: the reader finds nothing.
void Square4000Reader::Read(const RunLengthImage&, std::vector<BarcodeCandidate>*) {}

}  // namespace barcode
