/*
 * Keeps an ordered list of compute resources and reduces it to two flags, one for trying the
 * accelerator and one for allowing the CPU. Construction stores the default list and asks for the
 * wake-lock service, which may be absent; the flags keep their initial values until preferences
 * are set. Availability is worked out from the defaults and the service pointer, so stored
 * preferences do not affect it.
 */
#include "ocr/scene/engine/compute_resource_manager.h"

#include "base/logging.h"

namespace ocr {
namespace scene {

ComputeResourceManager::ComputeResourceManager() {
  GetDefaultComputeResourcePreferences(&preferences_);
  wakelock_ = mosaro_nn::OcrNNApiSystemWrapper::Create();
  // Create() hands out an initialised service; this second call is a no-op
  // kept so a service that initialises lazily is ready too.
  if (wakelock_ != nullptr) wakelock_->InitializeWakelockOemModel();
}

void ComputeResourceManager::GetDefaultComputeResourcePreferences(
    ComputeResourcePreferences* prefs) {
  CHECK(prefs != nullptr);
  prefs->Clear();
  ComputeResource* ipu = prefs->add_resources();
  ipu->set_type(ComputeResource::IPU);
  ipu->set_mode(ComputeResource::ENABLED);
  ComputeResource* ipu_off = prefs->add_resources();
  ipu_off->set_type(ComputeResource::IPU);
  ipu_off->set_mode(ComputeResource::MODE_UNSPECIFIED);
  prefs->add_resources()->set_type(ComputeResource::CPU);
}

void ComputeResourceManager::GetAvailableComputeResources(ComputeResourcePreferences* prefs) const {
  CHECK(prefs != nullptr);
  prefs->Clear();
  ComputeResourcePreferences defaults;
  GetDefaultComputeResourcePreferences(&defaults);
  // Calling the setter marks the field as present, although the defaults leave it unset and it
  // reads as 0.
  prefs->set_num_threads(defaults.num_threads());
  for (const ComputeResource& resource : defaults.resources()) {
    bool available = resource.type() == ComputeResource::CPU ||
                     (resource.type() == ComputeResource::IPU &&
                      resource.mode() == ComputeResource::ENABLED && wakelock_ != nullptr);
    if (available) *prefs->add_resources() = resource;
  }
}

void ComputeResourceManager::SetComputeResourcePreferences(
    const ComputeResourcePreferences& prefs) {
  // Without this test, passing preferences() back in would clear the argument along with the
  // member, and the walk would find no entries.
  if (&prefs != &preferences_) {
    preferences_.Clear();
    preferences_.MergeFrom(prefs);
  }
  use_accelerator_ = false;
  allow_cpu_ = false;
  for (const ComputeResource& resource : preferences_.resources()) {
    if (resource.type() == ComputeResource::IPU) {
      if (resource.mode() == ComputeResource::ENABLED) use_accelerator_ = true;
    } else if (resource.type() == ComputeResource::CPU) {
      allow_cpu_ = true;
      // Later entries cannot change the flags: {CPU}, {IPU, ENABLED} gives use_accelerator_ false
      // and allow_cpu_ true.
      break;
    }
  }
}

int ComputeResourceManager::AcquireWakelock() {
  return wakelock_ != nullptr ? wakelock_->AcquireWakelock() : -1;
}

int ComputeResourceManager::ReleaseWakelock() {
  return wakelock_ != nullptr ? wakelock_->ReleaseWakelock() : -1;
}

}  // namespace scene
}  // namespace ocr
