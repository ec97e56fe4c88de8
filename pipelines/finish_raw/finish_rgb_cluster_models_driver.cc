// The non-Bayer finish pipeline's cluster models as a fake driver entry for
// whole-process runs:
//   CALYRA_FAKE_DRIVERS=<fake_mosaro>:<finish_rgb_cluster_model_driver>
#include "pipelines/finish_raw/finish_rgb_cluster_models.h"
#include "pipelines/halide_error_handler.h"
#include "platform/device/device.h"

extern "C" CALYRA_PLATFORM_EXPORT void CalyraRegisterFakeDriver() {
  // This library carries its own Halide runtime, whose default handler
  // aborts: a model handed images its pipeline cannot read must fail its
  // call with the message logged, not end the process that hosts the fake.
  pipelines::InstallHalideErrorHandler();
  finish_raw::RegisterFinishRgbClusterModels();
}
