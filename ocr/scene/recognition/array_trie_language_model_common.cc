// The array-trie model's scoring: the log-probability codec, the backoff
// costs, child lookup and the batch queries.
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "absl/container/inlined_vector.h"
#include "base/logging.h"
#include "ocr/scene/recognition/array_trie_language_model.h"

namespace ocr {
namespace scene {
namespace {

// Scores candidate characters after a context by walking the trie from the most recent character
// backwards, then searching for the candidates from the deepest matched node back to the root. A
// level that lacks a candidate adds a cost from log_stupid_backoff_factor_; the first that lists
// it adds a decoded 16-bit log-probability and ends its search. The query overloads lead to the
// pointer form of LogProbsOfSortedChars. A model must be loaded before SetStupidBackoff, because
// the cost table takes its size from the stored order.
constexpr uint32_t kCodeZeroBits = 0xB3803B75;  // -5.9712796e-08

float FloatFromBits(uint32_t bits) {
  // memcpy reinterprets the bits without breaking the aliasing rules, as a pointer cast would.
  float f;
  memcpy(&f, &bits, sizeof(f));
  return f;
}

uint32_t BitsFromFloat(float f) {
  uint32_t bits;
  memcpy(&bits, &f, sizeof(bits));
  return bits;
}

// Clamps because a plain cast would wrap 65537 to 1, another character. Clamping also keeps a
// sorted query sorted.
uint16_t Saturate16(int32_t c) {
  if (c < 0) return 0;
  if (c > 0xFFFF) return 0xFFFF;
  return static_cast<uint16_t>(c);
}

}  // namespace

uint16_t EncodeLogProb(float log_prob) {
  // At or below the value of the largest code the five exponent bits would
  // wrap (-32.5 would come back as -7.6e-09), so the scale ends there.
  static const float kLowest = DecodeLogProb(0xFFFF);
  if (std::isnan(log_prob) || log_prob <= kLowest) return 0xFFFF;
  // Positive inputs end here too, so the bit arithmetic below sees only negative floats.
  if (log_prob > FloatFromBits(kCodeZeroBits)) return 0;
  // Adding 0xE000 subtracts 0xB2000 modulo 2^16. For -1.0 the bits are 0xBF800000, shifted
  // 0xBF800, giving code 0xD800. The 12 dropped mantissa bits round the value toward zero.
  return static_cast<uint16_t>(((BitsFromFloat(log_prob) >> 12) + 0xE000) & 0xFFFF);
}

float DecodeLogProb(uint16_t code) {
  if (code == 0) return FloatFromBits(kCodeZeroBits);
  // The unsigned subtraction wraps, in effect adding 0xB2000000, which restores the sign and the
  // high exponent bits: 0xD800 becomes 0x0D800000, then 0xBF800000, which is -1.0.
  return FloatFromBits((static_cast<uint32_t>(code) << 12) - 0x4E000000u);
}

template <typename CharT>
void ArrayTrieLanguageModel<CharT>::SetSmoothingMethod(int method) {
  if (method != kStupidBackoff) {
    LOG(FATAL) << "Unsupported smoothing method requested."
               << "ArrayTrieLanguageModel only implements Stupid Backoff smoothing.";
  }
}

template <typename CharT>
void ArrayTrieLanguageModel<CharT>::SetStupidBackoff(float alpha) {
  SetStupidBackoff(alpha, 1.0f);
}

template <typename CharT>
void ArrayTrieLanguageModel<CharT>::SetStupidBackoff(float alpha, float beta) {
  stupid_backoff_alpha = alpha;
  stupid_backoff_beta = beta;
  ComputeBackoffCosts(GetMaxOrder());
}

template <typename CharT>
void ArrayTrieLanguageModel<CharT>::ComputeBackoffCosts(int max_order) {
  // An order of 0, as before a load, stops here; index max_order - 1 below relies on it.
  CHECK(max_order > 0);
  log_stupid_backoff_factor_.resize(max_order);
  log_stupid_backoff_factor_[max_order - 1] = logf(stupid_backoff_alpha);
  // Runs downward because each cost builds on the next deeper one. With max_order 4, factor[3] is
  // ln(alpha), factor[2] adds ln(beta) once and factor[1] twice; the loop does not write index 0.
  for (int i = max_order - 2; i >= 1; --i) {
    log_stupid_backoff_factor_[i] = logf(stupid_backoff_beta) + log_stupid_backoff_factor_[i + 1];
  }
  for (int i = 0; i < max_order; ++i) {
    VLOG(1) << "Backoff cost from depth " << i << ": " << log_stupid_backoff_factor_[i]
            << "  (prob: " << expf(log_stupid_backoff_factor_[i]) << ")";
  }
}

template <typename CharT>
void ArrayTrieLanguageModel<CharT>::SetVocabularyBackoff() {
  if (log_stupid_backoff_factor_.empty()) log_stupid_backoff_factor_.resize(1);
  log_stupid_backoff_factor_[0] =
      static_cast<float>(-log(static_cast<double>(storage_.vocabulary_size())));
}

template <typename CharT>
int32_t ArrayTrieLanguageModel<CharT>::FindChild(CharT c, int32_t current_node_index) const {
  CHECK(current_node_index >= 0);
  const uint32_t node = static_cast<uint32_t>(current_node_index);
  // The first-child array may be shorter than the node array; nodes past its end are leaves.
  if (node >= storage_.num_first_child() || storage_.first_child(node) == -1) return -1;
  uint32_t begin = static_cast<uint32_t>(storage_.first_child(node));
  const uint32_t run_end = storage_.child_run_end(node);
  CHECK(run_end <= storage_.num_nodes());
  // First label >= c, the halving without a branch on the labels (which
  // no predictor guesses): the run shrinks by the half that cannot hold it.
  uint32_t len = run_end > begin ? run_end - begin : 0;
  // The first label not below c stays within begin .. begin + len. For labels 3, 5, 9, 12 and c =
  // 9, begin moves by 0, then by 1 to label 5, and the step after the loop reaches 9.
  while (len > 1) {
    const uint32_t half = len / 2;
    begin = storage_.node_label(begin + half) < c ? begin + half : begin;
    len -= half;
  }
  if (len == 1 && storage_.node_label(begin) < c) ++begin;
  if (begin < run_end && storage_.node_label(begin) == c) {
    return static_cast<int32_t>(begin);
  }
  return -1;
}

template <typename CharT>
void ArrayTrieLanguageModel<CharT>::LogProbsOfSortedChars(
    const int32_t* context, int context_length, const std::vector<int32_t>& char_codes,
    std::vector<float>* log_probabilities) const {
  // An empty query returns before the size check, leaving the output untouched whatever its size.
  if (char_codes.empty()) return;
  CHECK(log_probabilities->size() == char_codes.size());
  LogProbsOfSortedChars(context, context_length, char_codes.data(),
                        static_cast<int>(char_codes.size()), log_probabilities->data());
}

template <typename CharT>
void ArrayTrieLanguageModel<CharT>::LogProbsOfSortedChars(const int32_t* context,
                                                          int context_length, const int32_t* chars,
                                                          int num_chars, float* log_probs) const {
  if (num_chars <= 0) return;
  // At most max_order - 1 characters count: order 4 with a context of 10 uses the last 3. This
  // also keeps path within its 64 slots.
  const int max_context = std::max(0, std::min(GetMaxOrder() - 1, std::max(0, context_length)));
  CHECK_AS(static_cast<size_t>(max_context) < log_stupid_backoff_factor_.size(),
           "max_context < log_stupid_backoff_factor_.size()");
  CHECK(storage_.valid()) << "no model loaded";
  const std::vector<float>& factor = log_stupid_backoff_factor_;

  int32_t path[kArrayTrieMaxOrder];
  path[0] = 0;
  int depth = 0;
  for (int k = 1; k <= static_cast<int>(max_context); ++k) {
    const int32_t child =
        FindChild(static_cast<CharT>(Saturate16(context[context_length - k])), path[k - 1]);
    // A longer context is a descendant of the shorter one, so after a miss nothing deeper can
    // match.
    if (child == -1) break;
    path[k] = child;
    depth = k;
  }
  float start = 0.0f;
  // Charges the levels the walk did not reach, the same for every candidate. With max_context 3
  // and depth 1, start is factor[2] + factor[3]; a candidate found only at the root then adds
  // factor[1] and its stored value.
  for (int i = depth + 1; i <= static_cast<int>(max_context); ++i) start += factor[i];

  absl::InlinedVector<uint8_t, 256> pending(num_chars, 1);
  for (int i = 0; i < num_chars; ++i) log_probs[i] = start;
  int num_pending = num_chars;
  for (int d = depth; d >= 0 && num_pending > 0; --d) {
    const uint32_t node = static_cast<uint32_t>(path[d]);
    // The cursor only moves forward within a node's run, so one pass serves all sorted candidates.
    // It stays on a match, so a repeated candidate finds the same entry.
    uint32_t cursor = static_cast<uint32_t>(storage_.context_index(node));
    const uint32_t end = static_cast<uint32_t>(storage_.context_index(node + 1));
    for (int k = 0; k < num_chars; ++k) {
      if (!pending[k]) continue;
      const uint16_t q = Saturate16(chars[k]);
      cursor = storage_.FirstEntryNotBelow(cursor, end, q);
      if (cursor < end && storage_.entry_char(cursor) == q) {
        log_probs[k] += DecodeLogProb(storage_.entry_code(cursor));
        pending[k] = 0;
        --num_pending;
      } else {
        const size_t i = static_cast<size_t>(d);  // the depth, as the check names it
        CHECK(i < log_stupid_backoff_factor_.size());
        // A miss at depth 0 adds factor[0], the cost for a character that no visited node lists.
        log_probs[k] += factor[i];
      }
    }
  }
}

template <typename CharT>
void ArrayTrieLanguageModel<CharT>::LogProbs(const int32_t* context, int context_length,
                                             const std::vector<int32_t>& char_codes,
                                             std::vector<float>* log_probabilities) const {
  if (char_codes.empty()) return;
  CHECK(log_probabilities->size() == char_codes.size());
  LogProbs(context, context_length, char_codes.data(), static_cast<int>(char_codes.size()),
           log_probabilities->data());
}

template <typename CharT>
void ArrayTrieLanguageModel<CharT>::LogProbs(const int32_t* context, int context_length,
                                             const int32_t* chars, int num_chars,
                                             float* log_probs) const {
  if (num_chars <= 1) {
    LogProbsOfSortedChars(context, context_length, chars, num_chars, log_probs);
    return;
  }
  absl::InlinedVector<std::pair<int32_t, int32_t>, 32> order(num_chars);
  // Pairing each character with its position lets the results return to the caller's order: for
  // {9, 3} the sorted pairs are (3, 1) and (9, 0), so results[0] goes to log_probs[1].
  for (int i = 0; i < num_chars; ++i) order[i] = {chars[i], i};
  std::sort(order.begin(), order.end());
  absl::InlinedVector<int32_t, 64> sorted(num_chars);
  for (int i = 0; i < num_chars; ++i) sorted[i] = order[i].first;
  absl::InlinedVector<float, 64> results(num_chars);
  LogProbsOfSortedChars(context, context_length, sorted.data(), num_chars, results.data());
  for (int i = 0; i < num_chars; ++i) log_probs[order[i].second] = results[i];
}

template <typename CharT>
int ArrayTrieLanguageModel<CharT>::GetNumChars() const {
  if (!storage_.valid()) return 0;
  // The content checks require context_index(0) to be 0, so index 1 is the length of the root's
  // run.
  return storage_.context_index(1);
}

template <typename CharT>
void ArrayTrieLanguageModel<CharT>::GetChars(std::vector<int>* chars) const {
  chars->clear();
  // The root's run starts at entry 0, so k indexes the entries directly. With no valid model the
  // list ends up empty.
  for (int k = 0; k < GetNumChars(); ++k) chars->push_back(storage_.entry_char(k));
}

// Must follow the definitions above, since it instantiates only members already defined here. The
// loaders are instantiated next to their own definitions.
template class ArrayTrieLanguageModel<unsigned short>;

}  // namespace scene
}  // namespace ocr
