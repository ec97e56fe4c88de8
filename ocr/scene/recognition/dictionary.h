// Word lists per language, turned into scores for the pairwise beam search:
// while a word is built character by character, a candidate that ends it (a
// space or a hyphen) earns a bonus when the word so far is known or is made
// only of digits and punctuation; other candidates earn a fixed score per
// character. After a line is assembled, its words are looked up as a whole.
//
// Word-list files: UTF-8, one word per line, named after their language
// ("en.dict", or just "en"). Each line is normalised (NormalizeUtf8) and
// stripped of the whitelist's punctuation at both ends.
//
// The candidate and node records are those of ngram_model.h: candidates with
// `codes[2]`, nodes with `parent` and `scored_char`, a node whose codes[0] is
// 0 being the line start. Built once, then read-only and safe to share.
#ifndef OCR_SCENE_RECOGNITION_DICTIONARY_H_
#define OCR_SCENE_RECOGNITION_DICTIONARY_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "absl/container/inlined_vector.h"
#include "i18n/languages/internal/languages.h"

namespace ocr {
namespace scene {

class Dictionary {
 public:
  using Languages = std::vector<i18n::languages::Language>;
  // One list per candidate: one value per code.
  using CandidateScores = std::vector<absl::InlinedVector<float, 2>>;

  // Loads every file. A name without a language code is skipped with an
  // ERROR line; no file at all, or a file that cannot be read, is fatal.
  // `whitelist_codepoints` gives the punctuation stripped from the lines.
  Dictionary(const std::vector<std::string>& dictionary_files, int32_t full_bonus_length,
             const std::vector<int32_t>& whitelist_codepoints, float non_word_end_score);
  Dictionary(const Dictionary&) = delete;
  Dictionary& operator=(const Dictionary&) = delete;
  ~Dictionary();

  // Builds the set of every language's words, used by lookups without
  // languages.
  void MergeDictionaries();

  // Whether the normalised `word` is known in one of `languages` (null or
  // empty: in any), or, with `accept_numeric_and_punct`, is empty or made of
  // digits and punctuation only.
  bool IsWordInDictionary(const Languages* languages, bool accept_numeric_and_punct,
                          const std::string& word) const;
  // The lookup itself, on text already normalised.
  bool ContainsWord(const Languages* languages, const std::string& word) const;

  // Scores of each candidate after the path ending at `node`. A candidate
  // without a space or hyphen gets `non_word_end_score` per code; one that
  // ends a known or numeric word of length L gets 1 + L x f for its breaking
  // code (f = 1 - non_word_end_score, scaled down for words shorter than
  // `full_bonus_length`) and `non_word_end_score` for each further code; a
  // space at the line start gets 1.0; anything else 0 per code.
  template <typename ScoredCharT, typename NodeT>
  void ScoreCandidates(const std::vector<ScoredCharT>& candidates, const Languages* languages,
                       const NodeT* node, CandidateScores* scores) const;
  // The current word of the path ending at `node`, newest first (back to the
  // line start or the last space or hyphen), and whether it reaches the line
  // start: all that ScoreCandidates reads of the path when a candidate ends
  // a word. Candidates that end none read nothing of it.
  using Word = absl::InlinedVector<int32_t, 20>;
  template <typename NodeT>
  static void CurrentWord(const NodeT* node, Word* word, bool* at_line_start);
  template <typename ScoredCharT>
  static bool AnyWordEnd(const std::vector<ScoredCharT>& candidates);
  // ScoreCandidates after the path whose CurrentWord is `word` and
  // `at_line_start`.
  template <typename ScoredCharT>
  void ScoreCandidatesAfter(const std::vector<ScoredCharT>& candidates, const Languages* languages,
                            const Word& word, bool at_line_start, CandidateScores* scores) const;
  // The first value for `candidate`, less 1 when it is positive.
  template <typename ScoredCharT, typename NodeT>
  float ScoreWordEnd(const ScoredCharT& candidate, const Languages* languages,
                     const NodeT* node) const;

 private:
  using WordSet = absl::flat_hash_set<std::string>;
  struct Candidate {
    int32_t codes[2];
    int num_codes;
  };
  static bool IsBreak(int32_t c) { return c == ' ' || c == '-'; }

  void LoadDictionaries(const std::vector<std::string>& dictionary_files);
  // `word` holds the current word newest first.
  void Score(const std::vector<Candidate>& candidates, const Languages* languages, const Word& word,
             bool at_line_start, CandidateScores* scores) const;
  static bool IsNumericOrPunct(const std::string& normalized);

  std::unique_ptr<std::map<i18n::languages::Language, std::unique_ptr<WordSet>>> dictionaries_;
  std::unique_ptr<WordSet> merged_words;
  float non_word_end_score;
  int32_t full_bonus_length;
  std::string strip_chars;
};

template <typename NodeT>
void Dictionary::CurrentWord(const NodeT* node, Word* word, bool* at_line_start) {
  word->clear();
  *at_line_start = false;
  for (const NodeT* n = node; n != nullptr; n = n->parent) {
    if (n->scored_char.codes[0] == 0) {
      *at_line_start = true;
      return;
    }
    const int k = n->scored_char.codes[1] != 0 ? 2 : 1;
    for (int j = k - 1; j >= 0; --j) {
      if (IsBreak(n->scored_char.codes[j])) return;
      word->push_back(n->scored_char.codes[j]);
    }
  }
}

template <typename ScoredCharT>
bool Dictionary::AnyWordEnd(const std::vector<ScoredCharT>& candidates) {
  for (const ScoredCharT& c : candidates) {
    const int num_codes = c.codes[0] == 0 ? 0 : (c.codes[1] == 0 ? 1 : 2);
    for (int j = 0; j < num_codes; ++j) {
      if (IsBreak(c.codes[j])) return true;
    }
  }
  return false;
}

template <typename ScoredCharT>
void Dictionary::ScoreCandidatesAfter(const std::vector<ScoredCharT>& candidates,
                                      const Languages* languages, const Word& word,
                                      bool at_line_start, CandidateScores* scores) const {
  std::vector<Candidate> plain;
  plain.reserve(candidates.size());
  for (const ScoredCharT& c : candidates) {
    Candidate p = {{c.codes[0], c.codes[1]}, 0};
    p.num_codes = c.codes[0] == 0 ? 0 : (c.codes[1] == 0 ? 1 : 2);
    plain.push_back(p);
  }
  Score(plain, languages, word, at_line_start, scores);
}

template <typename ScoredCharT, typename NodeT>
void Dictionary::ScoreCandidates(const std::vector<ScoredCharT>& candidates,
                                 const Languages* languages, const NodeT* node,
                                 CandidateScores* scores) const {
  Word word;
  bool at_line_start = false;
  if (AnyWordEnd(candidates)) CurrentWord(node, &word, &at_line_start);
  ScoreCandidatesAfter(candidates, languages, word, at_line_start, scores);
}

template <typename ScoredCharT, typename NodeT>
float Dictionary::ScoreWordEnd(const ScoredCharT& candidate, const Languages* languages,
                               const NodeT* node) const {
  CandidateScores scores;
  ScoreCandidates(std::vector<ScoredCharT>{candidate}, languages, node, &scores);
  const float v = scores[0].empty() ? 0.0f : scores[0][0];
  return v > 0 ? v - 1 : v;
}

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_RECOGNITION_DICTIONARY_H_
