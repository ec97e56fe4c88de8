// Character n-gram scores for the candidates of a beam search: the text of a
// search path becomes the context, and each candidate character gets its
// natural-log probability after it from an array-trie language model.
//
// Node and candidate types. The scoring calls are templates over the search's
// node and candidate records so that any record of this shape works:
//   candidate:  int32 codes[2], lower_codes[2]  (0, 1 or 2 codes: no code when
//               codes[0] is 0, one when codes[1] is 0; a lower form of 0 means
//               the character has none)
//   node:       a `parent` pointer (null at a root) and a `scored_char`
//               candidate; a node whose codes[0] is 0 is the line start.
#ifndef OCR_SCENE_RECOGNITION_NGRAM_MODEL_H_
#define OCR_SCENE_RECOGNITION_NGRAM_MODEL_H_

#include <stdint.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/inlined_vector.h"
#include "base/logging.h"
#include "ocr/scene/recognition/ppmc_interface.h"

namespace ocr {
namespace scene {

// Contexts and query lists stay inline up to this size; models up to order
// kInlinedNGramSize - 2 load.
constexpr int kInlinedNGramSize = 30;

using NGramContext = absl::InlinedVector<int32_t, kInlinedNGramSize>;
// Candidate i's code j goes to index i + j x n for n candidates.
using NGramScores = absl::InlinedVector<float, 64>;

class NGramModel {
 public:
  // Both run Initialize; the weights are not used by the loader.
  NGramModel(const std::vector<std::string>& model_files, int order_type, float alpha, float beta);
  NGramModel(const std::vector<std::string>& model_files, const std::vector<float>& weights,
             int order_type, float alpha, float beta);
  NGramModel(const NGramModel&) = delete;
  NGramModel& operator=(const NGramModel&) = delete;
  ~NGramModel();

  // Loads one array-trie file (order type 1 and exactly one name); otherwise
  // nothing is loaded and the answer is false, and the first scoring call is
  // fatal. A file that cannot be loaded is fatal; a model above order 28 is
  // fatal ("context_buffer_size_ <= kInlinedNGramSize").
  bool Initialize(const std::vector<std::string>& model_files, int order_type, float alpha,
                  float beta);

  // Characters scored, and placed in contexts, as a space.
  void SetSpaceLikeChars(const std::vector<int32_t>& chars);

  // The log-probability of each candidate after the path ending at `node`.
  // `scores` must hold at least n values (n x 2 when a candidate has two
  // codes); a candidate without code leaves its entries as they were.
  template <typename ScoredCharT, typename NodeT>
  void ScoreChars(const std::vector<ScoredCharT>& scored_chars, const NodeT* node,
                  NGramScores* scores) const;
  // The same after a context that GetContext made (up to GetMaxOrder() - 1
  // characters): the scores depend on the path through it alone.
  template <typename ScoredCharT>
  void ScoreCharsAfter(const std::vector<ScoredCharT>& scored_chars, const NGramContext& context,
                       const NGramContext& lower_context, NGramScores* scores) const;
  // One candidate with exactly one code (fatal otherwise).
  template <typename ScoredCharT, typename NodeT>
  float ScoreChar(const ScoredCharT& scored_char, const NodeT* node) const;
  // Every entry `value`; with a nonzero `penalty`, value - penalty for a
  // lower-case letter or one of O, S, l, o, s right after a digit.
  template <typename ScoredCharT, typename NodeT>
  void FixedScoresWithDigitPenalty(const std::vector<ScoredCharT>& scored_chars, const NodeT* node,
                                   NGramScores* scores, float value, float penalty) const;

  // The context before a candidate after `node`, oldest first, at most
  // `max_length` characters (the line start reads as one space, whose lower
  // form is 0). Returns the length.
  template <typename NodeT>
  int GetContext(const NodeT* node, int max_length, NGramContext* context,
                 NGramContext* lower_context) const;

  // Scores `queries` after `context`; text in capitals is scored in lower
  // case (see SplitCaseNormalizedQueries). Without both lower-case inputs the
  // forms are computed: by the C library for ASCII text, else by the Unicode
  // case properties and NormalizeUtf8; a digit or space then does not end
  // the capitals. One lower-case input without the other is fatal.
  void ComputeLogProbs(const int32_t* context, int context_length, const int32_t* queries,
                       int num_queries, const int32_t* lower_context, const int32_t* lower_queries,
                       float* results) const;

  int GetMaxOrder() const { return model_ ? model_->GetMaxOrder() : 0; }

