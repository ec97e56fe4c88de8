#include "ocr/scene/recognition/beam_search_context.h"

#include "allheaders.h"

namespace ocr {
namespace scene {

BeamSearchContext::BeamSearchContext() : boxes(boxaCreate(0)), aligned_boxes(boxaCreate(0)) {}

BeamSearchContext::BeamSearchContext(const BeamSearchContext& other)
    : boxes(nullptr), aligned_boxes(nullptr) {
  CopyFrom(other);
}

BeamSearchContext& BeamSearchContext::operator=(const BeamSearchContext& other) {
  if (this != &other) CopyFrom(other);
  return *this;
}

BeamSearchContext::~BeamSearchContext() {
  boxaDestroy(&boxes);
  boxaDestroy(&aligned_boxes);
}

void BeamSearchContext::CopyFrom(const BeamSearchContext& other) {
  breakpoints = other.breakpoints;
  segment_indices = other.segment_indices;
  sparse_scores = other.sparse_scores;
  batch_min_char_score = other.batch_min_char_score;
  batch_fallback_to_top_class = other.batch_fallback_to_top_class;
  use_precomputed_scores = other.use_precomputed_scores;
  line_image = other.line_image;
  engine_line_index = other.engine_line_index;
  Boxa* new_boxes = other.boxes != nullptr ? boxaCopy(other.boxes, L_COPY) : boxaCreate(0);
  Boxa* new_aligned =
      other.aligned_boxes != nullptr ? boxaCopy(other.aligned_boxes, L_COPY) : boxaCreate(0);
  boxaDestroy(&boxes);
  boxaDestroy(&aligned_boxes);
  boxes = new_boxes;
  aligned_boxes = new_aligned;
}

}  // namespace scene
}  // namespace ocr
