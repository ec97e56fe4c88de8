// What a language identifier needs of its model: task parameters, network
// weights and the language codes of the softmax outputs.
#ifndef NLP_VETCH_COMPONENTS_COMMON_MOBILE_MODEL_PROVIDER_H_
#define NLP_VETCH_COMPONENTS_COMMON_MOBILE_MODEL_PROVIDER_H_

#include <string>
#include <vector>

#include "nlp/vetch/components/common/mobile/embedding-network-params.h"
#include "nlp/vetch/components/common/mobile/task-context.h"

namespace nlp_vetch {
namespace mobile {
namespace lang_id {

class ModelProvider {
 public:
  ModelProvider() = default;
  ModelProvider(const ModelProvider&) = delete;
  ModelProvider& operator=(const ModelProvider&) = delete;
  virtual ~ModelProvider() = default;

  bool is_valid() const { return is_valid_; }

  virtual const TaskContext* task_context() = 0;
  // Null when the model has none; owned by the provider.
  virtual const EmbeddingNetworkParams* network_params() = 0;
  // Language codes in softmax-label order.
  virtual std::vector<std::string> languages() = 0;

 protected:
  bool is_valid_ = false;
};

}  // namespace lang_id
}  // namespace mobile
}  // namespace nlp_vetch

#endif  // NLP_VETCH_COMPONENTS_COMMON_MOBILE_MODEL_PROVIDER_H_
