// Finds and decodes symbols of format 0x8000 (four corner finders, square grid).
#ifndef BARCODE_SQUARE_SQUARE8000_READER_H_
#define BARCODE_SQUARE_SQUARE8000_READER_H_

#include <cstdint>
#include <vector>

#include "barcode/barcode_image.h"
#include "barcode/barcode_result.h"
#include "barcode/common/bit_stream_reader.h"
#include "barcode/run_length_image.h"
#include "barcode/square/square_finder.h"
#include "barcode/string_factory.h"

namespace barcode {

class Square8000Reader {
 public:
  // Appends each decoded symbol to `list`. Nothing is owned.
  //
  // Tries every ordered quadruple of the finders of `image`'s rows (whose
  // row runs must be computed) as the top-left, top-right, bottom-left and
  // bottom-right finder and adds the first symbol that decodes (format
  // 0x8000, its twelve characters, four points: the images of the grid's
  // outer corners, top left, top right, bottom right, bottom left) through
  // AddCandidate; adds nothing when none does.
  static void Read(const RunLengthImage& image, std::vector<BarcodeCandidate>* list);
};

// Whether five run widths (dark, light, dark, light, dark) are in the
// proportions 1:3:3:3:1.
bool IsFinderRatio8000(const int32_t widths[5]);

// The finder search rules of the symbology.
extern const SquareFinderRules kSquare8000FinderRules;

// Corrects the 24 sampled header bits (4 of the 6 words are check words) and
// the 174 payload bits (17 of the 29 words are check words) and, when both
// blocks are code words and the twelve characters are not all "0" (all
// cells light), sets `candidate`'s format to 0x8000 and its rawValue to the
// twelve characters and returns true. Otherwise returns false with
// `candidate` unchanged.
bool DecodeSquare8000(const BitVector& header, const BitVector& payload,
                      BarcodeCandidate* candidate);

}  // namespace barcode

#endif  // BARCODE_SQUARE_SQUARE8000_READER_H_
