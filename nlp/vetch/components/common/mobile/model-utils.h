// Reading the "SM00" model container in place.
#ifndef NLP_VETCH_COMPONENTS_COMMON_MOBILE_MODEL_UTILS_H_
#define NLP_VETCH_COMPONENTS_COMMON_MOBILE_MODEL_UTILS_H_

#include <stddef.h>

#include <string>
#include <utility>

#include "nlp/vetch/components/common/mobile/model_generated.h"

namespace nlp_vetch {
namespace mobile {

// The root of a verified container (the FlatBuffers verifier at its
// defaults, depth 64 and 1,000,000 tables), or null after an ERROR log.
// The table points into `bytes`.
const fbs::Model* GetModel(const char* bytes, size_t num_bytes);

// The first input called exactly `name`, or null.
const fbs::ModelInput* GetInputByName(const fbs::Model* model, const std::string& name);

// (pointer, size) of the input's data, or (null, 0) after an ERROR log.
std::pair<const char*, size_t> GetInputBytes(const fbs::ModelInput* input);

}  // namespace mobile
}  // namespace nlp_vetch

#endif  // NLP_VETCH_COMPONENTS_COMMON_MOBILE_MODEL_UTILS_H_
