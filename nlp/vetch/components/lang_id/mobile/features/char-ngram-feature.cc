/*
 * Turns a sentence into weighted ids of hashed character n-grams. Setup checks the parameters and
 * sizes the counter table, and Init then builds the feature type from the same dimension, so it
 * has to run second. Evaluate lets ComputeNgramCounts fill the counters, emits a value per id seen
 * and clears them again. The counters are members reused between calls, so one instance must not
 * evaluate two sentences at the same time.
 */
#include "nlp/vetch/components/lang_id/mobile/features/char-ngram-feature.h"

#include "base/logging.h"
#include "nlp/vetch/components/common/mobile/hash.h"
#include "util/utf8/unilib.h"

namespace nlp_vetch {
namespace mobile {
namespace lang_id {

bool ContinuousBagOfNgramsFunction::Setup(TaskContext* /*context*/) {
  // The default is the unsupported value, so a model that leaves this parameter out is refused as
  // well.
  const bool include_terminators = GetBoolParameter("include_terminators", false);
  CHECK(include_terminators) << "Currently, we support only include_terminators=true";
  const bool include_spaces = GetBoolParameter("include_spaces", false);
  CHECK(!include_spaces) << "Currently, we support only include_spaces=false";
  const bool use_equal_ngram_weight = GetBoolParameter("use_equal_weight", false);
  CHECK(!use_equal_ngram_weight) << "Currently, we support only use_equal_weight=false";
  ngram_id_dimension_ = GetIntParameter("id_dim", 10000);
  ngram_size_ = GetIntParameter("size", 3);
  // The ids are taken modulo id_dim: zero or less would divide by zero.
  if (ngram_id_dimension_ < 1) {
    LOG(ERROR) << "Bad id_dim " << ngram_id_dimension_ << " for " << FunctionName();
    return false;
  }
  counts_.assign(ngram_id_dimension_, 0);
  return true;
}

bool ContinuousBagOfNgramsFunction::Init(TaskContext* /*context*/) {
  set_feature_type(new NumericFeatureType(FunctionName(), ngram_id_dimension_));
  return true;
}

int ContinuousBagOfNgramsFunction::ComputeNgramCounts(const Sentence& sentence) {
  // Fails if Setup has not sized the table or an earlier Evaluate left counts behind.
  CHECK_EQ(counts_.size(), ngram_id_dimension_);
  CHECK_EQ(non_zero_count_indices_.size(), 0);
  int total = 0;
  std::vector<const char*> starts;  // character starts of one token, then its end
  for (const std::string& token : sentence) {
    starts.clear();
    const char* p = token.data();
    const char* const end = p + token.size();
    while (p < end) {
      starts.push_back(p);
      const char* next = unilib::OneCharLen(p);
      p = next < end ? next : end;  // a cut-off last character ends the token
    }
    const int num_chars = static_cast<int>(starts.size());
    // The extra entry lets starts[i + ngram_size_] give the end of the last n-gram too: five
    // characters and size 3 give i = 0 to 2, and starts[5] is the end.
    starts.push_back(end);
    if (num_chars < ngram_size_ || ngram_size_ < 1) continue;
    for (int i = 0; i + ngram_size_ <= num_chars; ++i) {
      const char* first = starts[i];
      const size_t length = static_cast<size_t>(starts[i + ngram_size_] - first);
      // The unsigned modulo keeps the id in 0 to id_dim - 1. Different n-grams may share an id and
      // are then counted together.
      const uint32_t id =
          Hash32WithDefaultSeed(first, length) % static_cast<uint32_t>(ngram_id_dimension_);
      // Tested before the increment, so an id is listed once, at its first occurrence.
      if (counts_[id] == 0) non_zero_count_indices_.push_back(static_cast<int32_t>(id));
      ++counts_[id];
      ++total;
    }
  }
  return total;
}

void ContinuousBagOfNgramsFunction::Evaluate(const WorkspaceSet& /*workspaces*/,
                                             const Sentence& sentence, FeatureVector* result) {
  const int total = ComputeNgramCounts(sentence);
  for (int32_t id : non_zero_count_indices_) {
    // `total` cannot be 0 here, since a listed id has been counted. Counts of 2 and 1 give 2/3 and
    // 1/3.
    const float weight = static_cast<float>(counts_[id]) / static_cast<float>(total);
    result->add(feature_type(),
                FloatFeatureValue(static_cast<uint32_t>(id), weight).discrete_value());
    // Resetting just the listed ids makes the cost follow the text's length, not id_dim.
    counts_[id] = 0;
  }
  non_zero_count_indices_.clear();
}

bool RegisterContinuousBagOfNgramsFeature() {
  // The static initialiser runs once, even with concurrent callers; later calls return the stored
  // outcome.
  static const bool registered = FeatureFunction::Register(
      "continuous-bag-of-ngrams",
      []() -> FeatureFunction* { return new ContinuousBagOfNgramsFunction; });
  if (!registered) LOG(ERROR) << "Problem registering continuous-bag-of-ngrams";
  return registered;
}

}  // namespace lang_id
}  // namespace mobile
}  // namespace nlp_vetch
