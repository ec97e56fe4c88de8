/*
 * Runs a text classifier's model through a CompaxLstmClient built from the settings that the base
 * class has parsed. The thread count and the model runs are passed straight to that client.
 */
#include "ocr/scene/classifiers/compax_text_classifier.h"

#include "absl/strings/str_replace.h"
#include "ocr/scene/utils/data_dirs.h"

namespace ocr {
namespace scene {

CompaxTextClassifier::CompaxTextClassifier(const TextClassifierSettings& envelope)
    : TensorTextClassifier(envelope) {
  // When the base failed to initialize, client_ stays null and the thread methods do nothing or
  // give 0.
  if (!initialized_) return;
  // A copy, so settings_ keeps the unexpanded DATADIR path.
  TensorflowLstmClientSettings client_settings = settings_.lstm_client_settings();
  client_settings.set_model_dir(absl::StrReplaceAll(client_settings.model_dir(),
                                                    {{"DATADIR", FLAGS_word_segmenter_data_dir}}));
  client_.reset(new CompaxLstmClient(client_settings));
  initialized_ = client_ != nullptr;
}

CompaxTextClassifier::~CompaxTextClassifier() = default;

int CompaxTextClassifier::GetNumThreads() const {
  return client_ == nullptr ? 0 : client_->GetNumThreads();
}

void CompaxTextClassifier::SetNumThreads(int num_threads) {
  if (client_ != nullptr) client_->SetNumThreads(num_threads);
}

bool CompaxTextClassifier::RunModel(const Pixa* crops, bool last_column_only,
                                    std::vector<std::vector<std::vector<float>>>* outputs) const {
  // Needs a client, so call it only after a successful construction. The status is reduced to a
  // bool and its message is dropped.
  return client_->ComputeScores(crops, last_column_only, outputs).ok();
}

REGISTER_TEXT_CLASSIFIER(CompaxTextClassifier, "./ocr/scene/classifiers/compax_text_classifier");

}  // namespace scene
}  // namespace ocr
