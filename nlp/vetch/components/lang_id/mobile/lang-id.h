// The language of a UTF-8 text: the text is cut into tokens, character
// n-gram and script features are extracted per embedding space, the
// embedding network scores them and the softmax of the scores, labelled with
// the model's language codes, is the answer.
#ifndef NLP_VETCH_COMPONENTS_LANG_ID_MOBILE_LANG_ID_H_
#define NLP_VETCH_COMPONENTS_LANG_ID_MOBILE_LANG_ID_H_

#include <stddef.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "nlp/vetch/components/common/mobile/embedding-network.h"
#include "nlp/vetch/components/common/mobile/feature-extractor.h"
#include "nlp/vetch/components/common/mobile/model-provider.h"

namespace nlp_vetch {
namespace mobile {
namespace lang_id {

// The code of the unknown language.
extern const char kUnknownLanguageCode[];

class LangId {
 public:
  // Takes ownership of `model_provider` (null is allowed) and sets up. A
  // failed set-up (an invalid provider, no network, no languages, model
  // values the features or the network cannot work with) is logged and
  // leaves an identifier that answers ("und", 1.0) to every text.
  explicit LangId(std::unique_ptr<ModelProvider> model_provider);
  LangId(const LangId&) = delete;
  LangId& operator=(const LangId&) = delete;
  ~LangId();

  bool is_valid() const { return valid_; }

  // Replaces *result with (language, probability) for every softmax output,
  // most probable first (ties by code), the probabilities summing to 1. Reads
  // the `num_bytes` bytes at `text` up to the first NUL; a character cut off
  // at the end is dropped. A null `result` does nothing. One call at a time
  // per object: the features keep scratch state.
  void FindLanguages(const char* text, size_t num_bytes,
                     std::vector<std::pair<std::string, float>>* result);

  // The reliability settings of the model (read at set-up; no identification
  // consults them).
  float reliability_threshold() const { return default_threshold_; }
  const std::unordered_map<std::string, float>& per_language_thresholds() const {
    return per_lang_thresholds_;
  }

 private:
  bool Setup();
  bool ValidateModelAgainstFeatures() const;
  void ParsePerLanguageThresholds(const std::string& setting);
  std::string LanguageForLabel(int label) const;

  // Declared in this order so that the provider, which owns the memory the
  // network reads, is destroyed last.
  std::unique_ptr<ModelProvider> model_provider_;
  bool lowercase_input_ = false;
  LangIdEmbeddingFeatureExtractor feature_extractor_;
  std::unique_ptr<EmbeddingNetwork> network_;
  bool valid_ = false;
  float default_threshold_ = 0.5f;
  std::unordered_map<std::string, float> per_lang_thresholds_;
  std::vector<std::string> languages_;
};

// The token list of a text: every maximal run of characters that are not
// separators, as "^" + run + "$". One-byte characters other than ASCII
// letters (and stray bytes 0x80-0xBF) separate; every longer character
// belongs to a token. With `lowercase`, ASCII letters are lowered and longer
// characters take their simple lower-case mapping. Stops before a NUL byte
// and before a character that would end beyond `num_bytes`.
void TokenizeText(const char* text, size_t num_bytes, bool lowercase, Sentence* sentence);

}  // namespace lang_id
}  // namespace mobile
}  // namespace nlp_vetch

#endif  // NLP_VETCH_COMPONENTS_LANG_ID_MOBILE_LANG_ID_H_
