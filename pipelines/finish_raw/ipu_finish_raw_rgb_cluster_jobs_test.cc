// Cluster 1 of IpuFinishRawRgbHalide and of ZavAroredOraZozevi through the
// real cluster job: the Halide IPU runtime fits the program, whose
// half-width `downsample_x` is declared at its true size, to the frame, cuts
// it into stripes and runs them on the fake IPU driver, which calls the
// cluster's model with the transfers' DRAM images. Both outputs equal the
// cluster pipeline on the CPU.
#include <cstdint>
#include <random>
#include <string>

#include "FinishRgbCluster1Halide.h"
#include "HalideBuffer.h"
#include "gtest/gtest.h"
#include "pipelines/finish_raw/bayer_cluster_models.h"
#include "pipelines/finish_raw/finish_clusters.h"
#include "pipelines/finish_raw/finish_raw_tables.h"
#include "pipelines/finish_raw/finish_rgb_cluster_models.h"
#include "pipelines/ipu_twin/twin_call.h"
#include "runtime/ipu/ipu.h"
#include "runtime/ipu/ipu_device.h"
#include "runtime/ipu/testing/runtime_fake_device.h"

// Each pipeline has its own program for cluster 1. The linker supplies the arrays under these
// exact names, and the test passes each one to MakeCluster with its matching size.
extern "C" const unsigned char cluster_program_IpuFinishRawRgbHalide_cluster1[];
extern "C" const int32_t cluster_program_IpuFinishRawRgbHalide_cluster1_size;
extern "C" const unsigned char cluster_program_ZavAroredOraZozevi_cluster1[];
extern "C" const int32_t cluster_program_ZavAroredOraZozevi_cluster1_size;

