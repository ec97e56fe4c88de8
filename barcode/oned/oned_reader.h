// The line scan of the 1D readers: every computed line of a RunLengthImage
// is read forwards and mirrored by each requested reader, and hits that
// repeat across lines are merged and confirmed.
#ifndef BARCODE_ONED_ONED_READER_H_
#define BARCODE_ONED_ONED_READER_H_

#include <vector>

#include "barcode/barcode_image.h"
#include "barcode/barcode_result.h"
#include "barcode/run_length_image.h"

namespace barcode {

class OneDReader {
 public:
  // Reads every line that LineRuns serves (rows, or columns when `image` is
  // transposed; lines never computed are skipped), in both directions, and
  // adds the confirmed hits to `out` with AddCandidate (so they may merge
  // with hits already there). Points are (position along the line, line
  // number); the caller swaps them for a column scan. `image` is only read.
  static void ScanLines(const RunLengthImage& image, const RecognitionOptions& options,
                        std::vector<BarcodeCandidate>* out);

  // Runs the requested readers once over `line` (UPC/EAN, Codabar, Code 128,
  // Code 39, Code 93, ITF, in this order) and adds every symbol each one
  // completed with AddCandidate, skipping empty values and UPC/EAN formats
  // that were not requested.
  static void ReadLine(const RunList& line, const RecognitionOptions& options,
                       std::vector<BarcodeCandidate>* line_hits);

  // Whether a hit with this many confirmations is reported (short Code 39
  // and Code 93 values, Codabar, EAN-8 and UPC-E need several lines).
  static bool IsConfirmed(const BarcodeCandidate& hit);
};

}  // namespace barcode

#endif  // BARCODE_ONED_ONED_READER_H_
