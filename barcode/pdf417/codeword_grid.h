// Reads the codewords of a rectified PDF417 symbol line by line, learns its
// size from the row indicators, gives every codeword a symbol row, votes
// each cell, corrects and decodes the codeword array.
#ifndef BARCODE_PDF417_CODEWORD_GRID_H_
#define BARCODE_PDF417_CODEWORD_GRID_H_

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "barcode/barcode_result.h"
#include "barcode/run_length_image.h"
#include "barcode/string_factory.h"

namespace barcode {

// One codeword found on one line. value -1 marks an empty slot.
struct CodewordHit {
  int32_t start_x = 0;
  int32_t end_x = 0;
  int32_t row_number = -1;
  int32_t value = -1;
  // Cluster of the pattern: 0, 3 or 6.
  int32_t bucket = 0;

  bool empty() const { return value < 0; }
  bool HasValidRow() const { return row_number >= 0 && bucket == (row_number % 3) * 3; }
};

// One slot per line of the rectified image.
struct CodewordColumn {
  std::vector<CodewordHit> hits;
  bool is_left = false;
};

struct SymbolDimensions {
  int32_t column_count = 0;
  int32_t ec_level = 0;
  int32_t row_count_upper = 0;
  int32_t row_count_lower = 0;
  int32_t row_count = 0;
};

// Value -> times seen.
class ValueVotes {
 public:
  void Add(int32_t value) { ++counts_[value]; }
  bool empty() const { return counts_.empty(); }
  // Every value with the largest count, ascending; empty when none.
  std::vector<int32_t> MostVoted() const;

 private:
  std::map<int32_t, int32_t> counts_;
};

// The codeword starting (left to right) or ending (right to left) within 2
// pixels of x on `line`, whose width lies in min_w - 2 .. max_w + 2.
std::optional<CodewordHit> DetectCodeword(const RunLengthImage& rli, int32_t line, int32_t x,
                                          bool left_to_right, int32_t min_w, int32_t max_w);

// The row indicator column read from x0 down every line, each hit given its
// row number.
CodewordColumn BuildIndicatorColumn(const RunLengthImage& rli, int32_t x0, bool is_left,
                                    int32_t min_w, int32_t max_w);

// The symbol's size from the votes of an indicator column; drops the
// column's hits that disagree with it.
std::optional<SymbolDimensions> ReadSymbolDimensions(CodewordColumn* column);

// Decodes the symbol whose codeword area runs from left_x (the start
// pattern's inner edge) to right_x (the stop pattern's inner edge) on the
// lines of `rli`; min_w..max_w estimate the codeword width in pixels. True
// when a symbol was decoded into `candidate` (format and rawValue set).
bool DecodeSymbolRows(const RunLengthImage& rli, int32_t left_x, int32_t right_x, int32_t min_w,
                      int32_t max_w, StringFactory* factory, BarcodeCandidate* candidate);

}  // namespace barcode

#endif  // BARCODE_PDF417_CODEWORD_GRID_H_
