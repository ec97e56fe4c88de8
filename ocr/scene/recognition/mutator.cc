/*
 * Wraps the configured candidate limits around a mutator's own work and creates mutators by
 * registered name. RunMutator drives it: it cleans the caller's list, derives the count handed to
 * RunExtended, then cleans, cuts, sorts and cuts again in place. Sorting dereferences its entries,
 * so null entries have to be gone before it.
 */
#include "ocr/scene/recognition/mutator.h"

#include <algorithm>
#include <utility>

#include "base/logging.h"

namespace ocr {
namespace scene {

Mutator::Mutator(const MutatorSettings& settings)
    : has_max_input_candidates_(settings.has_max_results_given()),
      max_input_candidates_(settings.max_results_given()),
      has_max_output_candidates_(settings.has_max_results_kept()),
      max_output_candidates_(settings.max_results_kept()),
      drop_unexamined_(settings.drop_results_not_given()),
      output_score_components_(settings.recognizer_flag()) {}

void Mutator::Mutate() { LOG(FATAL) << "Not implemented."; }

bool Mutator::RunExtended(Pix* image, Pix* binary_image, const std::vector<int>* languages,
                          int count, void* /*extra*/, LineCandidates* candidates) {
  return Run(image, binary_image, languages, count, candidates);
}

void Mutator::RemoveEmptyCandidates(LineCandidates* candidates) {
  for (std::unique_ptr<LineBox>& line : *candidates) {
    // Written as a negated comparison so that a NaN confidence is removed.
    if (line != nullptr && (!(line->confidence() > 0) || line->utf8_string().empty())) {
      // Only marks the line; the erase below drops it together with entries that were null
      // already.
      line.reset();
    }
  }
  candidates->erase(std::remove(candidates->begin(), candidates->end(), nullptr),
                    candidates->end());
}

void Mutator::SortByConfidence(LineCandidates* candidates) {
  // Ties keep their earlier order. A NaN confidence would break the ordering std::stable_sort
  // requires, so RunMutator removes those first.
  std::stable_sort(candidates->begin(), candidates->end(),
                   [](const std::unique_ptr<LineBox>& a, const std::unique_ptr<LineBox>& b) {
                     return a->confidence() > b->confidence();
                   });
}

void Mutator::TruncateCandidates(int limit, LineCandidates* candidates) {
  // -1 becomes 2^64 - 1, which is not below a list's size; 0 stays 0 and empties the list.
  uint64_t wide = static_cast<uint64_t>(static_cast<int64_t>(limit));
  if (wide < candidates->size()) candidates->resize(static_cast<size_t>(wide));
}

bool Mutator::RunMutator(Pix* image, Pix* binary_image, const std::vector<int>* languages,
                         void* extra, LineCandidates* candidates) {
  RemoveEmptyCandidates(candidates);
  int count = static_cast<int>(candidates->size());
  // With 5 candidates, a limit of 2 gives 2 and a limit of 9 gives 5; a negative limit is passed
  // on unchanged.
  if (has_max_input_candidates_) count = std::min(max_input_candidates_, count);
  bool result = RunExtended(image, binary_image, languages, count, extra, candidates);
  RemoveEmptyCandidates(candidates);
  // The cut goes by position as the mutator left the list, so it must precede the sort, which
  // could move unexamined lines to the front.
  if (drop_unexamined_) TruncateCandidates(count, candidates);
  SortByConfidence(candidates);
  // Runs after the sort so that the most confident lines are the ones kept.
  if (has_max_output_candidates_) TruncateCandidates(max_output_candidates_, candidates);
  return result;
}

std::unique_ptr<Mutator> GetMutatorFromSettings(const MutatorSettings& settings) {
  if (!settings.has_mutator_name()) return nullptr;
  CHECK(MutatorRegisterer::IsValidName(settings.mutator_name())) << settings.mutator_name();
  return std::unique_ptr<Mutator>(
      MutatorRegisterer::FindOrDie(settings.mutator_name()).factory->Run(settings));
}

}  // namespace scene
}  // namespace ocr
