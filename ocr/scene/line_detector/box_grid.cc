/*
 * Files glyphs in a pyramid of square grids and answers overlap, nearest-partner and counting
 * queries, from the live grid or from a flat copy of it. Init must run first; until then the
 * queries find nothing. Insert and CopyFiltered push list nodes and count them in filed_, which
 * lets VisitNear pass over empty levels and lets Snapshot::Take size its arrays. Each query hands
 * a lambda to VisitNear, which walks the cells near the rectangle until the lambda returns false.
 * The snapshot keeps its entries in the grid's visiting order, and its answers match the grid's
 * only because ties are settled by that order.
 */
#include "ocr/scene/line_detector/box_grid.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace kyro {

namespace {

// Edges count as part of a box: a box whose right is 10 overlaps one whose left is 10.
bool Overlaps(const Box& g, const Box& r) {
  return g.left <= r.right && g.right >= r.left && g.top <= r.bottom && g.bottom >= r.top;
}

// Takes 64 bits so that a coordinate widened past the 32-bit range is clamped rather than wrapped.
int32_t ClampCell(int64_t v, int32_t last) {
  return static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(v, 0), last));
}

int32_t Height(const Box& b) { return b.bottom - b.top; }

}  // namespace

void BoxGrid::Init(int32_t log2_side) {
  // 30 is the largest exponent whose power of two still fits a positive int32_t.
  log2_side_ = std::min(std::max(log2_side, 0), 30);
  side_ = int32_t{1} << log2_side_;
  for (int i = 0; i < kLevels; ++i) {
    // The trailing () sets every head to null, the empty list. Level 5 alone has 4^5 = 1024 heads.
    cells_[i].reset(new Node*[size_t{1} << (2 * i)]());
  }
  // Minimum above maximum marks a grid without insertions, which CountExceeds tests for. The first
  // Insert brings both to its own level.
  min_level_ = kLevels;
  max_level_ = 0;
  std::fill(filed_, filed_ + kLevels, 0);
}

void BoxGrid::Locate(const Box& box, int32_t* level, int32_t* index) const {
  // Subtracting in 64 bits keeps far-apart edges from overflowing.
  int64_t extent = std::max(int64_t{box.right} - box.left, int64_t{box.bottom} - box.top);
  // Starts at the finest level and climbs until a cell is larger than the box. With side 1024 and
  // a box of 40 by 20, level 5 (cells of 32) is too fine and level 4 (64) fits; centre (100, 70)
  // then gives column 1, row 1, index 1 + (1 << 4) = 17.
  int32_t i = kLevels - 1;
  while (i > 0 && extent >= (side_ >> i)) --i;
  // The floor of 1 matters for an inverted box: its negative extent stops the loop at level 5,
  // where the cell size of a side below 32 is 0 and would be divided by.
  int32_t size = std::max(side_ >> i, 1);
  int32_t last = (1 << i) - 1;
  Point2i c = box.Center();
  int32_t column = ClampCell(c.x / size, last);
  int32_t row = ClampCell(c.y / size, last);
  *level = i;
  *index = column + (row << i);
}

// Puts the node in front of the list, so lists run from the newest glyph to the oldest. On a full
// arena *head is left as it was.
bool BoxGrid::Push(Node** head, Glyph* glyph) const {
  void* p = arena_.Alloc(sizeof(Node));
  if (p == nullptr) return false;
  *head = new (p) Node{*head, glyph};
  return true;
}

void BoxGrid::Insert(Glyph* glyph) {
  if (!cells_[0]) return;
  int32_t level, index;
  Locate(glyph->box, &level, &index);
  // The counters below may only change once the node is in its list: filed_ has to equal the
  // number of nodes, or VisitNear would skip glyphs and Take would size its copy wrongly.
  if (!Push(&cells_[level][index], glyph)) return;
  ++filed_[level];
  max_level_ = std::max(max_level_, level);
  min_level_ = std::min(min_level_, level);
}

