/*
 * Splits text into marked tokens and turns the embedding network's scores for them into a ranked
 * list of language codes. The constructor runs Setup once, which takes the network, the language
 * list and the feature settings from the model provider and then compares their sizes. Its
 * outcome, kept in valid_, decides whether FindLanguages uses the network at all. FindLanguages
 * hands the tokens to the extractor, the features to the network and the scores to a softmax, and
 * LanguageForLabel names each output by its position in the language list.
 */
#include "nlp/vetch/components/lang_id/mobile/lang-id.h"

#include <algorithm>
#include <cctype>

#include "absl/strings/numbers.h"
#include "base/logging.h"
#include "nlp/vetch/components/common/mobile/utils.h"
#include "nlp/vetch/components/lang_id/mobile/fast-exp.h"
#include "nlp/vetch/components/lang_id/mobile/features/char-ngram-feature.h"
#include "nlp/vetch/components/lang_id/mobile/features/relevant-script-feature.h"
#include "nlp/vetch/components/lang_id/mobile/script/script-detector.h"
#include "util/utf8/unilib.h"

namespace nlp_vetch {
namespace mobile {
namespace lang_id {

const char kUnknownLanguageCode[] = "und";

namespace {

// The library's components, registered when it is loaded (the engine's
// load-time registration calls the same once-only functions).
const bool kComponentsRegistered = [] {
  // `&=` on bool does not short-circuit, so a failed registration does not keep the later ones
  // from running.
  bool ok = RegisterContinuousBagOfNgramsFeature();
  ok &= RegisterRelevantScriptFeature();
  ok &= RegisterApproxScriptDetector();
  ok &= RegisterTinyScriptDetector();
  return ok;
}();

// Bytes of a UTF-8 character by the high four bits of its lead byte.
inline int CharLength(unsigned char lead) {
  // Indices 8 to 11, the continuation bytes 0x80-0xBF, count as one byte so that a scan moves past
  // a stray one. 0xC3 gives index 12 and length 2, 0xE2 index 14 and length 3.
  static const unsigned char kLen[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 3, 4};
  return kLen[lead >> 4];
}

// End of the prefix made of whole characters before the first NUL.
size_t Utf8PrefixEnd(const char* text, size_t num_bytes) {
  size_t i = 0;
  while (i < num_bytes && text[i] != '\0') {
    const size_t n = static_cast<size_t>(CharLength(static_cast<unsigned char>(text[i])));
    // Compared by subtraction, which cannot wrap because i < num_bytes here. For "ab" followed by
    // 0xE2 0x82, i is 2, n is 3 and 2 bytes remain, so the result is 2.
    if (n > num_bytes - i) break;
    i += n;
  }
  return i;
}

void AppendLowered(const char* c, int n, std::string* out) {
  int32_t codepoint;
  const int used = unilib::DecodeUTF8Char(c, n, &codepoint);
  // Bytes that do not decode to exactly the n bytes promised by the lead byte are copied as they
  // are. A real U+FFFD takes the same branch and has no lower case anyway.
  if (codepoint == unilib::kReplacement || used != n) {
    out->append(c, n);
    return;
  }
  char buf[4];
  const int len = unilib::EncodeUTF8Char(unilib::SimpleToLower(codepoint), buf);
  out->append(buf, len);
}

}  // namespace

void TokenizeText(const char* text, size_t num_bytes, bool lowercase, Sentence* sentence) {
  sentence->clear();
  if (text == nullptr) return;
  const size_t end = Utf8PrefixEnd(text, num_bytes);
  std::string token;
  bool in_token = false;
  size_t i = 0;
  while (i < end) {
    // unsigned char: the C classification functions are undefined for
    // negative values, which stray bytes 0x80-0xFF would be as plain char.
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    const int n = CharLength(lead);
    const bool separator = n == 1 && !std::isalpha(lead);
    if (separator) {
      if (in_token) {
        token.push_back('$');
        sentence->push_back(token);
        in_token = false;
      }
    } else {
      if (!in_token) {
        token.assign("^");
        in_token = true;
      }
      if (!lowercase) {
        token.append(text + i, n);
      } else if (n == 1) {
        token.push_back(static_cast<char>(std::tolower(lead)));
      } else {
        AppendLowered(text + i, n, &token);
      }
    }
    // Utf8PrefixEnd stepped with the same CharLength, so i lands exactly on end and the n bytes
    // read above stay inside the prefix.
    i += n;
  }
  if (in_token) {
    token.push_back('$');
    sentence->push_back(token);
  }
}

LangId::LangId(std::unique_ptr<ModelProvider> model_provider)
    : model_provider_(std::move(model_provider)) {
  // Runs in the body, after the default member initialisers, which would otherwise overwrite what
  // Setup stores.
  valid_ = Setup();
}

LangId::~LangId() = default;

bool LangId::Setup() {
  if (model_provider_ == nullptr || !model_provider_->is_valid()) {
    LOG(ERROR) << "Invalid model provider";
    return false;
  }
  const EmbeddingNetworkParams* params = model_provider_->network_params();
  if (params == nullptr) {
    LOG(ERROR) << "No NN params";
    return false;
  }
  // The network's own checks are fatal: a model from outside is checked first.
  if (!EmbeddingNetwork::CheckParams(*params)) {
    LOG(ERROR) << "Unusable NN params";
    return false;
  }
  network_ = std::make_unique<EmbeddingNetwork>(params);
  languages_ = model_provider_->languages();
  if (languages_.empty()) {
    LOG(ERROR) << "No known languages";
    return false;
  }
  // A copy, because the provider hands out a const context while the extractor's Setup and Init
  // take a mutable one.
  TaskContext context = *model_provider_->task_context();
  lowercase_input_ = context.Get("lang_id_lowercase_input", false);
  if (!feature_extractor_.Setup(&context)) {
    LOG(ERROR) << "Unable to set up the feature extractor";
    return false;
  }
  default_threshold_ = static_cast<float>(context.Get("reliability_thresh", 0.5));
  ParsePerLanguageThresholds(context.Get("per_lang_reliability_thresholds", ""));
  if (!feature_extractor_.Init(&context)) {
    LOG(ERROR) << "Unable to initialise the feature extractor";
    return false;
  }
  feature_extractor_.RequestWorkspaces(feature_extractor_.mutable_workspace_registry());
  return ValidateModelAgainstFeatures();
}

// The network trusts its caller to hand it features that fit its matrices;
// with a model from outside that is checked here, once, instead of at the
// first text.
bool LangId::ValidateModelAgainstFeatures() const {
  const int num_spaces = network_->num_embedding_spaces();
  const int num_extractors = feature_extractor_.NumExtractors();
  // Establishes one extractor and one embedding dimension per space, which the loop below relies
  // on when it indexes extractor(i).
  if (num_extractors != num_spaces || feature_extractor_.NumEmbeddings() != num_spaces) {
    LOG(ERROR) << "The model has " << num_spaces << " embedding spaces, " << num_extractors
               << " feature models and " << feature_extractor_.NumEmbeddings()
               << " embedding dimensions";
    return false;
  }
  const EmbeddingNetworkParams* params = model_provider_->network_params();
  for (int i = 0; i < num_spaces; ++i) {
    const std::vector<FeatureType*>& types = feature_extractor_.extractor(i).feature_types();
    const int num_features = params->embedding_num_features(i);
    // Fewer types than slots is accepted; only an excess is refused.
    if (static_cast<int>(types.size()) > num_features) {
      LOG(ERROR) << "Embedding space #" << i << " has " << types.size()
                 << " feature types but room for " << num_features;
      return false;
    }
    const int rows = network_->embedding_matrix(i).rows;
    for (const FeatureType* type : types) {
      // Equality is allowed: ids 0 to 3 fit 4 rows, while a domain of 5 would also bring id 4,
      // past the last row.
      if (type->GetDomainSize() > rows) {
        LOG(ERROR) << "Feature " << type->name() << " has " << type->GetDomainSize()
                   << " values but embedding space #" << i << " only " << rows << " rows";
        return false;
      }
    }
  }
  return true;
}

void LangId::ParsePerLanguageThresholds(const std::string& setting) {
  // Broken pieces are logged and skipped without failing the set-up. In "en=0.1,en=0.2" the second
  // assignment replaces the first, leaving 0.2 for en.
  for (const std::string& piece : utils::SplitByChar(setting, ',')) {
    if (piece.empty()) continue;
    const std::vector<std::string> parts = utils::SplitByChar(piece, '=');
    float threshold;
    if (parts.size() == 2 && absl::SimpleAtof(parts[1], &threshold)) {
      per_lang_thresholds_[parts[0]] = threshold;
    } else {
      LOG(ERROR) << "Broken token: \"" << piece << "\"";
    }
  }
}

std::string LangId::LanguageForLabel(int label) const {
  // With 2 languages and 3 network outputs, labels 0 and 1 are named and label 2 falls through to
  // "und".
  if (label >= 0 && label < static_cast<int>(languages_.size())) return languages_[label];
  LOG(ERROR) << "Softmax label " << label << " outside range [0, " << languages_.size() << ")";
  return kUnknownLanguageCode;
}

void LangId::FindLanguages(const char* text, size_t num_bytes,
                           std::vector<std::pair<std::string, float>>* result) {
  if (result == nullptr) return;
  result->clear();
  if (!valid_) {
    result->emplace_back(kUnknownLanguageCode, 1.0f);
    return;
  }
  Sentence sentence;
  TokenizeText(text, num_bytes, lowercase_input_, &sentence);
  std::vector<FeatureVector> features(feature_extractor_.NumEmbeddings());
  feature_extractor_.ExtractFeatures(&sentence, &features);
  std::vector<float> scores;
  network_->ComputeFinalScores(features, &scores);
  const std::vector<float> softmax = ComputeSoftmax(scores, 1.0f);
  float total = 0;
  for (size_t i = 0; i < softmax.size(); ++i) {
    result->emplace_back(LanguageForLabel(static_cast<int>(i)), softmax[i]);
    total += softmax[i];
  }
  // Dividing by the sum removes the rounding left by the softmax, so the probabilities add up to 1
  // within float precision.
  for (auto& entry : *result) entry.second /= total;
  std::sort(result->begin(), result->end(),
            [](const std::pair<std::string, float>& a, const std::pair<std::string, float>& b) {
              // Entries equal in both fields, such as two "und" outputs with the same probability,
              // are interchangeable, so the visible order is fully determined.
              if (a.second != b.second) return a.second > b.second;
              return a.first < b.first;
            });
}

}  // namespace lang_id
}  // namespace mobile
}  // namespace nlp_vetch
