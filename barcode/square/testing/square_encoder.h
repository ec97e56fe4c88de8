// Test encoder of the two in-house symbologies: text to Reed-Solomon
// protected words, words to cell bits, cell bits to a drawing of the symbol
// in its reference plane, and the drawing to a grey image at a chosen size,
// rotation and perspective, with noise. No outside tool makes these symbols,
// so the readers' tests start here.
#ifndef BARCODE_SQUARE_TESTING_SQUARE_ENCODER_H_
#define BARCODE_SQUARE_TESTING_SQUARE_ENCODER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "barcode/barcode_result.h"
#include "barcode/common/bit_stream_reader.h"
#include "barcode/common/galois_field.h"
#include "barcode/testing/render.h"

namespace barcode {
namespace testing {

// `data` followed by its `check_words` Reed-Solomon check words over
// `field` (roots alpha^base .. alpha^(base + check_words - 1)).
std::vector<int32_t> AppendCheckWords(const GaloisField& field, std::vector<int32_t> data,
                                      int32_t check_words);

// The inverse of UnpackBitWords: word w fills bits word_bits*w .. , its least
// significant bit first.
BitVector PackBitWords(const std::vector<int32_t>& words, int32_t word_bits);

// The header and payload words of a symbol, check words included.
struct SquareWords {
  std::vector<int32_t> header;
  std::vector<int32_t> payload;
};

// 0x4000: `text` is 12 characters of the URL-safe base64 alphabet; the
// header's data words are `header_word0` and `header_word1` (0..15). False
// for any other input.
bool EncodeSquare4000(const std::string& text, int32_t header_word0, int32_t header_word1,
                      SquareWords* out);

// 0x8000: `text` is 12 characters of "0-9a-zA-Z" or zero bytes (written as
// word 62); the header's data words are `header_word0` and `header_word1`
// (0..15). False for any other input.
bool EncodeSquare8000(const std::string& text, int32_t header_word0, int32_t header_word1,
                      SquareWords* out);

// A symbol drawn in its reference plane: a raster of `size` x `size` pixels
// covering the reference square from (origin, origin) with `unit` reference
// units per pixel; 1 = dark.
struct SquareDrawing {
  float origin = 0;
  float unit = 1;
  int32_t size = 0;
  std::vector<uint8_t> dark;
  // The symbol's outer extent (the points the readers report), reference
  // coordinates of the top-left, top-right, bottom-right and bottom-left
  // corners, x then y.
  float extent[8] = {0, 0, 0, 0, 0, 0, 0, 0};

  // Whether reference point (x, y) is dark; outside the raster is light.
  bool Dark(float x, float y) const;
};

// The drawings of a 0x4000 or 0x8000 symbol whose cells hold `words` (header
// and payload packed into bits in cell order). Words must fit their bits.
SquareDrawing DrawSquare4000(const SquareWords& words);
SquareDrawing DrawSquare8000(const SquareWords& words);

struct SquareRenderOptions {
  // Pixels across the symbol's extent.
  float size = 300;
  // Clockwise rotation in degrees.
  float rotation = 0;
  // The extent's top edge (before rotation) is this fraction shorter than
  // its bottom edge (0 = no perspective).
  float perspective = 0;
  // Light border around the symbol's bounding box, in pixels.
  int32_t margin = 30;
  // Uniform noise amplitude in grey levels (deterministic per seed).
  int32_t noise = 0;
  uint32_t seed = 1;
  uint8_t dark = 20, light = 235;
};

// Renders `drawing` (3x3 samples per pixel) into a grey image. `corners`
// (may be null) gets the image points of the extent's four corners in the
// extent's order.
RenderedImage RenderSquareDrawing(const SquareDrawing& drawing, const SquareRenderOptions& options,
                                  BarcodePoint corners[4]);

}  // namespace testing
}  // namespace barcode

#endif  // BARCODE_SQUARE_TESTING_SQUARE_ENCODER_H_
