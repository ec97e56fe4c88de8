// Chained lines for scripts other than Chinese, Japanese and Korean, the
// trimming of their faint ends and the marks after their last glyphs
// (LineFinder::BuildChainedLines, LineFinder::TrimLineEnds,
// LineFinder::AttachEndMarks).
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "ocr/scene/line_detector/line_finder.h"
#include "ocr/scene/line_detector/pixel_measurements.h"

namespace kyro {

namespace {

constexpr int32_t kMinChainHeight = 5;
constexpr float kChainHeightRatio = 2.3f;
constexpr int32_t kMinGapContrast = 32;
constexpr int32_t kMaxFaintContrast = 27;
constexpr int32_t kMinLineContrast = 48;
// "..." at most.
constexpr int kMaxEndMarks = 3;
// A stretch of "c. 1920." between two pieces of a line at most.
constexpr int kMaxTailGlyphs = 12;
// A flag bit of AttachEndMarks's own, clear outside it: a seed of a line.
constexpr uint8_t kGlyphLineSeed = 16;

int32_t Width(const Box& b) { return b.right - b.left; }
int32_t Height(const Box& b) { return b.bottom - b.top; }

// Signed grey range of a SegmentMinMax result.
int32_t Range(uint32_t lo, uint32_t hi) {
  return static_cast<int32_t>(hi) - static_cast<int32_t>(lo);
}

Point2f At(int32_t x, int32_t y) { return {static_cast<float>(x), static_cast<float>(y)}; }

// The columns a step from `g` searches: right(g) - 1 .. right(g) + reach
// going right, left(g) - reach .. left(g) + 1 going left; the rows of g's
// band, top + h / 2 .. bottom - h / 2.
Box StepRect(const Box& g, bool rightward, int32_t reach) {
  const int32_t half = Height(g) / 2;
  Box r;
  r.top = g.top + half;
  r.bottom = g.bottom - half;
  if (rightward) {
    r.left = g.right - 1;
    r.right = g.right + reach;
  } else {
    r.left = g.left - reach;
    r.right = g.left + 1;
  }
  return r;
}

// The grey range down the glyph's centre column, one pixel beyond its box.
int32_t ColumnContrast(const ByteImage& gray, const Glyph& g) {
  const int32_t x = (g.box.left + g.box.right) / 2;
  uint32_t lo, hi;
  SegmentMinMax(gray, &lo, &hi, At(x, g.box.top - 1), At(x, g.box.bottom + 1));
  return Range(lo, hi);
}

// The cell width of fixed-pitch print measured on the line: the median
// distance between the centres of neighbouring glyphs of chaining height
// that stand closer than 3/4 of the tallest one's height (the letters of a
// word: a word gap is a whole cell), when at least three quarters of those
// distances lie within a sixth of it; 0 for proportional print, or fewer
// than kMinPitchPairs such neighbours (a piece cut at every word gap may
// hold one two-letter word and a digit).
constexpr int kMinPitchPairs = 2;
constexpr int kMaxPitchPairs = 64;
int32_t FixedPitch(const TextLine& line) {
  int32_t tallest = 0;
  for (const Glyph* g : line.glyphs) tallest = std::max(tallest, Height(g->box));
  int32_t steps[kMaxPitchPairs];
  int n = 0;
  const Glyph* before = nullptr;
  for (const Glyph* g : line.glyphs) {
    if (Height(g->box) < kMinChainHeight) continue;
    if (before != nullptr && 4 * (g->box.left - before->box.right) < 3 * tallest) {
      steps[n++] = (g->box.left + g->box.right - before->box.left - before->box.right) / 2;
      if (n == kMaxPitchPairs) break;
    }
    before = g;
  }
  if (n < kMinPitchPairs) return 0;
  std::nth_element(steps, steps + n / 2, steps + n);
  const int32_t pitch = steps[n / 2];
  if (pitch < 2) return 0;
  int close = 0;
  for (int i = 0; i < n; ++i) {
    if (6 * std::abs(steps[i] - pitch) <= pitch) ++close;
  }
  return 4 * close >= 3 * n ? pitch : 0;
}

}  // namespace

void LineFinder::TakeFixedPitchTail(TextLine* line, const BoxGrid& grid, int32_t h,
                                    int32_t baseline) {
  const int32_t pitch = FixedPitch(*line);
  if (pitch == 0) return;
  int32_t top = baseline - h, tallest = 0;
  for (const Glyph* g : line->glyphs) {
    if (Height(g->box) < kMinChainHeight) continue;
    top = std::min(top, g->box.top);
    tallest = std::max(tallest, Height(g->box));
  }
  MemStack* stack = frame_alloc->stack;
  // Fixed pitch leaves whole cells between words: a letter or two between
  // marks ("handles, c. 1920", "12-3.") stands too far from its neighbours
  // to chain, and the glyphs of such a stretch were in no line at all. They
  // are taken while each stands within two cells of the line's end (one
  // empty cell, one word gap), up to the next line's glyphs.
  for (int k = 0; k < kMaxTailGlyphs; ++k) {
    const Glyph* a = line->glyphs.back();
    Box search;
    search.left = a->box.right + 1;
    search.right = a->box.right + 2 * pitch;
    search.top = top - h / 4;
    search.bottom = baseline + h / 2;
    stack->PushMark(frame_alloc->from_top);
    BoxGrid::Node* head = nullptr;
    grid.CollectInRect(search, &head, kGlyphExcluded);
    Glyph* next = nullptr;
    for (BoxGrid::Node* node = head; node != nullptr; node = node->next) {
      Glyph* c = node->glyph;
      const Box& b = c->box;
      if (b.left <= a->box.right || b.top < search.top || b.bottom > search.bottom) continue;
      if (next == nullptr || b.left < next->box.left) next = c;
    }
    stack->PopMark(frame_alloc->from_top);
    // Another line's glyph ends the stretch; so does a shape taller than
    // the line's print or one too faint to be ink.
    if (next == nullptr || (next->flags & kGlyphChained) != 0) break;
    if (4 * Height(next->box) > 5 * tallest || ColumnContrast(*gray, *next) <= kMaxFaintContrast) {
      break;
    }
    next->flags |= kGlyphChained;
    line->glyphs.push_back(next);
  }
}

int32_t LineFinder::BuildChainedLines(OCRResult* result, GlyphPool* pool) {
  const int32_t log2_side =
      FloorLog2(static_cast<uint32_t>(std::max(gray->width, gray->height))) + 1;
  for (BoxGrid& grid : grids) {
    grid.Init(log2_side);
    grid.set_arena(*frame_alloc);
  }
  const uint64_t n = pool->Size();
  for (uint64_t i = 0; i < n; ++i) {
    Glyph* g = &pool->slots[(pool->head + i) & pool->mask];
    grids[g->polarity ? 0 : 1].Insert(g);
  }
  // Nothing is filed and no box changes while lines are chained, so flat
  // copies of the grids answer the queries as the grids would, faster;
  // where the heap has no room for one, the grid answers itself.
  BoxGrid::Snapshot filed[2];
  for (int k = 0; k < 2; ++k) filed[k].Take(grids[k]);
  for (uint64_t i = 0; i < n; ++i) {
    Glyph* g = &pool->slots[(pool->head + i) & pool->mask];
    const int k = g->polarity ? 0 : 1;
    const bool crowded =
        filed[k].taken() ? filed[k].CountExceeds(g->box, 6) : grids[k].CountExceeds(g->box, 6);
    g->flags = crowded ? kGlyphExcluded : 0;
  }

  for (int pass = 0; pass < 2; ++pass) {
    const uint8_t polarity = pass == 0 ? 1 : 0;
    // The gaps of dark text are bright in `leveled`; those of light text
    // are dark in `leveled_inverted`.
    const ByteImage& image = pass == 0 ? *leveled : *leveled_inverted;
    const int32_t background = pass == 0 ? 1 : 0;
    BoxGrid local;
    local.Init(log2_side);
    local.set_arena(*frame_alloc);
    local.CopyFiltered(grids[pass], kMinChainHeight);
    BoxGrid::Snapshot copy;
    copy.Take(local);
    auto nearest = [&](const Box& rect, bool skip_flagged, const Glyph* reference) {
      return copy.taken() ? copy.FindNearestPartner(rect, skip_flagged, reference, kMinChainHeight,
                                                    kChainHeightRatio)
                          : local.FindNearestPartner(rect, skip_flagged, reference, kMinChainHeight,
                                                     kChainHeightRatio);
    };

    BoxGrid::Cursor cursor;
    for (Glyph* seed = local.NextUnmarked(&cursor); seed != nullptr;
         seed = local.NextUnmarked(&cursor)) {
      seed->flags |= kGlyphChainSeed;
      TextLine* line = NewLine(polarity, 0);
      if (line == nullptr) return 0;
      line->glyphs.push_back(seed);
      for (bool rightward : {true, false}) {
        Glyph* a = seed;
        while (true) {
          const int32_t reach = 3 * std::max(Width(a->box), Height(a->box));
          Glyph* p = nearest(StepRect(a->box, rightward, reach), true, a);
          if (p == nullptr) break;
          // Only mutually nearest glyphs chain: P's nearest partner back
          // towards A must be A itself.
          if (nearest(StepRect(p->box, !rightward, reach), false, p) != a) break;
          const Glyph* l = rightward ? a : p;
          const Glyph* r = rightward ? p : a;
          const int32_t gap = r->box.left - l->box.right;
          if (!(gap < reach && gap < 2 * std::max(Width(p->box), Height(p->box)))) break;
          const int32_t l_row = (l->box.top + l->box.bottom) / 2;
          const int32_t r_row = (r->box.top + r->box.bottom) / 2;
          if (!RowSpanHasPolarity(image, l->box.right + 1, r->box.left - 1, l_row, background)) {
            break;
          }
          uint32_t lo, hi;
          SegmentMinMax(*gray, &lo, &hi, At(l->box.left, l_row), At(r->box.right, r_row));
          if (Range(lo, hi) < kMinGapContrast) break;
          if (rightward) {
            line->glyphs.push_back(p);
          } else {
            line->glyphs.push_front(p);
          }
          p->flags |= kGlyphChained;
          a = p;
        }
      }
      if (line->glyphs.size() > 1) result->lines.push_back(line);
    }
  }
  return 0;
}

void LineFinder::TrimLineEnds(ArenaVector<TextLine*>* lines) {
  size_t kept = 0;
  for (TextLine* line : *lines) {
    int32_t hi = 0, lo = 256;
    for (auto it = line->glyphs.begin(), next = std::next(it);
         it != line->glyphs.end() && next != line->glyphs.end(); ++it, ++next) {
      const Point2i a = (*it)->box.Center(), b = (*next)->box.Center();
      uint32_t seg_lo, seg_hi;
      SegmentMinMax(*gray, &seg_lo, &seg_hi, At(a.x, a.y), At(b.x, b.y));
      hi = std::max(hi, static_cast<int32_t>(seg_hi));
      lo = std::min(lo, static_cast<int32_t>(seg_lo));
    }
    bool front_contrasted = false;
    while (line->glyphs.size() > 1) {
      if (ColumnContrast(*gray, *line->glyphs.front()) > kMaxFaintContrast) {
        front_contrasted = true;
        break;
      }
      line->glyphs.pop_front();
    }
    if (front_contrasted) {
      while (line->glyphs.size() > 1 &&
             ColumnContrast(*gray, *line->glyphs.back()) <= kMaxFaintContrast) {
        line->glyphs.pop_back();
      }
    }
    if (hi - lo >= kMinLineContrast && line->glyphs.size() > 1) (*lines)[kept++] = line;
  }
  lines->resize(kept);
}

void LineFinder::AttachEndMarks(ArenaVector<TextLine*>* lines) {
  MemStack* stack = frame_alloc->stack;
  // A line's seed carries only the seed bit, as does a seed that chained
  // nothing: while marks are taken, the seeds of lines count as chained.
  for (TextLine* line : *lines) {
    for (Glyph* g : line->glyphs) {
      if ((g->flags & (kGlyphChainSeed | kGlyphChained)) == kGlyphChainSeed) {
        g->flags |= kGlyphChained | kGlyphLineSeed;
      }
    }
  }
  for (TextLine* line : *lines) {
    if (line->glyphs.empty()) continue;
    const BoxGrid& grid = grids[line->glyphs.back()->polarity ? 0 : 1];
    if (grid.side() == 0) continue;
    // A period is too small to chain. In fixed-pitch print it stands in
    // the middle of its cell, up to a cell's width past the last glyph;
    // the lowest glyph's bottom is the line's baseline or its descender.
    const Glyph* body = nullptr;
    for (auto it = line->glyphs.rbegin(); body == nullptr && it != line->glyphs.rend(); ++it) {
      if (Height((*it)->box) >= kMinChainHeight) body = *it;
    }
    if (body == nullptr) continue;
    // Only along a level line: most of its glyphs share one bottom, and
    // each stands beside the one before it. Glyphs of turned
    // print chain across its rows: their bottoms scatter, and one stands
    // partly under the next.
    const int32_t level = std::max(2, Height(body->box) / 4);
    // The baseline: the bottom the most glyphs share, not the last glyph's,
    // which may be a descender ("way?").
    int32_t baseline = body->box.bottom, sharing = 0;
    for (const Glyph* g : line->glyphs) {
      if (Height(g->box) < kMinChainHeight) continue;
      int32_t count = 0;
      for (const Glyph* o : line->glyphs) {
        if (Height(o->box) >= kMinChainHeight && std::abs(o->box.bottom - g->box.bottom) <= level) {
          ++count;
        }
      }
      if (count > sharing) {
        sharing = count;
        baseline = g->box.bottom;
      }
    }
    int32_t glyphs = 0, on_baseline = 0;
    bool side_by_side = true;
    const Glyph* before = nullptr;
    for (const Glyph* g : line->glyphs) {
      if (Height(g->box) < kMinChainHeight) continue;
      ++glyphs;
      if (std::abs(g->box.bottom - baseline) <= level) ++on_baseline;
      if (before != nullptr) {
        const int32_t overlap = before->box.right - g->box.left;
        if (4 * overlap > std::min(Width(before->box), Width(g->box))) side_by_side = false;
      }
      before = g;
    }
    if (glyphs < 2 || 2 * on_baseline <= glyphs || !side_by_side) continue;
    // The line's median glyph is about its x-height: a comma reaches up to
    // three quarters of it in some faces, a letter is no lower. The median
    // is at least 4/3 of the mark's height when the upper half of the
    // glyphs is, counted without storing the heights.
    auto low_enough = [&](int32_t mark_height) {
      int32_t taller = 0;
      for (const Glyph* g : line->glyphs) {
        const int32_t gh = Height(g->box);
        if (gh >= kMinChainHeight && 3 * int64_t{gh} >= 4 * int64_t{mark_height}) ++taller;
      }
      return taller >= glyphs - glyphs / 2;
    };
    const int32_t h = Height(body->box);
    const int32_t reach = 5 * std::max(Width(body->box), h) / 4;
    for (int k = 0; k < kMaxEndMarks; ++k) {
      const Glyph* a = line->glyphs.back();
      Box search;
      search.left = a->box.right + 1;
      search.right = a->box.right + reach;
      search.top = (body->box.top + baseline) / 2;
      search.bottom = baseline + h / 2;
      stack->PushMark(frame_alloc->from_top);
      BoxGrid::Node* head = nullptr;
      grid.CollectInRect(search, &head, kGlyphExcluded | kGlyphChained);
      Glyph* mark = nullptr;
      for (BoxGrid::Node* node = head; node != nullptr; node = node->next) {
        Glyph* c = node->glyph;
        const Box& b = c->box;
        // Small, wholly past the last glyph, in the lower half of the last
        // glyph of chaining height and reaching its baseline (a comma below
        // it).
        if (2 * Width(b) > reach || b.left <= a->box.right) continue;
        if (b.top <= search.top || b.bottom < baseline - h / 4 || b.bottom > search.bottom) {
          continue;
        }
        if (ColumnContrast(*gray, *c) <= kMaxFaintContrast || !low_enough(Height(b))) continue;
        if (mark == nullptr || b.left < mark->box.left) mark = c;
      }
      stack->PopMark(frame_alloc->from_top);
      if (mark == nullptr) break;
      mark->flags |= kGlyphChained;
      line->glyphs.push_back(mark);
    }
    TakeFixedPitchTail(line, grid, h, baseline);
  }
  for (TextLine* line : *lines) {
    for (Glyph* g : line->glyphs) {
      if ((g->flags & kGlyphLineSeed) != 0) {
        g->flags = static_cast<uint8_t>(g->flags & ~(kGlyphChained | kGlyphLineSeed));
      }
    }
  }
}

}  // namespace kyro
