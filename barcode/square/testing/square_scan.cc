/*
 * Chains one binarisation, the row runs and one reader into a single pass. A binariser that
 * returns false ends the pass with an empty list, before the runs are computed.
 */
#include "barcode/square/testing/square_scan.h"

#include "barcode/binarizer.h"
#include "barcode/run_length_image.h"
#include "barcode/square/square4000_reader.h"
#include "barcode/square/square8000_reader.h"

namespace barcode {
namespace testing {

std::vector<BarcodeCandidate> ScanSquare(const BarcodeImage& image, int32_t format,
                                         Binarisation binarisation) {
  std::vector<BarcodeCandidate> list;
  RunLengthImage rli;
  const bool binarised = binarisation == Binarisation::kBlock ? BlockBinarizer(image, &rli)
                                                              : HistogramRowBinarizer(image, &rli);
  if (!binarised) return list;
  // The readers are handed only `rli`, so its row runs are filled in first.
  rli.ComputeRowRuns();
  if (format == kFormatInHouse4000) Square4000Reader::Read(rli, &list);
  if (format == kFormatInHouse8000) Square8000Reader::Read(rli, &list);
  return list;
}

}  // namespace testing
}  // namespace barcode
