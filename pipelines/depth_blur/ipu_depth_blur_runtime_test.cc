// The depth-blur twins on the Halide IPU runtime itself, over the fake IPU
// driver: the runtime's own refusals of the twins' clamping records. The
// twin kit's seam is bound here to the runtime's entries directly.
#include <string>

#include "HalideBuffer.h"
#include "gtest/gtest.h"
#include "pipelines/depth_blur/ipu_depth_blur.h"
#include "pipelines/ipu_twin/twin_runtime.h"
#include "runtime/ipu/ipu.h"
#include "runtime/ipu/ipu_cluster_job.h"
#include "runtime/ipu/ipu_device.h"
#include "runtime/ipu/testing/runtime_fake_device.h"

namespace depth_blur {
namespace {

using Halide::Runtime::Buffer;

class HalideIpuRuntime : public ipu_twin::TwinRuntime {
 public:
  HalideIpuRuntime() : previous_(ipu_twin::SetTwinRuntime(this)) {}
  ~HalideIpuRuntime() override { ipu_twin::SetTwinRuntime(previous_); }
  int PipelineBegin(void* uc, const char* name) override {
    return halide_ipu_pipeline_begin(uc, name);
  }
  int PipelineEnd(void* uc) override { return halide_ipu_pipeline_end(uc); }
  int ClusterBegin(void* uc, int id, int limit, int parameters, int records, int mode,
                   const char* functions) override {
    return halide_ipu_cluster_begin(uc, id, limit, parameters, records, mode, functions);
  }
  int SetParameter(void* uc, int id, int index, const char* name, int kind, int type_code, int bits,
                   int early, int stripe_width, int usage, uint64_t value) override {
    return halide_ipu_set_parameter(uc, id, index, name, kind, type_code, bits, early, stripe_width,
                                    usage, value);
  }
  int SetClampingBounds(void* uc, int id, int index, const char* name, int padding, int constant,
                        int left, int right, int top, int bottom) override {
    return halide_ipu_set_clamping_bounds(uc, id, index, name, padding, constant, left, right, top,
                                          bottom);
  }
  int AddPipelineIr(void* uc, int id, int hash, const void* program, int size) override {
    return halide_ipu_add_pipeline_ir(uc, id, hash, program, size);
  }
  int CreateClusterJob(void* uc, int id, const char* name) override {
    return halide_ipu_create_cluster_job(uc, id, name);
  }
  int RunCluster(void* uc, int id) override { return halide_ipu_run_cluster(uc, id); }
  int ClusterEnd(void* uc, int id) override { return halide_ipu_cluster_end(uc, id); }
  const halide_device_interface_t* DeviceInterface() override {
    return halide_ipu_device_interface();
  }
  int CopyToDevice(void* uc, halide_buffer_t* b, const halide_device_interface_t* i) override {
    return halide_copy_to_device(uc, b, i);
  }
  int CopyToHost(void* uc, halide_buffer_t* b) override { return halide_copy_to_host(uc, b); }
  int DeviceAndHostMalloc(void* uc, halide_buffer_t* b,
                          const halide_device_interface_t* i) override {
    return i->device_and_host_malloc(uc, b, i);
  }
  int DeviceAndHostFree(void* uc, halide_buffer_t* b) override {
    return b->device_interface != nullptr ? b->device_interface->device_and_host_free(uc, b) : 0;
  }
  int DeviceMalloc(void* uc, halide_buffer_t* b, const halide_device_interface_t* i) override {
    return halide_device_malloc(uc, b, i);
  }
  int DeviceFree(void* uc, halide_buffer_t* b) override { return halide_device_free(uc, b); }
  void* Malloc(void* uc, size_t bytes) override { return halide_malloc(uc, bytes); }
  void Free(void* uc, void* memory) override { halide_free(uc, memory); }

 private:
  ipu_twin::TwinRuntime* previous_;
};

class IpuDepthBlurRuntimeTest : public ipu_testing::RuntimeFakeDeviceTest {
 protected:
  void TearDown() override {
    halide_ipu_acquire_hardware();
    halide_ipu_release_hardware();
    RuntimeFakeDeviceTest::TearDown();
  }
};
using IpuDepthBlurRuntimeDeathTest = IpuDepthBlurRuntimeTest;

// The brute-force band's clamping record of `disparity` starts at its mins.
TEST_F(IpuDepthBlurRuntimeDeathTest, DisparityMinNotOnFourStopsTheProcess) {
  EXPECT_DEATH(
      {
        HalideIpuRuntime runtime;
        Buffer<uint16_t> image(40, 24, 3);
        Buffer<uint8_t> disparity(40, 24);
        disparity.set_min(2, 0);
        Buffer<float> radius_lut(256);
        Buffer<uint32_t> result(40, 24, 4);
        image.fill(0);
        disparity.fill(0);
        radius_lut.fill(1.0f);
        result.fill(0);
        ipu_DepthBlurBandBruteForceHalideFxp(nullptr, image.raw_buffer(), disparity.raw_buffer(),
                                             radius_lut.raw_buffer(), true, 0, 0, 0, 255, 255, 3,
                                             result.raw_buffer(), result.raw_buffer());
      },
      "Clamping bound is not aligned.");
}

}  // namespace
}  // namespace depth_blur
