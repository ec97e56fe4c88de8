// The line-finding step of the engine's frame: the grey page is blurred as
// much as its noise needs, levelled and thresholded both ways, its
// connected components of both polarities become glyphs, and the glyphs
// become text lines: chained from nearest neighbour to nearest neighbour
// for most scripts (and chained again where a faint stroke had joined
// glyphs of a line into one component, once it is split: faint_joins.h),
// through line hypotheses over a glyph graph for Chinese, Japanese and
// Korean. Five filters then drop implausible lines and give every glyph a
// quad aligned with its line.
#ifndef OCR_SCENE_LINE_DETECTOR_LINE_FINDER_H_
#define OCR_SCENE_LINE_DETECTOR_LINE_FINDER_H_

#include <cstdint>
#include <vector>

#include "ocr/scene/line_detector/box_grid.h"
#include "ocr/scene/line_detector/frame_records.h"
#include "ocr/scene/line_detector/glyph.h"
#include "ocr/scene/line_detector/image_buffer.h"
#include "ocr/scene/line_detector/item_runner.h"
#include "ocr/scene/line_detector/mem_stack.h"

namespace kyro {

class OCRMain;
struct BandLine;
struct GraphNode;
struct LineHypothesis;

// Statuses of line finding (the components' own pass through).
constexpr int32_t kLineFinderFrameExhausted = 15;
// HypothesesToLines: the point list or the glyph pool could not hold a
// character glyph.
constexpr int32_t kLineFinderCharacterFailed = 16;

struct LineFinder {
  ByteImage* min_quarter = nullptr;  // 4 x 4 block extremes of the blurred input
  ByteImage* max_quarter = nullptr;
  ByteImage* min_eighth = nullptr;  // the same at 1/8, each blurred twice
  ByteImage* max_eighth = nullptr;
  GraphNode* nodes = nullptr;  // CJK graph nodes: glyph_count per direction
  int32_t glyph_count = 0;
  OCRMain* owner = nullptr;  // not owned
  // The owner's frame allocator: every image and array of a frame comes
  // from it. Not owned.
  const MemStackRef* frame_alloc = nullptr;
  // The owner's runner (never empty) of items that read the frame and write
  // only what is their own (a line's records, a band's rows); null: they run
  // in turn on the caller. Not owned.
  const ItemRunner* run_items = nullptr;
  // The owner's settings that line finding reads.
  int32_t max_level = 3;
  uint8_t track_across_frames = 0;
  ByteImage* gray = nullptr;        // the input; after blurring the latest blurred image
  ByteImage* gray_spare = nullptr;  // a second image of the same size; passes alternate
  ByteImage* leveled = nullptr;
  ByteImage* leveled_inverted = nullptr;
  GraphNode** queue = nullptr;  // 256 entries, breadth-first searches of the CJK graph
  int32_t* points = nullptr;    // run ends of all glyphs of the frame
  int32_t point_capacity = 0;
  int32_t point_count = 0;
  int32_t blur_passes = 0;
  BoxGrid grids[2];   // glyphs of polarity 1, of polarity 0
  BoxGrid line_grid;  // glyphs placed into CJK lines
  uint8_t is_cjk = 0;
  uint8_t is_korean = 0;
  // The CJK pass under way: its nodes and reading direction.
  GraphNode* pass_nodes = nullptr;
  bool pass_horizontal = true;

  // Finds the lines of the frame in `gray` into result->lines. `previous`
  // is an earlier frame's result or null (read for the centre band when
  // track_across_frames is set); the four images have gray's size (bit
  // images padded to whole words) and are written; `pool` receives the
  // glyphs; `timestamp` (seconds) drives the level's deadline. Raises
  // result->level one blur pass at a time, up to max_level, while the
  // components are too fine, and lowers it by one when its deadline has
  // passed. Returns 0, a status of ExtractComponents (glyphs found so far
  // stay in the pool, no line is built), or kLineFinderFrameExhausted when
  // the frame allocator cannot give the second grey image or lacks the
  // room that line building may take (LineBuildingBytes).
  int32_t FindLines(OCRResult* result, const OCRResult* previous, ByteImage* leveled_out,
                    ByteImage* leveled_inverted_out, BitImage* binary, BitImage* binary_inverted,
                    GlyphPool* pool, double timestamp);

