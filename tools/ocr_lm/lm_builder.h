// The character n-gram model of a text corpus, as the ArrayTrieModel message
// that the recognizers' array-trie language model reads.
#ifndef TOOLS_OCR_LM_LM_BUILDER_H_
#define TOOLS_OCR_LM_LM_BUILDER_H_

#include <string>

#include "absl/strings/string_view.h"
#include "ocr/scene/proto/language_model.pb.h"

namespace ocr_lm {

// Log-probabilities are clamped here, inside the range of the 16-bit code.
constexpr double kLowestLogProb = -31.99;

// Counts the corpus (UTF-8, one text line per "\n"; empty lines skipped).
// Each line is read as " " + line + " ": the recognizers read a line start as
// a space and score a space at the line end. For every context seen, of up to
// order - 1 characters, each following character gets its maximum-likelihood
// natural-log probability, clamped to at least kLowestLogProb.
// The trie is numbered breadth first, each parent's children in parent order
// and sorted by label; vocabulary_size is the number of distinct characters.
// Answers false with *error for an order outside 1..64, invalid UTF-8, a
// character outside the Basic Multilingual Plane, or a corpus without text.
bool BuildArrayTrieModel(absl::string_view corpus, int order, const std::string& descriptor,
                         ocr::scene::ArrayTrieModel* model, std::string* error);

// The word list of the recognizers' dictionary ("en.dict"): one word a line,
// in lower case, sorted, each once. Words come from `word_list` (one a line,
// as /usr/share/dict/words) and from the text of `corpus` (words are runs of
// letters and inner apostrophes). Entries that are not ASCII letters with
// inner apostrophes (accented words, "3rd", a lone "'s") are left out: the
// recognizers' English classes could never spell them.
std::string BuildWordList(absl::string_view word_list, absl::string_view corpus);

}  // namespace ocr_lm

#endif  // TOOLS_OCR_LM_LM_BUILDER_H_
