#include "barcode/recognizer.h"

#include <algorithm>
#include <utility>

#include "barcode/aztec/aztec_reader.h"
#include "barcode/binarizer.h"
#include "barcode/candidate_list.h"
#include "barcode/candidate_merge.h"
#include "barcode/content/content_parser.h"
#include "barcode/corner_points.h"
#include "barcode/datamatrix/datamatrix_reader.h"
#include "barcode/oned/oned_reader.h"
#include "barcode/pdf417/pdf417_reader.h"
#include "barcode/qr/qr_reader.h"
#include "barcode/speck_filter.h"
#include "barcode/square/square4000_reader.h"
#include "barcode/square/square8000_reader.h"

namespace barcode {

namespace {

bool Wants(int32_t formats, int32_t bits) { return formats == 0 || (formats & bits) != 0; }

// Reads the columns with `read` into a list of their own and adds its hits,
// with x and y swapped back, to `list`.
template <typename Read>
void ReadColumns(RunLengthImage* image, std::vector<BarcodeCandidate>* list, Read read) {
  std::vector<BarcodeCandidate> columns;
  image->transposed = true;
  read(&columns);
  image->transposed = false;
  for (BarcodeCandidate& c : columns) {
    for (BarcodePoint& p : c.points) std::swap(p.x, p.y);
  }
  AddCandidates(list, columns);
}

}  // namespace

const ReaderSet& DefaultReaders() {
  static const ReaderSet kReaders = {
      &OneDReader::ScanLines,  &QrReader::Read,    &Square4000Reader::Read,
      &DataMatrixReader::Read, &AztecReader::Read, &Square8000Reader::Read,
      &Pdf417Reader::Read,
  };
  return kReaders;
}

void RunReaders(RunLengthImage* image, const BarcodeImage& grey, const RecognitionOptions& options,
                std::vector<BarcodeCandidate>* candidates, const ReaderSet& readers) {
  const int32_t f = options.barcode_formats;
  if (Wants(f, kOneDFormats)) {
    readers.one_d(*image, options, candidates);
    ReadColumns(image, candidates,
                [&](std::vector<BarcodeCandidate>* out) { readers.one_d(*image, options, out); });
  }
  if (Wants(f, kFormatQrCode)) readers.qr(*image, options.string_factory, candidates);
  if (f & kFormatInHouse4000) readers.square4000(*image, candidates);
  if (Wants(f, kFormatDataMatrix)) readers.data_matrix(*image, grey, options, candidates);
  if (Wants(f, kFormatAztec)) readers.aztec(*image, options, candidates);
  if (f & kFormatInHouse8000) readers.square8000(*image, candidates);
  if (Wants(f, kFormatPdf417)) {
    readers.pdf417(*image, grey, options.string_factory, candidates);
    ReadColumns(image, candidates, [&](std::vector<BarcodeCandidate>* out) {
      readers.pdf417(*image, grey, options.string_factory, out);
    });
  }
}

namespace {

// Every pass over one grey image: the block binarisation for all readers,
// the row histogram one for 1D (and the 0x4000 symbology), and the last look
// for matrix symbols.
void ReadPasses(const BarcodeImage& image, const RecognitionOptions& options,
                const ReaderSet& readers, std::vector<BarcodeCandidate>* found) {
  const int32_t f = options.barcode_formats;
  std::vector<BarcodeCandidate>& candidates = *found;
  // One binarised image for every pass: each binarisation starts it afresh
  // but keeps the storage of its run lists.
  RunLengthImage rli;
  {
    // Column runs only for the readers that scan columns; PDF417 (and a
    // request for everything) needs every column, 1D every fourth.
    if (BlockBinarizer(image, &rli)) {
      rli.ComputeRowRuns();
      if (Wants(f, kOneDAndPdf417Formats)) {
        rli.ComputeColumnRuns(f == 0 || (f & kFormatPdf417) != 0);
      }
      RunReaders(&rli, image, options, &candidates, readers);
    }
  }
  if (Wants(f, kOneDFormats)) {
    // A second look for 1D symbols (everything when all formats were asked
    // for: the masked set is 0 again).
    if (HistogramRowBinarizer(image, &rli)) {
      rli.ComputeRowRuns();
      rli.ComputeColumnRuns(false);
      RecognitionOptions one_d = options;
      one_d.barcode_formats = f & kOneDFormats;
      RunReaders(&rli, image, one_d, &candidates, readers);
    }
  }
  if (f & kFormatInHouse4000) {
    if (HistogramRowBinarizer(image, &rli)) {
      rli.ComputeRowRuns();
      RunReaders(&rli, image, options, &candidates, readers);
    }
  }

  // Motion blur wider than a module leaves the QR finder pattern's light
  // ring, and the light modules between the DataMatrix and Aztec ones, a
  // mid grey, which the block thresholds, pulled up by the white quiet zone
  // around the symbol, take as dark; thresholds halfway between the darkest
  // and lightest pixels around keep them. The look is taken when no QR Code
  // was read (when QR was asked for), or no matrix symbol at all, so a frame
  // that reads pays nothing; each reader runs only for a format asked for
  // and not yet read.
  const auto read = [&candidates](int32_t format) {
    return std::any_of(candidates.begin(), candidates.end(),
                       [format](const BarcodeCandidate& c) { return (c.format & format) != 0; });
  };
  const bool qr_missing = Wants(f, kFormatQrCode) && !read(kFormatQrCode);
  const bool dm_missing = Wants(f, kFormatDataMatrix) && !read(kFormatDataMatrix);
  const bool aztec_missing = Wants(f, kFormatAztec) && !read(kFormatAztec);
  if (qr_missing ||
      ((dm_missing || aztec_missing) && !read(kFormatQrCode | kFormatDataMatrix | kFormatAztec))) {
    if (MidRangeBinarizer(image, &rli)) {
      rli.ComputeRowRuns();
      if (qr_missing) readers.qr(rli, options.string_factory, &candidates);
      if (dm_missing) readers.data_matrix(rli, image, options, &candidates);
      if (aztec_missing) readers.aztec(rli, options, &candidates);
    }
  }
}

// Specks that stand out this far above the noise, in this number at
// least, are worth a second reading of the cleaned image.
constexpr int32_t kMinSpecks = 32;
// Lines a 1D symbol is read on, at least, for its image not to be looked at
// again.
constexpr int32_t kReadLines = 3;

}  // namespace

void RecognizeBarcodes(const BarcodeImage& image, const RecognitionOptions& options,
                       std::vector<BarcodeResult>* results, const ReaderSet& readers) {
  if (image.data == nullptr || image.width < 1 || image.height < 1 || image.stride < image.width) {
    return;
  }
  std::vector<BarcodeCandidate> candidates;
  ReadPasses(image, options, readers, &candidates);
  // A 1D symbol read on one line alone (counted twice when both
  // binarisations give it) may be a piece of one whose other lines specks
  // broke: ITF, kept from a single line, has no check that would refuse it.
  // One read on three lines or more, or a matrix symbol, is a reading.
  const bool read =
      std::any_of(candidates.begin(), candidates.end(), [](const BarcodeCandidate& c) {
        return !IsOneDFormat(c.format) || c.confirmations >= kReadLines;
      });
  if (!read) {
    // Dust, print specks and hot pixels break every line through a symbol.
    // Only an image that read nothing (or one line only) is cleaned of them
    // and read again, so a frame that reads pays nothing, and one without
    // specks only the look for them.
    // Specks alone or in pairs first; then clumps of three as well, which
    // also take some pixels of fine modules' corners.
    std::vector<uint8_t> clean;
    for (int32_t alike = 1; alike <= 2; ++alike) {
      if (RemoveSpecks(image, alike, &clean) < kMinSpecks) break;
      const size_t before = candidates.size();
      ReadPasses(BarcodeImage{clean.data(), image.width, image.height, image.width}, options,
                 readers, &candidates);
      if (candidates.size() > before) break;
    }
  }

  MergeCandidates(&candidates);
  SortCandidates(&candidates, image.width, image.height);
  for (const BarcodeCandidate& c : candidates) {
    BarcodeResult result;
    result.format = c.format;
    result.rawValue = c.rawValue;
    ParseBarcodeContent(&result);
    result.cornerPoints = ComputeCornerPoints(c);
    results->push_back(std::move(result));
  }
}

}  // namespace barcode
