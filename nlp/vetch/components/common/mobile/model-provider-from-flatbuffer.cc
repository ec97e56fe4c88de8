/*
 * Loads a language identification model from a caller's buffer in one pass, run by the
 * constructor: container, task parameters, language list, network. The first step that fails logs
 * and returns, so the object is marked valid only after the last one.
 */
#include "nlp/vetch/components/common/mobile/model-provider-from-flatbuffer.h"

#include "base/logging.h"
#include "nlp/vetch/components/common/mobile/model-utils.h"
#include "nlp/vetch/components/common/mobile/utils.h"

namespace nlp_vetch {
namespace mobile {
namespace lang_id {
namespace {
constexpr char kNetworkInputName[] = "language-identifier-network";
}  // namespace

ModelProviderFromFlatbuffer::ModelProviderFromFlatbuffer(const char* bytes, size_t num_bytes) {
  Initialize(bytes, num_bytes);
}

void ModelProviderFromFlatbuffer::Initialize(const char* bytes, size_t num_bytes) {
  model_ = GetModel(bytes, num_bytes);
  if (model_ == nullptr) {
    LOG(ERROR) << "Unable to initialize ModelProviderFromFlatbuffer";
    return;
  }
  if (model_->parameters() != nullptr) {
    // Entries without a name or value are skipped and do not fail the load. SetParameter replaces,
    // so x=1 followed by x=2 leaves 2.
    for (const fbs::ModelParameter* p : *model_->parameters()) {
      if (p == nullptr || p->name() == nullptr || p->value() == nullptr) continue;
      context_.SetParameter(p->name()->str(), p->value()->str());
    }
  }
  languages_ = utils::SplitByChar(context_.Get("supported_languages", ""), ',');
  if (languages_.empty()) {
    LOG(ERROR) << "Unable to find list of supported_languages";
    return;
  }
  // GetInputBytes accepts a null input, so one check covers both a missing input and one without
  // data.
  const auto bytes_of_input = GetInputBytes(GetInputByName(model_, kNetworkInputName));
  if (bytes_of_input.first == nullptr) {
    LOG(ERROR) << "Unable to get bytes for model input " << kNetworkInputName;
    return;
  }
  auto params = std::make_unique<EmbeddingNetworkParamsFromFlatbuffer>(bytes_of_input.first,
                                                                       bytes_of_input.second);
  if (!params->is_valid()) {
    LOG(ERROR) << "EmbeddingNetworkParamsFromFlatbuffer not valid";
    return;
  }
  // Stored only once checked, so network_params() stays null for a refused network.
  nn_params_ = std::move(params);
  is_valid_ = true;
}

}  // namespace lang_id
}  // namespace mobile
}  // namespace nlp_vetch
