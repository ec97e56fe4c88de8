#include "ocr/scene/line_detector/faint_joins.h"

#include <algorithm>
#include <vector>

namespace kyro {

namespace {

// Rows of a box (its bottom row is the glyph's own).
int32_t Rows(const Box& b) { return b.bottom - b.top + 1; }

uint64_t PositionOf(const GlyphPool& pool, const Glyph* g) {
  return (static_cast<uint64_t>(g - pool.slots) - pool.head) & pool.mask;
}

Glyph* Slot(GlyphPool* pool, uint64_t i) { return &pool->slots[(pool->head + i) & pool->mask]; }

bool Darkest(uint8_t level, uint8_t polarity) {
  return polarity != 0 ? level < kDarkestLevel : level >= 256 - kDarkestLevel;
}

// The upright band of a line: its glyphs' rows and columns.
struct Band {
  Box box;
  uint8_t polarity = 0;
  TextLine* line = nullptr;
};

// Clears, in `local` (whose pixel (0, 0) is the frame's (left, top)), the
// pixels of g's runs that are among the darkest.
void ClearDarkest(const ByteImage& level, const Glyph& g, const int32_t* points, int32_t left,
                  int32_t top, BitImage* local) {
  const int32_t words = local->width / 32;
  for (int32_t k = 0; k + 1 < g.point_count; k += 2) {
    const int32_t right_end = points[g.first_point + k];
    const int32_t y = PointY(right_end);
    const int32_t xl = PointX(points[g.first_point + k + 1]), xr = PointX(right_end);
    const uint8_t* row = level.data + static_cast<int64_t>(y) * level.width;
    uint32_t* out = local->words + static_cast<int64_t>(y - top) * words;
    for (int32_t x = xl; x <= xr; ++x) {
      if (Darkest(row[x], g.polarity)) out[(x - left) >> 5] &= ~(1u << ((x - left) & 31));
    }
  }
}

// Moves a piece found in the local image to the frame and marks it.
void MoveToFrame(int32_t left, int32_t top, int32_t* points, Glyph* piece) {
  piece->faint_piece = 1;
  piece->box.left += left;
  piece->box.right += left;
  piece->box.top += top;
  piece->box.bottom += top;
  for (int32_t k = 0; k < piece->point_count; ++k) {
    int32_t& p = points[piece->first_point + k];
    p = PackPoint(PointX(p) + left, PointY(p) + top);
  }
}

// Whether `box` shares at least half the band's rows and lies at most two
// band heights beyond either end of its line.
bool BesideBand(const Box& box, uint8_t polarity, const Band& band) {
  const int32_t rows = Rows(band.box);
  const int32_t shared =
      std::min(box.bottom, band.box.bottom) - std::max(box.top, band.box.top) + 1;
  return polarity == band.polarity && 2 * shared >= rows && box.left <= band.box.right + 2 * rows &&
         box.right >= band.box.left - 2 * rows;
}

// Pieces in a line, and whether its other glyphs make it print.
size_t PieceCount(const TextLine& line) {
  size_t pieces = 0;
  for (const Glyph* g : line.glyphs) pieces += g->faint_piece;
  return pieces;
}

bool IsPrint(const TextLine& line) {
  const size_t pieces = PieceCount(line);
  const size_t whole = line.glyphs.size() - pieces;
  return pieces == 0 || (whole >= kMinWholeGlyphs && whole >= pieces);
}

// The bands of the upright lines of print of at least kMinWholeGlyphs
// glyphs.
std::vector<Band> PrintBands(const ArenaVector<TextLine*>& lines) {
  std::vector<Band> bands;
  for (TextLine* line : lines) {
    if (line->orientation != 0 || line->glyphs.size() < kMinWholeGlyphs || !IsPrint(*line)) {
      continue;
    }
    Band band;
    band.polarity = line->polarity;
    band.line = line;
    for (const Glyph* g : line->glyphs) band.box.Union(g->box);
    bands.push_back(band);
  }
  return bands;
}

// Splits g at its faint joins when its darkest pixels make at least two
// pieces of piece_rows rows; `words` is scratch. A status other than
// kComponentsDone, or *stop, ends the splitting.
int32_t SplitOne(const ByteImage& level, const MemStackRef* arena, int32_t piece_rows,
                 int32_t max_components, Glyph* g, GlyphPool* pool, RunList* runs,
                 std::vector<uint32_t>* words, bool* split, bool* stop) {
  *split = false;
  // Three set pixels around the pieces: the scan gives back components
  // within two pixels of its rectangle.
  const int32_t left = g->box.left - 3, top = g->box.top - 3;
  BitImage local;
  local.width = (g->box.right - g->box.left + 1 + 6 + 31) / 32 * 32;
  local.height = Rows(g->box) + 6;
  local.arena = arena;
  words->assign(static_cast<size_t>(local.width / 32) * local.height, ~0u);
  local.words = words->data();
  ClearDarkest(level, *g, runs->points, left, top, &local);

  const uint64_t first_piece = pool->Size();
  const uint64_t kept_next = pool->next;
  const int32_t kept_count = runs->count;
  int32_t thin = 0, width1 = 0, width2 = 0;
  const int32_t status =
      FindComponents(&local, {0, 0, local.width, local.height}, runs->points, runs->capacity,
                     &runs->count, pool, g->polarity, &thin, &width1, &width2, max_components);
  const uint64_t end = pool->Size();
  int32_t glyph_high = 0;
  for (uint64_t p = first_piece; p < end; ++p) glyph_high += Rows(Slot(pool, p)->box) >= piece_rows;
  const bool full = end + 1 >= static_cast<uint64_t>(std::max(max_components, 0));
  if (status != kComponentsDone || full || glyph_high < 2) {
    pool->next = kept_next;
    runs->count = kept_count;
    *stop = status != kComponentsDone || full;
    return status == kComponentsArenaExhausted ? status : kComponentsDone;
  }
  for (uint64_t p = first_piece; p < end; ++p) MoveToFrame(left, top, runs->points, Slot(pool, p));
  *g = *Slot(pool, end - 1);
  pool->GiveBackLast();
  *split = true;
  return kComponentsDone;
}

}  // namespace

int32_t SplitFaintJoins(const ByteImage& leveled, const ByteImage& leveled_inverted,
                        const ArenaVector<TextLine*>& lines, const MemStackRef* arena,
                        GlyphPool* pool, RunList* runs, int32_t max_components, int32_t* splits) {
  *splits = 0;
  const std::vector<Band> bands = PrintBands(lines);
  if (bands.empty()) return kComponentsDone;
  const uint64_t n = pool->Size();
  std::vector<uint8_t> in_line(n, 0);
  for (const TextLine* line : lines) {
    for (const Glyph* g : line->glyphs) {
      const uint64_t p = PositionOf(*pool, g);
      if (p < n) in_line[p] = 1;
    }
  }

  std::vector<uint32_t> words;
  for (uint64_t i = 0; i < n; ++i) {
    Glyph* g = Slot(pool, i);
    if (in_line[i]) continue;
    const Band* across = nullptr;
    for (const Band& band : bands) {
      if (Rows(g->box) > Rows(band.box) && BesideBand(g->box, g->polarity, band)) {
        across = &band;
        break;
      }
    }
    if (across == nullptr) continue;
    const int32_t piece_rows = std::max(kMinPieceRows, Rows(across->box) / 4);
    bool split = false, stop = false;
    const int32_t status =
        SplitOne(g->polarity != 0 ? leveled : leveled_inverted, arena, piece_rows, max_components,
                 g, pool, runs, &words, &split, &stop);
    if (status != kComponentsDone) return status;
    *splits += split;
    if (stop) break;
  }
  return kComponentsDone;
}

void DropLinesOfFaintPieces(ArenaVector<TextLine*>* lines) {
  const std::vector<Band> bands = PrintBands(*lines);
  size_t kept = 0;
  for (TextLine* line : *lines) {
    if (IsPrint(*line)) {
      (*lines)[kept++] = line;
      continue;
    }
    Box box;
    for (const Glyph* g : line->glyphs) box.Union(g->box);
    const Band* beside = nullptr;
    for (const Band& band : bands) {
      if (BesideBand(box, line->polarity, band)) {
        beside = &band;
        break;
      }
    }
    if (beside == nullptr) continue;
    // Pieces before or after the line's glyphs join it in reading order;
    // pieces among them stay a line of their own.
    ArenaList<Glyph*>& into = beside->line->glyphs;
    if (box.right < into.front()->box.left) {
      into.insert(into.begin(), line->glyphs.begin(), line->glyphs.end());
    } else if (box.left > into.back()->box.right) {
      into.insert(into.end(), line->glyphs.begin(), line->glyphs.end());
    } else {
      (*lines)[kept++] = line;
    }
  }
  lines->resize(kept);
}

}  // namespace kyro
