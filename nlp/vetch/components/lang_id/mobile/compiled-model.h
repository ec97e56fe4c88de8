// The language-identification model compiled into the library (an "SM00"
// container made at build time by model/model-maker.cc) and the factory of
// identifiers over it.
#ifndef NLP_VETCH_COMPONENTS_LANG_ID_MOBILE_COMPILED_MODEL_H_
#define NLP_VETCH_COMPONENTS_LANG_ID_MOBILE_COMPILED_MODEL_H_

#include <stddef.h>

#include <memory>

#include "nlp/vetch/components/lang_id/mobile/lang-id.h"

namespace nlp_vetch {
namespace mobile {
namespace lang_id {

namespace embedded_model {
// The model's bytes (static, 16-byte aligned) and their number.
const char* data();
size_t size();
}  // namespace embedded_model

// A new identifier over its own provider of the compiled-in model, or null
// when there are no model bytes. The identifier may still be invalid (see
// LangId), in which case it answers "und".
std::unique_ptr<LangId> GetLangIdFromCompiledModel();

}  // namespace lang_id
}  // namespace mobile
}  // namespace nlp_vetch

#endif  // NLP_VETCH_COMPONENTS_LANG_ID_MOBILE_COMPILED_MODEL_H_
