// The band twins: their cluster tables over the recording seam, their
// refusals against the CPU pipelines', and bit-for-bit equality with the
// CPU pipelines when their clusters run on their models.
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "DepthBlurBandAcceleratedHalideFxp.h"
#include "DepthBlurBandBruteForceHalideFxp.h"
#include "HalideBuffer.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "pipelines/depth_blur/band_tables.h"
#include "pipelines/depth_blur/depth_blur_reference.h"
#include "pipelines/depth_blur/ipu_depth_blur.h"
#include "pipelines/depth_blur/ipu_depth_blur_models.h"
#include "pipelines/depth_blur/ipu_depth_blur_test_models.h"
#include "pipelines/depth_blur/test_buffers.h"
#include "pipelines/ipu_twin/testing/halide_error_log.h"
#include "pipelines/ipu_twin/testing/recording_twin_runtime.h"
#include "pipelines/ipu_twin/twin_call.h"

// Only the sizes are declared: the seam test compares them with what the twin hands over and does
// not read the program bytes.
extern "C" const int32_t cluster_program_ipu_DepthBlurBandAcceleratedHalideFxp_cluster0_size;
extern "C" const int32_t cluster_program_ipu_DepthBlurBandAcceleratedHalideFxp_cluster1_size;

namespace depth_blur {
namespace {

using Halide::Runtime::Buffer;
using ipu_twin::RecordedCall;
using ipu_twin::RecordingTwinRuntime;
using reference::BandScalars;
using testing::FillRandom;
using ::testing::HasSubstr;
using testing::SameValues;

// With the models in place a cluster computes real values. Tests that look only at the recorded
// calls or the refusals can leave them out.
void InstallModels(RecordingTwinRuntime& runtime) { InstallDepthBlurModels(runtime); }

// The recording runtime's device handles mean nothing to Halide's buffers.
void Detach(halide_buffer_t* b) {
  // Clears the handle, its interface and the dirty flags together. The twin leaves its result
  // device dirty, and with the flag or handle still set, Halide's buffer would later try to copy
  // from or free something it does not own.
  b->device = 0;
  b->device_interface = nullptr;
  b->flags = 0;
}

using BandPipeline = int (*)(const void*, halide_buffer_t*, halide_buffer_t*, halide_buffer_t*,
                             bool, uint32_t, uint8_t, uint8_t, uint8_t, uint8_t, int16_t,
                             halide_buffer_t*, halide_buffer_t*);

// One set of inputs for a band blur, with the seeds fixed so that a CPU run and a twin run see the
// same pixels.
struct Band {
  Band(int w, int h) : image(w, h, 3), disparity(w, h), radius_lut(256) {
    FillRandom(image, 1, 0, 4095);
    FillRandom(disparity, 2, 0, 255);
    // A straight ramp through zero at code 128: code 0 gives -12.8 pixels and code 255 gives 12.7.
    // Tests of the brute-force band replace it with a flatter one.
    for (int d = 0; d < 256; ++d) radius_lut(d) = (d - 128) * 0.1f;
  }
  // Chooses between the accelerated twin and its CPU pipeline; the brute-force pair goes through
  // the overload below.
  int Run(bool ipu, const BandScalars& s, Buffer<uint32_t>& previous, Buffer<uint32_t>& result) {
    return Run(ipu ? &ipu_DepthBlurBandAcceleratedHalideFxp : &DepthBlurBandAcceleratedHalideFxp, s,
               previous, result);
  }
  // Both kinds of pipeline fit one function pointer type, so the twin's signature has to stay
  // identical to the CPU's.
  int Run(BandPipeline pipeline, const BandScalars& s, Buffer<uint32_t>& previous,
          Buffer<uint32_t>& result) {
    int e = pipeline(nullptr, image.raw_buffer(), disparity.raw_buffer(), radius_lut.raw_buffer(),
                     s.initialize_result, s.initial_value, s.band_falloff_min, s.band_min,
                     s.band_max, s.band_falloff_max, s.maximum_disk_radius, previous.raw_buffer(),
                     result.raw_buffer());
    // Runs after refusals too, since a failed call may already have given some of the buffers a
    // device handle.
    for (halide_buffer_t* b : {image.raw_buffer(), disparity.raw_buffer(), radius_lut.raw_buffer(),
                               previous.raw_buffer(), result.raw_buffer()}) {
      Detach(b);
    }
    return e;
  }
  Buffer<uint16_t> image;
  Buffer<uint8_t> disparity;
  Buffer<float> radius_lut;
};

// Runs the CPU pipeline and the twin from equal accumulators and compares each value. Both work in
// place, with one buffer as previous_result and result.
TEST(IpuBandAcceleratedTest, EqualsTheCpuPipelineOnTheClusterModels) {
  struct Case {
    const char* name;
    int width, height;
    BandScalars s;
    std::vector<std::pair<int, float>> radii;  // radius_lut entries set
  };
  // Large enough to saturate the 16-bit radius, and negative so that the sign is dropped as well.
  const float kHuge = -1e30f;
  const Case cases[] = {
      {"fresh accumulator, odd size, radius 15", 37, 23, {true, 7, 80, 100, 150, 170, 15}, {}},
      {"accumulated, radius 3", 40, 26, {false, 0, 60, 90, 200, 230, 3}, {}},
      {"radius 0: each pixel onto itself", 21, 19, {false, 0, 0, 50, 128, 255, 0}, {}},
      {"band weight 255 everywhere", 33, 17, {false, 0, 0, 0, 255, 255, 12}, {}},
      {"band weight 0 everywhere", 33, 17, {false, 0, 10, 10, 10, 10, 12}, {}},
      {"radius entries -2.5, 0, 15, -20 and -1e30",
       35,
       31,
       {false, 0, 0, 0, 255, 255, 15},
       {{0, -2.5f}, {40, 0.0f}, {90, 15.0f}, {130, -20.0f}, {200, kHuge}, {255, -20.0f}}},
      {"negative maximum radius", 24, 20, {true, 3, 0, 50, 128, 255, -4}, {}},
      // Images smaller than a disk, a vector or a strip of rows.
      {"5 x 3", 5, 3, {false, 0, 0, 0, 255, 255, 15}, {}},
      {"one pixel", 1, 1, {true, 9, 0, 0, 255, 255, 15}, {}},
      {"two columns", 2, 30, {false, 0, 0, 0, 255, 255, 15}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Band band(c.width, c.height);
    // Overrides single entries of the ramp the Band constructor made.
    for (const auto& [d, r] : c.radii) band.radius_lut(d) = r;
    const int hw = c.width, hh = c.height;
    Buffer<uint32_t> cpu(hw, hh, 4), ipu(hw, hh, 4);
    // A random start makes a pixel that the twin fails to accumulate, or touches by mistake, show
    // up in the comparison.
    FillRandom(cpu, 3, 0, 1 << 20);
    // Has to come before the CPU run, which overwrites its accumulator in place.
    ipu.copy_from(cpu);
    ASSERT_EQ(band.Run(false, c.s, cpu, cpu), 0);
    RecordingTwinRuntime runtime;
    InstallModels(runtime);
    ASSERT_EQ(band.Run(true, c.s, ipu, ipu), 0);
    std::string where;
    EXPECT_TRUE(SameValues(cpu, ipu, &where)) << where;
    // Checks that the tables and the two device-only buffers were given back.
    EXPECT_EQ(runtime.live_allocations(), 0);
  }
}

// The tables the clusters receive are the CPU pipeline's, computed by the
// same scalar code the reference model of the CPU pipeline checks.
TEST(IpuBandAcceleratedTest, TablesHandedToTheClustersAreTheCpuPipelines) {
  Band band(32, 16);
  // Six radii that cover the conversion: a negative one, zero, the cap itself, one above it, and
  // both saturating ends.
  const std::pair<int, float> entries[] = {{0, -2.5f},  {1, 0.0f},   {2, 15.0f},
                                           {3, -20.0f}, {4, -1e30f}, {5, 1e30f}};
  for (const auto& [d, r] : entries) band.radius_lut(d) = r;
  const BandScalars s{false, 0, 0, 0, 255, 255, 15};
  Buffer<uint32_t> result(32, 16, 4);
  result.fill(0);
  RecordingTwinRuntime runtime;
  // The dither blocks as the cluster receives them.
  std::vector<int64_t> random;
  // This model computes nothing; it only captures the dither values as cluster 0 would see them.
  // Cluster 1 has no model, and the call still has to return 0.
  runtime.SetModel(
      "ipu_DepthBlurBandAcceleratedHalideFxp_cluster0",
      [&](const ipu_twin::ModelCall& m) { random = DataOf(runtime, m).values["__random"]; });
  ASSERT_EQ(band.Run(true, s, result, result), 0);
  // The 16 x 16 pattern arrives as a single row.
  ASSERT_EQ(random.size(), 256u);
  std::map<std::string, std::vector<uint8_t>> tables;
  for (const RecordedCall& c : runtime.Calls("halide_ipu_set_parameter")) {
    // Position 7 of a recorded parameter is its usage. Scalars and image buffers have other
    // usages, so only tables are collected.
    if (c.ints[7] == ipu_twin::kLut || c.ints[7] == ipu_twin::kBlock)
      tables[c.name] = c.buffer.bytes;
  }
  auto u16 = [&](const char* name, int i) {
    const std::vector<uint8_t>& b = tables.at(name);
    // Puts a 16-bit entry together from its low byte and its high byte: entry 2 of the radii is
    // stored as 0xf0, 0x00 and reads 240.
    return static_cast<uint16_t>(b.at(2 * i) | b.at(2 * i + 1) << 8);
  };
  // |r| * 16, saturated: -2.5 gives 40, 15 gives 240, -20 gives 320, huge
  // radii 0xffff.
  const uint16_t expected_radius[] = {40, 0, 240, 320, 0xffff, 0xffff};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(u16("disk_radius.buffer", i), expected_radius[i]) << i;
  // Totals: a disk of radius 0 is one pixel; every radius is capped at 16 R.
  EXPECT_EQ(u16("discrete_kernel_totals.buffer", 1), 1);
  // Entries 3 and 4 hold 320 and 65535 sixteenths, both above the cap of 16 * 15 = 240, so they
  // must share a total.
  EXPECT_EQ(u16("discrete_kernel_totals.buffer", 3), u16("discrete_kernel_totals.buffer", 4));
  // Entry 2 lies exactly on the cap, 240, and so has the same total as the radii cut down to it.
  EXPECT_EQ(u16("discrete_kernel_totals.buffer", 2), u16("discrete_kernel_totals.buffer", 3));
  for (int i = 0; i < 256; ++i) {
    // Column is i % 16 and row is i / 16: entry 35 is the pattern at (3, 2).
    EXPECT_EQ(static_cast<uint16_t>(random[i]), AcceleratedRandom(i % 16, i / 16)) << i;
    // The cast drops the fraction, so entries 9 to 15 are 3 and entry 16 is 4.
    EXPECT_EQ(static_cast<int16_t>(u16("sqrt_table.buffer", i)),
              static_cast<int16_t>(std::sqrt(static_cast<float>(i))))
        << i;
  }
}

// Every cluster header, parameter row and clamping record for a worked shape.
TEST(IpuBandAcceleratedTest, ClusterTablesOverTheRecordingSeam) {
  Band band(40, 30);
  band.disparity.set_min(0, 0);
  const BandScalars s{false, 77, 10, 20, 200, 230, 9};
  // The result covers the whole image and serves as both accumulators, so source region, result
  // and image all span 40 x 30.
  Buffer<uint32_t> result(40, 30, 4);
  result.fill(0);
  RecordingTwinRuntime runtime;
  ASSERT_EQ(band.Run(true, s, result, result), 0);

  const std::vector<RecordedCall> begins = runtime.Calls("halide_ipu_cluster_begin");
  ASSERT_EQ(begins.size(), 2u);
  // The 20 is the number of cluster 0 parameters in the table below, and the 1 after it matches
  // its single clamping record.
  EXPECT_EQ(begins[0].ints, (std::vector<int64_t>{0, 256, 20, 1, 1}));
  EXPECT_EQ(begins[0].name, "alpha,premultiplied_image,radius_at_xy,");
  // Again 13 parameters and 2 clamping records, matching the rows and records checked below.
  EXPECT_EQ(begins[1].ints, (std::vector<int64_t>{1, 256, 13, 2, 1}));
  EXPECT_EQ(begins[1].name,
            "final_output,final_output$1,final_output$2,final_output$3,integral$1,integral$3,"
            "integral$5,integral$7,output,output$1,output$2,output$3,result,");

  // The expected parameter as plain numbers, so that a changed enum value is noticed as well as a
  // changed row.
  struct Row {
    int cluster;
    const char* name;
    int kind, type_code, bits, stripe_width, usage;
    int64_t value;  // scalars only
  };
  // W = 40, H = 30: X0 = 0, X1 = 39, Y0 = 0, Y1 = 29.
  const Row rows[] = {
      {0, "band_falloff_max", 0, 1, 8, 0, 0, 230},
      {0, "band_falloff_min", 0, 1, 8, 0, 0, 10},
      {0, "band_max", 0, 1, 8, 0, 0, 200},
      {0, "band_min", 0, 1, 8, 0, 0, 20},
      {0, "disparity.min.0", 0, 0, 32, 0, 0, 0},
      {0, "disparity.min.1", 0, 0, 32, 0, 0, 0},
      {0, "t1808", 0, 0, 32, 0, 0, 39},
      {0, "t1809", 0, 0, 32, 0, 0, 29},
      {0, "t1810", 0, 0, 32, 0, 0, 40},
      {0, "t1811", 0, 0, 32, 0, 0, 30},
      {0, "t1812", 0, 0, 32, 0, 0, 0},
      {0, "t1813", 0, 0, 32, 0, 0, 0},
      {0, "t1817", 0, 1, 16, 0, 0, 144},
      {0, "discrete_kernel_totals.buffer", 1, 1, 16, 0, 5, -1},
      {0, "disk_radius.buffer", 1, 1, 16, 0, 5, -1},
      {0, "disparity.buffer", 1, 1, 8, 0, 1, -1},
      {0, "image.buffer", 1, 1, 16, 0, 1, -1},
      {0, "premultiplied_image.buffer", 2, 1, 16, 1024, 1, -1},
      {0, "radius_at_xy.buffer", 2, 1, 16, 1024, 1, -1},
      {0, "random.buffer", 1, 1, 16, 0, 6, -1},
      {1, "initial_value", 0, 1, 32, 0, 0, 77},
      {1, "initialize_result", 0, 1, 8, 0, 0, 0},
      {1, "result.extent.0", 0, 0, 32, 0, 0, 40},
      {1, "result.extent.1", 0, 0, 32, 0, 0, 30},
      {1, "result.min.0", 0, 0, 32, 0, 0, 0},
      {1, "result.min.1", 0, 0, 32, 0, 0, 0},
      {1, "t1818", 0, 0, 32, 0, 0, 39},
      {1, "t1819", 0, 0, 32, 0, 0, 29},
      {1, "premultiplied_image.buffer", 1, 1, 16, 1024, 1, -1},
      {1, "previous_result.buffer", 1, 1, 32, 0, 1, -1},
      {1, "radius_at_xy.buffer", 1, 1, 16, 1024, 1, -1},
      {1, "result.buffer", 2, 1, 32, 512, 1, -1},
      {1, "sqrt_table.buffer", 1, 0, 16, 0, 5, -1},
  };
  const std::vector<RecordedCall> params = runtime.Calls("halide_ipu_set_parameter");
  // A missing or extra parameter stops the test here, before the loop could index past either
  // list.
  ASSERT_EQ(params.size(), std::size(rows));
  // One running index per cluster: cluster 1 starts again at 0 after the 20 rows of cluster 0.
  int index[2] = {0, 0};
  for (size_t i = 0; i < params.size(); ++i) {
    const Row& row = rows[i];
    const RecordedCall& p = params[i];
    SCOPED_TRACE(row.name);
    EXPECT_EQ(p.name, row.name);
    // The recorded order is cluster, index, kind, type code, bits, a 0 in each row here, stripe
    // width and usage.
    EXPECT_EQ(p.ints,
              (std::vector<int64_t>{row.cluster, index[row.cluster]++, row.kind, row.type_code,
                                    row.bits, 0, row.stripe_width, row.usage}));
    // For a buffer the recorded value is its address, so the -1 in its row is not compared. For
    // scalars, t1817 is 16 * 9 = 144.
    if (row.kind == 0) {
      EXPECT_EQ(static_cast<int64_t>(p.value), row.value);
    }
  }
  // The caller's buffers are bound as themselves.
  EXPECT_EQ(params[15].value, reinterpret_cast<uint64_t>(band.disparity.raw_buffer()));
  // Parameter numbers run through both clusters: 16 is the image in cluster 0, while 29 and 31 are
  // rows 9 and 11 of cluster 1.
  EXPECT_EQ(params[16].value, reinterpret_cast<uint64_t>(band.image.raw_buffer()));
  // previous_result and result, checked here and on the next line, are the same buffer because the
  // call passed one for both.
  EXPECT_EQ(params[29].value, reinterpret_cast<uint64_t>(result.raw_buffer()));
  EXPECT_EQ(params[31].value, reinterpret_cast<uint64_t>(result.raw_buffer()));
  // The cluster-0 outputs span the splat's source region, four planes.
  EXPECT_EQ(params[17].buffer.dimensions, 3);
  EXPECT_EQ(params[17].buffer.dim[0].extent, 40);
  // Four planes, although the image it is made from has three.
  EXPECT_EQ(params[17].buffer.dim[2].extent, 4);

  const std::vector<RecordedCall> clamps = runtime.Calls("halide_ipu_set_clamping_bounds");
  ASSERT_EQ(clamps.size(), 3u);
  EXPECT_EQ(clamps[0].name, "disparity");
  // The last four numbers are the first and last column and the first and last row, all inclusive.
  EXPECT_EQ(clamps[0].ints, (std::vector<int64_t>{0, 0, 0, 0, 0, 39, 0, 29}));
  EXPECT_EQ(clamps[1].name, "radius_at_xy");
  EXPECT_EQ(clamps[1].ints, (std::vector<int64_t>{1, 0, 0, 0, 0, 39, 0, 29}));
  EXPECT_EQ(clamps[2].name, "premultiplied_image");
  // The second number counts records within the cluster, so this is record 1 of cluster 1. The
  // order of the records is pinned along with their bounds.
  EXPECT_EQ(clamps[2].ints, (std::vector<int64_t>{1, 1, 0, 0, 0, 39, 0, 29}));

  const std::vector<RecordedCall> programs = runtime.Calls("halide_ipu_add_pipeline_ir");
  ASSERT_EQ(programs.size(), 2u);
  EXPECT_EQ(programs[0].ints,
            (std::vector<int64_t>{
                0, 6, cluster_program_ipu_DepthBlurBandAcceleratedHalideFxp_cluster0_size}));
  EXPECT_EQ(programs[1].ints,
            (std::vector<int64_t>{
                1, 6, cluster_program_ipu_DepthBlurBandAcceleratedHalideFxp_cluster1_size}));
  const std::vector<RecordedCall> jobs = runtime.Calls("halide_ipu_create_cluster_job");
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].name, "ipu_DepthBlurBandAcceleratedHalideFxp_cluster0");
  EXPECT_EQ(jobs[1].name, "ipu_DepthBlurBandAcceleratedHalideFxp_cluster1");

