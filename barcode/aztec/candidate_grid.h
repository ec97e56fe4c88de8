// Where the Aztec detector looks up the candidates its row hits merge into.
#ifndef BARCODE_AZTEC_CANDIDATE_GRID_H_
#define BARCODE_AZTEC_CANDIDATE_GRID_H_

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "barcode/aztec/aztec_candidate.h"
#include "barcode/barcode_result.h"

namespace barcode {

// The candidates found so far, by the cells of a coarse grid that their merge
// boxes (half a module on each side of the centre) cover. On a finely
// textured frame bull's-eye runs turn up all over, and comparing each hit
// with every earlier candidate made detection quadratic in them (45 s for a
// 12 MP frame of fine stripes).
class CandidateGrid {
 public:
  CandidateGrid(int32_t width, int32_t height)
      : columns_(width / kCell + 1),
        rows_(height / kCell + 1),
        cells_(static_cast<size_t>(columns_) * rows_) {}

  // The latest of `found` whose box holds p, or -1: each candidate is in
  // every cell its box meets, so p's cell holds all that may hold p, in the
  // order they were found.
  int32_t Find(const std::vector<AztecCandidate>& found, BarcodePoint p) const {
    const std::vector<int32_t>& cell = cells_[Index(Column(p.x), Row(p.y))];
    for (auto it = cell.rbegin(); it != cell.rend(); ++it) {
      const AztecCandidate& c = found[*it];
      if (std::fabs(c.x - p.x) <= c.module_width / 2 &&
          std::fabs(c.y - p.y) <= c.module_height / 2) {
        return *it;
      }
    }
    return -1;
  }

  // Files found[index] under the cells its box meets, a pixel wider on each
  // side so that no rounding of the box's edges leaves out a point it holds.
  void Add(const std::vector<AztecCandidate>& found, int32_t index) {
    const AztecCandidate& c = found[index];
    const float w = c.module_width / 2 + 1, h = c.module_height / 2 + 1;
    const int32_t x0 = Column(c.x - w), x1 = Column(c.x + w);
    const int32_t y0 = Row(c.y - h), y1 = Row(c.y + h);
    for (int32_t y = y0; y <= y1; ++y) {
      for (int32_t x = x0; x <= x1; ++x) cells_[Index(x, y)].push_back(index);
    }
  }

 private:
  static constexpr int32_t kCell = 64;

  // A coordinate's cell, clamped to the grid (NaN to the first), so that a
  // point and every box holding it clamp alike.
  static int32_t Clamp(float v, int32_t count) {
    v = std::floor(v / kCell);
    if (!(v > 0)) return 0;
    return v >= count - 1 ? count - 1 : static_cast<int32_t>(v);
  }
  int32_t Column(float x) const { return Clamp(x, columns_); }
  int32_t Row(float y) const { return Clamp(y, rows_); }
  size_t Index(int32_t x, int32_t y) const { return static_cast<size_t>(y) * columns_ + x; }

  int32_t columns_, rows_;
  std::vector<std::vector<int32_t>> cells_;
};

}  // namespace barcode

#endif  // BARCODE_AZTEC_CANDIDATE_GRID_H_
