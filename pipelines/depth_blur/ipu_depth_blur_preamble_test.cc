// The preamble's IPU twin: its six clusters over the recording seam, and
// bit-for-bit equality with the CPU preamble on the cluster models.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "DepthBlurPreambleHalideFxp.h"
#include "HalideBuffer.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "pipelines/depth_blur/depth_blur_reference.h"
#include "pipelines/depth_blur/ipu_depth_blur.h"
#include "pipelines/depth_blur/ipu_depth_blur_test_models.h"
#include "pipelines/depth_blur/ipu_preamble_geometry.h"
#include "pipelines/depth_blur/preamble_test_buffers.h"
#include "pipelines/depth_blur/test_buffers.h"
#include "pipelines/ipu_twin/testing/halide_error_log.h"
#include "pipelines/ipu_twin/testing/recording_twin_runtime.h"

namespace depth_blur {
namespace {

using Halide::Runtime::Buffer;
using ipu_twin::RecordedCall;
using ipu_twin::RecordingTwinRuntime;
using reference::PreambleScalars;
using testing::SameValues;

using Inputs = testing::PreambleInputs;
using Outputs = testing::PreambleOutputs;

// Only the three header fields are overwritten, with no call into the runtime, so a device handle
// is forgotten rather than freed. Clearing the flags also drops the dirty bits, so any check of
// those bits has to come before this.
void Detach(std::initializer_list<halide_buffer_t*> buffers) {
  for (halide_buffer_t* b : buffers) {
    b->device = 0;
    b->device_interface = nullptr;
    b->flags = 0;
  }
}

// Detaches every buffer from the recording runtime (the models work in host
// memory), then compares the image outputs and the range with the CPU's.
void ExpectImagesAndRangeEqual(Inputs& in, const Outputs& cpu, Outputs& ipu) {
  // The kernels, envelopes and weights are detached too although they are not compared below,
  // because the cluster model test compares them itself once this returns.
  Detach({in.image.raw_buffer(), in.disparity.raw_buffer(), in.mask.raw_buffer(),
          in.preblur_lut.raw_buffer(), ipu.linear.raw_buffer(), ipu.effective.raw_buffer(),
          ipu.augmented.raw_buffer(), ipu.kernels.raw_buffer(), ipu.envelopes.raw_buffer(),
          ipu.weights.raw_buffer(), ipu.min_max.raw_buffer()});
  // SameValues gets this string by pointer and it is streamed only when a check fails. The checks
  // are EXPECTs, so a difference in one output does not hide differences in the next.
  std::string where;
  EXPECT_TRUE(SameValues(cpu.linear, ipu.linear, &where)) << "linear " << where;
  EXPECT_TRUE(SameValues(cpu.effective, ipu.effective, &where)) << "effective " << where;
  EXPECT_TRUE(SameValues(cpu.augmented, ipu.augmented, &where)) << "augmented " << where;
  EXPECT_TRUE(SameValues(cpu.min_max, ipu.min_max, &where)) << "range " << where;
}

TEST(IpuPreambleTest, EqualsTheCpuPipelineOnTheClusterModels) {
  // The four scalars rise from left to right, and the middle two bound the in-focus band. Equal
  // outer pairs, as in 90, 90, 150, 150, leave no width for the ramps. The size 98 x 70 halves to
  // 49 x 35, so both half sizes are odd.
  struct Case {
    const char* name;
    int width, height;
    PreambleScalars s;
  };
  const Case cases[] = {
      {"in-focus band in the middle", 96, 64, {100, 120, 140, 160}},
      {"odd half sizes", 98, 70, {40, 60, 80, 120}},
      {"one-step ramps", 64, 48, {90, 90, 150, 150}},
      {"wide band", 128, 40, {0, 10, 240, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One set of inputs serves both runs, while each pipeline writes its own outputs, so a
    // difference can only come from the pipelines.
    Inputs in(c.width, c.height, 11);
    Outputs cpu(c.width, c.height), ipu(c.width, c.height);
    ASSERT_EQ(in.Run(&DepthBlurPreambleHalideFxp, c.s, cpu), 0);
    RecordingTwinRuntime runtime;
    // The models have to be installed before the twin runs, because they produce the values
    // compared below. Tests that skip this step look only at recorded calls, return codes and
    // messages.
    InstallDepthBlurModels(runtime);
    ASSERT_EQ(in.Run(&ipu_DepthBlurPreambleHalideFxp, c.s, ipu), 0);
    // The image outputs stay on the IPU; the range is on the host.
    for (halide_buffer_t* b :
         {ipu.linear.raw_buffer(), ipu.effective.raw_buffer(), ipu.augmented.raw_buffer()}) {
      // These flags must be read before ExpectImagesAndRangeEqual, which resets them to 0 when it
      // detaches the buffers.
      EXPECT_TRUE(b->flags & halide_buffer_flag_device_dirty);
    }
    EXPECT_TRUE(ipu.min_max.raw_buffer()->flags & halide_buffer_flag_host_dirty);
    EXPECT_EQ(runtime.live_allocations(), 0);
    ExpectImagesAndRangeEqual(in, cpu, ipu);
    std::string where;
    // These three outputs are compared only here, not in the shared helper, so the cropped test
    // does not cover them. The helper has already detached them.
    EXPECT_TRUE(SameValues(cpu.kernels, ipu.kernels, &where)) << "kernels " << where;
    EXPECT_TRUE(SameValues(cpu.envelopes, ipu.envelopes, &where)) << "envelopes " << where;
    EXPECT_TRUE(SameValues(cpu.weights, ipu.weights, &where)) << "weights " << where;
  }
}

// Everything the clusters receive, as (cluster, row name, kind, bits, value
// or table bytes).
std::vector<std::string> Received(const RecordingTwinRuntime& runtime) {
  // Rows keep the order of the calls, so the lists of two runs can be compared index by index.
  std::vector<std::string> out;
  for (const RecordedCall& c : runtime.calls()) {
    // A row of this kind reads, for the quarter resolution cluster, "begin 3 256 2 0 1
    // disparity_quarter_res,".
    if (c.entry == "halide_ipu_cluster_begin") {
      std::string ints;
      for (int64_t v : c.ints) ints += std::to_string(v) + " ";
      out.push_back("begin " + ints + c.name);
    } else if (c.entry == "halide_ipu_set_parameter") {
      // The name comes first and is followed by a space, which lets the upper limit test cut a row
      // at its first space to get the parameter's name.
      std::string row = c.name;
      for (int64_t v : c.ints) row += " " + std::to_string(v);
      // The third integer is the kind, and 0 marks a scalar. Only scalars have their value
      // written, so the midpoint's row starts "t846 2 0 0 1 8 0 0 0 = 130". Buffers are told apart
      // by their bytes and dimensions instead.
      if (c.ints[2] == 0) row += " = " + std::to_string(static_cast<int64_t>(c.value));
      // The recorded contents go into the row byte by byte, so a lookup table with one changed
      // entry gives a different row even though its name and shape are the same.
      for (uint8_t b : c.buffer.bytes) row += " " + std::to_string(b);
      for (int d = 0; d < c.buffer.dimensions; ++d) {
        row += " [" + std::to_string(c.buffer.dim[d].min) + " " +
               std::to_string(c.buffer.dim[d].extent) + "]";
      }
      out.push_back(row);
    } else if (c.entry == "halide_ipu_set_clamping_bounds" ||
               c.entry == "halide_ipu_create_cluster_job") {
      // The entry name leads here, unlike in parameter rows, so a change in one of these calls
      // would show up under the name of the call.
      std::string row = c.entry + " " + c.name;
      for (int64_t v : c.ints) row += " " + std::to_string(v);
      out.push_back(row);
    }
  }
  return out;
}

TEST(IpuPreambleTest, ClustersOverTheRecordingSeam) {
  Inputs in(96, 64, 3);
  Outputs o(96, 64);
  RecordingTwinRuntime runtime;
  // No models are installed, so this test checks the sequence and arguments of the calls and says
  // nothing about pixel values.
  ASSERT_EQ(in.Run(&ipu_DepthBlurPreambleHalideFxp, {100, 120, 140, 160}, o), 0);
  const std::vector<RecordedCall> begins = runtime.Calls("halide_ipu_cluster_begin");
  // The integers start with the cluster's index, and the third equals the number of parameter rows
  // listed for that cluster further down, for example 14 for cluster 4. Adding or removing a
  // parameter therefore means changing both tables.
  const struct {
    std::vector<int64_t> ints;
    const char* functions;
  } expected[] = {
      {{0, 256, 3, 0, 1}, "downsampled_linear_image,"},
      {{1, 256, 6, 1, 1}, "disparity_half_res,"},
      {{2, 256, 4, 0, 1}, "effective_disparity,"},
      {{3, 256, 2, 0, 1}, "disparity_quarter_res,"},
      {{4, 256, 14, 0, 1},
       "augment,augment_half_res,blurred_disparity,blurred_disparity_half_res,"},
      {{5, 256, 3, 0, 1}, "augmented_mask,"},
  };
  // A wrong count has to stop the test here, because the loop indexes six entries.
  ASSERT_EQ(begins.size(), 6u);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(begins[i].ints, expected[i].ints) << i;
    EXPECT_EQ(begins[i].name, expected[i].functions) << i;
  }
  // Keying by name is enough for scalars because no scalar name occurs in two clusters. Buffer
  // names do recur, so they are left out.
  std::map<std::string, int64_t> scalars;
  for (const RecordedCall& c : runtime.Calls("halide_ipu_set_parameter")) {
    if (c.ints[2] == 0) scalars[c.name] = static_cast<int64_t>(c.value);
  }
  // The augmented mask's region is the whole 96 x 64 picture: xmin = ymin =
  // 0, xend = 96, yend = 64.
  const std::map<std::string, int64_t> derived = {
      {"t840", 95},
      {"t841", 63},
      {"t846", 130},
      {"t851", 4 * ((0 - 10 - 7) / 8)},  // 4 floor(-10 / 8) = -8
      {"t852", (64 + 9) / 8},
      {"t853", -8},
      {"t854", (96 + 9) / 8},
      {"t860", 8 * ((96 + 9) / 8 + 1)},
      {"t861", 8 * ((64 + 9) / 8 + 1)},
      {"t862", -8},
      {"t863", -8}};
  // The minima need floor division, while C++ division truncates towards 0. Subtracting 7 first
  // corrects that for negative values: (0 - 10 - 7) / 8 is -2, and times 4 gives -8. The ends are
  // positive, so plain division does: (96 + 9) / 8 = 13 and (64 + 9) / 8 = 9.
  for (const auto& [name, value] : derived) EXPECT_EQ(scalars.at(name), value) << name;
  // Every row: cluster, index, kind, type code, bits, early, stripe width,
  // usage.
  const std::vector<std::pair<std::string, std::vector<int64_t>>> all_rows = {
      {"downsampled_linear_image.buffer", {0, 0, 2, 1, 16, 0, 4096, 1}},
      {"image.buffer", {0, 1, 1, 1, 8, 0, 0, 1}},
      {"preblur_lut.buffer", {0, 2, 1, 1, 16, 0, 0, 5}},
      {"disparity.min.0", {1, 0, 0, 0, 32, 0, 0, 0}},
      {"disparity.min.1", {1, 1, 0, 0, 32, 0, 0, 0}},
      {"t840", {1, 2, 0, 0, 32, 0, 0, 0}},
      {"t841", {1, 3, 0, 0, 32, 0, 0, 0}},
      {"disparity.buffer", {1, 4, 1, 1, 8, 0, 0, 1}},
      {"disparity_half_res.buffer", {1, 5, 2, 1, 8, 0, 2048, 1}},
      {"t846", {2, 0, 0, 1, 8, 0, 0, 0}},
      {"disparity_half_res.buffer", {2, 1, 1, 1, 8, 0, 2048, 1}},
      {"effective_disparity.buffer", {2, 2, 2, 1, 8, 0, 2048, 1}},
      {"mask.buffer", {2, 3, 1, 1, 8, 0, 0, 1}},
      {"disparity_half_res.buffer", {3, 0, 1, 1, 8, 0, 2048, 1}},
      {"disparity_quarter_res.buffer", {3, 1, 2, 1, 8, 0, 2048, 1}},
      {"t851", {4, 0, 0, 0, 32, 0, 0, 0}},
      {"t852", {4, 1, 0, 0, 32, 0, 0, 0}},
      {"t853", {4, 2, 0, 0, 32, 0, 0, 0}},
      {"t854", {4, 3, 0, 0, 32, 0, 0, 0}},
      {"t860", {4, 4, 0, 0, 32, 0, 0, 0}},
      {"t861", {4, 5, 0, 0, 32, 0, 0, 0}},
      {"t862", {4, 6, 0, 0, 32, 0, 0, 0}},
      {"t863", {4, 7, 0, 0, 32, 0, 0, 0}},
      {"augment_half_res.buffer", {4, 8, 2, 1, 8, 0, 1024, 1}},
      {"augment_slope_max_side_fxp.buffer", {4, 9, 1, 0, 32, 0, 0, 4}},
      {"augment_slope_min_side_fxp.buffer", {4, 10, 1, 0, 32, 0, 0, 4}},
      {"disparity_quarter_res.buffer", {4, 11, 1, 1, 8, 0, 2048, 1}},
      {"mask_augment_max_ipu.buffer", {4, 12, 1, 0, 16, 0, 0, 4}},
      {"mask_augment_min_ipu.buffer", {4, 13, 1, 0, 16, 0, 0, 4}},
      {"augment_half_res.buffer", {5, 0, 1, 1, 8, 0, 1024, 1}},
      {"augmented_mask.buffer", {5, 1, 2, 1, 8, 0, 1024, 1}},
      {"mask.buffer", {5, 2, 1, 1, 8, 0, 0, 1}},
  };
  // A list rather than a map, since the order is part of the check and names repeat:
  // disparity_half_res.buffer is kind 2 in cluster 1, which produces it, and kind 1 in clusters 2
  // and 3, which read it.
  std::vector<std::pair<std::string, std::vector<int64_t>>> set_rows;
  for (const RecordedCall& c : runtime.Calls("halide_ipu_set_parameter")) {
    set_rows.push_back({c.name, c.ints});
  }
  EXPECT_EQ(set_rows, all_rows);
  EXPECT_EQ(scalars.at("disparity.min.0"), 0);
  EXPECT_EQ(scalars.at("disparity.min.1"), 0);
  const std::vector<RecordedCall> clamps = runtime.Calls("halide_ipu_set_clamping_bounds");
  ASSERT_EQ(clamps.size(), 1u);
  EXPECT_EQ(clamps[0].name, "disparity");
  // The last four integers are the first and last column and row of the 96 x 64 disparity, 0 to 95
  // and 0 to 63. They agree with disparity.min.0, disparity.min.1, t840 and t841.
  EXPECT_EQ(clamps[0].ints, (std::vector<int64_t>{1, 0, 0, 0, 0, 95, 0, 63}));
  const std::vector<RecordedCall> jobs = runtime.Calls("halide_ipu_create_cluster_job");
  ASSERT_EQ(jobs.size(), 6u);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(jobs[i].name, "ipu_DepthBlurPreambleHalideFxp_cluster" + std::to_string(i));
  }
  // Each IPU-only buffer (quarter resolution, augment) has a 0-byte host
  // block taken before its device allocation and released after its free;
  // the per-column maxima and minima (48 columns rounded up to 64, and one
  // byte) live from before disparity_half_res comes to the host until after
  // it is freed.
  uint64_t half_res = 0;
  // The half resolution buffer is recognised as the two-dimensional one released by this call. Its
  // handle is needed to pick out its copy to the host, which happens earlier, so this pass has to
  // finish before the list of lifetimes is built.
  for (const RecordedCall& c : runtime.Calls("halide_device_and_host_free")) {
    if (c.buffer.dimensions == 2) half_res = c.value;
  }
  std::vector<std::string> lifetimes;
  // Frees are listed without a size or an address, so blocks are matched by position alone. The
  // expected order shows both IPU-only buffers gone before the two 65-byte blocks are taken, 65
  // being 64 + 1.
  for (const RecordedCall& c : runtime.calls()) {
    if (c.entry == "halide_malloc") lifetimes.push_back("malloc " + std::to_string(c.ints[0]));
    if (c.entry == "halide_free") lifetimes.push_back("free");
    if (c.entry == "halide_device_malloc") lifetimes.push_back("device_malloc");
    if (c.entry == "halide_device_free") lifetimes.push_back("device_free");
    if (c.entry == "halide_copy_to_host" && c.value == half_res) {
      lifetimes.push_back("half_res to host");
    }
    if (c.entry == "halide_device_and_host_free" && c.buffer.dimensions == 2) {
      lifetimes.push_back("half_res freed");
    }
  }
  EXPECT_EQ(lifetimes, (std::vector<std::string>{
                           "malloc 0", "device_malloc", "malloc 0", "device_malloc", "device_free",
                           "free", "device_free", "free", "malloc 65", "malloc 65",
                           "half_res to host", "half_res freed", "free", "free"}));
  // Every program for device 6, in cluster order.
  const std::vector<RecordedCall> programs = runtime.Calls("halide_ipu_add_pipeline_ir");
  ASSERT_EQ(programs.size(), 6u);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(programs[i].ints[0], i);
    EXPECT_EQ(programs[i].ints[1], 6);
  }
  EXPECT_EQ(runtime.live_allocations(), 0);
}

// Outputs cropped inside the picture, as a caller other than the driver may
// pass them: the derived scalars follow the augmented mask's region
// (columns 16 to 79, rows 8 to 47), and the twin still equals the CPU.
TEST(IpuPreambleTest, CroppedOutputsGiveTheirScalarsAndTheCpuResult) {
  Inputs in(96, 64, 9);
  // The half resolution outputs start at half the mask's corner, so 16, 8 becomes 8, 4. The
  // effective disparity covers the whole crop at 32 x 20, while the linear image is smaller at 24
  // x 16, so the outputs do not share one region. Each call builds new buffers, so the two results
  // share no storage.
  auto cropped = [](int x, int y) {
    Outputs o(96, 64);
    o.linear = Buffer<uint16_t>(24, 16, 3);
    o.linear.set_min(x / 2, y / 2, 0);
    o.effective = Buffer<uint8_t>(32, 20);
    o.effective.set_min(x / 2, y / 2);
    o.augmented = Buffer<uint8_t>(64, 40);
    o.augmented.set_min(x, y);
    return o;
  };
  Outputs cpu = cropped(16, 8), ipu = cropped(16, 8);
  const PreambleScalars s{100, 120, 140, 160};
  ASSERT_EQ(in.Run(&DepthBlurPreambleHalideFxp, s, cpu), 0);
  RecordingTwinRuntime runtime;
  InstallDepthBlurModels(runtime);
  ASSERT_EQ(in.Run(&ipu_DepthBlurPreambleHalideFxp, s, ipu), 0);
  std::map<std::string, int64_t> scalars;
  for (const RecordedCall& c : runtime.Calls("halide_ipu_set_parameter")) {
    if (c.ints[2] == 0) scalars[c.name] = static_cast<int64_t>(c.value);
  }
  // t840, t841 and t846 keep their uncropped values because they depend on the disparity's size
  // and the band, not on the crop. The rest move: t862 is 8 * floor((16 - 2) / 8) = 8, t854 is (80
  // + 9) / 8 = 11, and t860 equals 8 * 11 - 8 = 80.
  const std::map<std::string, int64_t> expected = {
      {"t840", 95}, {"t841", 63}, {"t846", 130}, {"t851", -4}, {"t852", 7}, {"t853", 0},
      {"t854", 11}, {"t860", 80}, {"t861", 56},  {"t862", 8},  {"t863", 0}};
  for (const auto& [name, value] : expected) EXPECT_EQ(scalars.at(name), value) << name;
  ExpectImagesAndRangeEqual(in, cpu, ipu);
  EXPECT_EQ(runtime.live_allocations(), 0);
}

// The linear image must have exactly the channels 0 to 2: more fail the
// explicit bound, fewer or shifted ones the access check in dimension 2,
// a min below 0 the twin's own constraint; all before any cluster runs,
// and every temporary is released.
TEST(IpuPreambleTest, LinearImageChannelsOtherThanZeroToTwoAreRefused) {
  // The last case spans channels -1 to 2, which includes all that are needed, so coverage alone
  // would not refuse it. Its message names the minimum of dimension 2 instead.
  const struct {
    int channels, min;
    const char* message;
  } cases[] = {
      {4, 0,
       "Bounds given for c in downsampled_linear_image (from 0 to 2) do not cover required region "
       "(from 0 to 3)"},
      {2, 0, "is accessed at 2, which is beyond the max (1) in dimension 2"},
      {3, 1, "is accessed at 0, which is before the min (1) in dimension 2"},
      {4, -1, "downsampled_linear_image.min.2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.channels) + " from " + std::to_string(c.min));
    Inputs in(64, 32, 2);
    Outputs o(64, 32);
    o.linear = Buffer<uint16_t>(32, 16, c.channels);
    o.linear.set_min(0, 0, c.min);
    RecordingTwinRuntime runtime;
    ipu_twin::HalideErrorLog log;
    // Only failure is required here, not a particular code. The message check below tells which of
    // the constraints refused the buffer.
    EXPECT_NE(in.Run(&ipu_DepthBlurPreambleHalideFxp, {100, 120, 140, 160}, o), 0);
    EXPECT_THAT(log.text(), ::testing::HasSubstr(c.message));
    EXPECT_TRUE(runtime.Calls("halide_ipu_run_cluster").empty());
    EXPECT_EQ(runtime.live_allocations(), 0);
  }
}

// Of two buffers of the wrong type the one first by name is reported, as
// the CPU pipeline reports it, whatever the order of the arguments.
TEST(IpuPreambleTest, WrongTypesAreReportedAsByTheCpuPipeline) {
  const halide_type_t u8(halide_type_uint, 8), u16(halide_type_uint, 16);
  // Each entry pairs a function that picks a buffer with the type to give it. Functions are used
  // because the buffers are created anew for each run. In the first faulty case the image is
  // listed first, yet "disparity" sorts before "image" and is the one reported.
  const struct {
    const char* name;
    std::vector<std::pair<halide_buffer_t* (*)(Inputs&, Outputs&), halide_type_t>> types;
    const char* reported;  // null: no fault, both succeed
  } cases[] = {
      {"none", {}, nullptr},
      {"image and disparity of words",
       {{[](Inputs& i, Outputs&) { return i.image.raw_buffer(); }, u16},
        {[](Inputs& i, Outputs&) { return i.disparity.raw_buffer(); }, u16}},
       "Input buffer disparity has type uint8"},
      {"mask and augmented mask of words",
       {{[](Inputs& i, Outputs&) { return i.mask.raw_buffer(); }, u16},
        {[](Inputs&, Outputs& o) { return o.augmented.raw_buffer(); }, u16}},
       "Output buffer augmented_mask has type uint8"},
      {"preblur table of bytes, range of words",
       {{[](Inputs& i, Outputs&) { return i.preblur_lut.raw_buffer(); }, u8},
        {[](Inputs&, Outputs& o) { return o.min_max.raw_buffer(); }, u16}},
       "Output buffer disparity_min_max has type uint8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string texts[2];
    int codes[2];
    // Index 0 is the CPU pipeline and index 1 the twin. Each gets fresh buffers, since the types
    // are overwritten in the headers.
    for (int ipu = 0; ipu < 2; ++ipu) {
      Inputs in(64, 32, 2);
      Outputs o(64, 32);
      for (const auto& [buffer, type] : c.types) buffer(in, o)->type = type;
      RecordingTwinRuntime runtime;
      ipu_twin::HalideErrorLog log;
      codes[ipu] = in.Run(ipu ? &ipu_DepthBlurPreambleHalideFxp : &DepthBlurPreambleHalideFxp,
                          {100, 120, 140, 160}, o);
      texts[ipu] = log.text();
    }
    EXPECT_EQ(codes[1], codes[0]);
    EXPECT_EQ(texts[1], texts[0]);
    // The case without a fault shows that the buffers are accepted when their types are left
    // alone, so the other cases fail because of the changed types.
    if (c.reported == nullptr) {
      EXPECT_EQ(codes[0], 0);
    } else {
      // Looking at the CPU's text is enough, as the twin's text has just been compared with it.
      EXPECT_THAT(texts[0], ::testing::HasSubstr(c.reported));
    }
  }
}

// Only the in-focus band's upper limit changes: the midpoint, the upper
// slope and the upper limit handed to the clusters change, nothing else.
TEST(IpuPreambleTest, ChangingOnlyTheUpperLimitChangesOnlyItsValues) {
  std::vector<std::string> received[2];
  // With a lower limit of 120 the midpoint moves from (120 + 140) / 2 = 130 to (120 + 150) / 2 =
  // 135. The upper ramp, which ends at 170 in both runs, shrinks from 30 steps to 20, and that
  // changes its slope.
  const uint8_t uppers[2] = {140, 150};
  for (int run = 0; run < 2; ++run) {
    Inputs in(64, 32, 5);
    Outputs o(64, 32);
    RecordingTwinRuntime runtime;
    ASSERT_EQ(in.Run(&ipu_DepthBlurPreambleHalideFxp, {100, 120, uppers[run], 170}, o), 0);
    received[run] = Received(runtime);
  }
  // The loop pairs rows by index, so an extra or missing call has to stop the test before
  // unrelated rows are compared.
  ASSERT_EQ(received[0].size(), received[1].size());
  std::vector<std::string> changed;
  for (size_t i = 0; i < received[0].size(); ++i) {
    if (received[0][i] != received[1][i]) {
      changed.push_back(received[0][i].substr(0, received[0][i].find(' ')));
    }
  }
  // The names appear in call order: t846 belongs to cluster 2, and the two tables are parameters 9
  // and 12 of cluster 4.
  EXPECT_EQ(changed, (std::vector<std::string>{"t846", "augment_slope_max_side_fxp.buffer",
                                               "mask_augment_max_ipu.buffer"}));
}

// Cluster 4's models place its two buffers from its scalars "t862"/"t854"
// (and "t863"/"t852"): those give the same regions as the augmented mask's
// own, for regions that start before, at and after 0 and end anywhere.
TEST(IpuPreambleTest, AugmentScalarsPlaceTheQuarterAndAugmentBuffers) {
  namespace g = preamble_geometry;
  using preamble_geometry::FloorDiv;
  // The minima run over several whole steps of 8 on both sides of 0, so every remainder is met
  // with either sign. The end is exclusive and starts at min + 1, so no region is empty.
  for (int32_t min = -40; min <= 40; ++min) {
    for (int32_t end = min + 1; end <= min + 200; ++end) {
      const g::Axis region{min, end, 0, 0, 0};
      // The arguments are formed as the twin's scalars are: for a region from 0 to 96 they are 8 *
      // floor(-2 / 8) = -8 and floor(105 / 8) = 13. FloorDiv matters because plain division would
      // turn -2 / 8 into 0.
      const g::Axis from_scalars =
          g::AxisFromAugmentScalars(8 * FloorDiv(min - 2, 8), FloorDiv(end + 9, 8));
      // The scalars are coarser than the region, as minima from 2 to 9 all give 0. Equal spans
      // show that the rounding loses nothing these two buffers depend on.
      const g::Span q = g::QuarterRes(region), qs = g::QuarterRes(from_scalars);
      const g::Span a = g::AugmentHalfRes(region), as = g::AugmentHalfRes(from_scalars);
      // ASSERT ends the test at the first mismatch, so an error in the geometry does not print
      // thousands of failures.
      ASSERT_EQ(std::make_pair(q.min, q.extent), std::make_pair(qs.min, qs.extent))
          << min << " " << end;
      ASSERT_EQ(std::make_pair(a.min, a.extent), std::make_pair(as.min, as.extent))
          << min << " " << end;
    }
  }
}

}  // namespace
}  // namespace depth_blur
