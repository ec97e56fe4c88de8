/*
 * Recognizes batches of text lines by handing them to a single CompaxLstmClient, which the
 * constructor creates once the base is initialized. The settings calls forward to that client and
 * fall back to 0 or no action without one, while ClassifyLines requires it.
 */
#include "ocr/scene/recognition/compax_lstm_recognizer.h"

#include <memory>
#include <mutex>
#include <vector>

namespace ocr {
namespace scene {

CompaxLstmRecognizer::CompaxLstmRecognizer(const WordRecognizerSettings& settings,
                                           ComputeResourceManager* manager)
    : MobileLstmRecognizer(settings, manager) {
  // Leaves client_ null when the base failed, which is why the forwarding methods test it.
  if (!IsInitialized()) return;
  const TensorflowLstmClientSettings& client_settings =
      this->settings().tensorflow_client_settings_first();
  set_step_width(client_settings.frame_width());
  client_ = std::make_unique<CompaxLstmClient>(client_settings);
  set_num_sparse_outputs(client_->NumSparseOutputs());
  // The base's flag is true at this point; the client's state replaces it, so a failed client
  // makes the recognizer uninitialized too.
  set_initialized(client_->IsInitialized());
}

CompaxLstmRecognizer::~CompaxLstmRecognizer() = default;

void CompaxLstmRecognizer::SetEnableProcessing(bool enabled) {
  MobileLstmRecognizer::SetEnableProcessing(enabled);
  if (client_ != nullptr) client_->SetEnableProcessing(enabled);
}

int CompaxLstmRecognizer::GetNumThreads() const {
  return client_ != nullptr ? client_->GetNumThreads() : 0;
}

void CompaxLstmRecognizer::SetNumThreads(int num_threads) {
  if (client_ != nullptr) client_->SetNumThreads(num_threads);
}

int CompaxLstmRecognizer::NumSparseOutputs() const {
  return client_ != nullptr ? client_->NumSparseOutputs() : 0;
}

util::Status CompaxLstmRecognizer::ClassifyLines(const Pixa* lines,
                                                 std::vector<StepScores>* scores) {
  // Held until the scores are computed, so concurrent callers queue here.
  std::lock_guard<std::mutex> lock(run_mutex_);
  return client_->ComputeScores(lines, false, scores);
}

}  // namespace scene
}  // namespace ocr