// Cell indices are taken over without calling Locate again, so both grids must have been set up
// with the same side. Pushing in front also reverses the order within each cell, which can change
// which of two equally near glyphs a query finds first.
void BoxGrid::CopyFiltered(const BoxGrid& source, int32_t min_height) {
  if (!cells_[0] || !source.cells_[0]) return;
  for (int i = 0; i < kLevels; ++i) {
    const int32_t n = 1 << i;
    for (int32_t r = 0; r < n; ++r) {
      for (int32_t c = 0; c < n; ++c) {
        const int32_t index = c + (r << i);
        for (Node* node = source.Head(i, index); node != nullptr; node = node->next) {
          const Glyph* g = node->glyph;
          if ((g->flags & 0xFF) == 0 && Height(g->box) >= min_height) {
            // A full arena ends the whole copy; the glyphs filed so far stay.
            if (!Push(&cells_[i][index], node->glyph)) return;
            ++filed_[i];
          }
        }
      }
    }
  }
}

Glyph* BoxGrid::NextUnmarked(Cursor* cursor) const {
  if (!cells_[0]) return nullptr;
  // Resumes on the glyph returned last time and tests it again, which is why an unmarked one would
  // be returned forever.
  Node* node = cursor->node;
  while (cursor->level < kLevels) {
    const int32_t i = cursor->level;
    // A null node means that the cell has not been started; the loop below ends on null, so the
    // next cell begins at its head in turn.
    if (node == nullptr) node = Head(i, cursor->column + (cursor->row << i));
    for (; node != nullptr; node = node->next) {
      if ((node->glyph->flags & 0xFF) == 0) {
        cursor->node = node;
        return node->glyph;
      }
    }
    // Column, row and level carry over like the digits of a counter: on level 1, column 2 goes
    // back to 0 and moves to the next row.
    if (++cursor->column == (1 << i)) {
      cursor->column = 0;
      if (++cursor->row == (1 << i)) {
        cursor->row = 0;
        ++cursor->level;
      }
    }
  }
  *cursor = Cursor();
  return nullptr;
}

bool BoxGrid::CellRange(const Box& rect, int level, bool shifted, int32_t* c0, int32_t* c1,
                        int32_t* r0, int32_t* r1) const {
  const int32_t last = (1 << level) - 1;
  // Below level 0 a glyph is smaller than its cell, so its centre lies within half a cell of any
  // rectangle it overlaps. Widening by half a cell therefore reaches it: with cells of 64, a
  // rectangle from 100 to 150 becomes 68 to 182 and covers columns 1 to 2.
  const int64_t s = std::max(side_ >> level, 1);
  const int64_t half = s / 2;
  // Both forms give the same cells: s is the power of two 1 << shift, and negative values end in
  // cell 0 either way, here before the shift and below by the clamp.
  if (shifted) {
    const int shift = std::max(log2_side_ - level, 0);
    *c0 = ClampCell(std::max<int64_t>(0, int64_t{rect.left} - half) >> shift, last);
    *c1 = ClampCell(std::max<int64_t>(0, int64_t{rect.right} + half) >> shift, last);
    *r0 = ClampCell(std::max<int64_t>(0, int64_t{rect.top} - half) >> shift, last);
    *r1 = ClampCell(std::max<int64_t>(0, int64_t{rect.bottom} + half) >> shift, last);
  } else {
    *c0 = ClampCell((int64_t{rect.left} - half) / s, last);
    *c1 = ClampCell((int64_t{rect.right} + half) / s, last);
    *r0 = ClampCell((int64_t{rect.top} - half) / s, last);
    *r1 = ClampCell((int64_t{rect.bottom} + half) / s, last);
  }
  // Clamping keeps order, so this can only fail for an inverted rectangle.
  return *c0 <= *c1 && *r0 <= *r1;
}

// A node lies in one cell, so it is visited at most once. The order level, row, column, list
// decides ties in FindNearestPartner and is copied by Snapshot::Take; changing it changes answers.
template <typename Visit>
bool BoxGrid::VisitNear(const Box& rect, int first, int last, bool shifted, Visit visit) const {
  for (int i = first; i <= last; ++i) {
    if (filed_[i] == 0) continue;
    int32_t c0, c1, r0, r1;
    if (!CellRange(rect, i, shifted, &c0, &c1, &r0, &r1)) continue;
    for (int32_t r = r0; r <= r1; ++r) {
      for (int32_t c = c0; c <= c1; ++c) {
        for (Node* node = Head(i, c + (r << i)); node != nullptr; node = node->next) {
          if (!visit(node)) return false;
        }
      }
    }
  }
  return true;
}

