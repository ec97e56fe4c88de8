// The exposure-fusion cluster models as a fake driver entry for
// whole-process runs:
//   CALYRA_FAKE_DRIVERS=<fake_mosaro>:<exposure_fusion_cluster_model_driver>
#include "pipelines/exposure_fusion/cluster_models.h"
#include "platform/device/device.h"

extern "C" CALYRA_PLATFORM_EXPORT void CalyraRegisterFakeDriver() {
  exposure_fusion::RegisterExposureFusionClusterModels();
}
