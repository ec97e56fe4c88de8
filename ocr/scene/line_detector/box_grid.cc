#include "ocr/scene/line_detector/box_grid.h"

#include <algorithm>
#include <new>

namespace kyro {

namespace {

bool Overlaps(const Box& g, const Box& r) {
  return g.left <= r.right && g.right >= r.left && g.top <= r.bottom && g.bottom >= r.top;
}

int32_t ClampCell(int64_t v, int32_t last) {
  return static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(v, 0), last));
}

int32_t Height(const Box& b) { return b.bottom - b.top; }

}  // namespace

void BoxGrid::Init(int32_t log2_side) {
  log2_side_ = std::min(std::max(log2_side, 0), 30);
  side_ = int32_t{1} << log2_side_;
  for (int i = 0; i < kLevels; ++i) {
    cells_[i].reset(new Node*[size_t{1} << (2 * i)]());
  }
  min_level_ = kLevels;
  max_level_ = 0;
  std::fill(filed_, filed_ + kLevels, 0);
}

void BoxGrid::Locate(const Box& box, int32_t* level, int32_t* index) const {
  int64_t extent = std::max(int64_t{box.right} - box.left, int64_t{box.bottom} - box.top);
  int32_t i = kLevels - 1;
  while (i > 0 && extent >= (side_ >> i)) --i;
  int32_t size = std::max(side_ >> i, 1);
  int32_t last = (1 << i) - 1;
  Point2i c = box.Center();
  int32_t column = ClampCell(c.x / size, last);
  int32_t row = ClampCell(c.y / size, last);
  *level = i;
  *index = column + (row << i);
}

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
  if (!Push(&cells_[level][index], glyph)) return;
  ++filed_[level];
  max_level_ = std::max(max_level_, level);
  min_level_ = std::min(min_level_, level);
}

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
  Node* node = cursor->node;
  while (cursor->level < kLevels) {
    const int32_t i = cursor->level;
    if (node == nullptr) node = Head(i, cursor->column + (cursor->row << i));
    for (; node != nullptr; node = node->next) {
      if ((node->glyph->flags & 0xFF) == 0) {
        cursor->node = node;
        return node->glyph;
      }
    }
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
  const int64_t s = std::max(side_ >> level, 1);
  const int64_t half = s / 2;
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
  return *c0 <= *c1 && *r0 <= *r1;
}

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
    if (!(hf * ratio >= ref_height) || !(hf <= ref_height * ratio)) return true;
    if (g->box.StrictlyContains(reference->box) || reference->box.StrictlyContains(g->box)) {
      return true;
    }
    const int32_t d = DistanceSquaredInt(g->box.Center(), ref_center);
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
  return !VisitNear(rect, min_level_, max_level_, true, [&](Node* node) {
    return !(Overlaps(node->glyph->box, rect) && ++seen > count);
  });
}

}  // namespace kyro
