// The depth-blur twins on the Halide IPU runtime itself, over the fake IPU
// driver: the runtime's own refusals of the twins' clamping records, and the
// twins through the real cluster jobs with the fake calling the models,
// through the twin kit's binding to the runtime.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "DepthBlurBandAcceleratedHalideFxp.h"
#include "DepthBlurBandBruteForceHalideFxp.h"
#include "DepthBlurFinishHalideFxp.h"
#include "DepthBlurPreambleHalideFxp.h"
#include "HalideBuffer.h"
#include "gtest/gtest.h"
#include "pipelines/depth_blur/ipu_depth_blur.h"
#include "pipelines/depth_blur/ipu_depth_blur_fake_models.h"
#include "pipelines/depth_blur/preamble_test_buffers.h"
#include "pipelines/depth_blur/test_buffers.h"
#include "runtime/ipu/ipu.h"
#include "runtime/ipu/ipu_device.h"
#include "runtime/ipu/testing/runtime_fake_device.h"

namespace depth_blur {
namespace {

using Halide::Runtime::Buffer;
using testing::FillRandom;

// Checks the IPU twins of the band, finish and preamble pipelines in two ways. The death tests
// shift one input's min to 2 and expect the process to stop. The other tests run a CPU pipeline
// and its twin on the same inputs, copy the twin's image outputs back to the host and compare
// values. For the accelerated band and the preamble, wrapped cluster models also log the transfers
// of intermediates, so a read of unwritten bytes fails even where the values agree.
class IpuDepthBlurRuntimeTest : public ipu_testing::RuntimeFakeDeviceTest {
 protected:
  // The acquire is paired with a release so the count stays balanced, and both come before the
  // base class takes its own setup down.
  void TearDown() override {
    halide_ipu_acquire_hardware();
    halide_ipu_release_hardware();
    RuntimeFakeDeviceTest::TearDown();
  }
};
using IpuDepthBlurRuntimeDeathTest = IpuDepthBlurRuntimeTest;

using BandPipeline = int (*)(const void*, halide_buffer_t*, halide_buffer_t*, halide_buffer_t*,
                             bool, uint32_t, uint8_t, uint8_t, uint8_t, uint8_t, int16_t,
                             halide_buffer_t*, halide_buffer_t*);

// Only the disparity is shifted: its columns run from 2 to 41 while the image and result start at
// 0. The return value is dropped because the caller expects the process to end inside the call; a
// plain error return would make the death test fail.
void RunBandWithDisparityMinTwo(BandPipeline band) {
  Buffer<uint16_t> image(40, 24, 3);
  Buffer<uint8_t> disparity(40, 24);
  // Moves the coordinates only; the size and the contents stay as they were. 2 is the case wanted
  // because it is not a multiple of 4.
  disparity.set_min(2, 0);
  Buffer<float> radius_lut(256);
  Buffer<uint32_t> result(40, 24, 4);
  image.fill(0);
  disparity.fill(0);
  radius_lut.fill(1.0f);
  result.fill(0);
  band(nullptr, image.raw_buffer(), disparity.raw_buffer(), radius_lut.raw_buffer(), true, 0, 0, 0,
       255, 255, 3, result.raw_buffer(), result.raw_buffer());
}

// Background and foreground are half the image's size, 64x8 against 128x16. All three noise
// patches are passed, but only patch_1 is shifted, so a stop can be laid to that one min.
void RunFinishWithPatchMinTwo() {
  Buffer<uint32_t> background(64, 8, 4), foreground(64, 8, 4);
  Buffer<uint8_t> image = Buffer<uint8_t>::make_interleaved(128, 16, 3);
  Buffer<uint8_t> mask(128, 16), patch_0(169, 169), patch_1(196, 196), patch_2(225, 225);
  Buffer<uint8_t> out = Buffer<uint8_t>::make_interleaved(128, 16, 3);
  Buffer<uint16_t> preblur(256), postblur(4096);
  for (auto* b : {&image, &mask, &patch_0, &patch_1, &patch_2}) b->fill(100);
  background.fill(0);
  foreground.fill(0);
  preblur.fill(0);
  postblur.fill(0);
  patch_1.set_min(2, 0);
  ipu_DepthBlurFinishHalideFxp(
      nullptr, background.raw_buffer(), image.raw_buffer(), mask.raw_buffer(),
      foreground.raw_buffer(), preblur.raw_buffer(), postblur.raw_buffer(), patch_0.raw_buffer(),
      1.0f, patch_1.raw_buffer(), patch_2.raw_buffer(), 40, true, out.raw_buffer());
}

// The disparity is again the only shifted buffer. The linear and effective outputs are half the
// 64x32 input, and the outputs need no fill because nothing reads them after the call.
void RunPreambleWithDisparityMinTwo() {
  Buffer<uint8_t> image = Buffer<uint8_t>::make_interleaved(64, 32, 3);
  Buffer<uint8_t> disparity(64, 32), mask(64, 32), effective(32, 16), augmented(64, 32), range(2);
  Buffer<uint16_t> preblur(256), linear(32, 16, 3);
  Buffer<float> radius_lut(256), kernels(7, 7, 256), weights(256);
  Buffer<int16_t> envelopes(7, 256, 2);
  for (auto* b : {&image, &disparity, &mask}) b->fill(100);
  preblur.fill(0);
  radius_lut.fill(0.0f);
  disparity.set_min(2, 0);
  ipu_DepthBlurPreambleHalideFxp(nullptr, image.raw_buffer(), disparity.raw_buffer(),
                                 mask.raw_buffer(), preblur.raw_buffer(), radius_lut.raw_buffer(),
                                 90, 100, 140, 160, 3, linear.raw_buffer(), effective.raw_buffer(),
                                 augmented.raw_buffer(), kernels.raw_buffer(),
                                 envelopes.raw_buffer(), weights.raw_buffer(), range.raw_buffer());
}

// A clamping record starts at its buffer's mins: a disparity (both bands,
// the preamble) or a noise patch (the finish) whose min is 2 stops the process.
TEST_F(IpuDepthBlurRuntimeDeathTest, ClampedInputsWhoseMinIsNotOnFourStopTheProcess) {
  // Each EXPECT_DEATH runs its statement in a child process, so one stop does not keep the next
  // from running. The text is matched against the child's stderr, so a death for another reason
  // fails the test.
  EXPECT_DEATH(RunBandWithDisparityMinTwo(&ipu_DepthBlurBandBruteForceHalideFxp),
               "Clamping bound is not aligned.");
  EXPECT_DEATH(RunBandWithDisparityMinTwo(&ipu_DepthBlurBandAcceleratedHalideFxp),
               "Clamping bound is not aligned.");
  EXPECT_DEATH(RunFinishWithPatchMinTwo(), "Clamping bound is not aligned.");
  EXPECT_DEATH(RunPreambleWithDisparityMinTwo(), "Clamping bound is not aligned.");
}

// What the DMA of a twin's clusters moved of its IPU-only intermediates, in
// the order the clusters ran: the models may compute those buffers whole,
// so only the transfers show whether a cluster reads bytes that no cluster
// before it wrote (which a real IPU would read unwritten).
struct Moved {
  // The intermediate's name is the key under which writes of one cluster are matched with reads of
  // a later one; the cluster name serves the failure message.
  std::string cluster, name;
  // True for an image the cluster wrote, false for one it read.
  bool output = false;
  // All in bytes. `first` is the offset of the image's first byte within its memory, or -1 when
  // the call had no image; `row_bytes` is what a row moves, and `row_stride` the distance between
  // row starts.
  int64_t first = 0, row_bytes = 0, row_stride = 0, memory_bytes = 0;
  int32_t height = 0;
};

// Registers a wrapper for clusters 0 to `clusters` - 1 that logs and then runs the usual model.
// Call it after RegisterDepthBlurFakeModels, which would otherwise put the plain models back. The
// wrappers keep the `moved` pointer, so the vector must live as long as they can be called.
void RecordTransfers(const std::string& pipeline, int clusters,
                     const std::vector<std::string>& intermediates, std::vector<Moved>* moved) {
  for (int n = 0; n < clusters; ++n) {
    const std::string cluster = pipeline + "_cluster" + std::to_string(n);
    platform::RegisterClusterModel(
        cluster, [moved, intermediates](const platform::ClusterCall& call) {
          // The log is taken for one stp_id only, so a cluster called with several ids adds its
          // images once; the model below still runs for every call.
          if (call.stp_id == 1) {
            // Inputs are logged before outputs, so a cluster's own writes cannot excuse its reads
            // when the list is later replayed in order.
            for (const auto* images : {&call.inputs, &call.outputs}) {
              for (const auto& [name, image] : *images) {
                if (std::find(intermediates.begin(), intermediates.end(), name) ==
                    intermediates.end()) {
                  continue;
                }
                Moved m;
                m.cluster = call.cluster;
                m.name = name;
                // The address of the map being walked tells which side the image came from.
                m.output = images == &call.outputs;
                m.first = image.first_byte == nullptr ? -1 : image.first_byte - image.memory;
                m.row_bytes = image.width * image.pixel_bytes();
                m.row_stride = image.row_stride;
                m.memory_bytes = image.memory_bytes;
                m.height = image.height;
                moved->push_back(m);
              }
            }
          }
          RunDepthBlurFakeModel(call);
        });
  }
}

// The first read of a byte no transfer wrote before it, or "".
std::string FirstUnwrittenRead(const std::vector<Moved>& moved) {
  // One flag per byte of each intermediate, shared by all clusters that name it. Entries are
  // replayed in run order: outputs set flags and inputs require them.
  std::map<std::string, std::vector<bool>> written;
  for (const Moved& m : moved) {
    if (m.first < 0) return m.cluster + " " + m.name + ": no image";
    std::vector<bool>& bytes = written[m.name];
    // Flags set by earlier entries survive the resize; only bytes added at the end start as
    // unwritten.
    bytes.resize(static_cast<size_t>(m.memory_bytes), false);
    for (int32_t row = 0; row < m.height; ++row) {
      for (int64_t i = 0; i < m.row_bytes; ++i) {
        // With first 8, row_stride 64, row 2 and i 3 this gives 8 + 128 + 3 = 139. Padding between
        // row_bytes and row_stride is skipped, so a write does not mark it.
        const int64_t at = m.first + row * m.row_stride + i;
        // Tested before the flag is touched, for writes as well as reads, since the index would
        // otherwise run past the vector.
        if (at >= m.memory_bytes) return m.cluster + " " + m.name + ": beyond its memory";
        if (m.output) {
          bytes[static_cast<size_t>(at)] = true;
        } else if (!bytes[static_cast<size_t>(at)]) {
          return m.cluster + " " + m.name + ": byte " + std::to_string(at) + " unwritten";
        }
      }
    }
  }
  return "";
}

// Both bands in place through the real cluster jobs: the fake runs the
// tagged programs and calls the models with the DRAM images.
TEST_F(IpuDepthBlurRuntimeTest, BandsThroughTheClusterJobsEqualTheCpu) {
  RegisterDepthBlurFakeModels();
  std::vector<Moved> moved;
  // Replaces the models of the accelerated band only, so the brute-force cases log nothing.
  RecordTransfers("ipu_DepthBlurBandAcceleratedHalideFxp", 2,
                  {"__premultiplied_image", "__radius_at_xy"}, &moved);
  const struct {
    const char* name;
    BandPipeline cpu, ipu;
    float step;
    int width, height;
    bool initialize;
  } cases[] = {
      {"accelerated", &DepthBlurBandAcceleratedHalideFxp, &ipu_DepthBlurBandAcceleratedHalideFxp,
       0.1f, 64, 32, false},
      {"accelerated, odd size, fresh", &DepthBlurBandAcceleratedHalideFxp,
       &ipu_DepthBlurBandAcceleratedHalideFxp, 0.1f, 75, 41, true},
      {"brute force", &DepthBlurBandBruteForceHalideFxp, &ipu_DepthBlurBandBruteForceHalideFxp,
       0.02f, 64, 32, false},
      {"brute force, odd size, fresh", &DepthBlurBandBruteForceHalideFxp,
       &ipu_DepthBlurBandBruteForceHalideFxp, 0.02f, 75, 41, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Buffer<uint16_t> image(c.width, c.height, 3);
    Buffer<uint8_t> disparity(c.width, c.height);
    Buffer<float> radius_lut(256);
    FillRandom(image, 1, 0, 4095);
    FillRandom(disparity, 2, 0, 255);
    // The radii cross zero at d = 128. A step of 0.1 gives -12.8 to 12.7, and 0.02 gives -2.56 to
    // 2.54.
    for (int d = 0; d < 256; ++d) radius_lut(d) = (d - 128) * c.step;
    Buffer<uint32_t> cpu(c.width, c.height, 4), ipu(c.width, c.height, 4);
    FillRandom(cpu, 3, 0, 1 << 20);
    // The band takes the result as both input and output, so both runs must start from the same
    // contents for their results to be comparable.
    ipu.copy_from(cpu);
    // What the host wrote goes to the IPU with the buffers.
    image.set_host_dirty();
    disparity.set_host_dirty();
    ipu.set_host_dirty();
    ASSERT_EQ(c.cpu(nullptr, image.raw_buffer(), disparity.raw_buffer(), radius_lut.raw_buffer(),
                    c.initialize, 9, 40, 90, 200, 230, 15, cpu.raw_buffer(), cpu.raw_buffer()),
              0);
    // Transfers of the previous case would add to the count and mark bytes as written that this
    // run never wrote.
    moved.clear();
    ASSERT_EQ(c.ipu(nullptr, image.raw_buffer(), disparity.raw_buffer(), radius_lut.raw_buffer(),
                    c.initialize, 9, 40, 90, 200, 230, 15, ipu.raw_buffer(), ipu.raw_buffer()),
              0);
    // The accelerated band's cluster 1 reads only what its cluster 0 wrote
    // (both planes out of 0 into 1).
    EXPECT_EQ(moved.size(), c.ipu == &ipu_DepthBlurBandAcceleratedHalideFxp ? 4u : 0u);
    // With an empty log, as for brute force, this holds trivially; the count above is what shows
    // that the accelerated band was logged.
    EXPECT_EQ(FirstUnwrittenRead(moved), "");
    // The newest result must still be on the device, which shows that the twin left it there; the
    // copy to host has to come before the comparison.
    EXPECT_TRUE(ipu.raw_buffer()->flags & halide_buffer_flag_device_dirty);
    ASSERT_EQ(halide_copy_to_host(nullptr, ipu.raw_buffer()), 0);
    std::string where;
    EXPECT_TRUE(testing::SameValues(cpu, ipu, &where)) << where;
    // Device memory is given back in each case, before the buffers leave scope. The `cpu` buffer
    // is absent because only the CPU pipeline used it.
    for (halide_buffer_t* b :
         {image.raw_buffer(), disparity.raw_buffer(), radius_lut.raw_buffer(), ipu.raw_buffer()}) {
      halide_device_free(nullptr, b);
    }
  }
  // Drops the wrappers, which point at the local `moved`, before that vector is destroyed.
  RegisterDepthBlurFakeModels();
}

TEST_F(IpuDepthBlurRuntimeTest, FinishThroughTheClusterJobEqualsTheCpu) {
  RegisterDepthBlurFakeModels();
  const int w = 160, h = 36;
  Buffer<uint32_t> background(w / 2, h / 2, 4), foreground(w / 2, h / 2, 4);
  Buffer<uint8_t> image = Buffer<uint8_t>::make_interleaved(w, h, 3);
  Buffer<uint8_t> mask(w, h), patch_0(169, 169), patch_1(196, 196), patch_2(225, 225);
  Buffer<uint8_t> cpu = Buffer<uint8_t>::make_interleaved(w, h, 3);
  Buffer<uint8_t> ipu = Buffer<uint8_t>::make_interleaved(w, h, 3);
  Buffer<uint16_t> preblur(256), postblur(4096);
  FillRandom(image, 4, 0, 255);
  FillRandom(mask, 5, 0, 255);
  FillRandom(patch_0, 6, 90, 165);
  FillRandom(patch_1, 7, 90, 165);
  FillRandom(patch_2, 8, 90, 165);
  // Channels 0 to 2 hold colour times weight and channel 3 the weight itself. At x = 10, y = 2, c
  // = 0 the background weight is 76 and the colour 1344, giving 102144; the foreground has 38 *
  // 412 = 15656. The largest product, 255 * 4095, fits easily in 32 bits.
  background.for_each_element([&](int x, int y, int c) {
    const uint32_t weight = (x * 7 + y * 3) % 256;
    background(x, y, c) = c < 3 ? weight * ((x * 131 + y * 17 + c * 5) % 4096) : weight;
    foreground(x, y, c) = c < 3 ? (weight / 2) * ((x * 29 + y * 61 + c) % 4096) : weight / 2;
  });
  // A square curve from 8 to 12 bits, as 65025 is 255 squared: 0 gives 0, 128 gives 1031 and 255
  // gives 4095. The largest product stays within int.
  for (int i = 0; i < 256; ++i) preblur(i) = static_cast<uint16_t>((i * i * 4095) / 65025);
  // A nearly straight line from 8 to 4088; entry 2048 gives 8 + 2040 = 2048.
  for (int i = 0; i < 4096; ++i) postblur(i) = static_cast<uint16_t>(8 + (i * 4080) / 4095);
  ipu.fill(0);
  std::vector<halide_buffer_t*> inputs = {
      background.raw_buffer(), foreground.raw_buffer(), image.raw_buffer(),
      mask.raw_buffer(),       patch_0.raw_buffer(),    patch_1.raw_buffer(),
      patch_2.raw_buffer(),    preblur.raw_buffer(),    postblur.raw_buffer()};
  // The flag tells the runtime that the host copy is newer, so the twin's run uploads what was
  // filled in above.
  for (halide_buffer_t* b : inputs) b->flags |= halide_buffer_flag_host_dirty;
  // One call site for both pipelines, so they cannot differ in inputs or scalars, only in the
  // output buffer.
  auto run = [&](auto pipeline, Buffer<uint8_t>& out) {
    return pipeline(nullptr, background.raw_buffer(), image.raw_buffer(), mask.raw_buffer(),
                    foreground.raw_buffer(), preblur.raw_buffer(), postblur.raw_buffer(),
                    patch_0.raw_buffer(), 1.5f, patch_1.raw_buffer(), patch_2.raw_buffer(), 40,
                    true, out.raw_buffer());
  };
  ASSERT_EQ(run(&DepthBlurFinishHalideFxp, cpu), 0);
  ASSERT_EQ(run(&ipu_DepthBlurFinishHalideFxp, ipu), 0);
  EXPECT_TRUE(ipu.raw_buffer()->flags & halide_buffer_flag_device_dirty);
  ASSERT_EQ(halide_copy_to_host(nullptr, ipu.raw_buffer()), 0);
  std::string where;
  EXPECT_TRUE(testing::SameValues(cpu, ipu, &where)) << where;
  // Added only now, so that the output was not marked host-dirty with the inputs but is still
  // freed with them.
  inputs.push_back(ipu.raw_buffer());
  for (halide_buffer_t* b : inputs) halide_device_free(nullptr, b);
}

// The six preamble clusters through the real cluster jobs: each moves only
// part of some of its buffers, which the models compute whole.
TEST_F(IpuDepthBlurRuntimeTest, PreambleThroughTheClusterJobsEqualsTheCpu) {
  RegisterDepthBlurFakeModels();
  std::vector<Moved> moved;
  RecordTransfers("ipu_DepthBlurPreambleHalideFxp", 6,
                  {"__disparity_half_res", "__disparity_quarter_res", "__augment_half_res"},
                  &moved);
  // Half of 160x64 is 80x32, while 150x38 gives 75x19, odd on both axes. The second case also sets
  // the scalars to the ends of the 8-bit range.
  const struct {
    const char* name;
    int width, height;
    reference::PreambleScalars s;
  } cases[] = {
      {"even half sizes", 160, 64, {90, 100, 140, 160}},
      {"odd half sizes", 150, 38, {0, 0, 255, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::PreambleInputs in(c.width, c.height, 11);
    testing::PreambleOutputs cpu(c.width, c.height), ipu(c.width, c.height);
    // The constructor leaves these three images as allocated. Equal zeros on both sides keep a
    // byte that neither pipeline writes from showing up as a difference.
    for (testing::PreambleOutputs* o : {&cpu, &ipu}) {
      for (Buffer<uint8_t>* b : {&o->effective, &o->augmented}) b->fill(0);
      o->linear.fill(0);
    }
    for (halide_buffer_t* b : {in.image.raw_buffer(), in.disparity.raw_buffer(),
                               in.mask.raw_buffer(), in.preblur_lut.raw_buffer()}) {
      b->flags |= halide_buffer_flag_host_dirty;
    }
    ASSERT_EQ(in.Run(&DepthBlurPreambleHalideFxp, c.s, cpu), 0);
    // Each case is checked from an empty log, so writes from the case before cannot cover a
    // missing one.
    moved.clear();
    ASSERT_EQ(in.Run(&ipu_DepthBlurPreambleHalideFxp, c.s, ipu), 0);
    // Half resolution out of 1 into 2 and 3, quarter out of 3 into 4, augment
    // out of 4 into 5: each read only where written.
    EXPECT_EQ(moved.size(), 7u);
    EXPECT_EQ(FirstUnwrittenRead(moved), "");
    for (halide_buffer_t* b :
         {ipu.linear.raw_buffer(), ipu.effective.raw_buffer(), ipu.augmented.raw_buffer()}) {
      EXPECT_TRUE(b->flags & halide_buffer_flag_device_dirty);
      ASSERT_EQ(halide_copy_to_host(nullptr, b), 0);
    }
    std::string where;
    EXPECT_TRUE(testing::SameValues(cpu.linear, ipu.linear, &where)) << "linear " << where;
    EXPECT_TRUE(testing::SameValues(cpu.effective, ipu.effective, &where)) << "effective " << where;
    EXPECT_TRUE(testing::SameValues(cpu.augmented, ipu.augmented, &where)) << "augmented " << where;
    // The range gets no copy to host above, unlike the three images, so it is compared as the twin
    // left it in host memory. The kernels, envelopes and weights are not compared here.
    EXPECT_TRUE(testing::SameValues(cpu.min_max, ipu.min_max, &where)) << "range " << where;
    // The tables are freed along with the images, although only the images were checked for newer
    // device contents.
    for (halide_buffer_t* b :
         {in.image.raw_buffer(), in.disparity.raw_buffer(), in.mask.raw_buffer(),
          in.preblur_lut.raw_buffer(), ipu.linear.raw_buffer(), ipu.effective.raw_buffer(),
          ipu.augmented.raw_buffer(), ipu.kernels.raw_buffer(), ipu.envelopes.raw_buffer(),
          ipu.weights.raw_buffer(), ipu.min_max.raw_buffer()}) {
      halide_device_free(nullptr, b);
    }
  }
  // As in the band test, the wrappers must go before the `moved` they point at.
  RegisterDepthBlurFakeModels();
}

}  // namespace
}  // namespace depth_blur
