// A ModelProvider over an "SM00" container holding the task parameters (one
// of them "supported_languages", codes separated by ',') and the network as
// the "NS00" input "language-identifier-network".
#ifndef NLP_VETCH_COMPONENTS_COMMON_MOBILE_MODEL_PROVIDER_FROM_FLATBUFFER_H_
#define NLP_VETCH_COMPONENTS_COMMON_MOBILE_MODEL_PROVIDER_FROM_FLATBUFFER_H_

#include <stddef.h>

#include <memory>
#include <string>
#include <vector>

#include "nlp/vetch/components/common/mobile/embedding-network-params-from-flatbuffer.h"
#include "nlp/vetch/components/common/mobile/model-provider.h"
#include "nlp/vetch/components/common/mobile/model_generated.h"

namespace nlp_vetch {
namespace mobile {
namespace lang_id {

class ModelProviderFromFlatbuffer : public ModelProvider {
 public:
  // `bytes` is not owned and must outlive the provider; it is verified here.
  // Any failure is logged and leaves is_valid() false.
  ModelProviderFromFlatbuffer(const char* bytes, size_t num_bytes);

  const TaskContext* task_context() override { return &context_; }
  const EmbeddingNetworkParams* network_params() override { return nn_params_.get(); }
  std::vector<std::string> languages() override { return languages_; }

 private:
  void Initialize(const char* bytes, size_t num_bytes);

  const fbs::Model* model_ = nullptr;
  TaskContext context_;
  std::vector<std::string> languages_;
  std::unique_ptr<EmbeddingNetworkParamsFromFlatbuffer> nn_params_;
};

}  // namespace lang_id
}  // namespace mobile
}  // namespace nlp_vetch

#endif  // NLP_VETCH_COMPONENTS_COMMON_MOBILE_MODEL_PROVIDER_FROM_FLATBUFFER_H_
