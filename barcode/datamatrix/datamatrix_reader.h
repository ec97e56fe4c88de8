// Finds at most one ECC 200 DataMatrix symbol per binarised image: a box
// grown from the image centre, its L finder, the clock tracks and the grid.
#ifndef BARCODE_DATAMATRIX_DATAMATRIX_READER_H_
#define BARCODE_DATAMATRIX_DATAMATRIX_READER_H_

#include <cstdint>
#include <vector>

#include "barcode/barcode_image.h"
#include "barcode/barcode_result.h"
#include "barcode/run_length_image.h"

namespace barcode {

struct DataMatrixDetection {
  int32_t columns = 0, rows = 0;
  std::vector<uint8_t> modules;
  // Bottom-right, bottom-left, top-left, top-right as oriented by the L.
  BarcodePoint points[4];
};

class DataMatrixReader {
 public:
  // Detects and decodes; a non-empty text is appended to `list` (format
  // 0x10, the four points) through AddCandidate. When the box is found but
  // no symbol reads, the box is binarised again from `grey` (the image the
  // bits came from, same size; no data = no second try) with a threshold
  // of its own.
  static void Read(const RunLengthImage& image, const BarcodeImage& grey,
                   const RecognitionOptions& options, std::vector<BarcodeCandidate>* list);

  // False when no symbol of a known size is found; when the corners were
  // found but the size counted is none a symbol has, they are in `out`
  // all the same, with that size.
  static bool Detect(const RunLengthImage& image, DataMatrixDetection* out);

  // Colour changes walking from p towards q (pixel positions rounded); -1
  // when either end lies outside the image.
  static int32_t CountTransitions(const RunLengthImage& image, BarcodePoint p, BarcodePoint q);
};

}  // namespace barcode

#endif  // BARCODE_DATAMATRIX_DATAMATRIX_READER_H_
