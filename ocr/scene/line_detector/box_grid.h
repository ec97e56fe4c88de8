// Spatial index of a frame's glyphs: a six-level grid hierarchy over a
// square of side 2^k pixels. Each glyph is filed once, in the cell of its
// centre, at the finest level whose cells are larger than the glyph; a
// query visits on each level the cells that the rectangle widened by half a
// cell touches, which finds every overlapping glyph exactly once. List
// nodes come from the engine arena, so dropping a grid at the end of a
// frame costs nothing; only the cell arrays are on the heap.
#ifndef OCR_SCENE_LINE_DETECTOR_BOX_GRID_H_
#define OCR_SCENE_LINE_DETECTOR_BOX_GRID_H_

#include <cstdint>
#include <memory>

#include "ocr/scene/line_detector/geometry.h"
#include "ocr/scene/line_detector/glyph.h"
#include "ocr/scene/line_detector/mem_stack.h"

namespace kyro {

class BoxGrid {
 public:
  static constexpr int kLevels = 6;

  struct Node {
    Node* next;
    Glyph* glyph;
  };

  // Position of NextUnmarked; a fresh cursor is all zero.
  struct Cursor {
    int32_t level = 0;
    int32_t column = 0;
    int32_t row = 0;
    Node* node = nullptr;
  };

  BoxGrid() = default;
  BoxGrid(const BoxGrid&) = delete;
  BoxGrid& operator=(const BoxGrid&) = delete;

  // Covers a square of side 1 << log2_side (log2_side clamped to 0..30)
  // with fresh, empty cell arrays (level i: 4^i heads, row r and column c
  // at c + (r << i)). The line finder passes FloorLog2(max(width, height))
  // + 1 so that the side exceeds every glyph.
  void Init(int32_t log2_side);

  // Files `glyph` at the largest level i <= 5 whose cell size side >> i
  // exceeds its larger extent, in the cell of its centre. A glyph as large
  // as the side goes to level 0, and a centre outside the square to the
  // nearest cell, so every glyph is filed inside the arrays. The node comes
  // from arena(); when the arena is exhausted the glyph is not filed.
  void Insert(Glyph* glyph);

  // Files, in the same cells, every glyph of `source` whose flags low byte
  // is 0 and whose height (bottom - top) is at least min_height. Leaves
  // min_level and max_level alone (CountExceeds then sees nothing).
  void CopyFiltered(const BoxGrid& source, int32_t min_height);

  // The next glyph, from `cursor` on in the order level, row, column, list,
  // whose flags low byte is 0; the cursor is left on it, so a caller must
  // mark the glyph before asking again. Null, with the cursor back at the
  // start, when none is left.
  Glyph* NextUnmarked(Cursor* cursor) const;

  // Pushes onto *out_head (nodes from arena()) every glyph overlapping
  // `rect` inclusively whose flags low byte AND flag_mask is 0; returns
  // their number.
  int32_t CollectInRect(const Box& rect, Node** out_head, uint8_t flag_mask) const;

  // The glyph overlapping `rect` whose centre is nearest the reference's
  // (squared distance below 1000000; the first found on ties), among those
  // that are not the reference, are unflagged when skip_flagged, are at
  // least min_height high, whose height h and the reference's H satisfy
  // h * ratio >= H and h <= H * ratio, and of which neither box strictly
  // contains the other. Null when none qualifies.
  Glyph* FindNearestPartner(const Box& rect, bool skip_flagged, const Glyph* reference,
                            int32_t min_height, float ratio) const;

  // True as soon as more than `count` glyphs filed by Insert (any flags)
  // overlap `rect` inclusively.
  bool CountExceeds(const Box& rect, int32_t count) const;

  void set_arena(MemStackRef arena) { arena_ = arena; }
  MemStackRef arena() const { return arena_; }
  int32_t side() const { return side_; }
  int32_t log2_side() const { return log2_side_; }
  int32_t min_level() const { return min_level_; }
  int32_t max_level() const { return max_level_; }

  // The level and cell index at which Insert files a glyph with `box`.
  void Locate(const Box& box, int32_t* level, int32_t* index) const;

