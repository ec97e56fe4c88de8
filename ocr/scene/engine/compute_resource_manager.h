// Holds the engine's compute-resource preferences and derives from them
// whether model clients try the imaging co-processor first and whether they
// may run on the CPU; owns the co-processor's wake-lock service.
//
// Not thread-safe: callers that change preferences while detectors run
// serialise that themselves.
#ifndef OCR_SCENE_ENGINE_COMPUTE_RESOURCE_MANAGER_H_
#define OCR_SCENE_ENGINE_COMPUTE_RESOURCE_MANAGER_H_

#include <memory>

#include "ml/ocr/nnapi/ocr_nnapi_system_wrapper.h"
#include "ocr/scene/proto/compute_resource.pb.h"

namespace ocr {
namespace scene {

class ComputeResourceManager {
 public:
  // Default preferences, both flags true, and the wake-lock service when
  // the device has one.
  ComputeResourceManager();
  ComputeResourceManager(const ComputeResourceManager&) = delete;
  ComputeResourceManager& operator=(const ComputeResourceManager&) = delete;

  // Clears `prefs` (not null) and fills in the defaults, most preferred
  // first: {IPU, ENABLED}, {IPU, MODE_UNSPECIFIED}, {CPU}.
  static void GetDefaultComputeResourcePreferences(ComputeResourcePreferences* prefs);

  // Clears `prefs` (not null) and lists the default entries this device can
  // use, with num_threads present and 0.
  void GetAvailableComputeResources(ComputeResourcePreferences* prefs) const;

  // Stores a copy of `prefs` and derives the flags: each {IPU, ENABLED}
  // entry before the first CPU entry sets UseAccelerator; the first CPU entry
  // sets AllowCpu and ends the walk.
  void SetComputeResourcePreferences(const ComputeResourcePreferences& prefs);

  const ComputeResourcePreferences& preferences() const { return preferences_; }
  bool UseAccelerator() const { return use_accelerator_; }
  bool AllowCpu() const { return allow_cpu_; }

  // The service's result, or -1 without a service.
  int AcquireWakelock();
  int ReleaseWakelock();

 private:
  ComputeResourcePreferences preferences_;
  std::unique_ptr<mosaro_nn::OcrNNApiSystemWrapper> wakelock_;
  bool use_accelerator_ = true;
  bool allow_cpu_ = true;
};

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_ENGINE_COMPUTE_RESOURCE_MANAGER_H_
