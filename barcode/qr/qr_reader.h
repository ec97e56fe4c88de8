// Finds QR symbols in a binarised image: finder-pattern candidates from the
// row runs, every triple of them, a sampled module grid per triple.
#ifndef BARCODE_QR_QR_READER_H_
#define BARCODE_QR_QR_READER_H_

#include <cstdint>
#include <vector>

#include "barcode/barcode_result.h"
#include "barcode/common/perspective_transform.h"
#include "barcode/run_length_image.h"
#include "barcode/string_factory.h"

namespace barcode {

struct FinderCandidate {
  float x = 0, y = 0;
  float module_size = 0;
  float count = 1;
};

struct FinderTriple {
  FinderCandidate bottom_left, top_left, top_right;
  // top-right + bottom-left - top-left.
  float fourth_x = 0, fourth_y = 0;
};

struct AlignmentCandidate {
  float x = -1, y = -1;
  // <= 0: nothing found.
  float module_size = -1;
  float module_x = 0, module_y = 0;
};

struct QrSampledSymbol {
  int32_t dimension = 0;
  std::vector<uint8_t> modules;
  // Images of module points (0, d), (0, 0), (d, 0), (d, d): bottom-left,
  // top-left, top-right, bottom-right.
  BarcodePoint corners[4];
};

class QrReader {
 public:
  // Appends a candidate (format 0x100, the four corners as points) for every
  // decoded symbol of `image` to `list` through AddCandidate. The image's
  // row runs must be computed. `factory` may be null; nothing is owned.
  static void Read(const RunLengthImage& image, StringFactory* factory,
                   std::vector<BarcodeCandidate>* list);

  // At most 8 finder-pattern candidates (see the filtering in the .cc).
  static void FindFinderPatterns(const RunLengthImage& image, std::vector<FinderCandidate>* out);

  // Samples the module grid of one triple. False when the triple does not
  // make a plausible symbol.
  static bool SampleSymbol(const RunLengthImage& image, const FinderTriple& triple,
                           QrSampledSymbol* out);

  // Looks for an alignment pattern of module size `module_size` in the
  // window (start_x, start_y, width, height); `out` gets its centre and size.
  static bool SearchAlignment(const RunLengthImage& image, int32_t start_x, int32_t start_y,
                              int32_t width, int32_t height, float module_size,
                              AlignmentCandidate* out);
};

}  // namespace barcode

#endif  // BARCODE_QR_QR_READER_H_
