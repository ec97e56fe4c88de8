// The per-line record of beam search: breakpoints, segment boxes, the
// classifier's sparse candidates per segment and the segments to classify.
#ifndef OCR_SCENE_RECOGNITION_BEAM_SEARCH_CONTEXT_H_
#define OCR_SCENE_RECOGNITION_BEAM_SEARCH_CONTEXT_H_

#include <stdint.h>

#include <map>
#include <utility>
#include <vector>

#include "absl/container/inlined_vector.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/proto/word_segmenter_portable.pb.h"

namespace ocr {
namespace scene {

class BeamSearchContext {
 public:
  using SparseScoreList = absl::InlinedVector<std::pair<float, int32_t>, 16>;

  BeamSearchContext();
  // Copies take everything except segment_parts and active_samples (a copy
  // starts with them empty; assignment keeps the target's); the boxes are
  // copied box by box.
  BeamSearchContext(const BeamSearchContext& other);
  BeamSearchContext& operator=(const BeamSearchContext& other);

  // Fills segment_parts (for each segment, the single-gap segments inside
  // it; none for a single-gap segment and for a two-gap segment over a
  // breakpoint flagged is_space) and sets the active_samples bit of every
  // segment without parts. Returns the number of active samples. Fatal
  // without boxes.
  static int ComputeActiveSamples(BeamSearchContext* context);

  std::vector<Breakpoint> breakpoints;
  BoxaPtr boxes;          // Position = segment index.
  BoxaPtr aligned_boxes;  // Same positions as boxes.
  // (start breakpoint, end breakpoint) -> segment index; the reversed pairs
  // are the wide boxes of glyphs before word spaces (BeamSearch::BuildSegments).
  std::map<std::pair<int32_t, int32_t>, int32_t> segment_indices;
  std::vector<SparseScoreList> sparse_scores;
  float batch_min_char_score = 0.0f;
  bool batch_fallback_to_top_class = false;
  std::vector<std::vector<int32_t>> segment_parts;
  std::vector<bool> active_samples;
  bool use_precomputed_scores = false;
  Pix* line_image = nullptr;  // Not owned.
  int32_t engine_line_index = -1;

 private:
  void CopyFrom(const BeamSearchContext& other);
};

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_RECOGNITION_BEAM_SEARCH_CONTEXT_H_
