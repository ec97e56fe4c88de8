// Grouping of boxes into text lines (or, with other settings, lines into
// blocks), and the least-squares line through a set of points.
//
// Every box is compared with the boxes whose centre rows lie in a vertical
// window around its own; a pair that passes the link test of the
// GroupingSettings is joined, and the connected components are the groups.
// All functions are reentrant and keep no state.
#ifndef OCR_SCENE_INTERNAL_LAYOUT_UTIL_H_
#define OCR_SCENE_INTERNAL_LAYOUT_UTIL_H_

#include <stdint.h>

#include <utility>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "ocr/scene/proto/detector_settings.pb.h"
#include "ocr/scene/proto/image_portable.pb.h"

struct Pix;

namespace ocr {
namespace scene {

// Index pairs that grouping must never link; a pair forbids the link in both
// directions, whichever order it was inserted in. (-1, -1) is reserved and
// never stored.
class DoNotLinkSet {
 public:
  void Insert(int32_t i, int32_t j) {
    if (i == -1 && j == -1) return;
    pairs_.insert({i, j});
  }
  // Whether (i, j) or (j, i) was inserted.
  bool Contains(int32_t i, int32_t j) const {
    return pairs_.contains({i, j}) || pairs_.contains({j, i});
  }
  size_t size() const { return pairs_.size(); }
  bool empty() const { return pairs_.empty(); }

 private:
  absl::flat_hash_set<std::pair<int32_t, int32_t>> pairs_;
};

// Replaces *clusters with the groups of box indices: every box in exactly
// one group, members in increasing order, groups ordered by their smallest
// member. A box is valid when left >= 0, top >= 0, width >= 1 and
// height >= 1; invalid boxes are never linked. A negative (or NaN)
// vertical_window_factor counts as 0. Neither the boxes nor the set change.
// Only the boxes that the active horizontal rules let within reach are
// tested, and pairs already grouped are not tested again, so a dense page of
// many rows costs about its number of boxes times their near neighbours.
// With verbosity 2 every pair of the windows is tested and every decision is
// logged, tallest box first.
void GroupBoxesIntoLinesWithDoNotLink(const std::vector<BoundingBox>& boxes,
                                      const DoNotLinkSet& do_not_link,
                                      const GroupingSettings& settings,
                                      std::vector<std::vector<int32_t>>* clusters);
// The same with an empty do-not-link set.
void GroupBoxesIntoLines(const std::vector<BoundingBox>& boxes, const GroupingSettings& settings,
                         std::vector<std::vector<int32_t>>* clusters);

// Whether two boxes read as parts of one horizontal line: close horizontally,
// and either of alike height overlapping by more than half the larger height,
// or with tops or bottoms lined up.
bool ApproxHorizontallyAligned(const BoundingBox& a, const BoundingBox& b);

// |s1 - s2| / (min(s1, s2) + 1); both sizes must be >= 0 (fatal otherwise).
double RelativeSizeDifference(double s1, double s2);

// The line nx * x + ny * y = c of a fit: unit normal and distance. Callers
// that keep a LineAccumulator copy nx, ny and c (its rho) into it.
struct FittedLine {
  float nx = 0, ny = 0, c = 0;
};

// Least-squares line through the points named by `indices` (each must name
// a point: fatal otherwise). *angle is the line's direction in degrees,
// folded into [-90, 90]; *offset is the intercept b of
// y = tan(angle) * x + b, or the mean y for a vertical line (angle 90).
// `line` may be null.
void FitLineToPoints(const std::vector<std::pair<float, float>>& points,
                     const std::vector<int32_t>& indices, float* offset, float* angle,
                     FittedLine* line);

// The fixed grouping of recognised lines that lie on one text line: window
// 1.5 heights, any horizontal overlap, half the height vertically.
constexpr float kLineWindowFactor = 1.5f;
constexpr float kLineMinXdimOverlap = 1e-5f;
constexpr float kLineMinYdimOverlap = 0.5f;
const GroupingSettings& LineGroupingSettings();

// Removes every line that a better curved line covers: lines are ranked by
// confidence x curve length; each of the first C ranks (C the number of
// curved lines) removes every later line whose symbol overlap over the
// smaller symbol area exceeds `overlap_threshold`. Kept lines stay in their
// order. `pix` (not null) is only drawn on for the debug image.
void FilterCurvedLineOverlaps(std::vector<LineBox>* lines, const Pix* pix, float overlap_threshold);

// For each pair of lines with overlapping boxes and matching symbols, the
// line with the lower matched-confidence score loses its overlapped words:
// trimmed when they form one run at an end and fewer than half are
// overlapped, deleted otherwise (its text emptied). When anything was
// deleted, every line with an empty text is dropped; otherwise the list is
// unchanged.
void DeleteOverlappingLines(std::vector<LineBox>* lines);

// The split of a recognised line whose words lie on more than one text
// line: window 3 heights, half the height vertically.
constexpr float kLineSplitWindowFactor = 3.0f;
constexpr float kLineSplitMinYdimOverlap = 0.5f;
const GroupingSettings& LineSplitGroupingSettings();

// The constants of block layout, c[0] ... c[7]: c0 the window and strict
// vertical distance of block grouping, c1 its justification offset, c2 its
// left indent, c3 its height ratio, c4 its max_ydim_overlap; c5 the
// two-line spacing limit, c6 the spacing ratio limit, c7 the height
// tolerance of the paragraph checks.
struct BlockConstants {
  float c[8];
};
// Set A, for requests asking for relaxed block layout, and the default set B.
extern const BlockConstants kRelaxedBlockConstants;
extern const BlockConstants kStrictBlockConstants;
// The block grouping settings of a constant set (other fields at defaults).
GroupingSettings BlockGroupingSettings(const BlockConstants& constants);

// Checks every block (line indices ordered by centre row) for one
// justification (from three lines), line heights within c7 x the smallest
// and regular baseline spacing. A block that passes, and every one-line
// block, has its lines' active flags cleared; a failing block adds pairs of
// its lines to *do_not_link so that the next grouping splits it. Reads the
// lines' box and no_descender_box (which must be set) and
// max_justification_offset and max_left_indent_offset of `settings`.
void AnalyzeBlocks(const BlockConstants& constants, const GroupingSettings& settings,
                   const std::vector<LineBox>& lines,
                   const std::vector<std::vector<int32_t>>& blocks, DoNotLinkSet* do_not_link,
                   std::vector<bool>* active);

// Lays out recognised lines into *output (cleared first): splits lines
// whose words lie on several text lines, groups lines into blocks until the
// paragraph checks pass (at most 100 iterations), sets block_index (blocks
// numbered by top, then left) and index_in_block (top to bottom), and cuts
// lines that cross a white gutter of their block, laying out again after a
// cut. The lines come out column by column from the left where the blocks
// stand side by side with a free run of at least a line height between
// them, in their blocks' order otherwise. Lines without words or with a
// curved box are never split. The set
// `do_not_link` is copied, never changed; `debug_pix` (may be null) is drawn
// on when layout_debug_images is set. The engine's notes call this
// GroupLinesForLayout. QueryOptions.relaxed_block_layout selects the
// relaxed constants.
void LayoutLinesWithDoNotLink(const QueryOptions& options, const std::vector<LineBox>& lines,
                              const DoNotLinkSet& do_not_link, const Pix* debug_pix,
                              std::vector<LineBox>* output);

// A run of neighbouring nuggets (character components) of one detection:
// the union of their boxes in the detection's frame and the nugget indices
// [first, end).
struct NuggetSegment {
  BoundingBox box;
  int32_t first = 0;
  int32_t end = 0;
};
// The segments of a detection, in nugget order: a gap of at least half the
// mean nugget width (rounded up) ends a segment. None without nuggets.
std::vector<NuggetSegment> NuggetSegments(const DetectionBox& detection);

// The horizontal extent [x, x + width) of a run of segments that matches a
// word, with its nugget indices [first, end); x is -1 when none fits.
struct NuggetRun {
  int32_t x = -1;
  int32_t width = 0;
  int32_t first = 0;
  int32_t end = 0;
};
// The run of consecutive segments whose ends lie within the word's height
// of the word's ends and whose width differs from the word's by at most
// half its height plus a fifth of its width; the closest such run.
NuggetRun FindNuggetRun(const BoundingBox& word, const std::vector<NuggetSegment>& segments);

// Gives the word the run's extent. With as many nuggets as symbols the
// symbols take the nuggets' boxes; otherwise they are stretched to the new
// extent (left unchanged when the old word width is 0). Symbol sizes below
// 2 become 1. `run` must come from FindNuggetRun on this detection.
void ApplyNuggetRunToWord(const DetectionBox& detection, const NuggetRun& run, WordBox* word);

// For every line and every detection covering more than 0.8 of the line's
// box, aligns each word that matches a run of the detection's nuggets.
void AlignWordsToNuggets(std::vector<LineBox>* lines, const std::vector<DetectionBox>& detections);

class LayoutUtil {
 public:
  // AlignWordsToNuggets, then per line a robust straight line through the
  // symbol boxes (the detector's line fitting): the line box (and
  // orig_image_box) and every word box become the unions of their symbol
  // boxes at that angle. Lines and words without symbols keep their boxes.
  static void FitLineBox(std::vector<LineBox>* lines, const std::vector<DetectionBox>& detections);

