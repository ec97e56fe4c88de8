// Finds and decodes PDF417 symbols in a binarised image and its grey pixels.
#ifndef BARCODE_PDF417_PDF417_READER_H_
#define BARCODE_PDF417_PDF417_READER_H_

#include <vector>

#include "barcode/barcode_image.h"
#include "barcode/barcode_result.h"
#include "barcode/run_length_image.h"
#include "barcode/string_factory.h"

namespace barcode {

class Pdf417Reader {
 public:
  // Appends each decoded symbol to `list`. Nothing is owned.
  static void Read(const RunLengthImage& image, const BarcodeImage& grey, StringFactory* factory,
                   std::vector<BarcodeCandidate>* list);
};

}  // namespace barcode

#endif  // BARCODE_PDF417_PDF417_READER_H_
