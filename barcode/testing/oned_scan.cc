/*
 * Runs the 1D reader over up to two binarisations of one image, reusing one RunLengthImage, and
 * gathers the hits of rows and columns in one list.
 */
#include "barcode/testing/oned_scan.h"

#include <utility>

#include "barcode/binarizer.h"
#include "barcode/candidate_list.h"
#include "barcode/oned/oned_reader.h"
#include "barcode/run_length_image.h"

namespace barcode {
namespace testing {

namespace {

void ScanRowsAndColumns(RunLengthImage* rli, const RecognitionOptions& options,
                        std::vector<BarcodeCandidate>* list) {
  rli->ComputeRowRuns();
  rli->ComputeColumnRuns(false);
  OneDReader::ScanLines(*rli, options, list);
  // Column hits wait in their own list: their points come back with x and y exchanged, and the
  // swap below must not touch row hits.
  std::vector<BarcodeCandidate> columns;
  rli->transposed = true;
  OneDReader::ScanLines(*rli, options, &columns);
  // Reset because the next binarisation scans its rows with this same object.
  rli->transposed = false;
  for (BarcodeCandidate& c : columns) {
    for (BarcodePoint& p : c.points) std::swap(p.x, p.y);
  }
  AddCandidates(list, columns);
}

}  // namespace

std::vector<BarcodeCandidate> ScanOneD(const BarcodeImage& image, int32_t formats) {
  RecognitionOptions options;
  options.barcode_formats = formats & 0x6EF;
  std::vector<BarcodeCandidate> list;
  RunLengthImage rli;
  if (BlockBinarizer(image, &rli)) ScanRowsAndColumns(&rli, options, &list);
  HistogramRowBinarizer(image, &rli);
  ScanRowsAndColumns(&rli, options, &list);
  return list;
}

}  // namespace testing
}  // namespace barcode