  // LayoutLinesWithDoNotLink with an empty set and no debug image.
  static void LayoutLines(const QueryOptions& options, const std::vector<LineBox>& lines,
                          std::vector<LineBox>* output);

  // Cleans the lines of one image read several times: drops covered curved
  // lines, groups the straight lines on one text line (boxes scaled in
  // height by `height_scale` when below 1), merges each group into one line
  // with ImageUtil::MergeLines (groups of three or more first re-split by
  // what survives a merge into the most confident line), drops merged lines
  // without words and runs DeleteOverlappingLines. An overlap threshold of 1
  // or more leaves the lines untouched; otherwise `pix` must not be null
  // (fatal).
  static void FilterAndGroupLines(bool merge_words, bool use_text_containment,
                                  std::vector<LineBox>* lines, const Pix* pix,
                                  float overlap_threshold, float symbol_weight, float height_scale);

  // Puts the lines in column reading order (ComputeColumnReadingOrder of
  // their boxes). Fewer than two lines are left as they are.
  static void SortLines(std::vector<LineBox>* lines);

  // Groups the character boxes and replaces *line_boxes with one enclosing
  // box per group and *char_box_line_mapping with the group's indices, in the
  // same order. A group whose enclosing box has no area (character boxes of
  // width or height 0) is left out of both.
  static void GroupCharBoxesIntoLines(const std::vector<BoundingBox>& char_boxes,
                                      const GroupingSettings& settings,
                                      std::vector<BoundingBox>* line_boxes,
                                      std::vector<std::vector<int32_t>>* char_box_line_mapping);
};

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_INTERNAL_LAYOUT_UTIL_H_
