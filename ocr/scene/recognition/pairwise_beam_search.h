// PairwiseBeamSearch: the beam search with two more sources of evidence per
// search node, character n-gram language models chosen per request by
// language (score component 1) and optional word dictionaries (component
// 2), which also flag the dictionary words of the result. Registered as
// "PairwiseBeamSearch". Everything about segmentation, classification, the
// search tree and the line output is the base's.
//
// Built once; the models and the dictionary keep no per-call state, so the
// recognizer is as safe to share as its base.
#ifndef OCR_SCENE_RECOGNITION_PAIRWISE_BEAM_SEARCH_H_
#define OCR_SCENE_RECOGNITION_PAIRWISE_BEAM_SEARCH_H_

#include <stdint.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "i18n/languages/internal/languages.h"
#include "ocr/scene/recognition/beam_search.h"
#include "ocr/scene/recognition/dictionary.h"
#include "ocr/scene/recognition/ngram_model.h"

namespace ocr {
namespace scene {

class PairwiseBeamSearch : public BeamSearch {
 public:
  // Fatal when the settings lack pairwise_beam_search_settings, a language
  // model is set without use_loglikelihood_scores, a model names a weight
  // count different from its file count, or a model or word-list file
  // cannot be read. Unknown language codes are skipped with a WARNING.
  PairwiseBeamSearch(const WordRecognizerSettings& recog_settings, ComputeResourceManager* manager);
  ~PairwiseBeamSearch() override;

  // The language codes named by the language-model settings, in order.
  const std::vector<std::string>* GetSupportedLanguages() const override {
    return &ngram_languages_;
  }

  // The model for `languages` (the first one that has a model, else the
  // default) and its weight. Fatal without a default model.
  std::pair<std::shared_ptr<NGramModel>, float> SelectNGramModel(
      const std::vector<int>& languages) const;

 protected:
  void PrepareLabels(RecognitionLabels* labels) override;
  void CreateNodes(const std::vector<ScoredChar>& scored_chars, const CharNode* parent,
                   int32_t breakpoint, const RecognitionLabels& labels,
                   std::vector<CharNode>* out_nodes, float width_weight,
                   float breakpoint_weight) override;
  void CreateNodesWithMemo(const std::vector<ScoredChar>& scored_chars, const CharNode* parent,
                           int32_t breakpoint, const RecognitionLabels& labels,
                           std::vector<CharNode>* out_nodes, float width_weight,
                           float breakpoint_weight, ExpansionMemo* memo) override;
  // Keeps the language scores by the parent's context and the word scores
  // by its current word.
  std::unique_ptr<ExpansionMemo> NewExpansionMemo(const RecognitionLabels& labels) const override;
  LineBox* BuildLineBox(const CharNode* end_node, const std::vector<Breakpoint>& breakpoints,
                        const RecognitionLabels& labels, Box* line_box) override;
  void FinalizeEndNode(const RecognitionLabels& labels, CharNode* end_node, float unused) override;
  std::string NodeDebugString(const CharNode& node) const override;

 private:
  void Init();
  std::vector<i18n::languages::Language> Languages(const RecognitionLabels& labels) const;

  // The entry of kUnknownLanguage is the default model.
  absl::flat_hash_map<int, std::pair<std::shared_ptr<NGramModel>, float>> ngram_models_;
  std::unique_ptr<Dictionary> dictionary_;
  std::vector<std::string> ngram_languages_;
  std::vector<int32_t> whitelist_codepoints_;
};

// The first "DATADIR" of `file_name` replaced by `data_dir`.
std::string ReplaceFirstDataDir(const std::string& file_name, const std::string& data_dir);

REGISTER_OCR_WORD_RECOGNIZER(PairwiseBeamSearch, "./ocr/scene/recognition/pairwise_beam_search.h");

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_RECOGNITION_PAIRWISE_BEAM_SEARCH_H_
