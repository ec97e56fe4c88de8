/*
 * Expands compact row spans into the header and payload cell lists of a square symbol, and
 * converts words to characters and grid points to a plane of `lines` units. Cells come out in span
 * order, left to right, so reordering the spans reorders the cells.
 */
#include "barcode/square/square8000_layout.h"

namespace barcode {

namespace {

// Columns first..last of one grid row.
struct CellSpan {
  int32_t row;
  int32_t first;
  int32_t last;
};

constexpr CellSpan kHeaderSpans[] = {{1, 3, 17}, {2, 3, 11}};

// Row 2 continues where the header stops at column 11. Rows 4 to 16 leave the middle free, at its
// widest columns 4 to 16.
constexpr CellSpan kPayloadSpans[] = {
    {2, 12, 17}, {3, 1, 19},   {4, 1, 6},  {4, 14, 19},  {5, 1, 5},   {5, 15, 19},
    {6, 1, 4},   {6, 16, 19},  {7, 1, 3},  {7, 17, 19},  {8, 1, 3},   {8, 17, 19},
    {9, 1, 3},   {9, 17, 19},  {10, 1, 3}, {10, 17, 19}, {11, 1, 3},  {11, 17, 19},
    {12, 1, 3},  {12, 17, 19}, {13, 1, 3}, {13, 17, 19}, {14, 1, 4},  {14, 16, 19},
    {15, 1, 5},  {15, 15, 19}, {16, 1, 6}, {16, 14, 19}, {17, 1, 19}, {18, 3, 17},
    {19, 3, 15},
};

template <size_t N>
std::vector<CellPoint> Cells(const CellSpan (&spans)[N]) {
  std::vector<CellPoint> cells;
  for (const CellSpan& span : spans) {
    for (int32_t u = span.first; u <= span.last; ++u) cells.push_back(CellPoint{u, span.row});
  }
  return cells;
}

}  // namespace

// Finders go row by row, while the extent below goes round the square, so their last two corners
// are swapped.
const CellPoint kSquare8000Finders[4] = {{1, 1}, {19, 1}, {1, 19}, {19, 19}};
const CellPoint kSquare8000Extent[4] = {{0, 0}, {20, 0}, {20, 20}, {0, 20}};

const std::vector<CellPoint>& Square8000HeaderCells() {
  // Built on the first call and never deleted, so the returned reference stays valid until the
  // process ends.
  static const std::vector<CellPoint>* const cells =
      new std::vector<CellPoint>(Cells(kHeaderSpans));
  return *cells;
}

const std::vector<CellPoint>& Square8000PayloadCells() {
  static const std::vector<CellPoint>* const cells =
      new std::vector<CellPoint>(Cells(kPayloadSpans));
  return *cells;
}

char Square8000Character(int32_t word) {
  static const char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  return word >= 0 && word < 62 ? kAlphabet[word] : '\0';
}

// Multiplies in 64 bits to avoid overflow, before the division, which drops the fraction.
CellPoint Square8000Reference(CellPoint grid, int32_t lines) {
  return CellPoint{
      static_cast<int32_t>(static_cast<int64_t>(lines) * grid.x / kSquare8000GridUnits),
      static_cast<int32_t>(static_cast<int64_t>(lines) * grid.y / kSquare8000GridUnits)};
}

}  // namespace barcode
