// A fixture for tests on the fake IPU driver's job path, as the server runs
// the exposure-fusion twins: the clusters' models registered with the fake,
// the start-up preload of the registered programs, jobs run to the end
// before a cluster call returns, with a time-out. A test holds the device
// as a request does (halide_ipu_acquire_hardware and its release).
#ifndef PIPELINES_EXPOSURE_FUSION_TESTING_FUSION_JOB_TEST_H_
#define PIPELINES_EXPOSURE_FUSION_TESTING_FUSION_JOB_TEST_H_

#include "pipelines/exposure_fusion/cluster_models.h"
#include "runtime/ipu/ipu.h"
#include "runtime/ipu/ipu_device.h"
#include "runtime/ipu/testing/runtime_fake_device.h"

namespace exposure_fusion {
namespace testing {

class FusionJobTest : public ipu_testing::PreloadedRuntimeDeviceTest {
 protected:
  void RegisterModels() override { RegisterExposureFusionClusterModels(); }
};

}  // namespace testing
}  // namespace exposure_fusion

#endif  // PIPELINES_EXPOSURE_FUSION_TESTING_FUSION_JOB_TEST_H_