  // Residency in the twin's order: the tables, disparity and image before
  // cluster 0; the chord table and the accumulators before cluster 1.
  std::vector<std::string> sequence;
  // Turns the recorded calls into a list of words. Only the caller's buffers can be told apart by
  // address; the twin's own tables are inside the call, so they all count as "table".
  for (const RecordedCall& c : runtime.calls()) {
    if (c.entry == "halide_copy_to_device") {
      if (c.value == reinterpret_cast<uint64_t>(band.disparity.raw_buffer())) {
        sequence.push_back("disparity");
      } else if (c.value == reinterpret_cast<uint64_t>(band.image.raw_buffer())) {
        sequence.push_back("image");
      } else if (c.value == reinterpret_cast<uint64_t>(result.raw_buffer())) {
        sequence.push_back("result");
      } else {
        sequence.push_back("table");
      }
    } else if (c.entry == "halide_ipu_run_cluster") {
      sequence.push_back("run");
    }
  }
  // The three tables ahead of cluster 0 are the dither, the totals and the radii. "result" appears
  // twice because one buffer is passed as both accumulators.
  EXPECT_EQ(sequence, (std::vector<std::string>{"table", "table", "table", "disparity", "image",
                                                "run", "table", "result", "result", "run"}));
  EXPECT_EQ(runtime.calls().front().entry, "halide_ipu_pipeline_begin");
  EXPECT_EQ(runtime.calls().front().name, "ipu_DepthBlurBandAcceleratedHalideFxp");
  EXPECT_EQ(runtime.calls().back().entry, "halide_ipu_pipeline_end");
  // Together with the pipeline end above, this shows that a successful run closes and releases all
  // it opened.
  EXPECT_EQ(runtime.live_allocations(), 0);
}

// Three channels are too few for the region check, which needs plane 3. Five pass that check and
// are refused by the later channel bound.
TEST(IpuBandAcceleratedTest, ResultChannelsOutsideZeroToThreeAreRefused) {
  struct Case {
    const char* name;
    BandPipeline twin;
    int channels;
    const char* message;
  };
  const Case cases[] = {
      {"accelerated", &ipu_DepthBlurBandAcceleratedHalideFxp, 3,
       "is accessed at 3, which is beyond the max (2) in dimension 2"},
      {"accelerated", &ipu_DepthBlurBandAcceleratedHalideFxp, 5,
       "Bounds given for c in result (from 0 to 3) do not cover required region (from 0 to 4)"},
      {"brute force", &ipu_DepthBlurBandBruteForceHalideFxp, 3,
       "is accessed at 3, which is beyond the max (2) in dimension 2"},
      {"brute force", &ipu_DepthBlurBandBruteForceHalideFxp, 5,
       "Bounds given for c in result (from 0 to 3) do not cover required region (from 0 to 4)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.channels));
    Band band(20, 10);
    Buffer<uint32_t> result(20, 10, c.channels);
    result.fill(0);
    RecordingTwinRuntime runtime;
    // Halide's default error handler ends the process, so the log has to exist before a call that
    // is meant to be refused.
    ipu_twin::HalideErrorLog log;
    EXPECT_NE(band.Run(c.twin, BandScalars{true, 0, 0, 0, 255, 255, 5}, result, result), 0);
    EXPECT_THAT(log.text(), HasSubstr(c.message));
    // Zero or one, not always zero: the accelerated twin refuses five channels only after cluster
    // 0 has run, but neither twin may reach a second cluster.
    EXPECT_TRUE(runtime.Calls("halide_ipu_run_cluster").size() < 2);
    EXPECT_EQ(runtime.calls().back().entry, "halide_ipu_pipeline_end");
    // The late refusal of five channels happens while the device-only buffers exist, so this
    // covers their release on the failing path.
    EXPECT_EQ(runtime.live_allocations(), 0);
  }
}

// Both band twins check their five buffers in one place: each refusal must
// come with the CPU pipeline's code and text, under each pipeline's own name
// for the image ("image", "image_").
TEST(IpuBandAcceleratedTest, ArgumentRefusalsAreTheCpuPipelines) {
  // Pairs each twin with the CPU pipeline it must agree with.
  struct Twin {
    const char* name;
    BandPipeline twin, cpu;
    bool whole_radius_table;  // Requires entries 0 to 255 exactly.
  };
  const Twin twins[] = {
      {"accelerated", &ipu_DepthBlurBandAcceleratedHalideFxp, &DepthBlurBandAcceleratedHalideFxp,
       false},
      {"brute force", &ipu_DepthBlurBandBruteForceHalideFxp, &DepthBlurBandBruteForceHalideFxp,
       true},
  };
  // One way to spoil valid arguments, together with a piece of the text that both logs must
  // contain.
  struct Fault {
    const char* name;
    std::function<void(Band&, Buffer<uint32_t>& previous, Buffer<uint32_t>& result)> make;
    const char* reported;   // In both logs; null: no fault, both succeed.
    bool whole_table_only;  // A fault only where the whole radius table is required.
  };
  using Result = Buffer<uint32_t>;
  const Fault faults[] = {
      {"none", [](Band&, Result&, Result&) {}, nullptr},
      {"radius table of 300 entries",
       [](Band& b, Result&, Result&) {
         // A new buffer has undefined contents, and the accelerated pair does accept this one and
         // blur with it, hence the fill.
         b.radius_lut = Buffer<float>(300);
         b.radius_lut.fill(0.5f);
       },
       "Constraint violated: radius_lut.extent.0 (300) == 256 (256)", true},
      {"two-dimensional image",
       [](Band& b, Result&, Result&) { b.image.raw_buffer()->dimensions = 2; },
       "requires a buffer of exactly 3 dimensions"},
      {"image of bytes",
       [](Band& b, Result&, Result&) {
         b.image.raw_buffer()->type = halide_type_t(halide_type_uint, 8);
       },
       "has type uint16 but type of the buffer passed in is uint8"},
      {"disparity narrower than the image",
       [](Band& b, Result&, Result&) { b.disparity.crop(0, 0, 36); }, "disparity"},
      {"image planes from 1", [](Band& b, Result&, Result&) { b.image.set_min(0, 0, 1); }, "image"},
      {"radius table from 1", [](Band& b, Result&, Result&) { b.radius_lut.set_min(1); },
       "radius_lut"},
      {"previous planes from 1", [](Band&, Result& p, Result&) { p.set_min(0, 0, 1); },
       "previous_result"},
      {"result of 16-bit words",
       [](Band&, Result&, Result& r) {
         r.raw_buffer()->type = halide_type_t(halide_type_uint, 16);
       },
       "Output buffer result has type uint32"},
      // Two faults: the buffers are checked in the order of their names,
      // not of the arguments.
      {"image of bytes, disparity of words",
       [](Band& b, Result&, Result&) {
         // Disparity is reported although image comes first among the arguments, because
         // "disparity" sorts before "image".
         b.image.raw_buffer()->type = halide_type_t(halide_type_uint, 8);
         b.disparity.raw_buffer()->type = halide_type_t(halide_type_uint, 16);
       },
       "Input buffer disparity has type uint8"},
      {"radius table of ints, previous result of words",
       [](Band& b, Result& p, Result&) {
         // In the same way "previous_result" is checked before "radius_lut".
         b.radius_lut.raw_buffer()->type = halide_type_t(halide_type_int, 32);
         p.raw_buffer()->type = halide_type_t(halide_type_uint, 16);
       },
       "Input buffer previous_result has type uint32"},
      {"image planes from 1, disparity of no rows",
       [](Band& b, Result&, Result&) {
         b.image.set_min(0, 0, 1);
         // No rows means a last row of 0 + 0 - 1 = -1, while the clamped read stays at row 0. The
         // image's wrong first plane is not reached, since disparity is checked first.
         b.disparity.raw_buffer()->dim[1].extent = 0;
       },
       "Input buffer disparity is accessed at 0, which is beyond the max (-1) in dimension 1"},
      {"image and disparity rows 2^27 elements apart",
       [](Band& b, Result&, Result&) {
         // 23 rows at a stride of 2^27 make 23 * 134217728 = 3087007744 elements, more than the
         // 2^31 - 1 Halide allows by default. Both buffers break the limit and disparity is
         // reported first.
         b.image.raw_buffer()->dim[1].stride = 1 << 27;
         b.disparity.raw_buffer()->dim[1].stride = 1 << 27;
       },
       "Total allocation for buffer disparity is 3087007744"},
      // An access beyond a buffer of negative extent is reported before the
      // extent's sign.
      {"disparity of width -1",
       [](Band& b, Result&, Result&) { b.disparity.raw_buffer()->dim[0].extent = -1; },
       "Input buffer disparity is accessed at 0, which is beyond the max (-2) in dimension 0"},
  };
  // Radii within 3 pixels, which the brute-force band is for, over the
  // accumulator the call is handed.
  const BandScalars scalars{false, 0, 0, 0, 255, 255, 3};
  for (const Twin& t : twins) {
    for (const Fault& f : faults) {
      SCOPED_TRACE(std::string(t.name) + ": " + f.name);
      std::string texts[2];
      int codes[2];
      // The CPU pipeline is pass 0 and the twin pass 1. Each pass builds its own buffers, since
      // the fault changes them.
      for (int ipu = 0; ipu < 2; ++ipu) {
        Band band(37, 23);
        // Radii from -2.56 to 2.54 pixels, inside the 3 the brute-force band is made for.
        for (int d = 0; d < 256; ++d) band.radius_lut(d) = (d - 128) * 0.02f;
        // Two separate accumulators, so that a fault in one leaves the other valid.
        Result previous(37, 23, 4), result(37, 23, 4);
        previous.fill(0);
        f.make(band, previous, result);
        RecordingTwinRuntime runtime;
        InstallModels(runtime);
        ipu_twin::HalideErrorLog log;
        codes[ipu] = band.Run(ipu ? t.twin : t.cpu, scalars, previous, result);
        texts[ipu] = log.text();
        // Puts back every count and type a fault may have changed, whichever it was, so that the
        // typed buffers match their declared types again when they go out of scope.
        band.image.raw_buffer()->dimensions = 3;
        band.image.raw_buffer()->type = halide_type_t(halide_type_uint, 16);
        band.disparity.raw_buffer()->type = halide_type_t(halide_type_uint, 8);
        band.radius_lut.raw_buffer()->type = halide_type_t(halide_type_float, 32);
        previous.raw_buffer()->type = halide_type_t(halide_type_uint, 32);
        result.raw_buffer()->type = halide_type_t(halide_type_uint, 32);
        if (ipu) {
          EXPECT_EQ(runtime.live_allocations(), 0);
        }
      }
      EXPECT_EQ(codes[1], codes[0]);
      // Compares the whole text, so wording, buffer name and numbers must all agree with the CPU
      // pipeline's.
      EXPECT_EQ(texts[1], texts[0]);
      // The 300-entry table is a fault only for the brute-force pair; the accelerated pair must
      // accept it, and both of its pipelines then return 0.
      if (f.reported == nullptr || (f.whole_table_only && !t.whole_radius_table)) {
        EXPECT_EQ(codes[0], 0);
      } else {
        EXPECT_NE(codes[0], 0);
        EXPECT_THAT(texts[0], HasSubstr(f.reported));
      }
    }
  }
}

// Where a twin's own regions and constraints differ from its CPU
// pipeline's, each answers by its own: the brute-force pipeline's strips of
// 16 rows need 16 image rows, which the twin's unwidened footprint does not;
// the twins read both accumulators over channels 0 to 3 whether or not
// `previous_result` is used, and require "result.min.2" = 0. Each row holds
// both answers, so that neither changes unseen.
TEST(IpuBandAcceleratedTest, WhereTheTwinsOwnRegionsDecideBothAnswersAreKept) {
  // Holds the code and the full text of both sides, as these are cases where they are meant to
  // differ.
  struct Case {
    const char* name;
    BandPipeline twin, cpu;
    int width, height;
    bool initialize_result;
    int previous_c0, result_c0;  // first plane
    int cpu_code;
    const char* cpu_text;
    int twin_code;
    const char* twin_text;
  };
  // In the first case the last strip of 16 rows in a 10-row image starts at 10 - 16 = -6, the row
  // the CPU pipeline reports. The twin accepts the image. Code -4 is Halide's access out of bounds
  // and -8 its violated constraint.
  const Case cases[] = {
      {"brute force, 20 x 10", &ipu_DepthBlurBandBruteForceHalideFxp,
       &DepthBlurBandBruteForceHalideFxp, 20, 10, false, 0, 0, -4,
       "Input buffer image_ is accessed at -6, which is before the min (0) in dimension 1\n", 0,
       ""},
      {"accelerated, fresh accumulator, previous planes from 1",
       &ipu_DepthBlurBandAcceleratedHalideFxp, &DepthBlurBandAcceleratedHalideFxp, 37, 23, true, 1,
       0, -8, "Constraint violated: previous_result.min.2 (1) == 0 (0)\n", -4,
       "Input buffer previous_result is accessed at 0, which is before the min (1) in dimension "
       "2\n"},
      {"brute force, result planes from 1", &ipu_DepthBlurBandBruteForceHalideFxp,
       &DepthBlurBandBruteForceHalideFxp, 37, 23, false, 0, 1, -4,
       "Input buffer previous_result is accessed at 4, which is beyond the max (3) in dimension "
       "2\n",
       -4, "Output buffer result is accessed at 0, which is before the min (1) in dimension 2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int ipu = 0; ipu < 2; ++ipu) {
      Band band(c.width, c.height);
      for (int d = 0; d < 256; ++d) band.radius_lut(d) = (d - 128) * 0.02f;
      Buffer<uint32_t> previous(c.width, c.height, 4), result(c.width, c.height, 4);
      previous.fill(0);
      // Renames the first plane without moving data: with 1, the four planes are 1 to 4 and plane
      // 0 is missing.
      previous.set_min(0, 0, c.previous_c0);
      result.set_min(0, 0, c.result_c0);
      RecordingTwinRuntime runtime;
      InstallModels(runtime);
      ipu_twin::HalideErrorLog log;
      const BandScalars s{c.initialize_result, 0, 0, 0, 255, 255, 3};
      // Exact codes and texts are compared, so a change on either side has to be entered in the
      // table.
      EXPECT_EQ(band.Run(ipu ? c.twin : c.cpu, s, previous, result),
                ipu ? c.twin_code : c.cpu_code);
      EXPECT_EQ(log.text(), ipu ? c.twin_text : c.cpu_text);
    }
  }
}

// Null buffers are reported one at a time in the CPU pipelines' order.
TEST(IpuBandAcceleratedTest, NullBuffersAreReportedAsByTheCpuPipelines) {
  // The twin is first in each pair and its CPU pipeline second.
  const std::pair<BandPipeline, BandPipeline> pairs[] = {
      {&ipu_DepthBlurBandAcceleratedHalideFxp, &DepthBlurBandAcceleratedHalideFxp},
      {&ipu_DepthBlurBandBruteForceHalideFxp, &DepthBlurBandBruteForceHalideFxp}};
  // Bit i nulls buffer i of image, disparity, radius_lut, previous_result,
  // result: every choice of them.
  for (int nulls = 1; nulls < 32; ++nulls) {
    for (const auto& [twin, cpu] : pairs) {
      SCOPED_TRACE(std::to_string(nulls) + (twin == pairs[0].first ? " accelerated" : " brute"));
      std::string texts[2];
      int codes[2];
      for (int ipu = 0; ipu < 2; ++ipu) {
        Band band(37, 23);
        Buffer<uint32_t> previous(37, 23, 4), result(37, 23, 4);
        halide_buffer_t* b[5] = {band.image.raw_buffer(), band.disparity.raw_buffer(),
                                 band.radius_lut.raw_buffer(), previous.raw_buffer(),
                                 result.raw_buffer()};
        for (int i = 0; i < 5; ++i) {
          // For nulls = 5 the image and radius_lut are null. radius_lut is the one reported, as
          // the checks take the result first, then radius_lut, previous_result, image and
          // disparity.
          if (nulls & (1 << i)) b[i] = nullptr;
        }
        RecordingTwinRuntime runtime;
        ipu_twin::HalideErrorLog log;
        // Calls the pipeline directly because Band::Run() cannot pass a null buffer. No models are
        // needed, since each of these calls is refused before a cluster.
        codes[ipu] =
            (ipu ? twin : cpu)(nullptr, b[0], b[1], b[2], false, 0, 0, 0, 255, 255, 3, b[3], b[4]);
        texts[ipu] = log.text();
      }
      // Without this, two calls that both wrongly succeeded would agree and pass.
      EXPECT_NE(codes[0], 0);
      EXPECT_EQ(codes[1], codes[0]);
      EXPECT_EQ(texts[1], texts[0]);
    }
  }
}

TEST(IpuBandAcceleratedTest, BoundsQueryFillsTheRegionsAndRunsNothing) {
  Band band(30, 20);
  // The query keeps the image's shape, without memory.
  halide_buffer_t query = *band.image.raw_buffer();
  // The query gets its own dimensions, so that the answer is written here and not into the image's
  // descriptor.
  halide_dimension_t dims[3] = {band.image.raw_buffer()->dim[0], band.image.raw_buffer()->dim[1],
                                band.image.raw_buffer()->dim[2]};
  query.dim = dims;
  // A buffer with neither host memory nor a device handle is what Halide takes for a bounds query.
  // One among the five is enough.
  query.host = nullptr;
  Buffer<uint32_t> result(10, 6, 4);
  // A result away from the origin and smaller than the image, so that the widening of the region
  // can be seen.
  result.set_min(12, 5);
  RecordingTwinRuntime runtime;
  ASSERT_EQ(ipu_DepthBlurBandAcceleratedHalideFxp(nullptr, &query, band.disparity.raw_buffer(),
                                                  band.radius_lut.raw_buffer(), true, 0, 0, 0, 255,
                                                  255, 5, result.raw_buffer(), result.raw_buffer()),
            0);
  EXPECT_EQ(query.dimensions, 3);
  EXPECT_EQ(dims[0].min, 0);
  EXPECT_EQ(dims[0].extent, 30);  // 12 - 16 .. 12 + 10 + 15, clamped to the image
  // A reach of 32768 rows upwards and 32767 downwards covers all 20 rows, whatever the result's
  // own 6.
  EXPECT_EQ(dims[1].extent, 20);
  EXPECT_EQ(dims[2].extent, 3);
  EXPECT_TRUE(runtime.Calls("halide_ipu_cluster_begin").empty());
  EXPECT_TRUE(runtime.Calls("halide_copy_to_device").empty());
  // A query still closes the pipeline it opened.
  EXPECT_EQ(runtime.calls().back().entry, "halide_ipu_pipeline_end");
}

// The brute-force band: radii within 3 pixels, one cluster.
TEST(IpuBandBruteForceTest, EqualsTheCpuPipelineOnTheClusterModel) {
  // As for the accelerated band, with a slope for the radius ramp in place of the fixed one.
  struct Case {
    const char* name;
    int width, height;
    BandScalars s;
    float step;  // pixels per code from 128
    std::vector<std::pair<int, float>> radii;
  };
  const Case cases[] = {
      {"fresh accumulator, odd size, radius 3", 37, 23, {true, 7, 80, 100, 150, 170, 3}, 0.02f, {}},
      {"accumulated", 40, 26, {false, 0, 60, 90, 200, 230, 3}, 0.02f, {}},
      {"radius 0", 21, 19, {false, 0, 0, 50, 128, 255, 0}, 0.0f, {}},
      {"band weight 255 everywhere", 33, 17, {false, 0, 0, 0, 255, 255, 3}, 0.02f, {}},
      {"band weight 0 everywhere", 33, 17, {false, 0, 10, 10, 10, 10, 3}, 0.02f, {}},
      // Not -1e30: the CPU pipeline's vector conversion of its saturated
      // 4294967040 gives other low bits on x86 than the defined 0xff00 that
      // the twin hands over (HugeRadiiSaturateAsTheCpuPipelineDoes).
      {"radius entries -2.5, 0, 15 and -20",
       35,
       31,
       {false, 0, 0, 0, 255, 255, 3},
       0.01f,
       {{0, -2.5f}, {40, 0.0f}, {90, 15.0f}, {130, -20.0f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Band band(c.width, c.height);
    // At 0.02 code 0 gives -2.56 pixels. A step of 0 makes each radius 0.
    for (int d = 0; d < 256; ++d) band.radius_lut(d) = (d - 128) * c.step;
    for (const auto& [d, r] : c.radii) band.radius_lut(d) = r;
    Buffer<uint32_t> cpu(c.width, c.height, 4), ipu(c.width, c.height, 4);
    FillRandom(cpu, 3, 0, 1 << 20);
    ipu.copy_from(cpu);
    // In place, as in the accelerated test; the twin works on the copy taken before this call.
    ASSERT_EQ(band.Run(&DepthBlurBandBruteForceHalideFxp, c.s, cpu, cpu), 0);
    RecordingTwinRuntime runtime;
    InstallModels(runtime);
    ASSERT_EQ(band.Run(&ipu_DepthBlurBandBruteForceHalideFxp, c.s, ipu, ipu), 0);
    std::string where;
    EXPECT_TRUE(SameValues(cpu, ipu, &where)) << where;
    EXPECT_EQ(runtime.live_allocations(), 0);
  }
}

// Images under the CPU pipeline's 16 rows or 8 columns, which it refuses:
// the twin reads only its clamped footprint, and blurs them as the
// reference model does.
TEST(IpuBandBruteForceTest, SmallImagesAreBlurredAsTheReferenceModelBlursThem) {
  // Each size is below 16 rows or below 8 columns: 20 x 10 fails only on rows, 2 x 30 only on
  // columns, and the others on both.
  const std::pair<int, int> sizes[] = {{20, 10}, {7, 15}, {5, 3}, {2, 30}, {1, 1}};
  for (const auto& [w, h] : sizes) {
    for (bool initialize : {false, true}) {
      SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h) + (initialize ? " fresh" : ""));
      Band band(w, h);
      for (int d = 0; d < 256; ++d) band.radius_lut(d) = (d - 128) * 0.02f;
      Buffer<uint32_t> accumulator(w, h, 4);
      FillRandom(accumulator, 3, 0, 1 << 20);
      // A copy taken before the twin runs. The reference reads the untouched accumulator and
      // writes here; only afterwards does the twin overwrite the accumulator in place.
      Buffer<uint32_t> expected = accumulator.copy();
      const BandScalars s{initialize, 9, 0, 0, 255, 255, 3};
      // Stands in for the CPU pipeline, which cannot supply an expected value at these sizes.
      reference::BandBruteForce(band.image, band.disparity, band.radius_lut, s, accumulator,
                                expected);
      RecordingTwinRuntime runtime;
      InstallModels(runtime);
      ASSERT_EQ(band.Run(&ipu_DepthBlurBandBruteForceHalideFxp, s, accumulator, accumulator), 0);
      std::string where;
      EXPECT_TRUE(SameValues(expected, accumulator, &where)) << where;
      EXPECT_EQ(runtime.live_allocations(), 0);
    }
  }
}

TEST(IpuBandBruteForceTest, ClusterTableOverTheRecordingSeam) {
  Band band(40, 30);
  const BandScalars s{true, 5, 10, 20, 200, 230, 3};
  Buffer<uint32_t> result(32, 20, 4);
  // An offset result, so that its own coordinates (4 to 35, 8 to 27) differ from the image's in
  // the rows below. previous covers the whole image and therefore this area too.
  result.set_min(4, 8);
  result.fill(0);
  Buffer<uint32_t> previous(40, 30, 4);
  previous.fill(0);
  RecordingTwinRuntime runtime;
  ASSERT_EQ(band.Run(&ipu_DepthBlurBandBruteForceHalideFxp, s, previous, result), 0);
  const std::vector<RecordedCall> begins = runtime.Calls("halide_ipu_cluster_begin");
  ASSERT_EQ(begins.size(), 1u);
  // One cluster with 27 parameters and 2 clamping records, matching the lists below.
  EXPECT_EQ(begins[0].ints, (std::vector<int64_t>{0, 512, 27, 2, 1}));
  EXPECT_EQ(begins[0].name, "alpha,blurred_wrapper,premultiplied_image,radius_at_xy,result,");
  struct Row {
    const char* name;
    int kind, type_code, bits, stripe_width, usage;
    int64_t value;
  };
  // Output x 4..35, y 8..27 of a 40 x 30 image.
  const Row rows[] = {
      {"band_falloff_max", 0, 1, 8, 0, 0, 230},
      {"band_falloff_min", 0, 1, 8, 0, 0, 10},
      {"band_max", 0, 1, 8, 0, 0, 200},
      {"band_min", 0, 1, 8, 0, 0, 20},
      {"disparity.min.0", 0, 0, 32, 0, 0, 0},
      {"disparity.min.1", 0, 0, 32, 0, 0, 0},
      {"initial_value", 0, 1, 32, 0, 0, 5},
      {"initialize_result", 0, 1, 8, 0, 0, 1},
      {"result.extent.0", 0, 0, 32, 0, 0, 32},
      {"result.extent.1", 0, 0, 32, 0, 0, 20},
      {"result.min.0", 0, 0, 32, 0, 0, 4},
      {"result.min.1", 0, 0, 32, 0, 0, 8},
      {"t350", 0, 0, 32, 0, 0, 29},
      {"t351", 0, 0, 32, 0, 0, 38},
      {"t352", 0, 0, 32, 0, 0, 39},
      {"t353", 0, 0, 32, 0, 0, 29},
      {"t356", 0, 0, 32, 0, 0, 4},
      {"t357", 0, 0, 32, 0, 0, 0},
      {"t366", 0, 0, 32, 0, 0, 39},
      {"t367", 0, 0, 32, 0, 0, 29},
      {"disk_radius.buffer", 1, 1, 16, 0, 5, -1},
      {"disparity.buffer", 1, 1, 8, 0, 1, -1},
      {"distance_minus_one.reduced.normalized.buffer", 1, 0, 16, 0, 4, -1},
      {"image_.buffer", 1, 1, 16, 0, 1, -1},
      {"kernel_totals.buffer", 1, 1, 16, 0, 5, -1},
      {"previous_result.buffer", 1, 1, 32, 0, 1, -1},
      {"result.buffer", 2, 1, 32, 512, 1, -1},
  };
  const std::vector<RecordedCall> params = runtime.Calls("halide_ipu_set_parameter");
  ASSERT_EQ(params.size(), std::size(rows));
  for (size_t i = 0; i < params.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(params[i].name, rows[i].name);
    // With a single cluster the position in the list is the parameter index itself.
    EXPECT_EQ(params[i].ints,
              (std::vector<int64_t>{0, static_cast<int64_t>(i), rows[i].kind, rows[i].type_code,
                                    rows[i].bits, 0, rows[i].stripe_width, rows[i].usage}));
    if (rows[i].kind == 0) {
      EXPECT_EQ(static_cast<int64_t>(params[i].value), rows[i].value);
    }
  }
  // The 80-entry view of the distance table, rows of 10 from (-4, -3).
  const std::vector<uint8_t>& distance = params[22].buffer.bytes;
  // 80 entries of two bytes: 10 columns from -4 to 5 by 8 rows from -3 to 4.
  ASSERT_EQ(distance.size(), 160u);
  EXPECT_EQ(params[22].buffer.dimensions, 1);
  auto at = [&](int dx, int dy) {
    // Shifts (dx, dy) so that (-4, -3) is entry 0, then doubles for bytes. (0, 0) is entry 34, at
    // byte 68, and (5, 4) is the last entry, 79.
    const int i = 2 * ((dy + 3) * 10 + dx + 4);
    return static_cast<int16_t>(distance[i] | distance[i + 1] << 8);
  };
  // Entries are (distance - 1) * 256, so the centre gives -256 and a direct neighbour 0.
  EXPECT_EQ(at(0, 0), -256);
  EXPECT_EQ(at(1, 0), 0);
  EXPECT_EQ(at(0, 2), 256);
  // The first corner: the distance is 5, so (5 - 1) * 256 = 1024.
  EXPECT_EQ(at(-4, -3), 1024);
  // The opposite corner has no whole distance, so it is compared with the function that defines
  // it. It also shows that the last entry is in place.
  EXPECT_EQ(at(5, 4), DistanceMinusOne(5, 4));
  const std::vector<RecordedCall> clamps = runtime.Calls("halide_ipu_set_clamping_bounds");
  ASSERT_EQ(clamps.size(), 2u);
  EXPECT_EQ(clamps[0].name, "disparity");
  EXPECT_EQ(clamps[0].ints, (std::vector<int64_t>{0, 0, 0, 0, 0, 39, 0, 29}));
  EXPECT_EQ(clamps[1].name, "premultiplied_image");
  // Here both records belong to cluster 0, so the second number is what tells them apart.
  EXPECT_EQ(clamps[1].ints, (std::vector<int64_t>{0, 1, 1, 0, 0, 39, 0, 29}));
  const std::vector<RecordedCall> programs = runtime.Calls("halide_ipu_add_pipeline_ir");
  ASSERT_EQ(programs.size(), 1u);
  EXPECT_EQ(programs[0].ints[1], 6);
  EXPECT_EQ(runtime.Calls("halide_ipu_create_cluster_job")[0].name,
            "ipu_DepthBlurBandBruteForceHalideFxp_cluster0");
  // Seven buffers made resident, the accumulators last.
  const std::vector<RecordedCall> copies = runtime.Calls("halide_copy_to_device");
  ASSERT_EQ(copies.size(), 7u);
  // Entries 0 to 2 are the twin's own tables, which have no address known here; the caller's
  // buffers follow.
  EXPECT_EQ(copies[3].value, reinterpret_cast<uint64_t>(band.disparity.raw_buffer()));
  EXPECT_EQ(copies[4].value, reinterpret_cast<uint64_t>(band.image.raw_buffer()));
  EXPECT_EQ(copies[5].value, reinterpret_cast<uint64_t>(previous.raw_buffer()));
  EXPECT_EQ(copies[6].value, reinterpret_cast<uint64_t>(result.raw_buffer()));
  EXPECT_EQ(runtime.live_allocations(), 0);
}

// The disk radii saturate before their conversion, as the CPU pipelines
// define them: the brute-force band's at 4294967040 256ths before its low
// 16 bits are kept, the accelerated band's at 65535; NaN gives 0.
TEST(IpuBandBruteForceTest, HugeRadiiSaturateAsTheCpuPipelineDoes) {
  // 4294967040 is 0xffffff00, the largest float below 2^32, so its low 16 bits are 0xff00.
  EXPECT_EQ(BruteForceDiskRadius(-1e30f), 0xff00);
  EXPECT_EQ(BruteForceDiskRadius(1e30f), 0xff00);
  // In 256ths of a pixel and without the sign: 2.5 * 256 = 640. The accelerated band counts in
  // sixteenths, where the same radius is 40.
  EXPECT_EQ(BruteForceDiskRadius(-2.5f), 640);
  EXPECT_EQ(BruteForceDiskRadius(std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_EQ(DiskRadius(-1e30f, 16.0f), 0xffff);
  EXPECT_EQ(DiskRadius(std::numeric_limits<float>::infinity(), 16.0f), 0xffff);
  EXPECT_EQ(DiskRadius(std::numeric_limits<float>::quiet_NaN(), 16.0f), 0);
  // A disk of radius 0 is a single pixel, counted as 256 here and as 1 in the accelerated band's
  // totals.
  EXPECT_EQ(BruteForceKernelTotal(0, 0), 256);
}

}  // namespace
}  // namespace depth_blur
