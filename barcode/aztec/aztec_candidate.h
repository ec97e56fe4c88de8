// One Aztec bull's-eye candidate as the detector measures it and the decoder
// reads it.
#ifndef BARCODE_AZTEC_AZTEC_CANDIDATE_H_
#define BARCODE_AZTEC_AZTEC_CANDIDATE_H_

#include <cstdint>
#include <vector>

#include "barcode/barcode_result.h"

namespace barcode {

struct AztecCandidate {
  // Module centres of the mode-message ring's corners, in ring order; corner
  // 0 is the orientation reference.
  BarcodePoint corners[4];
  // The four points handed to the result.
  BarcodePoint points[4];
  float x = 0, y = 0;
  float module_width = 0, module_height = 0;
  // Row hits that confirmed this centre.
  float count = 0;
  // 5 compact, 7 full-range.
  int32_t center_layers = 0;
  // 1-32; 0 for a rune.
  int32_t layers = 0;
  // 0 for a rune.
  int32_t data_codewords = 0;
  // dimension x dimension, row by row, 1 = dark.
  std::vector<uint8_t> modules;
  uint8_t rune_value = 0;

  bool compact() const { return center_layers == 5; }
};

// Side of the symbol in modules (compact: 4L + 11; full-range 4L + 15 up to
// 4 layers, then with a reference grid line pair every 16 modules).
int32_t AztecDimension(bool compact, int32_t layers);
// Data bits of all layers.
int32_t AztecRawBits(bool compact, int32_t layers);

}  // namespace barcode

#endif  // BARCODE_AZTEC_AZTEC_CANDIDATE_H_
