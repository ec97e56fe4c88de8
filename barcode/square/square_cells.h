// Reading the cells of the in-house symbologies: sampling reference points
// through a transform into a bit block, and cutting a bit block into words.
#ifndef BARCODE_SQUARE_SQUARE_CELLS_H_
#define BARCODE_SQUARE_SQUARE_CELLS_H_

#include <cstdint>
#include <vector>

#include "barcode/barcode_result.h"
#include "barcode/common/bit_stream_reader.h"
#include "barcode/common/galois_field.h"
#include "barcode/common/perspective_transform.h"
#include "barcode/run_length_image.h"

namespace barcode {

// A cell centre (or finder centre) in a symbol's reference plane.
struct CellPoint {
  int32_t x;
  int32_t y;
};

// Maps the `count` reference points `cells` through `transform` and returns
// `count` bits, bit k set when mapped point k, truncated toward zero, is a
// dark pixel of `image` (read by rows, whatever the image's flags). Points
// outside the image (or not finite) read as light; when any point maps to
// infinity every bit is 0.
BitVector SampleCells(const RunLengthImage& image, const PerspectiveTransform& transform,
                      const CellPoint* cells, int32_t count);

// Sets `points` to the images of the four reference points `corners`.
// False (with `points` unchanged) when one maps to infinity or beyond the
// float range, so that reported points are always finite.
bool MapCorners(const PerspectiveTransform& transform, const CellPoint corners[4],
                std::vector<BarcodePoint>* points);

// Cuts `bits` into `count` words of `word_bits` (1..31) bits: word w holds
// bits word_bits*w .. word_bits*w + word_bits - 1, the first as the least
// significant. Bits beyond the block read as 0.
std::vector<int32_t> UnpackBitWords(const BitVector& bits, int32_t count, int32_t word_bits);

// Cuts `bits` into `count` words of `word_bits` bits (as UnpackBitWords) and
// corrects them as one Reed-Solomon block over `field` whose last
// `check_words` words are check words. True with the corrected words in
// `words` when the block is (now) a code word; false otherwise.
bool CorrectBlock(const BitVector& bits, const GaloisField& field, int32_t count, int32_t word_bits,
                  int32_t check_words, std::vector<int32_t>* words);

}  // namespace barcode

#endif  // BARCODE_SQUARE_SQUARE_CELLS_H_
