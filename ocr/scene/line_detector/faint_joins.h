// A thin faint stroke behind the print (a wire or an edge of a photograph)
// that crosses a line of text joins the glyphs it touches into one
// component, taller than the line, which the line cannot take: the line
// loses those glyphs or is cut in two. Beside the glyphs' ink such a stroke
// is only half dark in the levelled image, so that the component kept to its
// darkest pixels falls apart into its glyphs again, and the line can be
// chained anew with them.
#ifndef OCR_SCENE_LINE_DETECTOR_FAINT_JOINS_H_
#define OCR_SCENE_LINE_DETECTOR_FAINT_JOINS_H_

#include <cstdint>

#include "ocr/scene/line_detector/flood_fill.h"
#include "ocr/scene/line_detector/frame_records.h"
#include "ocr/scene/line_detector/glyph.h"
#include "ocr/scene/line_detector/image_buffer.h"
#include "ocr/scene/line_detector/mem_stack.h"

namespace kyro {

// Lines of at least this many glyphs that are not such pieces are print.
constexpr size_t kMinWholeGlyphs = 4;
// The darkest pixels: levels below kDarkestLevel in `leveled` (dark print),
// or at least 256 - kDarkestLevel in `leveled_inverted` (light print); a
// component's pixels are those below 128, or from 128 up.
constexpr int32_t kDarkestLevel = 64;
// A piece counts as a glyph from this many rows, and from a quarter of the
// line's rows.
constexpr int32_t kMinPieceRows = 5;

// Splits each component that no line of `lines` holds but that stands
// across or beside an upright band of a line of at least kMinWholeGlyphs
// glyphs of its polarity: more rows than the band, at least half of the
// band's rows shared, and at most two band heights beyond either end of the
// line. Such a component whose darkest pixels make at least two glyph-high
// pieces is replaced by the components of those pixels (each with
// faint_piece set): the first takes its slot, the others go to the pool's
// end, their runs to `runs`. `arena` gives the pieces' side records. The
// pool stays below max_components glyphs; a component whose pieces do not
// fit (in the pool or the run list) is left whole, and the splitting stops.
// *splits counts the components split. Returns kComponentsDone, or
// kComponentsArenaExhausted when the arena has no room for a side record
// (that component is left whole).
int32_t SplitFaintJoins(const ByteImage& leveled, const ByteImage& leveled_inverted,
                        const ArenaVector<TextLine*>& lines, const MemStackRef* arena,
                        GlyphPool* pool, RunList* runs, int32_t max_components, int32_t* splits);

// Drops the lines that hold such pieces but fewer than kMinWholeGlyphs
// glyphs that are not, or fewer of those than pieces, unless they lie beside
// a line of print as a split component would (the band's rows, at most two
// band heights beyond its ends): the pieces give back glyphs to the lines
// of print a stroke crossed, not lines of their own (a textured ground
// falls apart into blobs that chain into short "lines").
void DropLinesOfFaintPieces(ArenaVector<TextLine*>* lines);

}  // namespace kyro

#endif  // OCR_SCENE_LINE_DETECTOR_FAINT_JOINS_H_