  // A copy of a grid's glyphs as they are when taken, indexed for the
  // chaining queries: every glyph, with its box of that moment, is listed
  // in each cell of a fine uniform grid (128 cells a side) that its box
  // touches, or once in a list of large glyphs. Its FindNearestPartner and
  // CountExceeds answer exactly as the grid's: they test the same
  // candidates (a box the grid's query would not visit cannot overlap the
  // rectangle) and break distance ties by the grid's visiting order (level,
  // row, column, list). That holds as long as no filed glyph's box changes
  // and nothing is filed after Take; flags are read from the glyphs at
  // query time. The grid must outlive the copy.
  class Snapshot {
   public:
    Snapshot() = default;
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;
    ~Snapshot();

    // Copies `grid` (any earlier copy is dropped). False when the grid has
    // no cells or the heap cannot hold the copy; the snapshot is then empty
    // and the caller asks the grid itself.
    bool Take(const BoxGrid& grid);
    bool taken() const { return grid_ != nullptr; }

    // BoxGrid's queries over the copy; an empty snapshot finds nothing.
    Glyph* FindNearestPartner(const Box& rect, bool skip_flagged, const Glyph* reference,
                              int32_t min_height, float ratio) const;
    bool CountExceeds(const Box& rect, int32_t count) const;

   private:
    // Fine cells a side, and the most a glyph is listed in before it goes
    // to the large list.
    static constexpr int32_t kCells = 128;
    static constexpr int32_t kMostCells = 64;

    struct Entry {
      Box box;
      Glyph* glyph;
      int16_t column, row;  // its first fine cell
      uint8_t level;        // where the grid filed it
    };
    struct CellSpan {
      int32_t c0, c1, r0, r1;
      // Listed once in the large list rather than in each cell.
      bool Large() const { return int64_t{c1 - c0 + 1} * (r1 - r0 + 1) > kMostCells; }
    };
    CellSpan Cells(const Box& box) const;
    // Calls visit(entry index) once for every entry that may overlap
    // `rect` (those of the fine cells that rect touches, each in the first
    // cell it shares with rect, then the large ones) until visit returns
    // false; false then.
    template <typename Visit>
    bool VisitNear(const Box& rect, Visit visit) const;
    void Release();

    const BoxGrid* grid_ = nullptr;
    int32_t shift_ = 0;         // a fine cell is 1 << shift_ pixels a side
    int32_t columns_ = 0;       // fine cells a side, at most kCells
    Entry* entries_ = nullptr;  // in the grid's order
    int32_t* start_ = nullptr;  // cell k lists items [start_[k], start_[k + 1])
    int32_t* items_ = nullptr;  // entry indices, ascending within a cell
    int32_t* large_ = nullptr;  // entry indices, ascending
    int32_t large_count_ = 0;
    void* block_ = nullptr;
  };

 private:
  Node* Head(int level, int index) const { return cells_[level][index]; }
  // Cell bounds of `rect` on `level`, widened by half a cell; false when
  // the level holds no such cell. `shifted` selects the shift form of the
  // neighbour queries, otherwise the signed division form.
  bool CellRange(const Box& rect, int level, bool shifted, int32_t* c0, int32_t* c1, int32_t* r0,
                 int32_t* r1) const;
  bool Push(Node** head, Glyph* glyph) const;
  // Calls visit(node) for every node in the cells that `rect` widened by
  // half a cell touches on levels first..last, until visit returns false;
  // false then.
  template <typename Visit>
  bool VisitNear(const Box& rect, int first, int last, bool shifted, Visit visit) const;

  std::unique_ptr<Node*[]> cells_[kLevels];
  int32_t side_ = 0;
  int32_t log2_side_ = 0;
  int32_t min_level_ = kLevels;
  int32_t max_level_ = 0;
  // Glyphs filed on each level (by Insert or CopyFiltered): a query skips
  // the empty levels, most of them on a page of one text size.
  int32_t filed_[kLevels] = {};
  MemStackRef arena_;
};

}  // namespace kyro

#endif  // OCR_SCENE_LINE_DETECTOR_BOX_GRID_H_
