// The non-Bayer finish pipeline's cluster models as a fake driver entry for
// whole-process runs:
//   CALYRA_FAKE_DRIVERS=<fake_mosaro>:<finish_rgb_cluster_model_driver>
#include "pipelines/finish_raw/finish_rgb_cluster_models.h"
#include "platform/device/device.h"

extern "C" CALYRA_PLATFORM_EXPORT void CalyraRegisterFakeDriver() {
  finish_raw::RegisterFinishRgbClusterModels();
}
