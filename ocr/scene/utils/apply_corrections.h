// Corrections of recognised lines against text known to be right (ground
// truth or the user's own edits): each line, or a contiguous run of its
// words, that a ground-truth box covers is aligned with the box's text by a
// bounded edit-distance search and, when the two are close but not equal,
// takes the ground-truth text while keeping its geometry.
#ifndef OCR_SCENE_UTILS_APPLY_CORRECTIONS_H_
#define OCR_SCENE_UTILS_APPLY_CORRECTIONS_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "ocr/scene/proto/engine_settings.pb.h"
#include "ocr/scene/proto/image_portable.pb.h"

namespace ocr {
namespace scene {

// Lines and ground-truth texts longer than this many code points are never
// corrected: the search below is exponential in the number of mismatches and
// its recursion depth grows with the length.
constexpr size_t kMaxCorrectedCodepoints = 1000;

// Calls of the alignment search allowed for one start; a start that uses
// them up fails as a whole. Ordinary lines need a few thousand at most.
constexpr int64_t kMaxAlignSteps = 20000;

// One partial alignment of a ground-truth segment with recognised text. The
// two sequences are not owned and must outlive the state; copies share them.
struct AlignmentState {
  AlignmentState(const std::vector<int32_t>* gt_codepoints,
                 const std::vector<int32_t>* recognized_codepoints, int32_t start_pos)
      : gt(gt_codepoints), recognized(recognized_codepoints), start(start_pos), gt_pos(start_pos) {}

  const std::vector<int32_t>* gt;
  const std::vector<int32_t>* recognized;
  int32_t start;          // ground-truth index where the segment begins
  int32_t gt_pos;         // next ground-truth index
  int32_t rec_pos = 0;    // next recognised index
  int32_t matches = 0;
  int32_t substitutions = 0;
  int32_t missing_gt = 0;        // ground-truth characters skipped
  int32_t extra_recognized = 0;  // recognised characters skipped
  int32_t extra_spaces = 0;      // of those, the spaces
  int32_t first_edit = 0;  // recognised positions of the first and last skip;
  int32_t last_edit = 0;   // 0 while not yet set
};

// Searches the alignments that continue *state. On success (true) *state
// holds the chosen alignment and *best its cost, which is below the value it
// had on entry. On failure *best is unchanged and *state is unspecified.
// Neither may be null. The search takes at most kMaxAlignSteps steps.
bool AlignCodepoints(AlignmentState* state, float* best);
// The same with a caller's budget of steps (not null), which is decremented
// by the steps taken; a search that exhausts it fails and leaves *best as it
// was on entry.
bool AlignCodepoints(AlignmentState* state, float* best, int64_t* steps_left);

// Rewrites `lines` (not null) in place after `ground_truth`: corrected lines
// and runs of words get the ground-truth text, rebuilt symbols and words and
// confidence 0.999; runs of words that already agree get confidence 1.0.
// Lines with negative confidence are cleared, and lines left without words
// and without a detection box are removed. A line whose words or symbols are
// not well formed (a word without symbols, a symbol code below 1) or whose
// text or covering ground truth is longer than kMaxCorrectedCodepoints is
// left as it was for that ground-truth box. When `measurements` is not null
// its fields 13 and 14 become the user CPU and wall milliseconds of the call,
// which are also added to fields 3 and 11. True when at least one line ends
// the call corrected.
bool ApplyCorrections(const std::vector<TextBox>& ground_truth, std::vector<LineBox>* lines,
                      OcrEngineMeasurements* measurements);

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_UTILS_APPLY_CORRECTIONS_H_
