// Turns a sampled ECC 200 module grid into text: data regions, codeword
// placement, Reed-Solomon blocks and the encodation schemes.
#ifndef BARCODE_DATAMATRIX_DATAMATRIX_DECODER_H_
#define BARCODE_DATAMATRIX_DATAMATRIX_DECODER_H_

#include <cstdint>
#include <vector>

#include "barcode/barcode_result.h"
#include "barcode/string_factory.h"

namespace barcode {

class DataMatrixDecoder {
 public:
  // `modules`: columns*rows bytes, row by row, 1 = dark, the solid L along
  // the left column and the bottom row. On true `candidate` holds format
  // 0x10, the UTF-8 text and confirmations 5. `factory` may be null.
  static bool Decode(const std::vector<uint8_t>& modules, int32_t columns, int32_t rows,
                     StringFactory* factory, BarcodeCandidate* candidate);

  // Decodes corrected data codewords (see Decode).
  static bool DecodeBitStream(const std::vector<uint8_t>& data, StringFactory* factory,
                              BarcodeCandidate* candidate);
};

}  // namespace barcode

#endif  // BARCODE_DATAMATRIX_DATAMATRIX_DECODER_H_
