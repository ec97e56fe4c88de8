// Finds and decodes symbols of format 0x8000 (four corner finders, square grid).
#ifndef BARCODE_SQUARE_SQUARE8000_READER_H_
#define BARCODE_SQUARE_SQUARE8000_READER_H_

#include <vector>

#include "barcode/barcode_image.h"
#include "barcode/barcode_result.h"
#include "barcode/run_length_image.h"
#include "barcode/string_factory.h"

namespace barcode {

class Square8000Reader {
 public:
  // Appends each decoded symbol to `list`. Nothing is owned.
  static void Read(const RunLengthImage& image, std::vector<BarcodeCandidate>* list);
};

}  // namespace barcode

#endif  // BARCODE_SQUARE_SQUARE8000_READER_H_
