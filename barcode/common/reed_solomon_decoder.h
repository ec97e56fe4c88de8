// Reed-Solomon error correction of one block of codewords (syndromes,
// extended Euclid, Chien search, Forney).
#ifndef BARCODE_COMMON_REED_SOLOMON_DECODER_H_
#define BARCODE_COMMON_REED_SOLOMON_DECODER_H_

#include <cstdint>
#include <vector>

#include "barcode/common/galois_field.h"

namespace barcode {

class ReedSolomonDecoder {
 public:
  // Corrects `codewords` in place: one block, data first, the `ec_count`
  // error-correction codewords last, the first codeword the highest-degree
  // coefficient. True when the block is (now) a code word; the corrected
  // block then has all-zero syndromes, so a correction that does not yield a
  // code word (too many errors) is a failure, not a wrong result. On false
  // the vector is unchanged. Values outside the field, a negative
  // `ec_count` or one not below the block length fail.
  static bool Decode(const GaloisField& field, int32_t ec_count, std::vector<int32_t>* codewords);

  // The same over bytes (0x80-0xFF are 128-255); on false `bytes` is
  // unchanged.
  static bool DecodeBytes(const GaloisField& field, std::vector<uint8_t>* bytes, int32_t ec_count);

  // Syndromes S_0 .. S_(ec_count-1); true when all are zero.
  static bool ComputeSyndromes(const GaloisField& field, const std::vector<int32_t>& codewords,
                               int32_t ec_count, std::vector<int32_t>* syndromes);
};

}  // namespace barcode

#endif  // BARCODE_COMMON_REED_SOLOMON_DECODER_H_
