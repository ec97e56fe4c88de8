/*
 * Looks for 2D barcodes by binarising one grey image in several ways and gathering the hits of the
 * requested readers in a single list. ScanTwoD reuses one run-length image for all passes, and
 * ReadPass computes its runs and feeds them to the readers. A mid-range pass follows only when
 * matrix symbols are still missing.
 */
#include "barcode/testing/twod_scan.h"

#include <algorithm>
#include <utility>

#include "barcode/aztec/aztec_reader.h"
#include "barcode/binarizer.h"
#include "barcode/candidate_list.h"
#include "barcode/datamatrix/datamatrix_reader.h"
#include "barcode/pdf417/pdf417_reader.h"
#include "barcode/qr/qr_reader.h"
#include "barcode/run_length_image.h"

namespace barcode {
namespace testing {

namespace {

void ReadPass(const BarcodeImage& image, RunLengthImage* rli, int32_t formats,
              StringFactory* factory, std::vector<BarcodeCandidate>* list) {
  rli->ComputeRowRuns();
  RecognitionOptions options;
  options.barcode_formats = formats;
  options.string_factory = factory;
  if (formats & kFormatQrCode) QrReader::Read(*rli, factory, list);
  if (formats & kFormatDataMatrix) DataMatrixReader::Read(*rli, image, options, list);
  if (formats & kFormatAztec) AztecReader::Read(*rli, options, list);
  if (formats & kFormatPdf417) {
    // Rows, then columns for symbols whose rows run vertically (their
    // points come back with x and y exchanged).
    rli->ComputeColumnRuns(true);
    Pdf417Reader::Read(*rli, image, factory, list);
    // Column hits get a list of their own, so the exchange of x and y below leaves the row hits in
    // `list` alone: (200, 30) becomes (30, 200).
    std::vector<BarcodeCandidate> columns;
    rli->transposed = true;
    Pdf417Reader::Read(*rli, image, factory, &columns);
    // Reset because the caller fills and reads the same run-length image again in its next pass.
    rli->transposed = false;
    for (BarcodeCandidate& c : columns) {
      for (BarcodePoint& p : c.points) std::swap(p.x, p.y);
    }
    AddCandidates(list, columns);
  }
}

}  // namespace

std::vector<BarcodeCandidate> ScanTwoD(const BarcodeImage& image, int32_t formats,
                                       StringFactory* factory) {
  if (formats == 0) formats = kFormatQrCode | kFormatDataMatrix;
  std::vector<BarcodeCandidate> list;
  RunLengthImage rli;
  // A false return skips this pass only; the histogram pass below runs regardless.
  if (BlockBinarizer(image, &rli)) ReadPass(image, &rli, formats, factory, &list);
  HistogramRowBinarizer(image, &rli);
  ReadPass(image, &rli, formats, factory, &list);
  // The driver's last look for matrix symbols (see RecognizeBarcodes).
  const auto read = [&list](int32_t format) {
    return std::any_of(list.begin(), list.end(),
                       [format](const BarcodeCandidate& c) { return (c.format & format) != 0; });
  };
  const bool qr_missing = (formats & kFormatQrCode) && !read(kFormatQrCode);
  const bool dm_missing = (formats & kFormatDataMatrix) && !read(kFormatDataMatrix);
  const bool aztec_missing = (formats & kFormatAztec) && !read(kFormatAztec);
  // A missing QR Code is reason enough for the extra pass, a missing DataMatrix or Aztec only when
  // no matrix symbol was read at all. With QR Code and DataMatrix requested and just a QR Code
  // found, the pass is skipped.
  if (qr_missing ||
      ((dm_missing || aztec_missing) && !read(kFormatQrCode | kFormatDataMatrix | kFormatAztec))) {
    if (MidRangeBinarizer(image, &rli)) {
      rli.ComputeRowRuns();
      RecognitionOptions options;
      options.barcode_formats = formats;
      options.string_factory = factory;
      if (qr_missing) QrReader::Read(rli, factory, &list);
      if (dm_missing) DataMatrixReader::Read(rli, image, options, &list);
      if (aztec_missing) AztecReader::Read(rli, options, &list);
    }
  }
  return list;
}

std::vector<std::string> ScanTwoDValues(const BarcodeImage& image, int32_t format,
                                        StringFactory* factory) {
  std::vector<std::string> values;
  for (const BarcodeCandidate& c : ScanTwoD(image, format, factory)) {
    // Compares for equality, so `format` has to be a single bit; a mask of two would not equal the
    // format of a hit that carries one.
    values.push_back(c.format == format && c.points.size() == 4 ? c.rawValue : "unexpected hit");
  }
  return values;
}

}  // namespace testing
}  // namespace barcode
