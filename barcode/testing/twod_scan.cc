#include "barcode/testing/twod_scan.h"

#include "barcode/binarizer.h"
#include "barcode/datamatrix/datamatrix_reader.h"
#include "barcode/qr/qr_reader.h"
#include "barcode/run_length_image.h"

namespace barcode {
namespace testing {

namespace {

void ReadPass(RunLengthImage* rli, int32_t formats, StringFactory* factory,
              std::vector<BarcodeCandidate>* list) {
  rli->ComputeRowRuns();
  if (formats & kFormatQrCode) QrReader::Read(*rli, factory, list);
  if (formats & kFormatDataMatrix) {
    RecognitionOptions options;
    options.barcode_formats = formats;
    options.string_factory = factory;
    DataMatrixReader::Read(*rli, options, list);
  }
}

}  // namespace

std::vector<BarcodeCandidate> ScanTwoD(const BarcodeImage& image, int32_t formats,
                                       StringFactory* factory) {
  if (formats == 0) formats = kFormatQrCode | kFormatDataMatrix;
  std::vector<BarcodeCandidate> list;
  RunLengthImage rli;
  if (BlockBinarizer(image, &rli)) ReadPass(&rli, formats, factory, &list);
  rli.Clear();
  HistogramRowBinarizer(image, &rli);
  ReadPass(&rli, formats, factory, &list);
  return list;
}

std::vector<std::string> ScanTwoDValues(const BarcodeImage& image, int32_t format,
                                        StringFactory* factory) {
  std::vector<std::string> values;
  for (const BarcodeCandidate& c : ScanTwoD(image, format, factory)) {
    values.push_back(c.format == format && c.points.size() == 4 ? c.rawValue : "unexpected hit");
  }
  return values;
}

}  // namespace testing
}  // namespace barcode
