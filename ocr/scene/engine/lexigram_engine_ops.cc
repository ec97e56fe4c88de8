// LexigramEngine: corrections, thread counts, the detector's image size,
// compute resources and the wake lock.
#include <algorithm>
#include <vector>

#include "base/logging.h"
#include "ocr/scene/detection/text_detector.h"
#include "ocr/scene/engine/compute_resource_manager.h"
#include "ocr/scene/engine/lexigram_engine.h"
#include "ocr/scene/recognition/script_detector.h"
#include "ocr/scene/recognition/word_recognizer.h"
#include "ocr/scene/segmentation/word_segmenter.h"
#include "ocr/scene/utils/apply_corrections.h"
#include "ocr/scene/utils/engine_closures.h"

namespace ocr {
namespace scene {

// Times the corrections into a local record first, so that the figures end up in exactly one
// place: the caller's record when one is given, else the running engine statistics, else nowhere.
// The result is that of the free function, whichever record is used.
bool LexigramEngine::ApplyCorrections(const std::vector<TextBox>& corrections,
                                      std::vector<LineBox>* lines,
                                      OcrEngineMeasurements* measurements) {
  OcrEngineMeasurements local;
  // The leading :: is needed: inside this member the plain name would find the member itself, with
  // the same argument types, and recurse without end.
  const bool ok = ::ocr::scene::ApplyCorrections(corrections, lines, &local);
  // A caller with its own record keeps this run out of engine_stats_; adding to both would count
  // the same time twice.
  if (measurements != nullptr) {
    AccumulateMeasurements(local, measurements);
  } else if (engine_stats_ != nullptr) {
    AccumulateMeasurements(local, engine_stats_.get());
  }
  return ok;
}

// Reports the largest thread count found in the manager, the settings and the components, so one
// component left at a higher count decides the answer.
int LexigramEngine::GetNumThreads() {
  int n = std::max(compute_resource_manager_ != nullptr
                       ? compute_resource_manager_->preferences().num_threads()
                       : 0,
                   settings_.num_threads());
  // A nonzero second count stands in for the recognizers' own: with it at 4 and a recognizer at 8
  // the result is 4, while at 0 the result is 8.
  if (settings_.second_num_threads() != 0) {
    n = std::max(n, settings_.second_num_threads());
  } else {
    for (const auto& r : recognizers_) {
      if (r != nullptr) n = std::max(n, r->GetNumThreads());
    }
  }
  for (const auto& s : segmenters_) {
    if (s != nullptr) n = std::max(n, static_cast<int>(s->GetNumThreads()));
  }
  if (text_detector_ != nullptr) n = std::max(n, text_detector_->GetNumThreads());
  if (script_detector_ != nullptr) n = std::max(n, script_detector_->GetNumThreads());
  // Counts of 0 and 1 both report 1, so a caller never gets zero threads.
  return n >= 2 ? n : 1;
}

void LexigramEngine::SetNumThreads(int num_threads) {
  // Negative counts are fatal in the thread pool and large ones would start
  // that many threads per call.
  const int n = std::min(std::max(num_threads, 1), kMaxEngineThreads);
  // Works on a copy of the stored preferences, so that only the thread count changes and the
  // resource list survives.
  ComputeResourcePreferences prefs = compute_resource_manager_->preferences();
  prefs.set_num_threads(n);
  compute_resource_manager_->SetComputeResourcePreferences(prefs);
  // Reads the count back from the manager, so that the components get what it stored. This comes
  // after the store for that reason.
  SetComponentThreads(compute_resource_manager_->preferences().num_threads());
}

// Returns 0 when the engine has no detector.
int LexigramEngine::GetDetectorMaxImageSize() {
  return text_detector_ != nullptr ? text_detector_->GetMaxImageSize() : 0;
}

void LexigramEngine::SetDetectorMaxImageSize(int size) {
  if (text_detector_ != nullptr) text_detector_->SetMaxImageSize(size);
}

void LexigramEngine::GetDefaultComputeResourcePreferences(ComputeResourcePreferences* prefs) {
  ComputeResourceManager::GetDefaultComputeResourcePreferences(prefs);
}

void LexigramEngine::GetAvailableComputeResources(ComputeResourcePreferences* prefs) {
  compute_resource_manager_->GetAvailableComputeResources(prefs);
}

// A null pointer ends the process here; otherwise the caller gets a copy, and changes to it take
// effect only through SetComputeResourcePreferences.
void LexigramEngine::GetComputeResourcePreferences(ComputeResourcePreferences* prefs) {
  CHECK(prefs != nullptr);
  *prefs = compute_resource_manager_->preferences();
}

// Hands the preferences to the manager only; unlike SetNumThreads, this method does not call
// SetComponentThreads.
void LexigramEngine::SetComputeResourcePreferences(const ComputeResourcePreferences& prefs) {
  compute_resource_manager_->SetComputeResourcePreferences(prefs);
}

// Answers -1 without a manager, else whatever the manager returns, which can be -1 as well when
// there is no wake-lock service.
int LexigramEngine::AcquireWakelock() {
  return compute_resource_manager_ != nullptr ? compute_resource_manager_->AcquireWakelock() : -1;
}

int LexigramEngine::ReleaseWakelock() {
  return compute_resource_manager_ != nullptr ? compute_resource_manager_->ReleaseWakelock() : -1;
}

// Reaching this body ends the process; neither argument is looked at first.
void LexigramEngine::AdjustDetection(Pix* pix, DetectionBox* detection) {
  LOG(FATAL) << "Unsupported: to be implemented in derived class.";
}

}  // namespace scene
}  // namespace ocr
