/*
 * Scores text lines with one of two clients and decides per call which one runs. Both constructors
 * end in InitClients, which stores the clients and settles use_coproc_ for the object's life.
 * ClassifyLines then reads the preferences afresh through ReadLinePaths and runs the chosen client
 * under run_mutex_, so runs never overlap. When the base does not initialise, both clients stay
 * null and use_coproc_ stays false, which the thread and processing methods test for.
 */
#include "ocr/scene/recognition/mosaro_lstm_recognizer.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "ocr/scene/proto/compute_resource.pb.h"
#include "ocr/scene/segmentation/compax_lstm_client.h"
#include "ocr/scene/segmentation/mosaro_lstm_client.h"

namespace ocr {
namespace scene {

LinePaths ReadLinePaths(const ComputeResourceManager* manager) {
  LinePaths paths;
  if (manager == nullptr) {
    paths.coproc_wanted = true;
    paths.cpu_allowed = true;
    return paths;
  }
  // Order matters, because the loop ends at the first CPU entry: an enabled IPU before CPU sets
  // both flags, while CPU before IPU sets only cpu_allowed. A CPU entry counts whatever its mode,
  // and an empty list leaves both flags false.
  for (const ComputeResource& r : manager->preferences().resources()) {
    if (r.type() == ComputeResource::IPU && r.mode() == ComputeResource::ENABLED) {
      paths.coproc_wanted = true;
    }
    if (r.type() == ComputeResource::CPU) {
      paths.cpu_allowed = true;
      break;
    }
  }
  return paths;
}

MosaroLstmRecognizer::MosaroLstmRecognizer(const WordRecognizerSettings& settings,
                                           ComputeResourceManager* manager)
    : MobileLstmRecognizer(settings, manager) {
  if (!IsInitialized()) return;
  // The constructor parameter hides the settings() method of the same name, hence this->.
  const TensorflowLstmClientSettings& s = this->settings().tensorflow_client_settings_first();
  auto mosaro = std::make_unique<MosaroLstmClient>(s);
  // Read before the call below, whose arguments move the client away.
  const bool ready = mosaro->ready();
  InitClients(std::move(mosaro), ready, std::make_unique<CompaxLstmClient>(s));
}

MosaroLstmRecognizer::MosaroLstmRecognizer(const WordRecognizerSettings& settings,
                                           ComputeResourceManager* manager,
                                           std::unique_ptr<TensorLstmClient> mosaro_client,
                                           bool coproc_ready,
                                           std::unique_ptr<TensorLstmClient> compax_client)
    : MobileLstmRecognizer(settings, manager) {
  if (!IsInitialized()) return;
  InitClients(std::move(mosaro_client), coproc_ready, std::move(compax_client));
}

void MosaroLstmRecognizer::InitClients(std::unique_ptr<TensorLstmClient> mosaro_client,
                                       bool coproc_ready,
                                       std::unique_ptr<TensorLstmClient> compax_client) {
  set_step_width(settings().tensorflow_client_settings_first().frame_width());
  mosaro_client_ = std::move(mosaro_client);
  use_coproc_ = coproc_ready;
  if (!use_coproc_) LOG(ERROR) << "Mosaro recognizer init error, fall back to Compax";
  compax_client_ = std::move(compax_client);
  // Must come after both clients are stored, since NumSparseOutputs() asks each of them.
  set_num_sparse_outputs(NumSparseOutputs());
}

MosaroLstmRecognizer::~MosaroLstmRecognizer() {
  compax_client_.reset();
  mosaro_client_.reset();
}

void MosaroLstmRecognizer::SetEnableProcessing(bool enabled) {
  MobileLstmRecognizer::SetEnableProcessing(enabled);
  if (use_coproc_) mosaro_client_->SetEnableProcessing(enabled);
  if (compax_client_ != nullptr) compax_client_->SetEnableProcessing(enabled);
}

int MosaroLstmRecognizer::GetNumThreads() const {
  if (use_coproc_) return mosaro_client_->GetNumThreads();
  return compax_client_ != nullptr ? compax_client_->GetNumThreads() : 0;
}

void MosaroLstmRecognizer::SetNumThreads(int num_threads) {
  // InitClients sets both clients together, so this one test covers the co-processor client too.
  if (compax_client_ == nullptr) return;
  compax_client_->SetNumThreads(num_threads);
  mosaro_client_->SetNumThreads(std::min(num_threads, 1));
}

int MosaroLstmRecognizer::NumSparseOutputs() const {
  if (compax_client_ == nullptr) return 0;
  // A request can switch clients midway, so callers must get the same score layout from either.
  CHECK(mosaro_client_->NumSparseOutputs() == compax_client_->NumSparseOutputs());
  return mosaro_client_->NumSparseOutputs();
}

util::Status MosaroLstmRecognizer::ClassifyLines(const Pixa* lines,
                                                 std::vector<StepScores>* scores) {
  const LinePaths paths = ReadLinePaths(manager());
  std::lock_guard<std::mutex> lock(run_mutex_);
  if (paths.coproc_wanted && use_coproc_) {
    LOG(INFO) << "Using mosaro to infer in recognizer";
    util::Status status = mosaro_client_->ComputeScores(lines, false, scores);
    if (status.ok()) return status;
    LOG(ERROR) << status;
    // Without the CPU the caller gets the co-processor's own error.
    if (!paths.cpu_allowed) return status;
    LOG(ERROR) << "falling back to Compax";
    // Drops whatever the failed run left, so that the result holds only the second run's scores.
    scores->clear();
    return compax_client_->ComputeScores(lines, false, scores);
  }
  // Also reached when the co-processor is wanted but did not get ready.
  if (paths.cpu_allowed) return compax_client_->ComputeScores(lines, false, scores);
  // Java may set an empty preference list; the single-line form needs
  // exactly one score list, so say why there is none.
  return util::Status(util::error::FAILED_PRECONDITION, "no allowed compute resource");
}

}  // namespace scene
}  // namespace ocr
