/*
 * Reads a model container without copying it: verify the buffer, find an input by name, take that
 * input's bytes. Each step accepts the null result of the step before, so a caller can chain them
 * and test only the last pointer.
 */
#include "nlp/vetch/components/common/mobile/model-utils.h"

#include "base/logging.h"

namespace nlp_vetch {
namespace mobile {

const fbs::Model* GetModel(const char* bytes, size_t num_bytes) {
  if (bytes == nullptr || num_bytes == 0) {
    LOG(ERROR) << "GetModel called on an empty / null string_view";
    return nullptr;
  }
  // Verification has to come first, since fbs::GetModel merely follows the offsets in the buffer
  // without checking bounds.
  flatbuffers::Verifier verifier(reinterpret_cast<const uint8_t*>(bytes), num_bytes);
  if (!fbs::VerifyModelBuffer(verifier)) {
    LOG(ERROR) << "Not a valid Model flatbuffer";
    return nullptr;
  }
  return fbs::GetModel(bytes);
}

const fbs::ModelInput* GetInputByName(const fbs::Model* model, const std::string& name) {
  if (model == nullptr) {
    LOG(ERROR) << "GetInputByName called with model == nullptr";
    return nullptr;
  }
  const auto* inputs = model->inputs();
  if (inputs == nullptr) return nullptr;
  for (const fbs::ModelInput* input : *inputs) {
    if (input == nullptr || input->name() == nullptr) continue;
    if (input->name()->str() == name) return input;
  }
  return nullptr;
}

std::pair<const char*, size_t> GetInputBytes(const fbs::ModelInput* input) {
  if (input == nullptr || input->data() == nullptr) {
    LOG(ERROR) << "ModelInput has no content";
    return {nullptr, 0};
  }
  // A data vector that is present but empty gives a non-null pointer and size 0, so null means
  // absent, not empty.
  return {reinterpret_cast<const char*>(input->data()->data()), input->data()->size()};
}

}  // namespace mobile
}  // namespace nlp_vetch
