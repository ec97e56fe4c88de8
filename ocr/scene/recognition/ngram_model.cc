/*
 * Scores candidate characters by the log-probability that a loaded n-gram model gives them after a
 * context. Initialize must succeed before the scoring templates are called. FinishContext turns a
 * collected path into a context, ScoreCandidates queries single codes in one batch and two-code
 * candidates step by step, and ComputeLogProbs decides which queries are scored in lower case
 * before it asks the model. FixedScores fills in constants without the model. A context and its
 * lower-case forms are parallel arrays and must stay equal in length.
 */
#include "ocr/scene/recognition/ngram_model.h"

#include <ctype.h>
#include <stdint.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "i18n/utf8/strutil.h"
#include "ocr/scene/recognition/array_trie_language_model.h"
#include "ocr/scene/recognition/character_sets.h"
#include "util/timer/cycle_timer.h"
#include "util/utf8/unilib.h"
#include "vision/common/util/string_util.h"

namespace ocr {
namespace scene {

NGramModel::NGramModel(const std::vector<std::string>& model_files, int order_type, float alpha,
                       float beta) {
  Initialize(model_files, order_type, alpha, beta);
}

NGramModel::NGramModel(const std::vector<std::string>& model_files,
                       const std::vector<float>& /*weights*/, int order_type, float alpha,
                       float beta) {
  Initialize(model_files, order_type, alpha, beta);
}

NGramModel::~NGramModel() = default;

bool NGramModel::Initialize(const std::vector<std::string>& model_files, int order_type,
                            float alpha, float beta) {
  ScopedElapsedLogger timer("Initialize", 0);
  // Cleared before the argument check, so a rejected reload makes ScoreChars and ScoreCharsAfter
  // fatal even if an earlier model is still held.
  init_model_ = false;
  LOG(INFO) << "Resetting model from PPM files.";
  if (order_type != 1 || model_files.size() != 1) return false;
  LOG(INFO) << "Using ArrayTrieLanguageModel";
  model_ = std::make_unique<ArrayTrieLanguageModel<unsigned short>>();
  model_->Initialize(model_files[0]);
  model_->SetSmoothingMethod(kStupidBackoff);
  model_->SetStupidBackoff(alpha, beta);
  init_model_ = true;
  // Needs the loaded model's order. Order 28 gives 30, which just passes the check; order 29 gives
  // 31 and is fatal.
  context_buffer_size_ = model_->GetMaxOrder() + 2;
  CHECK(context_buffer_size_ <= kInlinedNGramSize);
  return true;
}

void NGramModel::SetSpaceLikeChars(const std::vector<int32_t>& chars) {
  // Replaces the earlier set instead of adding to it.
  space_like_chars.assign(chars.begin(), chars.end());
}

bool NGramModel::IsSpaceLike(int32_t c) const {
  return std::find(space_like_chars.begin(), space_like_chars.end(), c) != space_like_chars.end();
}

int NGramModel::FinishContext(CollectedCodes* collected, bool reached_line_start,
                              NGramContext* context, NGramContext* lower_context) const {
  // The line start reads as a space; its lower form 0 keeps it out of the
  // way of the capitals test.
  if (collected->empty() || (reached_line_start && collected->back().first != ' ')) {
    collected->emplace_back(' ', 0);
  }
  context->clear();
  lower_context->clear();
  // The pairs were collected from the newest character back, while the model wants the oldest
  // first: b, a, space becomes space, a, b.
  for (auto it = collected->rbegin(); it != collected->rend(); ++it) {
    context->push_back(it->first);
    lower_context->push_back(it->second);
  }
  return static_cast<int>(context->size());
}

void NGramModel::ScoreCandidates(const std::vector<Candidate>& candidates,
                                 const NGramContext& context, const NGramContext& lower_context,
                                 NGramScores* scores) const {
  const int n = static_cast<int>(candidates.size());
  auto query_of = [this](const Candidate& c, int j, int32_t* query, int32_t* lower) {
    // Both forms become a space, so with lower forms supplied the query equals its own lower form
    // and is not moved to the lower-case batch.
    if (IsSpaceLike(c.codes[j])) {
      *query = *lower = ' ';
    } else {
      *query = c.codes[j];
      *lower = c.lower_codes[j];
    }
  };

  // One model call for every single-code candidate.
  absl::InlinedVector<int32_t, kInlinedNGramSize> single_index, single_query, single_lower;
  // single_index remembers which candidate each batched query came from, because candidates with
  // no code or two codes leave gaps.
  for (int i = 0; i < n; ++i) {
    if (candidates[i].num_codes != 1) continue;
    int32_t q, l;
    query_of(candidates[i], 0, &q, &l);
    single_index.push_back(i);
    single_query.push_back(q);
    single_lower.push_back(l);
  }
  absl::InlinedVector<float, 64> single_results(single_index.size());
  // With no single-code candidate this returns at once, as ComputeLogProbs ignores an empty query
  // list.
  ComputeLogProbs(context.data(), static_cast<int>(context.size()), single_query.data(),
                  static_cast<int>(single_query.size()), lower_context.data(), single_lower.data(),
                  single_results.data());
  // First-code results for reuse; as many as the candidates, held inline.
  absl::InlinedVector<std::pair<int32_t, float>, kInlinedNGramSize> known;
  for (size_t k = 0; k < single_index.size(); ++k) {
    (*scores)[single_index[k]] = single_results[k];
    // Keyed by the query after space mapping, so different space-like characters share one result.
    known.emplace_back(single_query[k], single_results[k]);
  }

  const int max_context = std::max(0, GetMaxOrder() - 1);
  for (int i = 0; i < n; ++i) {
    const Candidate& c = candidates[i];
    if (c.num_codes == 1) continue;
    const size_t num_scored_chars = candidates.size();
    const size_t num_codes = static_cast<size_t>(c.num_codes);
    // For 3 candidates of which one has two codes, 6 entries are needed: candidate 1 writes to 1
    // and to 1 + 3 = 4. A candidate without code passes with a requirement of 0 and is left
    // unwritten.
    CHECK(num_scored_chars * num_codes <= scores->size());
    // Copies, since each candidate extends the context with its own first code.
    NGramContext ctx = context, lower_ctx = lower_context;
    for (int j = 0; j < c.num_codes; ++j) {
      int32_t q, l;
      query_of(c, j, &q, &l);
      float result = 0.0f;
      bool reused = false;
      // Only a first code can be looked up or stored, because it follows the shared context; a
      // second code follows its candidate's first code.
      if (j == 0) {
        for (const auto& k : known) {
          if (k.first == q) {
            result = k.second;
            reused = true;
            break;
          }
        }
      }
      if (!reused) {
        ComputeLogProbs(ctx.data(), static_cast<int>(ctx.size()), &q, 1, lower_ctx.data(), &l,
                        &result);
        if (j == 0) known.emplace_back(q, result);
      }
      (*scores)[i + j * n] = result;
      // Keeps the window at the model's order less one. At order 4, context a, b, c followed by x
      // becomes b, c, x. Both arrays shift together to stay parallel.
      if (static_cast<int>(ctx.size()) >= max_context && !ctx.empty()) {
        ctx.erase(ctx.begin());
        lower_ctx.erase(lower_ctx.begin());
      }
      ctx.push_back(q);
      lower_ctx.push_back(l);
    }
  }
}

void NGramModel::FixedScores(const std::vector<Candidate>& candidates, const NGramContext& context,
                             NGramScores* scores, float value, float penalty) const {
  // This path overwrites the entries of candidates without code as well, which the loop below
  // leaves alone.
  if (penalty == 0.0f || context.empty()) {
    std::fill(scores->begin(), scores->end(), value);
    return;
  }
  const size_t n = candidates.size();
  for (size_t i = 0; i < n; ++i) {
    const Candidate& c = candidates[i];
    for (int j = 0; j < c.num_codes; ++j) {
      const size_t index = i + j * n;
      // When the caller provides only n entries, the second codes are skipped instead of written
      // past the end.
      if (index >= scores->size()) break;
      // A second code is judged against its own candidate's first code, not against the context.
      // With value -2 and penalty 1, an "l" right after "1" gets -3, while an "l" after "a" keeps
      // -2.
      const int32_t previous = j == 0 ? context.back() : c.codes[0];
      const int32_t code = c.codes[j];
      const bool penalised =
          IsUnicodeDigit(previous) && (code == 'O' || code == 'S' || code == 'l' || code == 'o' ||
                                       code == 's' || unilib::IsLowerChar(code));
      (*scores)[index] = penalised ? value - penalty : value;
    }
  }
}

// Returns true only when the context counts as capitals and at least one query differs from its
// lower form; on false the caller scores the whole batch as written.
bool NGramModel::SplitCaseNormalizedQueries(const int32_t* context, int context_length,
                                            const int32_t* queries, int num_queries,
                                            const int32_t* lower_context,
                                            const int32_t* lower_queries,
                                            absl::InlinedVector<bool, kInlinedNGramSize>* lowered,
                                            NGramContext* normalized_context) const {
  CHECK_AS(num_queries > 0, "num_query_chars > 0");
  CHECK_AS(lower_context != nullptr, "lower_utf32context != nullptr");
  CHECK_AS(lower_queries != nullptr, "lower_query_chars != nullptr");
  lowered->assign(num_queries, false);
  if (context_length <= 0) return false;
  // All capitals: no character equals its lower form, and at least one has
  // a real lower form of its own.
  bool has_capital = false;
  // Line start, A, B has lower forms 0, a, b: no pair is equal, so it counts as capitals. One
  // lower-case letter, or a space whose lower form is also a space, ends the test.
  for (int k = 0; k < context_length; ++k) {
    if (context[k] == lower_context[k]) return false;
    // A context made up only of characters with lower form 0, such as a bare line start, is not
    // capitals.
    if (lower_context[k] != 0) has_capital = true;
  }
  if (!has_capital) return false;
  bool any = false;
  for (int i = 0; i < num_queries; ++i) {
    // A query with lower form 0 is flagged as well; ComputeLogProbs then keeps its code but scores
    // it after the lower-case context.
    if (lower_queries[i] != queries[i]) (*lowered)[i] = any = true;
  }
  if (!any) return false;
  normalized_context->clear();
  for (int k = 0; k < context_length; ++k) {
    // Characters without a lower form stay themselves, so the line start remains a space and no 0
    // reaches the model.
    normalized_context->push_back(lower_context[k] != 0 ? lower_context[k] : context[k]);
  }
  return true;
}

bool NGramModel::SplitWithComputedForms(const int32_t* context, int context_length,
                                        const int32_t* queries, int num_queries,
                                        absl::InlinedVector<bool, kInlinedNGramSize>* lowered,
                                        NGramContext* normalized_context,
                                        NGramContext* lower_queries) const {
  lowered->assign(num_queries, false);
  // Starting from the queries themselves leaves a usable code for each one whose normalized text
  // turns out empty.
  lower_queries->assign(queries, queries + num_queries);
  if (context_length <= 0) return false;
  bool ascii = true;
  // The C library's character functions are defined only for unsigned char values and EOF, so a
  // single code outside 0 to 127, in the context or the queries, switches the whole call to the
  // Unicode functions.
  for (int k = 0; k < context_length && ascii; ++k) ascii = context[k] >= 0 && context[k] <= 127;
  for (int i = 0; i < num_queries && ascii; ++i) ascii = queries[i] >= 0 && queries[i] <= 127;
  auto is_lower = [ascii](int32_t c) { return ascii ? islower(c) != 0 : unilib::IsLowerChar(c); };
  auto is_upper = [ascii](int32_t c) { return ascii ? isupper(c) != 0 : unilib::IsUpperChar(c); };
  // Capitals: no lower-case character, at least one capital.
  bool has_capital = false;
  // Digits and spaces are neither lower nor upper case, so "A1" still counts as capitals, but "12"
  // alone does not.
  for (int k = 0; k < context_length; ++k) {
    if (is_lower(context[k])) return false;
    has_capital = has_capital || is_upper(context[k]);
  }
  if (!has_capital) return false;
  bool any = false;
  for (int i = 0; i < num_queries; ++i) {
    // Digits are flagged too: their own form stays the same, but they are scored after the
    // lower-case context.
    if (!is_lower(queries[i])) (*lowered)[i] = any = true;
  }
  if (!any) return false;
  normalized_context->clear();
  if (ascii) {
    for (int k = 0; k < context_length; ++k) normalized_context->push_back(tolower(context[k]));
    for (int i = 0; i < num_queries; ++i) (*lower_queries)[i] = tolower(queries[i]);
    return true;
  }
  std::vector<int32_t> codes;
  const std::string lower_text =
      NormalizeUtf8(i18n::utf8::CodepointsToUTF8(context, static_cast<size_t>(context_length)));
  i18n::utf8::UTF8ToCodepoints(lower_text.data(), lower_text.size(), &codes);
  // The context takes whatever length the normalized text has; the caller passes this vector's own
  // size to the model, not context_length.
  normalized_context->assign(codes.begin(), codes.end());
  for (int i = 0; i < num_queries; ++i) {
    // Normalized one at a time, keeping just the first code point, so that each query still has
    // exactly one result.
    const std::string q = NormalizeUtf8(i18n::utf8::CodepointsToUTF8(&queries[i], 1));
    i18n::utf8::UTF8ToCodepoints(q.data(), q.size(), &codes);
    if (!codes.empty()) (*lower_queries)[i] = codes[0];
  }
  return true;
}

void NGramModel::ComputeLogProbs(const int32_t* context, int context_length, const int32_t* queries,
                                 int num_queries, const int32_t* lower_context,
                                 const int32_t* lower_queries, float* results) const {
  // Must precede the split, whose check on the number of queries would be fatal for an empty list.
  if (num_queries <= 0) return;
  absl::InlinedVector<bool, kInlinedNGramSize> lowered;
  NGramContext normalized_context;
  NGramContext computed_lower_queries;
  bool any_lowered;
  if (lower_context == nullptr && lower_queries == nullptr) {
    any_lowered = SplitWithComputedForms(context, context_length, queries, num_queries, &lowered,
                                         &normalized_context, &computed_lower_queries);
    // Points into a local declared at function scope, because the batches below still read it.
    lower_queries = computed_lower_queries.data();
  } else {
    any_lowered =
        SplitCaseNormalizedQueries(context, context_length, queries, num_queries, lower_context,
                                   lower_queries, &lowered, &normalized_context);
  }
  // Nothing to lower: one model call writes straight into the caller's results.
  if (!any_lowered) {
    model_->LogProbs(context, context_length, queries, num_queries, results);
    return;
  }
  absl::InlinedVector<int32_t, kInlinedNGramSize> plain, normalized;
  for (int i = 0; i < num_queries; ++i) {
    // With context "AB" and queries C and d, C is scored as c after "ab", while d, already its own
    // lower form, is scored after "AB" as written.
    if (lowered[i]) {
      normalized.push_back(lower_queries[i] != 0 ? lower_queries[i] : queries[i]);
    } else {
      plain.push_back(queries[i]);
    }
  }
  absl::InlinedVector<float, 64> plain_results(plain.size()), normalized_results(normalized.size());
  model_->LogProbs(context, context_length, plain.data(), static_cast<int>(plain.size()),
                   plain_results.data());
  model_->LogProbs(normalized_context.data(), static_cast<int>(normalized_context.size()),
                   normalized.data(), static_cast<int>(normalized.size()),
                   normalized_results.data());
  const auto& log_probabilities_normalized_chars = normalized_results;
  const auto& log_probabilities_unnormalized_chars = plain_results;
  const size_t num_query_chars = static_cast<size_t>(num_queries);
  // Each query went into exactly one batch, so the sizes must add up; the merge below relies on
  // it.
  CHECK(log_probabilities_normalized_chars.size() + log_probabilities_unnormalized_chars.size() ==
        num_query_chars);
  size_t p = 0, q = 0;
  // Both batches kept the query order, so one cursor for each restores it: flags true, false, true
  // take normalized 0, plain 0, normalized 1.
  for (int i = 0; i < num_queries; ++i) {
    results[i] = lowered[i] ? normalized_results[q++] : plain_results[p++];
  }
}

}  // namespace scene
}  // namespace ocr
