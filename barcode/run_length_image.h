// The binarised barcode image: packed bits plus light/dark run lists per row
// and per column, which the readers measure instead of pixels.
#ifndef BARCODE_RUN_LENGTH_IMAGE_H_
#define BARCODE_RUN_LENGTH_IMAGE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace barcode {

// Alternating runs of one line, light first: even positions are light, odd
// ones dark. Once computed: starts[0] = 0, starts[k+1] = starts[k] +
// lengths[k], the lengths add up to the line length, and only lengths[0] may
// be 0 (exactly when the line begins dark).
struct RunList {
  // Row or column number; -1 for a list never computed (readers skip it).
  int32_t index = -1;
  std::vector<int32_t> lengths;
  std::vector<int32_t> starts;

  // Empties both vectors and reserves line_length/8 entries in each.
  void Reset(int32_t line_length);

  // Writes the mirror image of this line into `out` (which must not be this
  // list) as a valid light-first list with the same index.
  void Reversed(RunList* out) const;
};

class RunLengthImage {
 public:
  RunLengthImage() = default;

  // Releases everything and zeroes every field.
  void Clear();

  // Sets the size, zeroes height*stride bytes of bits and makes height row
  // lists and width column lists, none computed (lists already there keep
  // their storage). Sizes must be >= 0.
  void Init(int32_t width, int32_t height);

  // Fills every row list from the bits.
  void ComputeRowRuns();

  // Fills every column list, or only columns 0, 4, 8, ... when `all_columns`
  // is false (the others keep index -1).
  void ComputeColumnRuns(bool all_columns);

  // The run list of line `line`: a column when `transposed`, counted from the
  // last when `flipped`. Needs 0 <= line < LineCount().
  const RunList& LineRuns(int32_t line) const;

  // Number of lines LineRuns serves and the length of each.
  int32_t LineCount() const { return transposed ? width : height; }
  int32_t LineLength() const { return transposed ? height : width; }

  // Pixel value (true = dark); needs 0 <= x < width, 0 <= y < height.
  bool Get(int32_t x, int32_t y) const {
    return (bits[static_cast<size_t>(y) * stride + (x >> 3)] >> (7 - (x & 7))) & 1;
  }
  void Set(int32_t x, int32_t y) {
    bits[static_cast<size_t>(y) * stride + (x >> 3)] |= static_cast<uint8_t>(0x80 >> (x & 7));
  }

  // Field layout is shared with the readers, which toggle the two flags
  // around a scan and restore them.
  bool transposed = false;
  bool flipped = false;
  int32_t width = 0;
  int32_t height = 0;
  // Bytes per packed row: (width + 7) >> 3.
  int32_t stride = 0;
  // Pixel (x, y) is bit 7-(x mod 8) of byte y*stride + x/8; 1 = dark. Bits
  // past `width` stay 0.
  std::vector<uint8_t> bits;
  std::vector<RunList> row_runs;
  std::vector<RunList> column_runs;
};

}  // namespace barcode

#endif  // BARCODE_RUN_LENGTH_IMAGE_H_
