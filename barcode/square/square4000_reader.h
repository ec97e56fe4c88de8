// Finds and decodes symbols of format 0x4000 (three finders, hexagonal cells).
#ifndef BARCODE_SQUARE_SQUARE4000_READER_H_
#define BARCODE_SQUARE_SQUARE4000_READER_H_

#include <cstdint>
#include <vector>

#include "barcode/barcode_image.h"
#include "barcode/barcode_result.h"
#include "barcode/common/bit_stream_reader.h"
#include "barcode/run_length_image.h"
#include "barcode/square/square_finder.h"
#include "barcode/string_factory.h"

namespace barcode {

class Square4000Reader {
 public:
  // Appends each decoded symbol to `list`. Nothing is owned.
  //
  // Tries every ordered triple of the finders of `image`'s rows (whose row
  // runs must be computed) and adds the first symbol that decodes (format
  // 0x4000, its twelve characters, four points: the images of the symbol's
  // reference square, top left, top right, bottom right, bottom left) through
  // AddCandidate; adds nothing when none does.
  static void Read(const RunLengthImage& image, std::vector<BarcodeCandidate>* list);
};

// Whether five run widths (dark, light, dark, light, dark) are in the
// proportions 1:1:3:1:1.
bool IsFinderRatio4000(const int32_t widths[5]);

// The finder search rules of the symbology.
extern const SquareFinderRules kSquare4000FinderRules;

// Corrects the 24 sampled header bits and the 180 payload bits with their
// Reed-Solomon check words and, when both blocks are code words, the header's
// first word is 0 or 1 and the text is not all 'A' (all cells light), sets
// `candidate`'s format to 0x4000 and its rawValue to the twelve characters
// and returns true. Otherwise returns false with `candidate` unchanged.
bool DecodeSquare4000(const BitVector& header, const BitVector& payload,
                      BarcodeCandidate* candidate);

}  // namespace barcode

#endif  // BARCODE_SQUARE_SQUARE4000_READER_H_
