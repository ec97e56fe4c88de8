// A fixture for tests on the fake IPU driver's job path, as the server runs
// the exposure-fusion twins: the clusters' models registered with the fake,
// the start-up preload of the registered programs, jobs run to the end
// before a cluster call returns, with a time-out. A test holds the device
// as a request does (halide_ipu_acquire_hardware and its release).
#ifndef PIPELINES_EXPOSURE_FUSION_TESTING_FUSION_JOB_TEST_H_
#define PIPELINES_EXPOSURE_FUSION_TESTING_FUSION_JOB_TEST_H_

#include <cstdlib>

#include "pipelines/exposure_fusion/cluster_models.h"
#include "runtime/ipu/ipu.h"
#include "runtime/ipu/ipu_device.h"
#include "runtime/ipu/testing/runtime_fake_device.h"

namespace exposure_fusion {
namespace testing {

class FusionJobTest : public ipu_testing::RuntimeFakeDeviceTest {
 protected:
  void SetUp() override {
    RuntimeFakeDeviceTest::SetUp();
    RegisterExposureFusionClusterModels();
    setenv("HL_IPU_SAVE_LOAD_PRECOMPILED_GRAPH", "load", 1);
    halide_ipu_set_default_timeout_ms(2000);
    halide_ipu_set_async_execution(0);
    halide_ipu_preload_precompiled_graphs();
  }
  void TearDown() override {
    // Buffers freed after their request's release may have made a device
    // without a reference: a counted acquisition and its release delete it
    // while its fake driver still exists.
    halide_ipu_acquire_hardware();
    halide_ipu_release_hardware();
    halide_ipu_free_precompiled_graphs();
    halide_ipu_set_default_timeout_ms(0);
    RuntimeFakeDeviceTest::TearDown();
  }
};

}  // namespace testing
}  // namespace exposure_fusion

#endif  // PIPELINES_EXPOSURE_FUSION_TESTING_FUSION_JOB_TEST_H_
