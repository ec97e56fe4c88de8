// Turns a sampled Aztec module grid into text: layer bits, Reed-Solomon
// correction, bit unstuffing and the character tables.
#ifndef BARCODE_AZTEC_AZTEC_DECODER_H_
#define BARCODE_AZTEC_AZTEC_DECODER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "barcode/aztec/aztec_candidate.h"
#include "barcode/barcode_result.h"
#include "barcode/common/bit_stream_reader.h"
#include "barcode/string_factory.h"

namespace barcode {

class AztecDecoder {
 public:
  // Decodes candidate.modules (dimension from compact/layers) with
  // candidate.layers and candidate.data_codewords. On true `out` has format
  // 0x1000 and the text; `factory` may be null. `out` is left alone on false.
  static bool Decode(const AztecCandidate& candidate, const std::vector<uint8_t>& modules,
                     StringFactory* factory, BarcodeCandidate* out);

  // The raw bits of all layers, outermost first. False when `modules` is not
  // dimension x dimension for the candidate's size.
  static bool ExtractBits(const std::vector<uint8_t>& modules, bool compact, int32_t layers,
                          BitVector* bits);

  // The character stream of the unstuffed data bits; false only when a
  // binary shift runs out of bits.
  static bool DecodeCharacters(const BitVector& bits, StringFactory* factory, std::string* text);
};

}  // namespace barcode

#endif  // BARCODE_AZTEC_AZTEC_DECODER_H_
