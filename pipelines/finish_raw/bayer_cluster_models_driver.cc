// The Bayer finish pipeline's cluster models (with the non-Bayer ones they
// call) as a fake driver entry for whole-process runs:
//   CALYRA_FAKE_DRIVERS=<fake_mosaro>:<zav_cluster_model_driver>
#include "pipelines/finish_raw/bayer_cluster_models.h"
#include "platform/device/device.h"

extern "C" CALYRA_PLATFORM_EXPORT void CalyraRegisterFakeDriver() {
  finish_raw::RegisterZavClusterModels();
}