namespace finish_raw {
namespace {

template <typename T>
using Buffer = Halide::Runtime::Buffer<T>;

// Registers the cluster models that the fake driver calls and sets the runtime's job options
// around each test. The base class is set up first and torn down last, so these calls fall within
// its lifetime.
class ClusterJobTest : public ipu_testing::AcquiredRuntimeDeviceTest {
 protected:
  void SetUp() override {
    AcquiredRuntimeDeviceTest::SetUp();
    RegisterZavClusterModels();  // With the non-Bayer models.
    // One minute per job in place of the default, which TearDown puts back to 0.
    halide_ipu_set_default_timeout_ms(60000);
    halide_ipu_set_async_execution(0);
  }
  void TearDown() override {
    halide_ipu_set_default_timeout_ms(0);
    AcquiredRuntimeDeviceTest::TearDown();
  }
};

// Takes its origin from the ranges, so samples are addressed by frame coordinates even where a
// range does not start at 0. With `channels` 0 the buffer has two dimensions; otherwise the
// channel dimension keeps its min of 0.
template <typename T>
Buffer<T> Planar(ipu_twin::Range x, ipu_twin::Range y, int channels) {
  Buffer<T> b =
      channels > 0 ? Buffer<T>(x.extent, y.extent, channels) : Buffer<T>(x.extent, y.extent);
  b.set_min({x.min, y.min});
  return b;
}

// Gives `b` its IPU side, holding the host's samples.
template <typename T>
void ToIpu(Buffer<T>& b) {
  ASSERT_EQ(b.device_malloc(halide_ipu_device_interface()), 0);
  // copy_to_device transfers only when the host is marked dirty.
  b.set_host_dirty();
  ASSERT_EQ(b.copy_to_device(halide_ipu_device_interface()), 0);
}

TEST_F(ClusterJobTest, Cluster1OnRealFramesEqualsTheCpu) {
  const struct {
    Pipeline pipeline;
    const char* name;
    const unsigned char* program;
    int32_t size;
  } pipelines[] = {
      {Pipeline::kRgb, "IpuFinishRawRgbHalide", cluster_program_IpuFinishRawRgbHalide_cluster1,
       cluster_program_IpuFinishRawRgbHalide_cluster1_size},
      {Pipeline::kBayer, "ZavAroredOraZozevi", cluster_program_ZavAroredOraZozevi_cluster1,
       cluster_program_ZavAroredOraZozevi_cluster1_size}};
  const struct { int width, height; } frames[] = {{1024, 768}, {4032, 3024}, {1000, 60}};
  for (const auto& p : pipelines)
    for (const auto& f : frames) {
      SCOPED_TRACE(std::string(p.name) + " " + std::to_string(f.width) + " x " +
                   std::to_string(f.height));
      const FinishGeometry g =
          GeometryFor({0, f.width}, {0, f.height}, f.width, f.height, {0, f.width}, {0, f.height});
      Buffer<int16_t> yuv = Planar<int16_t>(g.yuv_x, g.yuv_y, 3);
      // Seeding with the width gives both pipelines the same samples for a given frame size, and
      // makes a failure repeatable.
      std::mt19937 rng(f.width);
      // Drawn as int; both inclusive ends fit in int16_t, so the cast below loses nothing.
      std::uniform_int_distribution<int> value(-4096, 12285);
      yuv.for_each_value([&](int16_t& v) { v = static_cast<int16_t>(value(rng)); });
      Buffer<int16_t> shot(1), revert(3);
      Buffer<int32_t> read(1);
      Buffer<uint16_t> div_lut(kDivLutLengths[0]);
      shot(0) = 90;
      // Above 65535, so a path that kept only 16 bits of this value would alter it.
      read(0) = 70000;
      // As Q16 fractions these are about 0.2, 0.1 and 0.05 (13107 / 65536 = 0.19999). The CPU call
      // below takes only entry 0.
      revert(0) = 13107;
      revert(1) = 6554;
      revert(2) = 3277;
      for (int i = 0; i < kDivLutLengths[0]; ++i) div_lut(i) = DivLutEntry(i);

      Buffer<int16_t> luma = Planar<int16_t>(g.frame_x, g.frame_y, 0);
      Buffer<int16_t> down = Planar<int16_t>(g.down_x, g.down_y, 3);
      // A sample that the job leaves unwritten stays -1 and differs from the CPU's unless that is
      // -1 too. The outputs are uploaded below so that the fill reaches the device side as well.
      luma.fill(-1);
      down.fill(-1);
      ToIpu(yuv);
      ToIpu(shot);
      ToIpu(read);
      ToIpu(div_lut);
      ToIpu(luma);
      ToIpu(down);
      // An unsigned view of `revert`'s storage, not a copy, so `revert` must outlive it. The three
      // values are positive in int16_t and read the same either way.
      Buffer<uint16_t> revert_u(reinterpret_cast<uint16_t*>(revert.data()), 3);
      ToIpu(revert_u);

      // Holds raw pointers into the Buffers above, which must stay alive until the job has
      // finished.
      ClusterBuffers buffers;
      buffers.yuv = yuv.raw_buffer();
      buffers.downsample_x = down.raw_buffer();
      buffers.blf_luma_in_next_y = luma.raw_buffer();
      buffers.luma_revert_factor_q16 = revert_u.raw_buffer();
      buffers.constant[static_cast<int>(Constant::kShotLuma0)] = shot.raw_buffer();
      buffers.constant[static_cast<int>(Constant::kReadLuma0)] = read.raw_buffer();
      buffers.div_lut[0] = div_lut.raw_buffer();
      {
        ipu_twin::TwinCall call(nullptr, p.name);
        call.RunCluster(MakeCluster(p.pipeline, 1, g, buffers,
                                    {p.program, p.size, SymbolsOf(p.pipeline).cluster_name[1]}));
        ASSERT_EQ(call.End(0), 0);
      }
      // The outputs may be read only once no job is still queued.
      halide_ipu_wait_for_job_queue_empty(nullptr);
      for (Buffer<int16_t>* b : {&luma, &down}) {
        // copy_to_host does nothing unless the device side is marked dirty; the host would then
        // still hold the -1 fill.
        b->set_device_dirty();
        ASSERT_EQ(b->copy_to_host(), 0);
      }

      Buffer<int16_t> luma_cpu = Planar<int16_t>(g.frame_x, g.frame_y, 0);
      Buffer<int16_t> down_cpu = Planar<int16_t>(g.down_x, g.down_y, 3);
      // The same CPU pipeline is the reference for both programs. It takes as plain scalars what
      // the cluster reads from buffers.
      ASSERT_EQ(
          FinishRgbCluster1Halide(yuv, div_lut, shot(0), read(0), revert_u(0), luma_cpu, down_cpu),
          0);
      int mismatches = 0;
      luma_cpu.for_each_element([&](int x, int y) {
        // The counter advances only where samples differ, and keeps counting after the first 5
        // have been printed.
        if (luma(x, y) != luma_cpu(x, y) && mismatches++ < 5) {
          ADD_FAILURE() << "luma at " << x << "," << y << ": " << luma(x, y) << " vs "
                        << luma_cpu(x, y);
        }
      });
      down_cpu.for_each_element([&](int x, int y, int c) {
        // The counter carries on from luma: after 3 luma mismatches up to 7 are printed here,
        // after 10 or more none.
        if (down(x, y, c) != down_cpu(x, y, c) && mismatches++ < 10) {
          ADD_FAILURE() << "downsample_x at " << x << "," << y << "," << c << ": " << down(x, y, c)
                        << " vs " << down_cpu(x, y, c);
        }
      });
      EXPECT_EQ(mismatches, 0);
      // Returns this frame's device memory before the next frame allocates its own.
      for (Buffer<int16_t>* b : {&yuv, &luma, &down}) b->device_free();
      shot.device_free();
      read.device_free();
      div_lut.device_free();
      revert_u.device_free();
    }
}

}  // namespace
}  // namespace finish_raw
