// The layout of the 0x8000 symbol: a square grid of 20 units per side with a
// finder centred on grid points (1, 1), (19, 1), (1, 19) and (19, 19), a
// 24-cell header along the top and 174 payload cells in a band around an
// empty centre. Cells are grid points (column u, row v, 1..19), in bit order:
// row by row from the top, left to right within a row. Shared by the reader
// and the test encoder.
#ifndef BARCODE_SQUARE_SQUARE8000_LAYOUT_H_
#define BARCODE_SQUARE_SQUARE8000_LAYOUT_H_

#include <cstdint>
#include <vector>

#include "barcode/square/square_cells.h"

namespace barcode {

constexpr int32_t kSquare8000GridUnits = 20;

// Top left, top right, bottom left, bottom right.
extern const CellPoint kSquare8000Finders[4];
// The grid's outer corners clockwise from the top left: the reader reports
// their images.
extern const CellPoint kSquare8000Extent[4];

// Header: 24 cells, 6 words of 4 bits: 2 data words (not read) and 4 check
// words.
constexpr int32_t kSquare8000HeaderCells = 24;
constexpr int32_t kSquare8000HeaderWords = 6;
constexpr int32_t kSquare8000HeaderWordBits = 4;
constexpr int32_t kSquare8000HeaderCheckWords = 4;

// Payload: 174 cells, 29 words of 6 bits: 12 characters (the last word is
// the first character) and 17 check words.
constexpr int32_t kSquare8000PayloadCells = 174;
constexpr int32_t kSquare8000PayloadWords = 29;
constexpr int32_t kSquare8000PayloadWordBits = 6;
constexpr int32_t kSquare8000PayloadCheckWords = 17;
constexpr int32_t kSquare8000TextLength = 12;

// The cells in bit order, built on first use (thread-safe) and shared.
const std::vector<CellPoint>& Square8000HeaderCells();
const std::vector<CellPoint>& Square8000PayloadCells();

// The character of word 0..63: "0".."9", "a".."z", "A".."Z" for 0..61, a zero
// byte for 62 and 63.
char Square8000Character(int32_t word);

// The reference point of grid point `grid` for an image of `lines` lines
// (>= 0): (floor(lines * u / 20), floor(lines * v / 20)).
CellPoint Square8000Reference(CellPoint grid, int32_t lines);

}  // namespace barcode

#endif  // BARCODE_SQUARE_SQUARE8000_LAYOUT_H_
