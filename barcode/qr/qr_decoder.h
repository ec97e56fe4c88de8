// Turns a sampled QR module grid into text: format and version words,
// codewords, Reed-Solomon blocks and the segments of the bit stream.
#ifndef BARCODE_QR_QR_DECODER_H_
#define BARCODE_QR_QR_DECODER_H_

#include <cstdint>
#include <vector>

#include "barcode/barcode_result.h"
#include "barcode/qr/qr_version.h"
#include "barcode/string_factory.h"

namespace barcode {

struct QrFormatInformation {
  int32_t ec_level_index = 0;  // 0 L, 1 M, 2 Q, 3 H
  int32_t ec_level_bits = 1;   // as coded: 1 L, 0 M, 3 Q, 2 H
  char ec_level_letter = 'L';
  int32_t mask = 0;
};

class QrDecoder {
 public:
  // Decodes `modules` (dimension*dimension bytes, row by row, 1 = dark; a
  // transposed symbol is recognised by its format bits). On true
  // `candidate` holds format 0x100, the UTF-8 text and confirmations 5.
  // `factory` may be null (base conversion); neither is owned.
  static bool Decode(const std::vector<uint8_t>& modules, int32_t dimension, StringFactory* factory,
                     BarcodeCandidate* candidate);

  // Best format table entry (its 5 data bits) for the two read words, and
  // its Hamming distance (0 for an exact match).
  static void DecodeFormatBits(uint32_t first, uint32_t second, int32_t* data, int32_t* distance);

  // Decodes the corrected data codewords of a symbol of `version` into
  // `candidate` (see Decode).
  static bool DecodeBitStream(const std::vector<uint8_t>& data, const QrVersion& version,
                              StringFactory* factory, BarcodeCandidate* candidate);

 private:
  QrDecoder(const std::vector<uint8_t>& modules, int32_t dimension)
      : modules_(modules), dimension_(dimension) {}

  bool Module(int32_t x, int32_t y) const {
    return mirrored_ ? modules_[static_cast<size_t>(x) * dimension_ + y] != 0
                     : modules_[static_cast<size_t>(y) * dimension_ + x] != 0;
  }
  bool ReadFormatWords(bool try_mirrored);
  bool DetermineVersion();
  bool CollectCodewords();
  bool SplitDataBlocks();
  bool CorrectBlocks(std::vector<uint8_t>* data);
  bool ReadStructure(bool try_mirrored);

  struct DataBlock {
    int32_t num_data_codewords;
    std::vector<uint8_t> codewords;
  };

  const std::vector<uint8_t>& modules_;
  int32_t dimension_;
  bool mirrored_ = false;
  QrFormatInformation format_;
  const QrVersion* version_ = nullptr;
  std::vector<uint8_t> codewords_;
  std::vector<DataBlock> blocks_;
};

}  // namespace barcode

#endif  // BARCODE_QR_QR_DECODER_H_
