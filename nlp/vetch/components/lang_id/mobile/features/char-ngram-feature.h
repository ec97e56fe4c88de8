// "continuous-bag-of-ngrams": the relative frequencies of the hashed
// character n-grams of all tokens. Parameters: include_terminators (must be
// true), include_spaces and use_equal_weight (must be false), id_dim (number
// of ids, default 10000, at least 1) and size (n, default 3).
#ifndef NLP_VETCH_COMPONENTS_LANG_ID_MOBILE_FEATURES_CHAR_NGRAM_FEATURE_H_
#define NLP_VETCH_COMPONENTS_LANG_ID_MOBILE_FEATURES_CHAR_NGRAM_FEATURE_H_

#include <stdint.h>

#include <vector>

#include "nlp/vetch/components/common/mobile/feature-extractor.h"

namespace nlp_vetch {
namespace mobile {
namespace lang_id {

class ContinuousBagOfNgramsFunction : public FeatureFunction {
 public:
  // The unsupported settings are fatal; an id_dim below 1 logs an ERROR and
  // returns false.
  bool Setup(TaskContext* context) override;
  bool Init(TaskContext* context) override;

  // One value per distinct n-gram id, {id, count / total}, in order of first
  // occurrence; the weights sum to 1.
  void Evaluate(const WorkspaceSet& workspaces, const Sentence& sentence,
                FeatureVector* result) override;

  int ngram_id_dimension() const { return ngram_id_dimension_; }
  int ngram_size() const { return ngram_size_; }

 private:
  // Counts the n-grams into counts_; returns their total.
  int ComputeNgramCounts(const Sentence& sentence);

  // Per id; all zero between calls (only touched entries are reset).
  std::vector<int32_t> counts_;
  std::vector<int32_t> non_zero_count_indices_;
  int ngram_id_dimension_ = 0;
  int ngram_size_ = 0;
};

// Registers "continuous-bag-of-ngrams" once per process; logs "Problem
// registering ..." on every call after a refusal.
bool RegisterContinuousBagOfNgramsFeature();

}  // namespace lang_id
}  // namespace mobile
}  // namespace nlp_vetch

#endif  // NLP_VETCH_COMPONENTS_LANG_ID_MOBILE_FEATURES_CHAR_NGRAM_FEATURE_H_
