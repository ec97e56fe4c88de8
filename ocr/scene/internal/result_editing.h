// Result editing of the OCR library, on recognition results (LineBox holding
// WordBox holding SymbolBox): ordering words along the reading direction,
// merging neighbouring words whose symbols overlap, rebuilding a line from
// words, merging two recognitions of a line word by word, filtering words,
// rebuilding texts from symbols and splitting texts into words and
// characters. Everything accepts empty lines, empty words and words without
// symbols; the quoted checks are fatal. Reentrant: each call works on
// messages owned by its caller.
#ifndef OCR_SCENE_INTERNAL_RESULT_EDITING_H_
#define OCR_SCENE_INTERNAL_RESULT_EDITING_H_

#include <string>
#include <utility>
#include <vector>

#include "ocr/scene/proto/image_portable.pb.h"

namespace ocr {
namespace scene {

// The result-editing half of ImageUtil (image_util_common.h).
class ResultEditing {
 public:
  ResultEditing() = delete;

  // Whether word a comes before word b for an orientation code (quarter
  // turns, 0..3: fatal "Unknown orientation " otherwise): ascending left,
  // ascending top, descending left, descending top.
  static bool WordOrderLess(int orientation, const WordBox& a, const WordBox& b);

  // Merges neighbouring words a and b (in reading order) whose symbols
  // overlap: of each overlapping pair of symbols (or of adjacent pairs) the
  // one with the lower confidence is dropped (ties drop a's), and a becomes
  // a's remaining symbols followed by b's. True when anything overlapped;
  // then *b has lost symbols or content and the caller discards it. False
  // leaves both unchanged.
  static bool MergeOverlappingWords(WordBox* a, WordBox* b);

  // Replaces the line's words by `words` plus its current words, sorted in
  // the reading order of the first given word (and merged with
  // MergeOverlappingWords when `merge_words`); rebuilds the line text (a
  // blank after each word with space_after), the mean confidence, the
  // language when the line has none and, with `recompute_boxes`, `box` and
  // `orig_image_box` as unions in the first word's frame. An empty `words`
  // leaves the line unchanged.
  static void RebuildLineFromWords(const std::vector<WordBox>& words, bool recompute_boxes,
                                   bool merge_words, LineBox* line);
  // As above, taking the words: they are moved into the line, not copied.
  static void RebuildLineFromWords(std::vector<WordBox>&& words, bool recompute_boxes,
                                   bool merge_words, LineBox* line);

  // Merges line a's words into *b: each word of b either replaces the words
  // of a that it overlaps by more than `overlap_threshold` (when its score,
  // confidence + `symbol_weight` x symbols, is higher), is dropped, or is
  // added when it overlaps nothing. *b is rebuilt from the surviving words.
  // Returns whether a word of a survived. Words of b with negative confidence
  // are skipped (and b's words may get confidence -1 on the way).
  static bool MergeLines(const LineBox& a, bool merge_words, bool use_text_containment, LineBox* b,
                         float overlap_threshold, float symbol_weight);

  // Removes every word whose flag in `keep` (in word order; words beyond the
  // flags are kept) is false, rebuilds the line text and returns
  // RecomputeLineBoxes of the line.
  static bool FilterWords(const std::vector<bool>& keep, LineBox* line);

  // The line text from the words' rebuilt texts, a blank after each word
  // with space_after.
  static void RebuildLineText(LineBox* line);
  // Each symbol's text from its code (when >= 1) or else from its
  // aux_values; the word text is their concatenation.
  static void RebuildWordText(WordBox* word);

  // Replaces the line's words by one word per blank-separated piece of its
  // text and one symbol per code point, every box the line's box, every
  // confidence `confidence`.
  static void SplitLineIntoWordsAndSymbols(LineBox* line, float confidence);

  // *gt_words (not null) becomes the non-empty pieces of the text after its
  // whitespace is collapsed (ill-formed UTF-8 reported and replaced).
  static void SplitGroundTruthWords(const std::string& text, std::vector<std::string>* gt_words);

  // *characters becomes the text cut into UTF-8 characters: a lead byte
  // 0xC2-0xF4 with the continuation bytes that follow it (as many as it
  // announces) is one character, any other byte one by itself. True.
  static bool SegmentUTF8StringIntoCharacters(const std::string& text,
                                              std::vector<std::string>* characters);

  // Append every word of the text image, line by line (with its line's
  // index). The pointers are into `text_image`, which must outlive them.
  static void CollectWords(const TextImage& text_image, std::vector<const WordBox*>* words);
  static void CollectWordsWithLineIndex(const TextImage& text_image,
                                        std::vector<std::pair<const WordBox*, int>>* words);
};

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_INTERNAL_RESULT_EDITING_H_