int32_t BoxGrid::CollectInRect(const Box& rect, Node** out_head, uint8_t flag_mask) const {
  if (!cells_[0]) return 0;
  int32_t taken = 0;
  // The lambda returns true to pass on to the next node, also for a glyph it rejects. A full arena
  // stops the walk, so the number returned is what was pushed, which may be less than what
  // overlaps. Nodes already on *out_head stay behind the new ones.
  VisitNear(rect, 0, kLevels - 1, false, [&](Node* node) {
    Glyph* g = node->glyph;
    if ((g->flags & flag_mask) != 0 || !Overlaps(g->box, rect)) return true;
    if (!Push(out_head, g)) return false;
    ++taken;
    return true;
  });
  return taken;
}

Glyph* BoxGrid::FindNearestPartner(const Box& rect, bool skip_flagged, const Glyph* reference,
                                   int32_t min_height, float ratio) const {
  if (!cells_[0]) return nullptr;
  // The reference is read without a test, so it must not be null.
  const float ref_height = static_cast<float>(Height(reference->box));
  const Point2i ref_center = reference->box.Center();
  Glyph* best = nullptr;
  int32_t best_distance = 1000000;
  VisitNear(rect, 0, kLevels - 1, true, [&](Node* node) {
    Glyph* g = node->glyph;
    if (skip_flagged && (g->flags & 0xFF) != 0) return true;
    if (g == reference || !Overlaps(g->box, rect)) return true;
    const int32_t h = Height(g->box);
    if (h < min_height) return true;
    const float hf = static_cast<float>(h);
    // With ratio 2 and a reference 20 high, heights from 10 to 40 pass. The negated comparisons
    // also reject a NaN ratio.
    if (!(hf * ratio >= ref_height) || !(hf <= ref_height * ratio)) return true;
    if (g->box.StrictlyContains(reference->box) || reference->box.StrictlyContains(g->box)) {
      return true;
    }
    const int32_t d = DistanceSquaredInt(g->box.Center(), ref_center);
    // Strictly less keeps the first of equally near glyphs, and leaves out a glyph at the starting
    // limit itself.
    if (d < best_distance) {
      best_distance = d;
      best = g;
    }
    return true;
  });
  return best;
}

bool BoxGrid::CountExceeds(const Box& rect, int32_t count) const {
  if (!cells_[0] || min_level_ > max_level_) return false;
  int32_t seen = 0;
  // VisitNear returns false only when the lambda stopped it, hence the negation. With count 2, the
  // third overlap makes seen 3, the lambda returns false and the answer is true without looking
  // further.
  return !VisitNear(rect, min_level_, max_level_, true, [&](Node* node) {
    return !(Overlaps(node->glyph->box, rect) && ++seen > count);
  });
}

BoxGrid::Snapshot::~Snapshot() { Release(); }

// The arrays all lie inside block_, so one free covers them. Clearing grid_ makes taken() false
// and the queries find nothing.
void BoxGrid::Snapshot::Release() {
  free(block_);
  block_ = nullptr;
  entries_ = nullptr;
  start_ = items_ = large_ = nullptr;
  large_count_ = 0;
  grid_ = nullptr;
}

// With side 1024 a fine cell is 8 pixels, so a box from 100 to 140 spans columns 12 to 17.
// Coordinates outside the square end in the border cells.
inline BoxGrid::Snapshot::CellSpan BoxGrid::Snapshot::Cells(const Box& box) const {
  // Clamping is monotone, so a box and a rectangle that overlap keep at
  // least one cell in common.
  const int32_t last = columns_ - 1;
  auto cell = [&](int32_t v) { return std::min(std::max(v >> shift_, 0), last); };
  return {cell(box.left), cell(box.right), cell(box.top), cell(box.bottom)};
}

namespace {

// Rounds a byte count up to a multiple of `align`.
size_t RoundUp(size_t bytes, size_t align) { return (bytes + align - 1) / align * align; }

}  // namespace

