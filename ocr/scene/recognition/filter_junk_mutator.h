// The junk-line filter: removes candidate readings of a line that look like
// junk (runs of one character, stroke-like characters, a lone unsure
// character, lines that keep too little once doubled and unsure characters
// are stripped) and removes spurious words (unsure, or punctuation only)
// from the readings it keeps. It judges lines on their ASCII rewrite, one
// character per code point. Registered as "FilterJunkMutator".
#ifndef OCR_SCENE_RECOGNITION_FILTER_JUNK_MUTATOR_H_
#define OCR_SCENE_RECOGNITION_FILTER_JUNK_MUTATOR_H_

#include <memory>
#include <vector>

#include "ocr/scene/proto/image_portable.pb.h"
#include "ocr/scene/proto/recognizer_settings.pb.h"
#include "ocr/scene/recognition/mutator.h"
#include "vision/common/util/string_util.h"

namespace ocr {
namespace scene {

class FilterJunkMutator : public Mutator {
 public:
  // Reads a FilterJunkMutatorSettings from field 10 of `mutator_settings`;
  // fatal when the field is absent or does not parse.
  explicit FilterJunkMutator(const MutatorSettings& mutator_settings);
  ~FilterJunkMutator() override;

  // Processes the first `count` candidates (best first); once the best one
  // has been removed (its confidence is 0 after its turn) and
  // clear_all_if_best_is_junk is set, every later candidate is cleared, so
  // that the base drops the whole list. Always true.
  bool Run(Pix* image, Pix* binary_image, const std::vector<int>* languages, int count,
           LineCandidates* candidates) override;

  // Clears `line` when its text is empty or HeuristicLineIsJunk says so;
  // otherwise, with remove_junk_words, removes its spurious words. True when
  // the line was cleared or changed. The images are not read.
  virtual bool ProcessLine(Pix* image, Pix* binary_image, LineBox* line);

  // Whether the reading `line` is junk by the settings' rules.
  bool HeuristicLineIsJunk(const LineBox& line) const;
  // Whether `word`'s mean symbol confidence is below the threshold for its
  // place (edge words always use min_avg_symbol_confidence).
  bool IsSpuriousWord(const WordBox& word, bool is_edge_word) const;
  // Removes punctuation-only and spurious words and rebuilds the text (and,
  // with refit_line_on_edge_removal, the geometry when an edge word went);
  // clears the line when nothing but punctuation is left. True when the line
  // was changed or cleared.
  bool RemoveJunkWords(LineBox* line) const;

 private:
  FilterJunkMutatorSettings settings_;
  std::unique_ptr<AsciiRewriter> rewriter_;
};

REGISTER_OCR_MUTATOR(FilterJunkMutator, "./ocr/scene/recognition/filter_junk_mutator.h");

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_RECOGNITION_FILTER_JUNK_MUTATOR_H_
