// The steps of the line-detector text detector between the engine and the
// detection records: engine lines and glyphs to BoundingBox messages (one
// box per line, one or two per glyph, the "nuggets"), the glyph filter, and,
// after the glyphs are grouped into lines, duplicate removal and merging of
// neighbouring lines. Line lists and glyph-index lists stay aligned through
// every step. Stateless; nothing here fails (bad geometry gives blanked or
// filtered boxes).
#ifndef OCR_SCENE_DETECTION_GLOSSAR_LINES_H_
#define OCR_SCENE_DETECTION_GLOSSAR_LINES_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ocr/scene/proto/detector_settings.pb.h"
#include "ocr/scene/proto/image_portable.pb.h"

namespace kyro {
struct Glyph;
struct OCRResult;
}  // namespace kyro

namespace ocr {
namespace scene {

// A box with left, top, width, height and angle all present and 0.
void BlankBoundingBox(BoundingBox* box);
bool IsBlankedBoundingBox(const BoundingBox& box);

// A line the engine found, with the polarity of its glyphs (1 dark on light,
// 0 light on dark) and their number.
struct LineOfPolarity {
  BoundingBox box;
  int polarity;
  int32_t glyph_count;
};

// The share of a line's box that lines of the other polarity must cover for
// it to be taken as part of them.
constexpr double kInsideOtherPolarity = 0.5;

// For each line: whether the lines of the other polarity that overlap it
// cover at least kInsideOtherPolarity of its box and hold more glyphs, unless
// one of them is itself inside lines of this one's polarity that hold at
// least as many glyphs as they do. In large print the counters
// of the letters and the closed gaps between them are as large as small print, and the engine lines
// them up into a second, inverse line across the first; read as text, that box gives the line's
// start a second time, misread.
std::vector<bool> LinesInsideOtherPolarity(const std::vector<LineOfPolarity>& lines);

// Near print the levelled page takes the paper for ink of the other
// polarity: a ring around each word, one glyph holding the whole word, and
// the rings line up into a line over the print's rows and its neighbours'.
// For each line (its glyph boxes and polarity): whether more than half of
// its glyphs each hold the boxes of kRingGlyphs or more glyphs of one line
// of the other polarity. A letter holds its one or two counters.
constexpr int32_t kRingGlyphs = 3;
std::vector<bool> RingLines(const std::vector<std::vector<BoundingBox>>& glyphs,
                            const std::vector<int>& polarity);

// The top of a line's body from its glyph boxes: the highest top but for a
// few glyphs (at most one in eight) that stand above the line of its capitals
// and ascenders by more than a fifth of their height (and 2 pixels), such as
// the ring of an "Å", or a glyph joined to a picture's shape above it.
// Without such a level line (fewer than
// kMinGlyphsForBodyTop glyphs, fewer than three capitals or ascenders, or
// their tops spread as along a tilted line), the highest top.
constexpr size_t kMinGlyphsForBodyTop = 8;
int32_t BodyTop(const std::vector<BoundingBox>& glyphs);

// Lowers the top of each upright line to its body's (BodyTop): the line's
// height gives the size its print is read at, and one tall glyph made the
// whole line read as smaller print. The glyph boxes keep their extent.
void FitLinesToBodies(const std::vector<BoundingBox>& glyphs,
                      const std::vector<std::vector<int32_t>>& glyph_indices,
                      std::vector<BoundingBox>* lines);

// Replaces *lines and *glyphs by the result's lines (the enclosing box of
// each line's glyph boxes) and all glyph boxes, line after line; lines
// without boxes, and lines inside a line of the other polarity
// (LinesInsideOtherPolarity), add nothing. `result` may be null. (width, height) is the
// size of the image the engine saw.
void ConvertEngineLines(const GlossarDetectorSettings& settings, const kyro::OCRResult* result,
                        int32_t width, int32_t height, std::vector<BoundingBox>* lines,
                        std::vector<BoundingBox>* glyphs);

// Appends the glyph's upright box and, with rotated_glyph_boxes, its
// rotated box (both through FilterNugget).
void AddGlyphBox(const GlossarDetectorSettings& settings, const kyro::Glyph& glyph, int32_t width,
                 int32_t height, std::vector<BoundingBox>* line_glyphs);

// The box turned along the quad's top edge; blanked when the quad reaches
// the image's right or bottom edge or its top edge runs right to left.
void RotatedBoxFromQuad(const kyro::Glyph& glyph, int32_t width, int32_t height, BoundingBox* box);

// Appends `box` unless it has no size or is wider than
// max_nugget_aspect_ratio heights (when that is above 0).
void FilterNugget(const GlossarDetectorSettings& settings, const BoundingBox& box,
                  std::vector<BoundingBox>* line_glyphs);

// Of each group of mutually overlapping lines, keeps the one whose glyphs
// sit best on its centre line and blanks the others.
void RemoveDuplicateLines(const GlossarDetectorSettings& settings,
                          const std::vector<BoundingBox>& glyphs,
                          const std::vector<std::vector<int32_t>>& glyph_indices,
                          std::vector<BoundingBox>* lines);

// One merging round, and a second with second_merge_param as the height
// ratio when that is above 0.
void MergeLines(const GlossarDetectorSettings& settings, std::vector<BoundingBox>* lines,
                std::vector<std::vector<int32_t>>* glyph_indices);

// Groups the lines and replaces them by one union per group, with the
// members' glyph-index lists joined in member order.
void MergeGroupedLines(const GroupingSettings& grouping, std::vector<BoundingBox>* lines,
                       std::vector<std::vector<int32_t>>* glyph_indices);

// Joins the pieces of one level line of print that the merging rounds left
// apart, left to right: a piece takes the nearest piece to its right whose
// glyph height (the upper quartile of its glyphs') is within 3/2 of its
// own, whose baseline (the median bottom of its glyphs) is within a quarter
// of the smaller height (or 2 pixels), and which starts at most kRowPieceGap
// such heights past its end (or overlaps it, reaching further right).
// Fixed pitch leaves a whole cell between words; with a quote mark or a
// descender on one side, the boxes of the pieces differ too much in height
// to merge, and pieces read apart came out of order.
constexpr int64_t kRowPieceGap = 3;
void JoinRowPieces(const std::vector<BoundingBox>& glyphs, std::vector<BoundingBox>* lines,
                   std::vector<std::vector<int32_t>>* glyph_indices);

// Joins each upright piece of at most kMaxPieceGlyphs letters that the
// glyph grouping left beside a level line of more glyphs (a third of its
// height or more, no higher, within its rows, at most three times its
// height away, as far as the merging rounds reach) to the nearest such
// line, when such lines stand on both its sides (over a photograph, shapes
// of its texture line up beside a line's ends), as JoinMarksToLines
// joins marks. Fixed pitch leaves whole cells around marks: "c." in "handles, c. 1920" stands too
// far from its neighbours to group and too low to merge; read apart, it came out of order or was
// dropped as too short.
constexpr size_t kMaxPieceGlyphs = 3;
void JoinLetterPieces(const std::vector<BoundingBox>& glyphs, std::vector<BoundingBox>* lines,
                      std::vector<std::vector<int32_t>>* glyph_indices);

// Joins each upright "line" that is only a mark (a quote mark, an
// apostrophe or an accent the glyph grouping left out, with a stray dot or
// two beside it: at most kMaxMarkGlyphs glyphs, at most half as high and as wide as an upright line
// beside it is high, within that line's rows, and touching it or at most half
// its height away) to the nearest such line that is level (at most 2.5 times
// as high as its median glyph, which is at most kMarkScale times the mark's
// rows). The mark's entry is blanked and its glyph
// indices go to the line. The merging rounds cannot join them: their heights
// differ too much, and a mark overlapping its line counts as no gap.
constexpr size_t kMaxMarkGlyphs = 3;
constexpr int64_t kMarkScale = 8;
void JoinMarksToLines(const std::vector<BoundingBox>& glyphs, std::vector<BoundingBox>* lines,
                      std::vector<std::vector<int32_t>>* glyph_indices);

// Joins the pieces of one tilted line. Glyphs are grouped with their
// level neighbours, and along a line tilted by some degrees the glyphs on
// either side of a word gap can stand too far apart in height to group: the
// line comes out in pieces, each read apart, and a piece of a word or two
// is too short to show its tilt. A piece of at least kMinTiltedGlyphs glyphs
// whose glyph centres rise or fall by kMinTiltDegrees to kMaxTiltDegrees
// (below that a short piece of a level line can seem tilted) takes in, one
// at a time, the upright line beside it whose glyph centres lie on its own
// line (within a third of its median glyph's height, their median) and
// whose nearest glyph is at most 2.5 such heights away (a word gap of
// fixed-pitch print is about 1.5); the taken line is blanked, its glyph
// indices go to the piece. Level lines join nothing.
constexpr size_t kMinTiltedGlyphs = 4;
constexpr double kMinTiltDegrees = 3.0;
constexpr double kMaxTiltDegrees = 15.0;
void JoinTiltedPieces(const std::vector<BoundingBox>& glyphs, std::vector<BoundingBox>* lines,
                      std::vector<std::vector<int32_t>>* glyph_indices);

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_DETECTION_GLOSSAR_LINES_H_
