// CJK line assembly (LineFinder::BuildCjkLines): glyph preparation with
// the joining of Hangul syllable parts, the hypothesis passes of both
// reading directions and their vote, character glyphs in lines, and large
// lone characters as lines of their own.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "ocr/scene/line_detector/cjk_graph.h"
#include "ocr/scene/line_detector/flood_fill.h"
#include "ocr/scene/line_detector/line_finder.h"
#include "ocr/scene/line_detector/pixel_measurements.h"

namespace kyro {

namespace {

// Must stay a power of two, because kScratchSlots - 1 serves as the ring mask of the scratch pool.
constexpr int32_t kScratchSlots = 256;
constexpr int32_t kMaxBlockLines = 16;

// Boxes include their right and bottom pixels, so Width and Height are one less than the pixel
// count: a square 12 pixels wide measures 11. Code that needs an area adds 1 to each.
int32_t Width(const Box& b) { return b.right - b.left; }
int32_t Height(const Box& b) { return b.bottom - b.top; }
float Dot(Point2f a, Point2f b) { return a.x * b.x + a.y * b.y; }

// Index i counts from the pool's head rather than from slot 0; the mask wraps it round the ring.
Glyph* PoolGlyph(GlyphPool* pool, uint64_t i) {
  return &pool->slots[(pool->head + i) & pool->mask];
}

// The glyphs of a box query into *out (reused from query to query), newest
// first as the grid returns them; the grid's list nodes go back at once.
void Collect(const BoxGrid& grid, const Box& rect, uint8_t mask, const MemStackRef* alloc,
             std::vector<Glyph*>* out) {
  out->clear();
  alloc->stack->PushMark(alloc->from_top);
  BoxGrid::Node* found = nullptr;
  grid.CollectInRect(rect, &found, mask);
  for (BoxGrid::Node* n = found; n != nullptr; n = n->next) out->push_back(n->glyph);
  // Copying must be finished before this pop, since it releases the list nodes. The glyph pointers
  // in *out remain usable because the glyphs live elsewhere.
  alloc->stack->PopMark(alloc->from_top);
}

}  // namespace

// Turns glyph into the whole syllable in place, so its pool index stays valid. The points of all
// parts are copied into one contiguous run at the end of the points array, and the other parts are
// left excluded. When the points would not fit, no glyph is changed. The caller's parts list gains
// glyph in either case.
void LineFinder::MergeHangulParts(Glyph* glyph, std::vector<Glyph*>* parts) {
  parts->push_back(glyph);
  int64_t s = 0;
  for (const Glyph* p : *parts) s += p->point_count;
  if (point_count + s >= point_capacity) return;
  const int32_t first = point_count;
  Box box = glyph->box;
  for (Glyph* p : *parts) {
    std::memmove(points + point_count, points + p->first_point,
                 static_cast<size_t>(p->point_count) * sizeof(int32_t));
    point_count += p->point_count;
    // This also excludes glyph itself, the last entry of parts; its flags are cleared again at the
    // end.
    p->flags = kGlyphExcluded;
    box.Union(p->box);
  }
  glyph->box = box;
  // The grid files a glyph by its box, so the joined box has to be set first. The entry under the
  // old box remains, which is why a query can return this glyph twice.
  grids[glyph->polarity ? 0 : 1].Insert(glyph);
  // Set only after the copy loop, which still reads glyph's old run through first_point.
  glyph->first_point = first;
  glyph->point_count = static_cast<int32_t>(s);
  glyph->flags = 0;
}

// Each hypothesis weighs sqrt(members) * (1 - score), so a low score is good and length counts
// with diminishing effect. Weights are averaged per direction and scaled by the prior. With prior
// 0.5, one horizontal hypothesis of 4 members and score 0.5 gives H = 0.5, one vertical of 9
// members and score 0.1 gives V = 1.35, and d = 0.5 / 1.85 = 0.27: vertical wins.
void LineFinder::VoteOrientation(OCRResult* result, std::vector<LineHypothesis*>* list) {
  const float p = result->horizontal_prior;
  float sum[2] = {0.0f, 0.0f};
  int32_t count[2] = {0, 0};
  for (const LineHypothesis* h : *list) {
    const int v = h->vertical ? 1 : 0;
    sum[v] += std::sqrt(static_cast<float>(h->members.size())) * (1.0f - h->score);
    ++count[v];
  }
  const float H = p * (count[0] ? sum[0] / static_cast<float>(count[0]) : 0.0f);
  const float V = (1.0f - p) * (count[1] ? sum[1] / static_cast<float>(count[1]) : 0.0f);
  float d = (V >= 1e-9f || H >= 1e-9f) ? H / (H + V) : 0.5f;
  // Scores above 1 make a sum negative; a prior must stay a number.
  if (!std::isfinite(d)) d = 0.5f;
  // The clamp keeps either direction electable: a stored prior of 0 or 1 would multiply one side's
  // evidence to nothing in a later vote on this result.
  result->horizontal_prior = std::min(std::max(d, 0.02f), 0.98f);
  // Overwrites earlier rejected marks, so every hypothesis of the winning direction is kept. A tie
  // at 0.5 goes to horizontal.
  for (LineHypothesis* h : *list) h->rejected = (d >= 0.5f) == (h->vertical != 0);
}

// Appends an empty line carrying the hypothesis' base line axes to the result. On failure it
// returns null and the result is unchanged.
TextLine* LineFinder::NewTextLine(OCRResult* result, const LineHypothesis& h) {
  TextLine* line = NewLine(h.polarity, h.vertical);
  if (line == nullptr) return nullptr;
  line->normal = h.base_line.normal;
  line->direction = h.base_line.direction;
  if (h.vertical) {
    // Normal pointing left, direction pointing down.
    if (line->normal.x > 0) line->normal = line->normal * -1.0f;
    if (line->direction.y < 0) line->direction = line->direction * -1.0f;
  }
  result->lines.push_back(line);
  return line;
}

// Builds one new pool glyph from several, leaving the sources as they are. Returns null for an
// empty list, a full points array, an exhausted pool or failed links; both allocations precede the
// first write to points, so a failure leaves no partial run.
Glyph* LineFinder::MergeGlyphs(const std::vector<Glyph*>& glyphs, GlyphPool* pool) {
  int64_t s = 0;
  for (const Glyph* g : glyphs) s += g->point_count;
  if (glyphs.empty() || point_count + s >= point_capacity) return nullptr;
  Glyph* merged = pool->Take();
  if (merged == nullptr) return nullptr;
  GlyphLinks* links = GlyphLinks::New(frame_alloc);
  if (links == nullptr) {
    // Without this the pool would keep counting a slot that was never filled in.
    pool->GiveBackLast();
    return nullptr;
  }
  *merged = Glyph();
  const int32_t first = point_count;
  for (const Glyph* g : glyphs) {
    std::memmove(points + point_count, points + g->first_point,
                 static_cast<size_t>(g->point_count) * sizeof(int32_t));
    point_count += g->point_count;
    merged->box.Union(g->box);
  }
  merged->polarity = glyphs[0]->polarity;
  // Has to follow the reset above, which would wipe the pointer.
  merged->links = links;
  grids[merged->polarity ? 0 : 1].Insert(merged);
  merged->first_point = first;
  merged->point_count = static_cast<int32_t>(s);
  merged->flags = 0;
  return merged;
}

// Expects a before b in reading order. The gap is probed along three segments, joining the centres
// and the two pairs of matching box edges, and one segment of plain ground is enough. Only a
// stroke that cuts all three, such as a bar taller than the characters, makes the gap unclear.
bool LineFinder::GlyphGapIsClear(const Glyph& a, const Glyph& b, bool polarity, bool vertical) {
  const ByteImage& image = polarity ? *leveled : *leveled_inverted;
  const int32_t bg = polarity ? 1 : 0;
  if (!vertical) {
    const int32_t x0 = a.box.right + 1, x1 = b.box.left - 1;
    // Overlapping glyphs and gaps of a single pixel count as clear: with a ending at 40 and b
    // starting at 42, both x0 and x1 are 41.
    if (!(x0 < x1)) return true;
    const int32_t ca = (a.box.top + a.box.bottom) / 2, cb = (b.box.top + b.box.bottom) / 2;
    return SegmentHasPolarity(image, x0, x1, ca, cb, bg) ||
           SegmentHasPolarity(image, x0, x1, a.box.top, b.box.top, bg) ||
           SegmentHasPolarity(image, x0, x1, a.box.bottom, b.box.bottom, bg);
  }
  const int32_t y0 = a.box.bottom + 1, y1 = b.box.top - 1;
  if (!(y0 < y1)) return true;
  const int32_t ca = (a.box.left + a.box.right) / 2, cb = (b.box.left + b.box.right) / 2;
  return SegmentHasPolarity(image, ca, cb, y0, y1, bg) ||
         SegmentHasPolarity(image, a.box.left, b.box.left, y0, y1, bg) ||
         SegmentHasPolarity(image, a.box.right, b.box.right, y0, y1, bg);
}

// Takes over the hypotheses: each one is deleted here and the list comes back empty, also after a
// failure. Each member becomes one merged glyph, and a hypothesis is split into several lines
// wherever the gap between successive glyphs is blocked.
int32_t LineFinder::HypothesesToLines(OCRResult* result, std::vector<LineHypothesis*>* list,
                                      GlyphPool* pool) {
  // Starts the grid of placed characters afresh; FindBlockCharacters later queries it to avoid
  // repeating them.
  line_grid.Init(grids[0].log2_side());
  line_grid.set_arena(*frame_alloc);
  int32_t status = 0;
  std::vector<Glyph*> parts;
  for (size_t k = 0; k < list->size(); ++k) {
    LineHypothesis* h = (*list)[k];
    // After a failed character no more lines are built, but the remaining hypotheses still have to
    // be freed.
    if (status != 0) {
      delete h;
      continue;
    }
    TextLine* line = NewTextLine(result, *h);
    const Glyph* prev = nullptr;
    const float t = 3.0f / h->height;
    for (const GraphNode* m : h->members) {
      if (line == nullptr) break;
      // A member and its neighbours are the parts of one character. The neighbour entries are
      // indices into h->nodes, not pointers.
      parts.assign(1, m->glyph);
      for (int32_t i = 0; i < m->neighbour_count; ++i) {
        parts.push_back(h->nodes[m->neighbours[i]].glyph);
      }
      Glyph* g = MergeGlyphs(parts, pool);
      if (g == nullptr) {
        status = kLineFinderCharacterFailed;
        break;
      }
      const Point2i c = g->box.Center();
      const BandLine& n = h->base_line;
      const BandLine& cap = h->cap_line;
      float o, u;
      if (!h->vertical) {
        o = Dot(n.normal,
                n.point - Point2f{static_cast<float>(c.x), static_cast<float>(g->box.bottom)});
        u = Dot(cap.normal,
                cap.point - Point2f{static_cast<float>(c.x), static_cast<float>(g->box.top)}) *
            t;
      } else {
        // In a column the base line runs along the right edges of the glyphs and the cap line
        // along the left edges.
        o = Dot(n.normal,
                n.point - Point2f{static_cast<float>(g->box.right), static_cast<float>(c.y)});
        u = Dot(cap.normal,
                cap.point - Point2f{static_cast<float>(g->box.left), static_cast<float>(c.y)}) *
            t;
      }
      // A glyph that touches both lines gets 1, and the factor falls with the distance of its
      // edges from them, measured in thirds of the line height. At height 30, a bottom edge 10
      // pixels off the base line with the top on the cap line gives exp(-1), about 0.37.
      g->size_factor = std::exp(-u * u - (o * t) * (o * t));
      g->rotated = h->vertical ? 1 : 0;
      if (prev != nullptr && !GlyphGapIsClear(*prev, *g, h->polarity != 0, h->vertical != 0)) {
        // The blocked gap ends the current line; g opens the next one, which has the same axes.
        line = NewTextLine(result, *h);
        if (line == nullptr) break;
      }
      line->glyphs.push_back(g);
      line_grid.Insert(g);
      prev = g;
    }
    delete h;
  }
  list->clear();
  // Compacts the lines in place and in order, dropping those with fewer than two glyphs. Six
  // characters with a bar before the last become lines of 5 and 1, and only the 5 remains.
  size_t kept = 0;
  for (TextLine* line : result->lines) {
    if (line->glyphs.size() >= 2) result->lines[kept++] = line;
  }
  result->lines.resize(kept);
  return status;
}

// Finds large textured areas in a reduced image and makes each a line of one glyph; scale converts
// reduced pixels to frame pixels. line_grid must be initialised beforehand. Running out of memory,
// points or pool slots ends the search quietly, keeping the lines already made.
void LineFinder::FindBlockCharacters(OCRResult* result, GlyphPool* pool, const ByteImage& min_image,
                                     const ByteImage& max_image, int32_t scale) {
  const int32_t W = min_image.width, H = min_image.height;
  if (W <= 0 || H <= 0) return;
  // Rows are whole 32-bit words: a width of 50 is padded to 64.
  const int32_t padded = (W + 31) / 32 * 32;
  BitImage bits;
  if (BitImage::Init(&bits, padded, H, frame_alloc) == nullptr) return;
  const int32_t words = padded / 32;
  for (int32_t y = 0; y < H; ++y) {
    uint32_t* row = bits.Row(y);
    // A border of two ground pixels on every side of the bit image keeps components off its edges.
    if (y < 2 || y >= H - 2) {
      std::fill(row, row + words, 0xFFFFFFFFu);
      continue;
    }
    std::fill(row, row + words, 0u);
    for (int32_t x = 0; x < W; ++x) {
      const int64_t i = static_cast<int64_t>(y) * W + x;
      // A set bit means ground, where the local range is under 24 grey levels; texture stays
      // clear. Bit 0 of a word is its leftmost pixel.
      if (max_image.data[i] - min_image.data[i] < 24) row[x >> 5] |= 1u << (x & 31);
    }
    // The padding columns are ground: the arena's old bytes there would
    // otherwise join the flood fill.
    for (int32_t x = W; x < padded; ++x) row[x >> 5] |= 1u << (x & 31);
    row[0] |= 3u;
    row[words - 1] |= 3u << 30;
  }
  // Components go to a scratch pool, so that areas failing the tests below take no slots in the
  // real one.
  void* block = frame_alloc->AllocAligned(sizeof(Glyph) * kScratchSlots);
  if (block == nullptr) return;
  GlyphPool scratch;
  scratch.slots = static_cast<Glyph*>(block);
  scratch.capacity = kScratchSlots;
  scratch.mask = kScratchSlots - 1;
  int32_t thin0 = 0, thin1 = 0, thin2 = 0;
  if (FindComponents(&bits, {0, 0, padded, H}, points, point_capacity, &point_count, &scratch, 1,
                     &thin0, &thin1, &thin2, kScratchSlots) != 0) {
    return;
  }
  int32_t made = 0;
  std::vector<Glyph*> found;
  for (uint64_t i = 0; i < scratch.Size() && made < kMaxBlockLines; ++i) {
    const Glyph& c = scratch.slots[i];
    const int32_t d = Height(c.box), e = Width(c.box);
    const float fd = static_cast<float>(d), fe = static_cast<float>(e);
    // Each side must span 10 % to 50 % of the image in its own direction.
    if (!(fd >= 0.1f * H && fd <= 0.5f * H && fe >= 0.1f * W && fe <= 0.5f * W)) continue;
    // Roughly square areas only, and at least 16 frame pixels on the shorter side: 2 reduced
    // pixels at scale 8, 4 at scale 4.
    if (d <= 0 || !(fe / fd >= 0.75f && fe / fd <= 1.25f) || scale * std::min(d, e) < 16) continue;
    const Box box = {c.box.left * scale, c.box.top * scale, c.box.right * scale,
                     c.box.bottom * scale};
    bool in_line = false;
    Collect(line_grid, box, kGlyphExcluded, frame_alloc, &found);
    for (const Glyph* g : found) {
      const float rh = static_cast<float>(Height(g->box)) / static_cast<float>(Height(box));
      const float rw = static_cast<float>(Width(g->box)) / static_cast<float>(Width(box));
      // One matching side is enough, within 20 %. For an 88 x 88 box, a placed glyph 80 wide and
      // 20 high blocks it, as 80 / 88 differs from 1 by only 0.09.
      if (std::min(std::fabs(rh - 1.0f), std::fabs(rw - 1.0f)) < 0.2f) in_line = true;
    }
    if (in_line) continue;
    // Dark characters: the ground left of the first run is brighter than
    // the texture right of its start.
    uint8_t polarity = 0;
    if (c.point_count >= 2) {
      const int32_t start = points[c.first_point + 1];
      // A packed point holds x as a signed value in the low 16 bits and y in the high 16. When a
      // neighbour would fall outside the image, polarity stays 0.
      const int32_t x = static_cast<int16_t>(start & 0xFFFF), y = start >> 16;
      if (x - 1 >= 0 && x + 1 < W && y >= 0 && y < H) {
        const int64_t row = static_cast<int64_t>(y) * W;
        polarity = min_image.data[row + x - 1] > min_image.data[row + x + 1] ? 1 : 0;
      }
    }
    Glyph* g = pool->Take();
    if (g == nullptr) return;
    if (point_count + 4 > point_capacity) {
      pool->GiveBackLast();
      return;
    }
    *g = Glyph();
    g->links = GlyphLinks::New(frame_alloc);
    if (g->links == nullptr) {
      pool->GiveBackLast();
      return;
    }
    g->box = box;
    g->polarity = polarity;
    g->normal = {0.0f, 1.0f};
    Glyph::SetQuadFromBox(g,
                          {static_cast<float>(box.left), static_cast<float>(box.top),
                           static_cast<float>(box.right), static_cast<float>(box.bottom)},
                          {1.0f, 0.0f}, {0.0f, 1.0f});
    g->first_point = point_count;
    // The four box corners stand in for the component's own points, which are in reduced
    // coordinates, whereas a result glyph needs frame coordinates.
    for (Point2i p : {Point2i{box.left, box.top}, Point2i{box.left, box.bottom},
                      Point2i{box.right, box.top}, Point2i{box.right, box.bottom}}) {
      points[point_count++] = PackPoint(p.x, p.y);
    }
    g->point_count = 4;
    TextLine* line = NewLine(polarity, 2);
    if (line == nullptr) return;
    line->direction = {1.0f, 0.0f};
    line->normal = {0.0f, 1.0f};
    line->glyphs.push_back(g);
    result->lines.push_back(line);
    // Filing the glyph lets the later, finer search recognise this character and skip it.
    line_grid.Insert(g);
    ++made;
  }
}

// Runs the whole CJK path: file the glyphs by polarity, join Korean syllable parts, exclude
// crowded glyphs, run both direction passes, vote, build lines, then look for large lone
// characters. The order matters, as each step reads the flags, grids or hypotheses left by the one
// before. A nonzero status is returned only when the node or queue allocation fails.
int32_t LineFinder::BuildCjkLines(OCRResult* result, GlyphPool* pool) {
  // Gives a grid side that is a power of two above the longer image side: 320 gives 9, a side of
  // 512.
  const int32_t log2_side =
      FloorLog2(static_cast<uint32_t>(std::max(gray->width, gray->height))) + 1;
  for (BoxGrid& grid : grids) {
    grid.Init(log2_side);
    grid.set_arena(*frame_alloc);
  }
  // Fixed before any merging, because MergeGlyphs and FindBlockCharacters add glyphs to the same
  // pool later.
  const uint64_t n = pool->Size();
  glyph_count = static_cast<int32_t>(n);
  // Room for two node sets, the first n for the horizontal pass and the next n for the vertical.
  nodes = static_cast<GraphNode*>(frame_alloc->AllocAligned(sizeof(GraphNode) * 2 * n + 16));
  queue = static_cast<GraphNode**>(frame_alloc->AllocAligned(sizeof(GraphNode*) * kQueueSlots));
  if (nodes == nullptr || queue == nullptr) return kLineFinderFrameExhausted;

  for (uint64_t i = 0; i < n; ++i) {
    Glyph* g = PoolGlyph(pool, i);
    g->line_index = static_cast<int16_t>(i);
    const int64_t area = int64_t{Width(g->box) + 1} * (Height(g->box) + 1);
    // Excludes glyphs whose points number under 1 % of the box area: a 100 x 100 pixel box needs
    // at least 100. These are not filed in a grid either.
    if (int64_t{g->point_count} * 100 < area) {
      g->flags = kGlyphExcluded;
    } else {
      g->flags = 0;
      grids[g->polarity ? 0 : 1].Insert(g);
    }
  }

  std::vector<Glyph*> found;
  if (is_korean) {
    std::vector<Glyph*> candidates;
    // First join: a wide, flat glyph takes in parts above it. For a box from (50, 80) to (86, 92),
    // w is 36 and h is 12, and the query covers x 54 to 82 and y 77 to 92, reaching a quarter of
    // the height above the glyph.
    for (uint64_t i = 0; i < n; ++i) {
      Glyph* g = PoolGlyph(pool, i);
      const Box b = g->box;
      const int32_t w = Width(b), h = Height(b);
      if (!(1.1f * h <= w && w <= 3.25f * h)) continue;
      const Box query = {b.left + w / 8, b.top - h / 4, b.right - w / 8, b.bottom};
      Collect(grids[g->polarity ? 0 : 1], query, kGlyphExcluded, frame_alloc, &found);
      candidates.clear();
      for (Glyph* c : found) {
        if (c == g) continue;
        if (c->box.left >= b.left - 1.25f * w && c->box.right <= b.left + 1.2f * w &&
            c->box.top >= b.top - 2.5f * h && c->box.bottom <= b.top + 0.75f * h) {
          candidates.push_back(c);
        }
      }
      // found includes g itself while it is in play, so the limit of 4 leaves room for three
      // others. With more around, the glyph stays alone.
      if (found.size() <= 4 && !candidates.empty()) MergeHangulParts(g, &candidates);
    }
    // Second join: a narrow upright glyph takes in one or two glyphs ending at or before its left
    // edge. It runs after the first join so that a syllable body put together there can be taken
    // in whole; parts already used up are skipped by their flags.
    for (uint64_t i = 0; i < n; ++i) {
      Glyph* g = PoolGlyph(pool, i);
      const Box b = g->box;
      const int32_t w = Width(b), h = Height(b);
      if (g->flags != 0 || !(w <= 0.33f * h)) continue;
      const int32_t c = h / 3;
      // Only the middle third of the glyph's height is searched, a third of its height to either
      // side, so glyphs level with just its top or bottom are not picked up.
      Collect(grids[g->polarity ? 0 : 1], {b.left - c, b.top + c, b.right + c, b.bottom - c},
              kGlyphExcluded, frame_alloc, &found);
      candidates.clear();
      for (Glyph* o : found) {
        if (o == g) continue;
        if (o->box.left >= b.left - 0.9f * h && o->box.right <= b.left &&
            o->box.top >= b.top - 0.1f * h && o->box.bottom <= b.top + 1.1f * h) {
          candidates.push_back(o);
        }
      }
      if (candidates.size() == 1 || candidates.size() == 2) MergeHangulParts(g, &candidates);
    }
  }

  // Crowded glyphs: more than 6 glyphs overlap them. A joined Hangul
  // syllable is filed twice and its parts stay filed; counting them would
  // call every syllable of five parts crowded and lose it, so Korean
  // frames count the distinct glyphs still in play.
  for (uint64_t i = 0; i < n; ++i) {
    Glyph* g = PoolGlyph(pool, i);
    if (g->flags != 0) continue;
    const BoxGrid& grid = grids[g->polarity ? 0 : 1];
    bool crowded;
    if (is_korean) {
      Collect(grid, g->box, kGlyphExcluded, frame_alloc, &found);
      // Sorting by address has no meaning beyond bringing duplicates together for std::unique.
      std::sort(found.begin(), found.end());
      crowded = std::unique(found.begin(), found.end()) - found.begin() > 6;
    } else {
      crowded = grid.CountExceeds(g->box, 6);
    }
    if (crowded) g->flags = kGlyphExcluded;
  }

  std::vector<LineHypothesis*> hypotheses;
  RunDirectionPass(pool, nodes, &hypotheses, true);
  // Uses its own half of the nodes, since the horizontal hypotheses still refer to theirs until
  // the lines are built.
  RunDirectionPass(pool, nodes + n, &hypotheses, false);
  VoteOrientation(result, &hypotheses);
  DropRejected(&hypotheses);
  HypothesesToLines(result, &hypotheses, pool);
  // Comes after line building, which fills line_grid. The coarser image goes first, and its finds
  // keep the quarter-size search from reporting the same characters again.
  FindBlockCharacters(result, pool, *min_eighth, *max_eighth, 8);
  FindBlockCharacters(result, pool, *min_quarter, *max_quarter, 4);
  return 0;
}

}  // namespace kyro
