// The layout of the 0x4000 symbol: three finders at the corners of an
// equilateral triangle and 204 cells on a hexagonal lattice between them,
// all given as integer points of a fixed reference plane (cells between 125
// and 875 on both axes). Shared by the reader and the test encoder.
#ifndef BARCODE_SQUARE_SQUARE4000_LAYOUT_H_
#define BARCODE_SQUARE_SQUARE4000_LAYOUT_H_

#include <cstdint>

#include "barcode/square/square_cells.h"

namespace barcode {

// Finder centres F0, F1, F2, and F3 = F0 + F2 - F1, which completes the
// parallelogram the reader maps.
extern const CellPoint kSquare4000Finders[4];

// Header: 24 cells, 6 words of 4 bits (2 data words, 4 check words).
constexpr int32_t kSquare4000HeaderCells = 24;
constexpr int32_t kSquare4000HeaderWords = 6;
constexpr int32_t kSquare4000HeaderWordBits = 4;
constexpr int32_t kSquare4000HeaderCheckWords = 4;
extern const CellPoint kSquare4000HeaderTable[kSquare4000HeaderCells];

// Payload: 180 cells, 30 words of 6 bits (12 characters, 18 check words).
constexpr int32_t kSquare4000PayloadCells = 180;
constexpr int32_t kSquare4000PayloadWords = 30;
constexpr int32_t kSquare4000PayloadWordBits = 6;
constexpr int32_t kSquare4000PayloadCheckWords = 18;
constexpr int32_t kSquare4000TextLength = 12;
extern const CellPoint kSquare4000PayloadTable[kSquare4000PayloadCells];

// The square of the reference plane that holds the whole symbol, corners
// clockwise from the top left: the reader reports its image.
extern const CellPoint kSquare4000Extent[4];

// The 64 characters of the words 0..63: the URL-safe base64 alphabet.
extern const char kSquare4000Alphabet[65];

}  // namespace barcode

#endif  // BARCODE_SQUARE_SQUARE4000_LAYOUT_H_