  // Blurs `gray` `passes` times (ping-ponging with gray_spare; sets
  // result->blurred), builds the quarter and eighth min/max images, levels
  // gray into `leveled`/`leveled_inverted` with result->contrast_threshold,
  // thresholds them into `binary`/`binary_inverted`, and appends the
  // components of both (polarity 1, then 0) to `pool`, at most
  // min(W * H / 230, 16384) in all, with the run list taken as 3 * W * H
  // entries from the frame allocator. *retry is set when the components
  // are too fine: thin0 > 2n, thin1 > 2n / 3, n >= cap - 1 or thin2 > n / 3
  // for n glyphs. Returns 0, a status of FindComponents, or
  // kLineFinderFrameExhausted when the frame allocator cannot give an image
  // or the run list (nothing is written then).
  int32_t ExtractComponents(OCRResult* result, BitImage* binary, BitImage* binary_inverted,
                            ByteImage* leveled_out, ByteImage* leveled_inverted_out,
                            GlyphPool* pool, int32_t passes, uint8_t* retry);

  // Chained lines (scripts other than CJK). Files every glyph in the grid
  // of its polarity, marks crowded glyphs (more than 6 overlapping), and
  // per polarity chains glyphs of height 5 or more rightwards, then
  // leftwards from each seed: a step joins the mutually nearest glyph in
  // the seed's band within 3 max(w, h) whose height is within 2.3 times,
  // whose gap is below 2 max(w, h) of the partner and holds only
  // background, and whose joining segment spans a grey range of 32 or more.
  // Lines of two glyphs or more are appended to `lines`. Returns 0.
  int32_t BuildChainedLines(OCRResult* result, GlyphPool* pool);

  // Cuts faint glyphs (a grey range of 27 or less down their centre
  // column) off the front and then the end of every line, and removes
  // lines left with one glyph or whose glyph-to-glyph grey range was below
  // 48 before trimming.
  void TrimLineEnds(ArenaVector<TextLine*>* lines);

  // Appends to each level line of glyphs side by side up to 3 unchained
  // marks (a period, a comma) past its last glyph: at most three quarters
  // of the line's median glyph height, within 5/4 of the width or height of
  // the line's last glyph of chaining height, in the lower half of that
  // glyph and reaching down to near its bottom, with more than the faint
  // grey range down their centre column.
  void AttachEndMarks(ArenaVector<TextLine*>* lines);

  // On a line of fixed-pitch print (FixedPitch in chained_lines.cc), after
  // its end marks: appends the unchained glyphs that follow it one by one,
  // each within two cells of the line's last glyph and within the line's
  // rows, until another line's glyph, a taller shape or a faint one. `h` is
  // the height of the line's last glyph of chaining height, `baseline` the
  // bottom most of its glyphs share; chained glyphs carry kGlyphChained, as
  // inside AttachEndMarks.
  void TakeFixedPitchTail(TextLine* line, const BoxGrid& grid, int32_t h, int32_t baseline);

