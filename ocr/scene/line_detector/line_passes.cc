// Line and word passes of the recognition modes, and the frame measures of
// mode 4.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "ocr/scene/line_detector/arena_room.h"
#include "ocr/scene/line_detector/box_grid.h"
#include "ocr/scene/line_detector/ocr_main.h"
#include "ocr/scene/line_detector/pixel_measurements.h"
#include "ocr/scene/line_detector/recognition_passes.h"
#include "ocr/scene/line_detector/strip_colors.h"
#include "ocr/scene/line_detector/word_lookup.h"

namespace kyro {
namespace {

// These two codes get special handling below: a space glyph marks a word gap, and the apostrophe
// is left out of acceptance counts and strip bounds but steers where spaces go.
constexpr uint16_t kSpace = 0x20;
constexpr uint16_t kApostrophe = 0x27;

bool IsSpace(const Glyph* g) { return g->code[0] == kSpace; }

float Dot(Point2f a, Point2f b) { return a.x * b.x + a.y * b.y; }

// Lines whose `remove` is set leave the list; a removed line's chain
// neighbours are joined when it had both, else their links to it cleared.
void RemoveFlagged(ArenaVector<TextLine*>* lines) {
  // Neighbours are relinked one removal at a time, so a run of flagged lines also closes up. In
  // A-B-C-D with B and C flagged, B first makes A point to C, then C makes A point to D.
  for (TextLine* line : *lines) {
    if (!line->remove) continue;
    TextLine* p = line->prev_line;
    TextLine* n = line->next_line;
    // A neighbour's link is changed only if it still points at this line, so a link that already
    // leads elsewhere is left alone.
    if (p != nullptr && p->next_line == line) p->next_line = n;
    if (n != nullptr && n->prev_line == line) n->prev_line = p;
    line->prev_line = line->next_line = nullptr;
  }
  // Only the pointers leave the array. The surviving lines keep their order, which later passes
  // treat as the chain order.
  lines->erase(std::remove_if(lines->begin(), lines->end(),
                              [](const TextLine* l) { return l->remove != 0; }),
               lines->end());
}

// A space glyph taken from `pool`: derived from `source`, five space codes,
// no classes, all candidate scores 1.
Glyph* NewSpace(const Glyph& source, const MemStackRef* alloc, GlyphPool* pool) {
  Glyph* s = Glyph::Derive(source, kSpace, alloc, pool);
  if (s == nullptr) return nullptr;
  for (int k = 0; k < 5; ++k) {
    s->code[k] = kSpace;
    s->class_index[k] = -1;
    s->candidate_score[k] = 1.0f;
  }
  return s;
}

// Derive gives null both for a full pool and a full arena; tell them apart
// for the status.
int32_t NoGlyphStatus(GlyphPool* pool, int32_t pool_full) {
  // The pool is a ring with one slot kept unused: it counts as full when stepping `next` once,
  // wrapped by `mask`, would land on `head`. A null glyph from a pool that is not full is
  // therefore put down to the arena.
  return ((pool->next + 1) & pool->mask) == pool->head ? pool_full : kLineFinderFrameExhausted;
}

// `it` must point at a glyph, not at the end. Codes up to 0x40 cover the space, the digits and the
// ASCII punctuation placed before 'A', so any of them ends a word just as the end of the line
// does.
bool EndsWord(ArenaList<Glyph*>::const_iterator it, ArenaList<Glyph*>::const_iterator end) {
  ++it;
  return it == end || (*it)->code[0] <= 0x40;
}

bool IsS(const Glyph* g) { return g->code[0] == 's' || g->code[0] == 'S'; }

}  // namespace

// Corners run top-left, top-right, bottom-right, bottom-left. The two extents are averages of
// opposite edges, which evens out a skewed quad; an upright quad 10 wide and 4 high stores (10, 0)
// and (0, 4). Assign quads through here so that centre and extents stay in step with the corners.
void SetGlyphQuad(Glyph* g, const Quad& q) {
  g->quad = q;
  const Point2f tl = q.corner[0], tr = q.corner[1], br = q.corner[2], bl = q.corner[3];
  g->half_width = ((tr - tl) + (br - bl)) * 0.5f;
  g->half_height = ((bl - tl) + (br - tr)) * 0.5f;
  g->center = Quad::Center(q);
}

// Raises `accept_count` on glyphs whose shape score and top candidate score are both strong. The
// collapse, height and quality passes read that counter, so this has to run before them.
// `text_present` is set once a single line has three counted glyphs, and is not cleared here.
void MarkAcceptedGlyphs(OCRResult* result, bool is_cjk) {
  for (TextLine* line : result->lines) {
    int32_t count = 0;
    for (Glyph* g : line->glyphs) {
      const uint16_t c = g->code[0];
      if (c == kSpace || c == kApostrophe || g->class_index[0] < 0) continue;
      const bool strong = g->shape_score > 0.985f && g->candidate_score[0] > 0.96484375f;
      if (!strong) continue;
      // Outside CJK modes the hyphen, the katakana long vowel mark, the ideograph for one and the
      // parentheses give no evidence of text, however well they score.
      if (!is_cjk && (c == 0x2D || c == 0x30FC || c == 0x4E00 || c == 0x28 || c == 0x29)) continue;
      // The test sees the value before the increment. A glyph at -1 moves to 0 without being
      // counted and counts from the next call on.
      if (g->accept_count++ >= 0) ++count;
    }
    if (count > 2) result->text_present = 1.0f;
  }
}

// Prefers a height followed along the accepted glyphs and falls back to the plain mean of all
// glyphs. With no glyphs the result stays 0.
void ComputeMeanGlyphHeight(OCRResult* result) {
  int64_t sum = 0, total = 0;
  int32_t near = 0, running = 0;
  result->mean_glyph_height = 0;
  for (TextLine* line : result->lines) {
    for (Glyph* g : line->glyphs) {
      const int32_t h = static_cast<int32_t>(Distance(g->quad.corner[0], g->quad.corner[3]));
      sum += h;
      // An accepted glyph replaces the running height unless it is more than 2 pixels shorter.
      // Accepted heights 20, 19, 30, 10, 29 leave 20, 19, 30, 30, 29; four of them were taken, so
      // the result is 29.
      if (g->accept_count >= 1 && h >= running - 2) {
        ++near;
        running = h;
      }
    }
    total += static_cast<int64_t>(line->glyphs.size());
  }
  if (near > 3) {
    result->mean_glyph_height = running;
  } else if (total >= 1) {
    result->mean_glyph_height =
        static_cast<int32_t>(static_cast<float>(sum) / static_cast<float>(total));
  }
}

// Moves the threshold by at most one step of 8 per call, using the counters gathered in the
// result. Starting from 128 it stays on multiples of 8 between 96 and 184.
void AdaptContrastThreshold(OCRResult* r) {
  const int32_t G = r->stroke_pairs, E = r->round_pairs, F = r->merges, H = r->splits;
  int32_t& T = r->contrast_threshold;
  // Raising needs at least three events, more than half the number of splits, and from at least
  // two of the three kinds. Counts of 2, 1 and 0 with 4 splits qualify: 3 is above 2 and two kinds
  // are present.
  if (G + E + F >= 3 && G + E + F > (H >> 1) &&
      std::min(E, 1) + std::min(F, 1) + std::min(G, 1) >= 2) {
    if (T <= 183) T += 8;
  } else if (H >= 11) {
    if (T >= 97) T -= 8;
  } else {
    // With no clear evidence the value drifts back towards 128. From 136 the first step gives
    // exactly 128, so the second test does not undo it.
    if (T > 128) T -= 8;
    if (T < 128) T += 8;
  }
}

// Drops lines that are too short, together with lines the caller has already flagged. `remove`
// must therefore be clear on any line that is meant to stay. One glyph is enough for CJK, where a
// single character can be a word; other scripts need two.
void RemoveMarkedLines(ArenaVector<TextLine*>* lines, bool is_cjk) {
  const size_t least = is_cjk ? 1 : 2;
  for (TextLine* line : *lines) {
    if (line->glyphs.size() < least) line->remove = 1;
  }
  RemoveFlagged(lines);
}

// The new glyph goes after the one `before` points at, between it and its right neighbour. If
// `before` is the last glyph nothing is inserted and 0 is returned; other values mean that the
// pool or the arena ran out.
int32_t TextLine::InsertSpaceGlyph(TextLine* line, ArenaList<Glyph*>::iterator before,
                                   const MemStackRef* alloc, GlyphPool* pool) {
  auto after = std::next(before);
  if (before == line->glyphs.end() || after == line->glyphs.end()) return 0;
  // Room for the list node is checked before a glyph is taken, so a full arena does not use up a
  // pool slot for a space that cannot be linked in.
  if (!ListCanGrow(line->glyphs)) return kLineFinderFrameExhausted;
  const Glyph& a = **before;
  const Glyph& b = **after;
  Glyph* s = NewSpace(b, alloc, pool);
  if (s == nullptr) return NoGlyphStatus(pool, kWordSpacePoolFull);
  // The quad fills the gap exactly: its left edge is the right edge of `a` and its right edge is
  // the left edge of `b`. If `a` ends at x = 20 and `b` starts at x = 26, the space covers 20 to
  // 26.
  Quad q;
  q.corner[0] = a.quad.corner[1];
  q.corner[1] = b.quad.corner[0];
  q.corner[2] = b.quad.corner[3];
  q.corner[3] = a.quad.corner[2];
  SetGlyphQuad(s, q);
  // In rotated text the next glyph follows downwards on the page, so the gap runs from the bottom
  // of `a` to the top of `b`.
  if (b.rotated) {
    s->box = {a.box.right, a.box.bottom, b.box.left, b.box.top};
  } else {
    s->box = {a.box.right, a.box.top, b.box.left, b.box.bottom};
  }
  line->glyphs.insert(after, s);
  return 0;
}

// Overwrites the alternatives of an accepted glyph with its top choice, so that code reading any
// of the five candidates finds the same character. Alternatives that are spaces are kept, which
// leaves a possible word break open.
void CollapseAcceptedCandidates(ArenaVector<TextLine*>* lines) {
  for (TextLine* line : *lines) {
    for (Glyph* g : line->glyphs) {
      if (g->accept_count <= 0) continue;
      for (int k = 1; k < 5; ++k) {
        if (g->code[k] == kSpace) continue;
        g->code[k] = g->code[0];
        g->class_index[k] = g->class_index[0];
        g->candidate_score[k] = g->candidate_score[0];
      }
    }
  }
}

// Copies each glyph list into a vector, because word segments address glyphs by index.
// `SpanBounds` and `ComputeFrameQuality` read this copy, so a later change to the list needs
// another freeze. On false, the lines before the failing one are already filled.
bool FreezeGlyphLists(ArenaVector<TextLine*>* lines) {
  for (TextLine* line : *lines) {
    line->glyph_vector.clear();
    if (!VectorCanGrow(line->glyph_vector, line->glyphs.size())) return false;
    line->glyph_vector.reserve(line->glyphs.size());
    for (Glyph* g : line->glyphs) line->glyph_vector.push_back(g);
  }
  return true;
}

// Returns bounds in the line's own axes, not in page coordinates: x along the direction, y along
// the normal. With direction (0, 1) and normal (-1, 0) the page point (3, 7) becomes (7, -3). The
// range is half open and clamped to the vector; if no glyph qualifies the box is returned as
// constructed, so callers test `IsValid`.
FloatBox TextLine::SpanBounds(const TextLine& line, int32_t first, int32_t end) {
  FloatBox box;
  const Point2f u = Normalize(line.direction, nullptr);
  const Point2f v = Normalize(line.normal, nullptr);
  first = std::max(first, 0);
  end = std::min<int32_t>(end, static_cast<int32_t>(line.glyph_vector.size()));
  for (int32_t i = first; i < end; ++i) {
    const Glyph* g = line.glyph_vector[i];
    if (!g->box.IsValid() || g->code[0] == kApostrophe) continue;
    for (const Point2f& p : g->quad.corner) box.Extend({Dot(p, u), Dot(p, v)});
  }
  return box;
}

// Sums, over the found word segments, accepted glyphs times lookup weight times width plus height.
// Four accepted glyphs, a cost of 512 and a 40 x 10 box give 4 * 0.75 * 50 = 150. The glyph
// vectors must be frozen first.
void ComputeFrameQuality(OCRResult* result) {
  float quality = 0.0f;
  for (TextLine* line : result->lines) {
    const int32_t size = static_cast<int32_t>(line->glyph_vector.size());
    for (const WordSegment& seg : line->segments) {
      if (!seg.found) continue;
      int32_t n = 0;
      Box bounds;
      for (int32_t i = std::max(seg.first_glyph, 0); i < std::min(seg.end_glyph, size); ++i) {
        const Glyph* g = line->glyph_vector[i];
        if (g->accept_count >= 1) ++n;
        bounds.Union(g->box);
      }
      int32_t cost = 0;
      // Without a valid selected candidate the cost stays 0, which gives the full weight of 1.
      // Costs of 2048 and more give weight 0.
      if (seg.lookup != nullptr && seg.lookup->selected >= 0 &&
          static_cast<size_t>(seg.lookup->selected) < seg.lookup->candidates.size()) {
        cost = seg.lookup->candidates[seg.lookup->selected].cost;
      }
      const float weight = std::min(std::max(1.0f - static_cast<float>(cost) / 2048.0f, 0.0f), 1.0f);
      const float extent = bounds.IsValid() ? static_cast<float>(bounds.right - bounds.left) +
                                                  static_cast<float>(bounds.bottom - bounds.top)
                                            : 0.0f;
      quality += static_cast<float>(n) * weight * extent;
    }
  }
  result->frame_quality = quality;
}

// ---- OCRMain passes ----

void OCRMain::ChainLines(ArenaVector<TextLine*>* lines) {
  // Sorts lines by angle, groups those of similar direction, orders each group across the reading
  // direction and links a line to the one that continues it. The array is then rewritten so that
  // chained lines stand next to each other.
  std::vector<float> heights, widths;
  for (TextLine* line : *lines) {
    line->next_line = line->prev_line = nullptr;
    // `sort_offset` holds the angle for this first sort. Groups of two or more lines replace it
    // below with a distance across the text.
    line->sort_offset = std::atan2(line->direction.y, line->direction.x);
    heights.clear();
    widths.clear();
    for (const Glyph* g : line->glyphs) {
      heights.push_back(static_cast<float>(g->box.bottom - g->box.top));
      widths.push_back(static_cast<float>(g->box.right - g->box.left));
    }
    line->median_height = line->median_width = 0.0f;
    if (!heights.empty()) {
      const size_t m = heights.size() / 2;
      // With an even count this takes the upper of the two middle values: four heights yield the
      // third smallest.
      std::nth_element(heights.begin(), heights.begin() + m, heights.end());
      std::nth_element(widths.begin(), widths.begin() + m, widths.end());
      line->median_height = heights[m];
      line->median_width = widths[m];
    }
  }
  auto by_offset = [](const TextLine* a, const TextLine* b) { return a->sort_offset < b->sort_offset; };
  std::stable_sort(lines->begin(), lines->end(), by_offset);

  const size_t count = lines->size();
  for (size_t start = 0; start < count;) {
    size_t stop = start + 1;
    Point2f sum = (*lines)[start]->direction;
    const Point2f first_dir = (*lines)[start]->direction;
    // Directions are compared with the first line of the group, not the previous one, so a group
    // cannot drift through many small turns. For unit vectors 0.98 allows about 11 degrees, and
    // the absolute value lets opposite directions match.
    while (stop < count && std::fabs(Dot((*lines)[stop]->direction, first_dir)) >= 0.98f) {
      sum = sum + (*lines)[stop]->direction;
      ++stop;
    }
    if (stop - start >= 2) {
      const float n = static_cast<float>(stop - start);
      const Point2f mean{sum.x / n, sum.y / n};
      for (size_t i = start; i < stop; ++i) {
        TextLine* l = (*lines)[i];
        if (l->glyphs.empty()) continue;
        const Box& b = l->glyphs.front()->box;
        float off = mean.y * static_cast<float>(b.left) - mean.x * static_cast<float>(b.top);
        // The sign makes offsets grow in reading order. A horizontal line with mean (1, 0) has
        // `off` = -top, and orientation 0 flips it to top, so lines sort downwards.
        l->sort_offset = l->orientation == 0 ? -off : off;
      }
      std::stable_sort(lines->begin() + start, lines->begin() + stop, by_offset);
      for (size_t i = start; i < stop; ++i) {
        TextLine* m = (*lines)[i];
        if (m->orientation == 2 || m->glyphs.empty()) continue;
        const float u = m->median_height;
        // `v` is the farthest distance across the text at which a continuation is still looked
        // for, three median heights at first.
        float v = 3.0f * u;
        const Box& mb = m->glyphs.front()->box;
        for (size_t j = i + 1; j < stop; ++j) {
          TextLine* w = (*lines)[j];
          if (w->orientation != m->orientation || w->polarity != m->polarity || w->glyphs.empty()) {
            continue;
          }
          const Box& wb = w->glyphs.front()->box;
          const float dx = static_cast<float>(wb.left - mb.left);
          const float dy = static_cast<float>(wb.top - mb.top);
          const float D = std::fabs(m->direction.y * dx - m->direction.x * dy);
          const float A = std::fabs(m->direction.x * dx + m->direction.y * dy);
          // Less than one median height away counts as the same row, so the search goes on. Beyond
          // `v` it stops, because the group is sorted by offset.
          if (D < u) continue;
          if (D > v) break;
          // A line starting too far along the text is passed over, and the limit is reset to just
          // behind it. With `u` = 20, such a line at distance 24 moves the limit from 60 to 34,
          // while one at 58 moves it to 68.
          if (A > 2.0f * m->median_width) {
            v = D + 0.5f * u;
            continue;
          }
          // Heights may differ by 15 percent of their sum: 20 and 26 pass (6 against 6.9), 20 and
          // 28 do not (8 against 7.2). The check on `prev_line` keeps a line from getting two
          // predecessors.
          if (std::fabs(u - w->median_height) <= 0.15f * (u + w->median_height) &&
              w->prev_line == nullptr && GapIsClear(*m, *w)) {
            m->next_line = w;
            w->prev_line = m;
          }
          // The first well-placed line ends the search whether or not it was linked, so a chain
          // does not jump over a line that lies in between.
          break;
        }
      }
    }
    start = stop;
  }

  // Emit each chain after its first line, every line once.
  for (TextLine* l : *lines) l->prev_line = nullptr;
  // Links lead from an earlier to a later array position, so a chain's head is met before its
  // members and `order` ends up with exactly `count` entries. The write-back by index relies on
  // that.
  std::vector<TextLine*> order;
  order.reserve(count);
  for (TextLine* l : *lines) l->remove = 0;
  // `remove` doubles as the emitted mark here; it is clear on entry and
  // cleared again below.
  for (TextLine* l : *lines) {
    for (TextLine* c = l; c != nullptr && !c->remove; c = c->next_line) {
      c->remove = 1;
      order.push_back(c);
    }
  }
  for (size_t i = 0; i < count; ++i) {
    (*lines)[i] = order[i];
    order[i]->remove = 0;
  }
  for (TextLine* l : *lines) {
    if (l->next_line != nullptr) l->next_line->prev_line = l;
  }
}

// Probes two segments between the first glyphs of both lines, and one success is enough. The image
// is chosen by the polarity of `m`; a missing image or an empty line gives false, so no link is
// made.
bool OCRMain::GapIsClear(const TextLine& m, const TextLine& w) const {
  if (m.glyphs.empty() || w.glyphs.empty()) return false;
  const ByteImage* image = m.polarity ? line_finder_.leveled : line_finder_.leveled_inverted;
  if (image == nullptr) return false;
  const Box& p = m.glyphs.front()->box;
  const Box& q = w.glyphs.front()->box;
  const int32_t pol = m.polarity;
  // For orientation 1 the gap lies between the right side of `p` and the left side of `q`,
  // otherwise between bottom and top. The offsets of 1 keep the box edges out: bottom 30 and top
  // 44 probe rows 31 to 43.
  if (m.orientation == 1) {
    return SegmentHasPolarity(*image, p.right + 1, q.left - 1, p.top, q.top, pol) ||
           SegmentHasPolarity(*image, p.right + 1, q.left - 1, p.bottom, q.bottom, pol);
  }
  return SegmentHasPolarity(*image, p.left, q.left, p.bottom + 1, q.top - 1, pol) ||
         SegmentHasPolarity(*image, p.right, q.right, p.bottom + 1, q.top - 1, pol);
}

// Cuts lines at separator glyphs and drops the separators. Returning false means the arena ran
// out; glyphs may by then have moved to new lines that are not yet in `lines`.
bool OCRMain::SplitLinesAtPunctuation(ArenaVector<TextLine*>* lines) {
  if (!split_lines_at_punctuation_) return true;
  RescoreGlyphs(result_);
  const bool cjk = IsCjk();
  // The score a glyph must exceed to cut depends on the language. A score of 0.5 cuts in Japanese
  // and other CJK modes but not elsewhere.
  const float c = std::strncmp(LanguageCode(), "ja", 16) == 0 ? 0.25f : (cjk ? 0.01f : 0.94f);
  auto is_digit = [](const Glyph* g) { return g->code[0] >= '0' && g->code[0] <= '9'; };
  ArenaVector<TextLine*> out{MemStackAllocator<TextLine*>(frame_alloc_)};
  if (!VectorCanGrow(out, lines->size())) return false;
  out.reserve(lines->size());
  for (TextLine* line : *lines) {
    auto& gl = line->glyphs;
    for (auto it = gl.begin(); it != gl.end();) {
      Glyph* g = *it;
      bool separator;
      // A comma or full stop with digits on both sides, as in 3.14, belongs to the number. Its
      // score is zeroed as well, so later readers do not see a separator either.
      const bool between_digits = (g->code[0] == ',' || g->code[0] == '.') && it != gl.begin() &&
                                  std::next(it) != gl.end() && is_digit(*std::prev(it)) &&
                                  is_digit(*std::next(it));
      if (between_digits) {
        g->punctuation_score = 0.0f;
        separator = false;
      } else {
        separator = g->punctuation_score > c;
      }
      if (!separator) {
        ++it;
        continue;
      }
      // The glyphs before the separator move to a new line before this one.
      if (it != gl.begin()) {
        if (!ArenaHasRoom(frame_alloc_, sizeof(TextLine) + 16) || !VectorCanGrow(out)) return false;
        void* mem = frame_alloc_.AllocAligned(sizeof(TextLine));
        if (mem == nullptr) return false;
        TextLine* n = new (mem) TextLine(frame_alloc_);
        n->direction = line->direction;
        n->normal = line->normal;
        n->normal_start = line->normal_start;
        n->normal_end = line->normal_end;
        n->polarity = line->polarity;
        n->orientation = line->orientation;
        n->is_split = 1;
        // The splice moves list nodes without allocating. For "AB,CD" the new line receives AB
        // while the original object keeps CD, and the new line is linked in just before it.
        n->glyphs.splice(n->glyphs.end(), gl, gl.begin(), it);
        n->prev_line = line->prev_line;
        if (n->prev_line != nullptr) n->prev_line->next_line = n;
        n->next_line = line;
        line->prev_line = n;
        out.push_back(n);
      }
      // Drop the separator and the separators right after it.
      it = gl.erase(it);
      // After a cut `it` is the first glyph left in the line, so a run of separators vanishes here
      // without producing empty lines.
      while (it != gl.end() && (*it)->punctuation_score > c) {
        it = gl.erase(it);
      }
    }
    // Splitting can produce more lines than were reserved, so room is checked again for every
    // append.
    if (!VectorCanGrow(out)) return false;
    out.push_back(line);
  }
  // The new order goes into the line array's own storage when it has room.
  if (out.size() > lines->capacity() && !VectorCanGrow(*lines, out.size() - lines->size())) {
    return false;
  }
  lines->assign(out.begin(), out.end());
  RemoveMarkedLines(lines, cjk);
  return true;
}

// Works in stages: score the lines, trim weak ends, drop weak lines, then settle glyphs that
// overlap between lines. Line scores are not recomputed after trimming.
void OCRMain::EliminateLowQualityLines(ArenaVector<TextLine*>* lines) {
  const bool cjk = IsCjk();
  for (TextLine* line : *lines) {
    if (line->glyphs.empty()) {
      line->score = 1.0f;
      continue;
    }
    double product = 1.0;  // double: a long line of weak glyphs must not underflow to 0
    // The score is a geometric mean in which no glyph counts below 0.475, so one bad glyph cannot
    // sink a line. Glyphs of 0.9 and 0.4 give sqrt(0.9 * 0.475), about 0.65.
    for (const Glyph* g : line->glyphs) product *= std::max(Glyph::CombinedScore(*g), 0.475f);
    line->score = static_cast<float>(std::pow(product, 1.0 / static_cast<double>(line->glyphs.size())));
  }
  for (TextLine* line : *lines) {
    if (line->orientation == 2) continue;
    // The limit is relative to the line: a score of 0.8 trims end glyphs below 0.4 in CJK modes
    // and below 0.26 elsewhere. Weak glyphs between stronger ones stay.
    const float limit = line->score * (cjk ? 0.5f : 0.325f);
    while (!line->glyphs.empty() && Glyph::CombinedScore(*line->glyphs.front()) < limit) {
      line->glyphs.pop_front();
    }
    while (!line->glyphs.empty() && Glyph::CombinedScore(*line->glyphs.back()) < limit) {
      line->glyphs.pop_back();
    }
  }
  RemoveMarkedLines(lines, cjk);
  for (TextLine* line : *lines) {
    bool sure = false;
    for (const Glyph* g : line->glyphs) {
      if (g->shape_score >= 0.99f && !(g->flags & kGlyphDiacritic)) sure = true;
    }
    // A line also needs one near-certain glyph that is not a diacritic. Lines of orientation 2
    // skipped the trimming and must reach 0.9 instead of 0.55.
    line->remove = line->score < (line->orientation == 2 ? 0.9f : 0.55f) || !sure;
  }
  RemoveFlagged(lines);

  // Glyphs claimed by two lines stay with the stronger one.
  std::vector<float> strength(lines->size());
  BoxGrid grid;
  grid.set_arena(frame_alloc_);
  // For a larger side of 640 this passes 10, the smallest power of two exponent whose value, 1024,
  // exceeds the side. The inner maximum with 1 keeps the logarithm away from 0.
  grid.Init(FloorLog2(static_cast<uint32_t>(std::max(std::max(result_->width, result_->height), 1))) + 1);
  // Arena memory taken after this mark, including what the grid inserts take, is given back by the
  // matching pop below, so the grid must not be used after that.
  frame_alloc_.stack->PushMark(frame_alloc_.from_top);
  for (size_t i = 0; i < lines->size(); ++i) {
    TextLine* line = (*lines)[i];
    // Length adds a little weight: 32 glyphs double the score, so a line of 32 at 0.6 beats a much
    // shorter line at 0.9.
    strength[i] = line->score * std::pow(static_cast<float>(line->glyphs.size()), 0.2f);
    for (Glyph* g : line->glyphs) {
      g->line_index = static_cast<int16_t>(i);
      grid.Insert(g);
    }
  }
  auto area = [](const Box& b) {
    return static_cast<float>(b.right - b.left) * static_cast<float>(b.bottom - b.top);
  };
  for (size_t j = 0; j < lines->size(); ++j) {
    for (Glyph* c : (*lines)[j]->glyphs) {
      if (c->line_index < 0) continue;
      BoxGrid::Node* head = nullptr;
      frame_alloc_.stack->PushMark(frame_alloc_.from_top);
      grid.CollectInRect(c->box, &head, 0);
      for (BoxGrid::Node* n = head; n != nullptr; n = n->next) {
        Glyph* f = n->glyph;
        // A `line_index` of -1 marks a glyph that has already lost. Skipping it here also keeps
        // the index into `strength` valid.
        if (f == c || f->line_index < 0 || f->line_index == c->line_index) continue;
        Box overlap = c->box;
        overlap.Intersect(f->box);
        const float ca = area(c->box);
        // The overlap is measured against the area of `c` alone. A 10 x 10 glyph inside a 40 x 40
        // one is fully covered, but seen from the large glyph the share is about 0.06 and is
        // ignored.
        if (!overlap.IsValid() || !(ca > 0.0f) || area(overlap) / ca < 0.2f) continue;
        // On equal strength the current glyph gives way, and its mark stops the other one from
        // being dropped in turn. The break leaves just the node loop, so the inner mark is still
        // popped.
        if (strength[j] <= strength[f->line_index]) {
          c->line_index = -1;
          break;
        }
        f->line_index = -1;
      }
      frame_alloc_.stack->PopMark(frame_alloc_.from_top);
    }
  }
  frame_alloc_.stack->PopMark(frame_alloc_.from_top);
  for (TextLine* line : *lines) {
    line->glyphs.remove_if([](const Glyph* g) { return g->line_index == -1; });
  }
  RemoveMarkedLines(lines, cjk);
}

// Adds a space where a gap is clearly wider than the line's median gap, or where an apostrophe
// rule asks for one. A nonzero status stops at once, with the spaces inserted so far left in
// place.
int32_t OCRMain::InsertWordSpaces(ArenaVector<TextLine*>* lines, GlyphPool* pool) {
  const bool english = std::strncmp(LanguageCode(), "en", 16) == 0;
  std::vector<float> gaps;
  for (TextLine* line : *lines) {
    auto& gl = line->glyphs;
    if (gl.size() <= 1) continue;
    float width_sum = 0.0f;
    for (const Glyph* g : gl) width_sum += Distance(g->quad.corner[0], g->quad.corner[1]);
    // Small or negative gaps are raised to a quarter of the mean glyph width, at least 2.925, so
    // tightly set text does not pull the median down and turn ordinary gaps into spaces.
    const float floor_gap = std::max(0.25f * width_sum / static_cast<float>(gl.size()), 2.925f);
    gaps.clear();
    for (auto a = gl.begin(), b = std::next(a); b != gl.end(); ++a, ++b) {
      const float gap = SignedDistanceToLine((*b)->quad.corner[0], (*a)->quad.corner[1],
                                             (*a)->quad.corner[2]);
      gaps.push_back(std::max(gap, floor_gap));
    }
    std::vector<float> sorted = gaps;
    std::sort(sorted.begin(), sorted.end());
    const float median = sorted[sorted.size() / 2];
    size_t pair = 0;
    for (auto a = gl.begin(); std::next(a) != gl.end(); ++a, ++pair) {
      auto b = std::next(a);
      if (IsSpace(*a) || IsSpace(*b)) continue;
      const float gap = gaps[pair];
      // With mean width 20, gaps 3, 4 and 12 become 5, 5 and 12; the median is 5 and the limit
      // 8.5, so the last gap gets a space. After a '1' the limit would be 13.5 and it would not.
      bool space = gap > ((*a)->code[0] == '1' ? 2.7f : 1.7f) * median;
      if (!space && english) {
        auto s = std::next(b);
        // In English a closing 's is set apart, so "John's" becomes "John 's".
        space = (*b)->code[0] == kApostrophe && s != gl.end() && IsS(*s) && EndsWord(s, gl.end());
      } else if (!space) {
        bool e = false;
        if ((*a)->code[0] == kApostrophe && a != gl.begin()) {
          auto l = std::prev(a);
          const uint16_t lc = (*l)->code[0];
          // In other languages a lone d or l before an apostrophe at the start of a word is split
          // off after the apostrophe: "l'eau" becomes "l' eau".
          e = (lc == 'D' || lc == 'L' || lc == 'd' || lc == 'l') &&
              (l == gl.begin() || (*std::prev(l))->code[0] <= 0x40);
        }
        auto s = std::next(b);
        if ((*b)->code[0] == kApostrophe && s != gl.end() && IsS(*s)) {
          space = EndsWord(s, gl.end()) || e;
        } else {
          space = e;
        }
      }
      if (!space) continue;
      const int32_t status = TextLine::InsertSpaceGlyph(line, a, &frame_alloc_, pool);
      if (status != 0) return status;
      // Together with the loop's own step this lands on `b`, while `pair` advances once. `gaps`
      // was measured before any insertion, so the two must stay in step.
      ++a;  // past the new space: the next pair starts at b
    }
  }
  return 0;
}

// Sets punctuation apart from its word with narrow spaces: before a trailing mark at the end of a
// word, after a leading mark at its start.
int32_t OCRMain::SpacePunctuation(ArenaVector<TextLine*>* lines, GlyphPool* pool) {
  auto in = [](const std::vector<uint16_t>& set, uint16_t c) {
    return std::find(set.begin(), set.end(), c) != set.end();
  };
  for (TextLine* line : *lines) {
    auto& gl = line->glyphs;
    if (gl.size() < 2) continue;
    for (auto it = gl.begin(); it != gl.end(); ++it) {
      Glyph* g = *it;
      if (!in(trailing_punctuation_, g->code[0])) continue;
      auto next = std::next(it);
      if (next == gl.end() || IsSpace(*next)) {
        if (!ListCanGrow(gl)) return kLineFinderFrameExhausted;
        Glyph* s = NewSpace(*g, &frame_alloc_, pool);
        if (s == nullptr) return NoGlyphStatus(pool, kTrailingSpacePoolFull);
        // The added space is a 3-pixel strip along the page's x axis beside the mark, and may
        // overlap the neighbouring glyph.
        s->box = {g->box.left - 3, g->box.top, g->box.left, g->box.bottom};
        Quad q;
        q.corner[0] = g->quad.corner[0] - Point2f{3.0f, 0.0f};
        q.corner[1] = g->quad.corner[0];
        q.corner[2] = g->quad.corner[3];
        q.corner[3] = g->quad.corner[3] - Point2f{3.0f, 0.0f};
        SetGlyphQuad(s, q);
        gl.insert(it, s);
      } else if (g->code[0] == '-') {
        // A hyphen from the trailing set with a non-space after it turns into a space itself, so
        // "A-B" reads as two words. All five codes change so that no alternative brings the hyphen
        // back.
        for (int k = 0; k < 5; ++k) g->code[k] = kSpace;
      }
    }
    if (gl.size() < 2) continue;
    // Walking backwards means a space inserted after the mark is not visited again. This walk sees
    // the first one's changes, so a mark right after a blanked hyphen counts as the start of a
    // word.
    for (auto it = gl.end(); it != gl.begin();) {
      --it;
      Glyph* h = *it;
      if (!in(leading_punctuation_, h->code[0])) continue;
      if (it != gl.begin() && !IsSpace(*std::prev(it))) continue;
      if (!ListCanGrow(gl)) return kLineFinderFrameExhausted;
      Glyph* s = NewSpace(*h, &frame_alloc_, pool);
      if (s == nullptr) return NoGlyphStatus(pool, kLeadingSpacePoolFull);
      s->box = {h->box.right, h->box.top, h->box.right + 3, h->box.bottom};
      Quad q;
      q.corner[0] = h->quad.corner[1];
      q.corner[1] = h->quad.corner[1] + Point2f{3.0f, 0.0f};
      q.corner[2] = h->quad.corner[2] + Point2f{3.0f, 0.0f};
      q.corner[3] = h->quad.corner[2];
      SetGlyphQuad(s, q);
      gl.insert(std::next(it), s);
    }
  }
  return 0;
}

// Joins each run of consecutive found words in a line into one strip with text, quad, polarity
// and, given a colour image, colours. `SpanBounds` needs the glyph vectors frozen beforehand.
// False means that the strip array could not grow or text could not be appended.
bool OCRMain::BuildStrips(ArenaVector<TextLine*>* lines, const ByteImage& leveled,
                          const ByteImage& leveled_inverted) {
  const bool colours = input_ != nullptr && input_->color_image != nullptr &&
                       input_->color_image->width > 0 && input_->color_image->height > 0;
  KYROImage first, second;
  if (colours) {
    first.Wrap(leveled.data, leveled.width, leveled.height, kFormatGray8);
    second.Wrap(leveled_inverted.data, leveled_inverted.width, leveled_inverted.height,
                kFormatGray8);
  }
  static const uint8_t kSeparator[] = " ";
  for (TextLine* line : *lines) {
    const size_t nwords = line->words.size();
    const int32_t nseg = static_cast<int32_t>(line->segments.size());
    for (size_t i = 0; i < nwords;) {
      if (!line->words[i].found) {
        ++i;
        continue;
      }
      size_t j = i;
      while (j < nwords && line->words[j].found) ++j;
      // Words [i, j) make one strip.
      if (!VectorCanGrow(line->strips)) return false;
      Strip strip(frame_alloc_);
      strip.text.encoding = kEncodingUtf8;
      for (size_t k = i; k < j; ++k) {
        const EncodedText& t = line->words[k].display;
        // Empty words and words starting with a space add no text, and the separator is written
        // only after earlier text. The words "the", " " and "cat" give "the cat" with one space.
        if (t.data == nullptr || t.size == 0 || t.Begin().Peek() == kSpace) continue;
        if (strip.text.size > 0) {
          TextView sep;
          sep.Set(kSeparator, kEncodingAscii, 1);
          if (strip.text.Append(sep) != kTextOk) return false;
        }
        if (strip.text.Append(t) != kTextOk) return false;
      }
      const ResultWord& w0 = line->words[i];
      const ResultWord& w1 = line->words[j - 1];
      int32_t first_glyph = 0, end_glyph = 0;
      // Segment indices are range-checked before use. A bad last segment leaves `end_glyph` at 0,
      // which makes the glyph range empty and the strip is skipped below.
      if (w0.first_segment >= 0 && w0.first_segment < nseg) {
        first_glyph = line->segments[w0.first_segment].first_glyph;
      }
      const int32_t last_seg = w1.first_segment + w1.segment_count - 1;
      if (last_seg >= 0 && last_seg < nseg) end_glyph = line->segments[last_seg].end_glyph;
      const FloatBox bounds = TextLine::SpanBounds(*line, first_glyph, end_glyph);
      // Advancing here, before the `continue`, is what lets the loop get past a run that yields no
      // strip.
      i = j;
      if (strip.text.size == 0 || !bounds.IsValid()) continue;
      const Point2f u = Normalize(line->direction, nullptr);
      const Point2f v = Normalize(line->normal, nullptr);
      Quad q;
      // Turns the bounds from the line's axes back into page corners, so the axes must be the same
      // normalised vectors that `SpanBounds` projected on.
      bounds.Corners(u, v, v, q.corner);
      if (colours) {
        SampleStripGroundColors(input_, first, second, q, static_cast<int32_t>(strip.text.size),
                                line->polarity, &strip);
        SampleStripTextColor(render_option_cell_.get(), input_, first, second, q, line->polarity,
                             &strip);
      }
      strip.quad = q;
      strip.polarity = line->polarity;
      line->strips.push_back(strip);
    }
  }
  return true;
}

}  // namespace kyro
