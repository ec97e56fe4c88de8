// A request as the server runs it, on the fake IPU driver at hardware id 6
// with the copy model: the start-up (2000 ms default time-out, synchronous
// execution, the preload of the registered programs), then per request the
// acquisition, the hand-written pipeline IpuTestCopyHalide on images in
// host memory, the job-queue wait and the release.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "HalideBuffer.h"
#include "base/vlog_is_on.h"
#include "gtest/gtest.h"
#include "hardware/hal/ipu_driver_commands.h"
#include "hardware/profiler/profiler.h"
#include "host_sw/api/precompiled_graph_loader.h"
#include "host_sw/api/testing/profile_reader.h"
#include "platform/fake_mosaro/cluster_model.h"
#include "runtime/ipu/ipu.h"
#include "runtime/ipu/ipu_device.h"
#include "runtime/ipu/ipu_internal.h"
#include "runtime/ipu/testing/ipu_test_copy_halide.h"
#include "runtime/ipu/testing/runtime_fake_device.h"

namespace {

constexpr char kCluster[] = "IpuTestCopyHalide_cluster0";

class CopyRequestTest : public ipu_testing::PreloadedRuntimeDeviceTest {
 protected:
  void SetUp() override {
    base_logging::SetVerboseLevel(1);
    PreloadedRuntimeDeviceTest::SetUp();
  }
  void RegisterModels() override {
    platform::RegisterClusterModel(kCluster, &platform::CopyClusterModel);
  }
  void UnregisterModels() override { platform::RegisterClusterModel(kCluster, nullptr); }
  static OskCompiledGraph* PreparedGraph() {
    return (*get_precompiled_graphs_handle())->graphs.at(kCluster).compiled_graph.get();
  }

  // One request: acquire, run, wait, release. Returns the pipeline's result;
  // `out` keeps the output (device dirty) for the caller.
  int Request(Halide::Runtime::Buffer<uint16_t>& in, Halide::Runtime::Buffer<uint16_t>& out) {
    halide_ipu_acquire_hardware();
    int result = IpuTestCopyHalide(nullptr, in.raw_buffer(), out.raw_buffer());
    halide_ipu_wait_for_job_queue_empty(nullptr);
    halide_ipu_release_hardware();
    return result;
  }

  static Halide::Runtime::Buffer<uint16_t> Pattern(int width, int height) {
    Halide::Runtime::Buffer<uint16_t> in(width, height, 1);
    in.for_each_element(
        [&](int x, int y, int c) { in(x, y, c) = static_cast<uint16_t>(x * 131 + y * 7); });
    in.set_host_dirty();
    return in;
  }

  // The "Image resizer" events of what `run` does.
  template <typename Run>
  static int ResizerEvents(Run run) {
    char path[] = "/tmp/ipu_request_profileXXXXXX";
    const int fd = mkstemp(path);
    close(fd);
    EXPECT_TRUE(hardware::StartProfiler(path));
    run();
    hardware::StopProfiler();
    int count = 0;
    for (const osk_testing::ProfileEvent& e : osk_testing::ReadProfileEvents(path)) {
      if (e.mosaro.type() == profiler::MosaroTimeslice::IMAGE_RESIZER) ++count;
    }
    unlink(path);
    return count;
  }
};

TEST_F(CopyRequestTest, PipelineCopiesThroughThePreparedGraph) {
  Halide::Runtime::Buffer<uint16_t> in = Pattern(1000, 480);
  Halide::Runtime::Buffer<uint16_t> out(1000, 480, 1);
  out.fill(0xeeee);
  fake_.ClearJournal();
  android_log::Clear();
  int resized = ResizerEvents([&] { ASSERT_EQ(Request(in, out), 0); });
  EXPECT_EQ(resized, 1);
  EXPECT_FALSE(Logged("Creating OskGraph: "));
  EXPECT_TRUE(Logged("Created Compiled Graph from cache!"));
  // The completion wait of each stripe has the request's budget; the
  // parameter upload waits with the platform's own 1 s.
  size_t job_waits = 0;
  for (const auto& w : fake_.JournalOf(mosaro_driver::MO_WAIT_FOR_INTERRUPT)) {
    int64_t budget = 0;
    memcpy(&budget, w.record.data() + 8, sizeof(budget));
    if (budget == 2000000000) {
      ++job_waits;
    } else {
      EXPECT_EQ(budget, 1000000000);
    }
  }
  EXPECT_EQ(job_waits, PreparedGraph()->stripe_configurations().size());
  // The last release deleted the device; the output waits on its device
  // side for the copy back.
  EXPECT_EQ(get_ipu_hardware_handle(), nullptr);
  EXPECT_TRUE(out.device_dirty());
  ASSERT_EQ(halide_copy_to_host(nullptr, out.raw_buffer()), 0);
  EXPECT_EQ(memcmp(out.data(), in.data(), in.size_in_bytes()), 0);

  // The same shapes again: the prepared graph is taken as it was fitted.
  Halide::Runtime::Buffer<uint16_t> again(1000, 480, 1);
  in.set_host_dirty();
  android_log::Clear();
  resized = ResizerEvents([&] { ASSERT_EQ(Request(in, again), 0); });
  EXPECT_EQ(resized, 0);
  EXPECT_FALSE(Logged("Creating OskGraph: "));
  ASSERT_EQ(again.copy_to_host(), 0);
  EXPECT_EQ(memcmp(again.data(), in.data(), in.size_in_bytes()), 0);

  // Another width re-fits it.
  Halide::Runtime::Buffer<uint16_t> narrow_in = Pattern(640, 480);
  Halide::Runtime::Buffer<uint16_t> narrow_out(640, 480, 1);
  resized = ResizerEvents([&] { ASSERT_EQ(Request(narrow_in, narrow_out), 0); });
  EXPECT_EQ(resized, 1);
  ASSERT_EQ(narrow_out.copy_to_host(), 0);
  EXPECT_EQ(memcmp(narrow_out.data(), narrow_in.data(), narrow_in.size_in_bytes()), 0);
}

TEST_F(CopyRequestTest, BoundsQueryFillsTheInputAndTouchesNoDevice) {
  halide_buffer_t in{};
  halide_dimension_t in_dim[3] = {};
  in.dim = in_dim;
  halide_buffer_t out{};
  halide_dimension_t out_dim[3] = {{8, 640, 1}, {4, 480, 640}, {0, 1, 640 * 480}};
  out.dim = out_dim;
  out.dimensions = 3;
  out.type = halide_type_t(halide_type_uint, 16);
  std::vector<uint16_t> host(640 * 480);
  out.host = reinterpret_cast<uint8_t*>(host.data());
  halide_ipu_acquire_hardware();
  EXPECT_EQ(IpuTestCopyHalide(nullptr, &in, &out), 0);
  halide_ipu_release_hardware();
  EXPECT_EQ(in.dimensions, 3);
  EXPECT_EQ(in.dim[0].min, 8);
  EXPECT_EQ(in.dim[0].extent, 640);
  EXPECT_EQ(in.dim[1].min, 4);
  EXPECT_EQ(in.dim[1].stride, 640);
  EXPECT_EQ(out.device, 0u);
  EXPECT_EQ(IPU::pipeline_stack(), nullptr);
}

}  // namespace