// Works in two passes: the first copies the entries and counts the items of each cell, the second
// writes the item lists once their total is known. Each failure leaves the snapshot empty.
bool BoxGrid::Snapshot::Take(const BoxGrid& grid) {
  Release();
  if (!grid.cells_[0]) return false;
  // Every node the grid files is counted on its level.
  size_t nodes = 0;
  for (int i = 0; i < kLevels; ++i) nodes += static_cast<size_t>(std::max(grid.filed_[i], 0));
  // Item counts are 32-bit: at most kMostCells items an entry.
  if (nodes >= INT32_MAX / kMostCells) return false;
  // 7 is the power for 128 cells. Side 1024 gives shift 3 and 128 columns of 8 pixels; side 64
  // gives shift 0 and 64 columns of one pixel.
  shift_ = std::max(grid.log2_side_ - 7, 0);
  columns_ = std::min(kCells, grid.side_);
  const size_t cells = static_cast<size_t>(columns_) * static_cast<size_t>(columns_);
  const size_t entry_bytes = RoundUp(sizeof(Entry) * std::max<size_t>(nodes, 1), alignof(Entry));
  // The extra slot holds the end of the last cell, which is also the total number of items.
  const size_t start_bytes = sizeof(int32_t) * (cells + 1);
  const size_t large_bytes = sizeof(int32_t) * std::max<size_t>(nodes, 1);
  // Items are sized after counting; the first block holds the rest.
  void* block = malloc(entry_bytes + start_bytes + large_bytes);
  if (block == nullptr) return false;
  // Stored at once so that Release can free it on the failures below.
  block_ = block;
  entries_ = static_cast<Entry*>(block);
  start_ = reinterpret_cast<int32_t*>(static_cast<char*>(block) + entry_bytes);
  large_ = start_ + cells + 1;
  std::fill(start_, start_ + cells + 1, 0);
  int32_t n = 0;
  for (int i = 0; i < kLevels; ++i) {
    for (size_t k = 0, count = size_t{1} << (2 * i); k < count; ++k) {
      for (const Node* node = grid.cells_[i][k]; node != nullptr; node = node->next) {
        // Stops before writing past the entries allocated, should the lists hold more nodes than
        // filed_ counted.
        if (static_cast<size_t>(n) == nodes) {
          Release();
          return false;
        }
        Entry& e = entries_[n++];
        e.box = node->glyph->box;
        e.glyph = node->glyph;
        const CellSpan span = Cells(e.box);
        // Columns and rows stay below 128, so they fit 16 bits. This first cell is what VisitNear
        // uses to take an entry only once.
        e.column = static_cast<int16_t>(span.c0);
        e.row = static_cast<int16_t>(span.r0);
        e.level = static_cast<uint8_t>(i);
        if (span.Large()) continue;
        for (int32_t r = span.r0; r <= span.r1; ++r) {
          // Counted one slot ahead, so that the running sum below turns the counts into start
          // offsets.
          for (int32_t c = span.c0; c <= span.c1; ++c) ++start_[r * columns_ + c + 1];
        }
      }
    }
  }
  // Counts of 2, 0 and 3 are stored as 0, 2, 0, 3 and become the offsets 0, 2, 2, 5.
  for (size_t k = 0; k < cells; ++k) start_[k + 1] += start_[k];
  const size_t items = static_cast<size_t>(start_[cells]);
  // The block may move, so every array pointer is worked out again below. When realloc fails the
  // old block still exists and Release frees it.
  void* grown = realloc(block_, entry_bytes + start_bytes + large_bytes +
                                    sizeof(int32_t) * std::max<size_t>(items, 1));
  if (grown == nullptr) {
    Release();
    return false;
  }
  block_ = grown;
  entries_ = static_cast<Entry*>(grown);
  start_ = reinterpret_cast<int32_t*>(static_cast<char*>(grown) + entry_bytes);
  large_ = start_ + cells + 1;
  items_ = reinterpret_cast<int32_t*>(static_cast<char*>(grown) + entry_bytes + start_bytes +
                                      large_bytes);
  // Filled in entry order, so each cell's items ascend; start_[k] walks to
  // start_[k + 1] and is put back after.
  for (int32_t j = 0; j < n; ++j) {
    const CellSpan span = Cells(entries_[j].box);
    if (span.Large()) {
      large_[large_count_++] = j;
      continue;
    }
    for (int32_t r = span.r0; r <= span.r1; ++r) {
      for (int32_t c = span.c0; c <= span.c1; ++c) items_[start_[r * columns_ + c]++] = j;
    }
  }
  // Filling has moved each start to the end of its cell: 0, 2, 2, 5 now reads 2, 2, 5, 5. Copying
  // from the top down restores it without overwriting a value still needed.
  for (size_t k = cells; k > 0; --k) start_[k] = start_[k - 1];
  start_[0] = 0;
  // Set last, so taken() is true only for a complete copy.
  grid_ = &grid;
  return true;
}