 private:
  struct Candidate {
    int32_t codes[2];
    int32_t lower_codes[2];
    int num_codes;
  };
  template <typename ScoredCharT>
  static Candidate ToCandidate(const ScoredCharT& c) {
    Candidate out = {{c.codes[0], c.codes[1]}, {c.lower_codes[0], c.lower_codes[1]}, 0};
    out.num_codes = c.codes[0] == 0 ? 0 : (c.codes[1] == 0 ? 1 : 2);
    return out;
  }
  template <typename ScoredCharT>
  static std::vector<Candidate> ToCandidates(const std::vector<ScoredCharT>& chars) {
    std::vector<Candidate> out;
    out.reserve(chars.size());
    for (const ScoredCharT& c : chars) out.push_back(ToCandidate(c));
    return out;
  }
  bool IsSpaceLike(int32_t c) const;
  // (code, lower) pairs of a path; the contexts are short.
  using CollectedCodes = absl::InlinedVector<std::pair<int32_t, int32_t>, kInlinedNGramSize>;
  // From the (code, lower) pairs of the path, newest first.
  int FinishContext(CollectedCodes* collected, bool reached_line_start, NGramContext* context,
                    NGramContext* lower_context) const;
  void ScoreCandidates(const std::vector<Candidate>& candidates, const NGramContext& context,
                       const NGramContext& lower_context, NGramScores* scores) const;
  void FixedScores(const std::vector<Candidate>& candidates, const NGramContext& context,
                   NGramScores* scores, float value, float penalty) const;
  // Which queries are scored in lower case, and the lower-case context.
  bool SplitCaseNormalizedQueries(const int32_t* context, int context_length,
                                  const int32_t* queries, int num_queries,
                                  const int32_t* lower_context, const int32_t* lower_queries,
                                  absl::InlinedVector<bool, kInlinedNGramSize>* lowered,
                                  NGramContext* normalized_context) const;

  // The same without lower-case forms from the caller; *lower_queries gets
  // the computed forms.
  bool SplitWithComputedForms(const int32_t* context, int context_length, const int32_t* queries,
                              int num_queries,
                              absl::InlinedVector<bool, kInlinedNGramSize>* lowered,
                              NGramContext* normalized_context, NGramContext* lower_queries) const;

  std::unique_ptr<PPMCInterface<float, unsigned short>> model_;
  bool init_model_ = false;
  int32_t context_buffer_size_ = 0;
  absl::InlinedVector<int32_t, kInlinedNGramSize> space_like_chars;
};

template <typename NodeT>
int NGramModel::GetContext(const NodeT* node, int max_length, NGramContext* context,
                           NGramContext* lower_context) const {
  CollectedCodes collected;
  bool reached_line_start = false;
  if (max_length >= 1) {
    for (const NodeT* n = node; n != nullptr && static_cast<int>(collected.size()) < max_length;
         n = n->parent) {
      if (n->scored_char.codes[0] == 0) {
        reached_line_start = true;
        break;
      }
      const int k = n->scored_char.codes[1] != 0 ? 2 : 1;
      for (int j = k - 1; j >= 0 && static_cast<int>(collected.size()) < max_length; --j) {
        const int32_t code = n->scored_char.codes[j];
        if (IsSpaceLike(code)) {
          collected.emplace_back(' ', ' ');
        } else {
          collected.emplace_back(code, n->scored_char.lower_codes[j]);
        }
      }
    }
  }
  return FinishContext(&collected, reached_line_start, context, lower_context);
}

template <typename ScoredCharT, typename NodeT>
void NGramModel::ScoreChars(const std::vector<ScoredCharT>& scored_chars, const NodeT* node,
                            NGramScores* scores) const {
  CHECK(init_model_) << "Need to call InitNGramModel() first";
  CHECK(scores->size() >= scored_chars.size());
  NGramContext context, lower_context;
  GetContext(node, GetMaxOrder() - 1, &context, &lower_context);
  ScoreCandidates(ToCandidates(scored_chars), context, lower_context, scores);
}

template <typename ScoredCharT>
void NGramModel::ScoreCharsAfter(const std::vector<ScoredCharT>& scored_chars,
                                 const NGramContext& context, const NGramContext& lower_context,
                                 NGramScores* scores) const {
  CHECK(init_model_) << "Need to call InitNGramModel() first";
  CHECK(scores->size() >= scored_chars.size());
  ScoreCandidates(ToCandidates(scored_chars), context, lower_context, scores);
}

template <typename ScoredCharT, typename NodeT>
float NGramModel::ScoreChar(const ScoredCharT& scored_char, const NodeT* node) const {
  const int num_codes = ToCandidate(scored_char).num_codes;
  CHECK(num_codes == 1);
  NGramScores scores(1, 0.0f);
  ScoreChars(std::vector<ScoredCharT>{scored_char}, node, &scores);
  return scores[0];
}

template <typename ScoredCharT, typename NodeT>
void NGramModel::FixedScoresWithDigitPenalty(const std::vector<ScoredCharT>& scored_chars,
                                             const NodeT* node, NGramScores* scores, float value,
                                             float penalty) const {
  NGramContext context, lower_context;
  GetContext(node, GetMaxOrder() - 1, &context, &lower_context);
  FixedScores(ToCandidates(scored_chars), context, scores, value, penalty);
}

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_RECOGNITION_NGRAM_MODEL_H_
