#include "nlp/vetch/components/lang_id/mobile/compiled-model.h"

#include "base/logging.h"
#include "nlp/vetch/components/common/mobile/model-provider-from-flatbuffer.h"

namespace nlp_vetch {
namespace mobile {
namespace lang_id {

std::unique_ptr<LangId> GetLangIdFromCompiledModel() {
  if (embedded_model::data() == nullptr) {
    LOG(ERROR) << "nullptr embedded_model::data()";
    return nullptr;
  }
  // The array's own size: the provider must never read past it.
  return std::make_unique<LangId>(std::make_unique<ModelProviderFromFlatbuffer>(
      embedded_model::data(), embedded_model::size()));
}

}  // namespace lang_id
}  // namespace mobile
}  // namespace nlp_vetch