// The rectangle needs no widening here, since an entry is listed in every fine cell its box
// touches. The visiting order differs from the grid's, and large entries come wherever they lie,
// so visitors must test the overlap themselves.
template <typename Visit>
bool BoxGrid::Snapshot::VisitNear(const Box& rect, Visit visit) const {
  const CellSpan q = Cells(rect);
  for (int32_t r = q.r0; r <= q.r1; ++r) {
    for (int32_t c = q.c0; c <= q.c1; ++c) {
      const int32_t k = r * columns_ + c;
      for (int32_t t = start_[k], end = start_[k + 1]; t < end; ++t) {
        const int32_t j = items_[t];
        const Entry& e = entries_[j];
        // An entry listed in several of the cells is taken in the first
        // one it shares with the rectangle.
        if (c != std::max<int32_t>(e.column, q.c0) || r != std::max<int32_t>(e.row, q.r0)) {
          // An entry on columns 3 to 5 and a query on 4 to 6 meet first at column max(3, 4) = 4,
          // so the entry is passed over at 5.
          continue;
        }
        if (!visit(j)) return false;
      }
    }
  }
  for (int32_t t = 0; t < large_count_; ++t) {
    if (!visit(large_[t])) return false;
  }
  return true;
}

Glyph* BoxGrid::Snapshot::FindNearestPartner(const Box& rect, bool skip_flagged,
                                             const Glyph* reference, int32_t min_height,
                                             float ratio) const {
  if (grid_ == nullptr) return nullptr;
  const float ref_height = static_cast<float>(Height(reference->box));
  const Point2i ref_center = reference->box.Center();
  int32_t best = -1;
  int32_t best_distance = 1000000;
  // The grid's tests, the copied box's first: every test only drops
  // candidates, so their order does not change the answer.
  VisitNear(rect, [&](int32_t j) {
    const Entry& e = entries_[j];
    if (!Overlaps(e.box, rect) || e.glyph == reference) return true;
    // Read through the pointer and not from the copy, so marks set since Take count.
    if (skip_flagged && (e.glyph->flags & 0xFF) != 0) return true;
    const int32_t h = Height(e.box);
    if (h < min_height) return true;
    const float hf = static_cast<float>(h);
    if (!(hf * ratio >= ref_height) || !(hf <= ref_height * ratio)) return true;
    if (e.box.StrictlyContains(reference->box) || reference->box.StrictlyContains(e.box)) {
      return true;
    }
    // The grid keeps the first it visits of equally near glyphs: the
    // lowest entry.
    const int32_t d = DistanceSquaredInt(e.box.Center(), ref_center);
    // Cells are not walked in entry order, so a later visit can bring a lower index: if entry 7
    // was taken and entry 4 is equally near, 4 replaces it.
    if (d < best_distance || (d == best_distance && best >= 0 && j < best)) {
      best_distance = d;
      best = j;
    }
    return true;
  });
  return best >= 0 ? entries_[best].glyph : nullptr;
}

bool BoxGrid::Snapshot::CountExceeds(const Box& rect, int32_t count) const {
  if (grid_ == nullptr || grid_->min_level_ > grid_->max_level_) return false;
  // Entries outside these levels can only come from CopyFiltered, whose glyphs the grid's own
  // count passes over too; the level stored in each entry serves this test.
  const int32_t first = grid_->min_level_, last = grid_->max_level_;
  int32_t seen = 0;
  return !VisitNear(rect, [&](int32_t j) {
    const Entry& e = entries_[j];
    return !(e.level >= first && e.level <= last && Overlaps(e.box, rect) && ++seen > count);
  });
}

}  // namespace kyro
