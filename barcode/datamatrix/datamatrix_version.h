// The ECC 200 symbol sizes: data regions and error-correction blocks.
#ifndef BARCODE_DATAMATRIX_DATAMATRIX_VERSION_H_
#define BARCODE_DATAMATRIX_DATAMATRIX_VERSION_H_

#include <cstdint>

namespace barcode {

struct DataMatrixVersion {
  int32_t symbol_rows, symbol_columns;
  // One data region without its finder and clock modules.
  int32_t region_rows, region_columns;
  int32_t ec_codewords;
  // Block groups: (count, data codewords); count2 is 0 for one group.
  int32_t count1, data1, count2, data2;

  int32_t BlockCount() const { return count1 + count2; }
  int32_t TotalCodewords() const {
    return count1 * (data1 + ec_codewords) + count2 * (data2 + ec_codewords);
  }
  int32_t DataCodewords() const { return count1 * data1 + count2 * data2; }
  // Data codewords of block `b`.
  int32_t BlockData(int32_t b) const { return b < count1 ? data1 : data2; }

  // The size with exactly these rows and columns (the 24 square sizes, then
  // the six rectangular ones); null for any other size.
  static const DataMatrixVersion* ForSize(int32_t rows, int32_t columns);
};

}  // namespace barcode

#endif  // BARCODE_DATAMATRIX_DATAMATRIX_VERSION_H_
