#include "barcode/oned/oned_reader.h"

#include "barcode/candidate_list.h"
#include "barcode/oned/codabar_reader.h"
#include "barcode/oned/code128_reader.h"
#include "barcode/oned/code39_reader.h"
#include "barcode/oned/code93_reader.h"
#include "barcode/oned/itf_reader.h"
#include "barcode/oned/pattern_match.h"
#include "barcode/oned/upc_ean_reader.h"

namespace barcode {

namespace {

bool Wants(int32_t formats, int32_t bits) { return formats == 0 || (formats & bits) != 0; }

struct LineReader {
  // The request bits that run the reader.
  int32_t formats;
  void (*read)(const RunList&, std::vector<BarcodeCandidate>*);
  // UPC/EAN finds formats beyond the one asked for; drop those.
  bool check_format;
};

// In the order they run on every line.
const LineReader kReaders[] = {
    {kFormatEan13 | kFormatEan8 | kFormatUpcA | kFormatUpcE, oned::UpcEanReader, true},
    {kFormatCodabar, oned::CodabarReader, false},
    {kFormatCode128, oned::Code128Reader, false},
    {kFormatCode39, oned::Code39Reader, false},
    {kFormatCode93, oned::Code93Reader, false},
    {kFormatItf, oned::ItfReader, false},
};

}  // namespace

void OneDReader::ReadLine(const RunList& line, const RecognitionOptions& options,
                          std::vector<BarcodeCandidate>* line_hits) {
  const int32_t f = options.barcode_formats;
  // Every reader reports each symbol it completed as its own hit, so two
  // symbols on one line never fold into one value with both end points.
  std::vector<BarcodeCandidate> hits;
  for (const LineReader& reader : kReaders) {
    if (!Wants(f, reader.formats)) continue;
    hits.clear();
    reader.read(line, &hits);
    for (const BarcodeCandidate& h : hits) {
      if (h.rawValue.empty()) continue;
      if (reader.check_format && !oned::IsFormatRequested(options, h.format)) continue;
      AddCandidate(line_hits, h);
    }
  }
}

bool OneDReader::IsConfirmed(const BarcodeCandidate& hit) {
  switch (hit.format) {
    case kFormatCode39:
    case kFormatCode93: {
      const int32_t length = static_cast<int32_t>(hit.rawValue.size());
      return length > 4 || hit.confirmations >= (5 - length) * 2;
    }
    case kFormatCodabar:
      return hit.confirmations >= 2;
    case kFormatEan8:
    case kFormatUpcE:
      return hit.confirmations >= 3;
    default:
      return true;
  }
}

void OneDReader::ScanLines(const RunLengthImage& image, const RecognitionOptions& options,
                           std::vector<BarcodeCandidate>* out) {
  const int32_t lines = image.LineCount();
  const float length = static_cast<float>(image.LineLength());
  std::vector<BarcodeCandidate> scan_hits, mirrored_hits;
  RunList mirrored;
  for (int32_t i = 0; i < lines; ++i) {
    const RunList& r = image.LineRuns(i);
    if (r.index < 0) continue;
    ReadLine(r, options, &scan_hits);
    // The mirrored line finds symbols that lie upside down along the line.
    r.Reversed(&mirrored);
    mirrored_hits.clear();
    ReadLine(mirrored, options, &mirrored_hits);
    for (BarcodeCandidate& h : mirrored_hits) {
      for (BarcodePoint& p : h.points) p.x = length - p.x - 1;
      AddCandidate(&scan_hits, h);
    }
  }
  for (const BarcodeCandidate& h : scan_hits) {
    if (IsConfirmed(h)) AddCandidate(out, h);
  }
}

}  // namespace barcode
