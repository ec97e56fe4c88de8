// The depth-blur models' library for whole-process runs: one more entry of
// CALYRA_FAKE_DRIVERS, after the fake IPU driver itself.
#include "pipelines/depth_blur/ipu_depth_blur_fake_models.h"

extern "C" CALYRA_PLATFORM_EXPORT void CalyraRegisterFakeDriver() {
  depth_blur::RegisterDepthBlurFakeModels();
}
