// The cell tables of both symbologies: the reader and the encoder share them,
// so a wrong entry would survive every round trip. These checks hold them
// against the geometry they describe.
#include <cmath>
#include <set>
#include <utility>
#include <vector>

#include "barcode/square/square4000_layout.h"
#include "barcode/square/square8000_layout.h"
#include "gtest/gtest.h"

namespace barcode {
namespace {

std::vector<CellPoint> All4000Cells() {
  std::vector<CellPoint> cells(kSquare4000HeaderTable,
                               kSquare4000HeaderTable + kSquare4000HeaderCells);
  cells.insert(cells.end(), kSquare4000PayloadTable,
               kSquare4000PayloadTable + kSquare4000PayloadCells);
  return cells;
}

TEST(Square4000LayoutTest, CellsFillAHexagonalLatticeClearOfTheFinders) {
  const std::vector<CellPoint> cells = All4000Cells();
  std::set<std::pair<int32_t, int32_t>> distinct;
  // Lattice rows 31.25 apart from y = 125; along a row, points 36.08 apart,
  // shifted by half a step on every other row.
  const double row_step = 31.25, column_step = 36.083 / 2;
  for (const CellPoint& c : cells) {
    distinct.insert({c.x, c.y});
    const long row = std::lround((c.y - 125) / row_step);
    const long column = std::lround((c.x - 139) / column_step);
    EXPECT_LE(std::fabs(c.y - (125 + row * row_step)), 1) << c.x << "," << c.y;
    EXPECT_LE(std::fabs(c.x - (139 + column * column_step)), 1) << c.x << "," << c.y;
    EXPECT_EQ((row + column) % 2, 0) << c.x << "," << c.y;
    for (int32_t f = 0; f < 3; ++f) {
      EXPECT_GT(std::hypot(c.x - kSquare4000Finders[f].x, c.y - kSquare4000Finders[f].y), 80)
          << c.x << "," << c.y;
    }
  }
  EXPECT_EQ(distinct.size(), cells.size());
  const CellPoint* f = kSquare4000Finders;
  EXPECT_EQ(f[3].x, f[0].x + f[2].x - f[1].x);
  EXPECT_EQ(f[3].y, f[0].y + f[2].y - f[1].y);
}

TEST(Square8000LayoutTest, HeaderThenPayloadAreTheCellsRowByRow) {
  std::vector<CellPoint> cells = Square8000HeaderCells();
  ASSERT_EQ(cells.size(), static_cast<size_t>(kSquare8000HeaderCells));
  ASSERT_EQ(Square8000PayloadCells().size(), static_cast<size_t>(kSquare8000PayloadCells));
  cells.insert(cells.end(), Square8000PayloadCells().begin(), Square8000PayloadCells().end());
  for (size_t k = 0; k < cells.size(); ++k) {
    const CellPoint& c = cells[k];
    EXPECT_TRUE(c.x >= 1 && c.x <= 19 && c.y >= 1 && c.y <= 19) << c.x << "," << c.y;
    if (k > 0) {
      const CellPoint& p = cells[k - 1];
      EXPECT_TRUE(p.y < c.y || (p.y == c.y && p.x < c.x)) << c.x << "," << c.y;
    }
    // A finder and the ring of light around it take the 3x3 cells around
    // its centre.
    for (const CellPoint& f : kSquare8000Finders) {
      EXPECT_GE(std::max(std::abs(c.x - f.x), std::abs(c.y - f.y)), 2) << c.x << "," << c.y;
    }
  }
}

TEST(Square8000LayoutTest, ReferencePointsTruncateTheScaledGrid) {
  struct Case {
    CellPoint grid;
    int32_t lines;
    CellPoint reference;
  } const cases[] = {
      {{1, 1}, 200, {10, 10}}, {{19, 19}, 200, {190, 190}},
      {{7, 3}, 123, {43, 18}}, {{20, 20}, 123, {123, 123}},
      {{19, 1}, 19, {18, 0}},  {{3, 19}, 2000000000, {300000000, 1900000000}},
  };
  for (const Case& c : cases) {
    const CellPoint r = Square8000Reference(c.grid, c.lines);
    EXPECT_EQ(r.x, c.reference.x) << c.lines;
    EXPECT_EQ(r.y, c.reference.y) << c.lines;
  }
}

}  // namespace
}  // namespace barcode
