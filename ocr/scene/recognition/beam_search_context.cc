/*
 * Makes the record of one line copyable and decides which of its segments are marked for
 * classification. The copy constructor and assignment both go through CopyFrom, which duplicates
 * the boxes. ComputeActiveSamples reads boxes, segment_indices and breakpoints, so these must be
 * filled before the call; it then rewrites segment_parts and active_samples from scratch.
 */
#include "ocr/scene/recognition/beam_search_context.h"

#include "base/logging.h"

namespace ocr {
namespace scene {

BeamSearchContext::BeamSearchContext() : boxes(boxaCreate(0)), aligned_boxes(boxaCreate(0)) {}

BeamSearchContext::BeamSearchContext(const BeamSearchContext& other) { CopyFrom(other); }

BeamSearchContext& BeamSearchContext::operator=(const BeamSearchContext& other) {
  if (this != &other) CopyFrom(other);
  return *this;
}

void BeamSearchContext::CopyFrom(const BeamSearchContext& other) {
  breakpoints = other.breakpoints;
  segment_indices = other.segment_indices;
  sparse_scores = other.sparse_scores;
  batch_min_char_score = other.batch_min_char_score;
  batch_fallback_to_top_class = other.batch_fallback_to_top_class;
  use_precomputed_scores = other.use_precomputed_scores;
  // The pointer alone is copied, so both contexts refer to one image, which must outlive them.
  line_image = other.line_image;
  engine_line_index = other.engine_line_index;
  // A null source list becomes an empty one, so a copy passes the null check in
  // ComputeActiveSamples.
  boxes.reset(other.boxes != nullptr ? boxaCopy(other.boxes.get(), L_COPY) : boxaCreate(0));
  aligned_boxes.reset(other.aligned_boxes != nullptr ? boxaCopy(other.aligned_boxes.get(), L_COPY)
                                                     : boxaCreate(0));
}

int BeamSearchContext::ComputeActiveSamples(BeamSearchContext* context) {
  CHECK_AS(context->boxes != nullptr, "boxes != nullptr");
  const int n = boxaGetCount(context->boxes.get());
  context->segment_parts.resize(n);
  for (std::vector<int32_t>& parts : context->segment_parts) parts.clear();
  std::vector<std::pair<int32_t, int32_t>> ends(n, {-1, -1});
  std::map<int32_t, int32_t> single_gap_at;
  for (const auto& entry : context->segment_indices) {
    const int32_t index = entry.second;
    if (index < 0 || index >= n) continue;  // a map that does not match the boxes
    ends[index] = entry.first;
    // Keyed by start breakpoint. A reversed pair such as (2, 1) fails this test, so a wide box is
    // not taken as a part.
    if (entry.first.second == entry.first.first + 1) single_gap_at[entry.first.first] = index;
  }
  const int num_breakpoints = static_cast<int>(context->breakpoints.size());
  // The flag sits on the breakpoint that ends the space: for segment (1, 3) flags at 2 and 3
  // count, one at 1 does not.
  auto is_space = [&](int32_t b) {
    return b >= 0 && b < num_breakpoints && context->breakpoints[b].is_space();
  };
  for (int i = 0; i < n; ++i) {
    const int32_t o = ends[i].first, t = ends[i].second;
    if (o < 0) continue;
    // A two-gap segment over a space may hold a character the single gaps
    // cut through, so it is always classified.
    if (t == o + 2 && (is_space(o + 1) || is_space(t))) continue;
    for (int32_t k = o; k <= t - 2; ++k) {
      auto it = single_gap_at.find(k);
      if (it != single_gap_at.end()) context->segment_parts[i].push_back(it->second);
    }
  }
  context->active_samples.assign(n, false);
  int active = 0;
  for (int i = 0; i < n; ++i) {
    if (context->segment_parts[i].empty()) {
      context->active_samples[i] = true;
      ++active;
    }
  }
  return active;
}

}  // namespace scene
}  // namespace ocr
