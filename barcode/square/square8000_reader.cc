#include "barcode/square/square8000_reader.h"

namespace barcode {

// Not read yet: the reader finds nothing.
void Square8000Reader::Read(const RunLengthImage&, std::vector<BarcodeCandidate>*) {}

}  // namespace barcode