  // Filters, in the order FindLines runs them.
  // With tracking and an earlier result: a frame crowded with text (more
  // than 250 glyphs, 150 for CJK, in lines of 5 or more) keeps only the
  // lines whose mean glyph centre row lies in the middle half of the
  // frame, and so do the frames of the next 2 seconds. Sets
  // result->centre_band, centre_band_since and text_present.
  void RestrictToCentreBand(OCRResult* result, const OCRResult* previous);
  // Gives every line its direction from the median slope of glyph pairs
  // and removes lines steeper than 0.57 (CJK lines not horizontal are
  // left alone). A one-glyph line gets direction (1, 0) and stays.
  void RejectSteepLines(ArenaVector<TextLine*>* lines);
  // Gives every line its normal from the slant of its glyphs' strokes;
  // lines of 7 glyphs or more also get a normal per half. The lines are
  // items of run_items.
  void EstimateLineNormals(OCRResult* result, ArenaVector<TextLine*>* lines);
  // Gives every glyph its normal and the quad of its points in the frame
  // of its line; removes lines whose direction and normal are too close,
  // that reach the image's outer pixel, or (not CJK) hold a glyph half the
  // image wide. Sets result->mean_glyph_aspect (0.6 below 10 samples).
  void FitGlyphQuads(OCRResult* result);
  // Moves the facing edges of overlapping neighbouring quads to meet
  // half-way.
  void SeparateAdjacentGlyphs(ArenaVector<TextLine*>* lines);

  // CJK lines: hypotheses of both reading directions over the glyph
  // graph, the winning orientation's turned into lines of whole
  // characters, and large lone characters as lines of their own. Returns 0,
  // or kLineFinderFrameExhausted when the graph's nodes do not fit.
  int32_t BuildCjkLines(OCRResult* result, GlyphPool* pool);

  // An upper bound of the arena bytes that building and filtering the lines
  // of `glyphs` glyphs on `image` takes.
  static uint64_t LineBuildingBytes(uint64_t glyphs, const ByteImage& image);

  // A new, empty line from the frame allocator, not yet in any list.
  TextLine* NewLine(uint8_t polarity, int32_t orientation);

  // The CJK builder's steps.
  // Builds the nodes of all glyph_count glyphs in `nodes`, links similar
  // glyphs along the reading direction, seeds, grows, sizes and scores
  // hypotheses, and appends the survivors to `out` (owned by the caller).
  void RunDirectionPass(GlyphPool* pool, GraphNode* nodes, std::vector<LineHypothesis*>* out,
                        bool horizontal);
  void BuildGlyphGraph(bool horizontal);
  bool SeedHypothesis(int32_t index, LineHypothesis* hypothesis);
  void CollectAlongSeed(const BandLine& seed_line, int16_t stamp, GraphNode* seed,
                        GraphNode* partner, int32_t depth_limit, LineHypothesis* hypothesis,
                        float min_area, float max_area);
  bool ChooseCharacterHeight(std::vector<GraphNode*>* dropped, LineHypothesis* hypothesis);
  void MergeOverlappingMembers(std::vector<GraphNode*>* dropped, LineHypothesis* hypothesis);
  float GrowCharacterBoxes(LineHypothesis* hypothesis, std::vector<GraphNode*>* dropped, bool final,
                           float along_size);
  float ScoreHypothesis(LineHypothesis* hypothesis, std::vector<GraphNode*>* dropped, bool final);
  void MergeHangulParts(Glyph* glyph, std::vector<Glyph*>* parts);
  void VoteOrientation(OCRResult* result, std::vector<LineHypothesis*>* hypotheses);
  int32_t HypothesesToLines(OCRResult* result, std::vector<LineHypothesis*>* hypotheses,
                            GlyphPool* pool);
  TextLine* NewTextLine(OCRResult* result, const LineHypothesis& hypothesis);
  Glyph* MergeGlyphs(const std::vector<Glyph*>& glyphs, GlyphPool* pool);
  bool GlyphGapIsClear(const Glyph& previous, const Glyph& current, bool polarity, bool vertical);
  void FindBlockCharacters(OCRResult* result, GlyphPool* pool, const ByteImage& min_image,
                           const ByteImage& max_image, int32_t scale);
  // The glyph's ink intensity (cached in ink_level).
  int32_t InkIntensity(Glyph* glyph);
  // Candidate glyph `g` of a box query, as a node of this pass, or null.
  GraphNode* NodeOf(const Glyph* g, GraphNode* pass_nodes) const;
};

}  // namespace kyro

#endif  // OCR_SCENE_LINE_DETECTOR_LINE_FINDER_H_
