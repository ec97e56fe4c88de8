// QR symbol versions 1-40: alignment centres, error-correction blocks, the
// version and format information words and the function-pattern mask.
#ifndef BARCODE_QR_QR_VERSION_H_
#define BARCODE_QR_QR_VERSION_H_

#include <cstdint>
#include <vector>

namespace barcode {

struct QrEcBlockGroup {
  int32_t count;
  int32_t data_codewords;
};

// Blocks of one error-correction level.
struct QrEcBlocks {
  int32_t ec_codewords_per_block;
  std::vector<QrEcBlockGroup> groups;
};

struct QrVersion {
  int32_t number;
  // Empty for version 1, else 6 followed by the further centres.
  std::vector<int32_t> alignment_centres;
  // L, M, Q, H.
  QrEcBlocks ec_blocks[4];
  int32_t total_codewords;

  int32_t Dimension() const { return 4 * number + 17; }

  // Version `number` (1..40); null outside.
  static const QrVersion* ForNumber(int32_t number);
  // The version of a symbol `dimension` modules wide (dimension mod 4 must
  // be 1 and the version 1..40); null otherwise.
  static const QrVersion* ForDimension(int32_t dimension);

  // dimension*dimension bytes, row by row: 1 for modules of the function
  // patterns (finders with separators and format areas, timing, alignment
  // patterns, version blocks), which carry no data.
  std::vector<uint8_t> FunctionPatternMask() const;
};

// The 18-bit version information word of version 7..40.
uint32_t QrVersionWord(int32_t version);
// The masked 15-bit format information word of the 5 data bits 0..31.
uint32_t QrFormatWord(int32_t data);

}  // namespace barcode

#endif  // BARCODE_QR_QR_VERSION_H_
