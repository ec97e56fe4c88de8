/*
 * Tests the IPU twin of the last fusion step against a recording runtime, whose logged calls show
 * what the twin asked for. EndArgs builds a valid set of host buffers that a test may alter before
 * the twin gets them. Without a model the tests look at parameters, bounds, return codes and call
 * order; the last one runs the cluster through a CPU model and compares pixels with the CPU
 * pipeline. Each test creates the recording runtime before it calls the twin.
 */
#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "EndExposureFusionHalide.h"
#include "HalideBuffer.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "pipelines/exposure_fusion/cluster_models.h"
#include "pipelines/exposure_fusion/ipu_exposure_fusion.h"
#include "pipelines/exposure_fusion/testing/cluster_programs.h"
#include "pipelines/ipu_twin/testing/expect_same_elements.h"
#include "pipelines/ipu_twin/testing/halide_error_log.h"
#include "pipelines/ipu_twin/testing/recording_twin_runtime.h"

namespace {

using ipu_twin::testing::ExpectSameElements;

using ipu_twin::RecordingTwinRuntime;
using ::testing::HasSubstr;
template <typename T>
using Buffer = Halide::Runtime::Buffer<T>;

// One call's buffers: the output over x ox0.., y oy0.. of a w x h image,
// level 1 of the image cropped to the given region.
struct EndArgs {
  // Regions come as min and extent, x before y: 6, 40 for the output means columns 6 to 45.
  EndArgs(int w, int h, int ox0, int oxe, int oy0, int oye, int gx0, int gxe, int gy0, int gye)
      : input(w, h, 3), g1((w + 1) / 2, (h + 1) / 2), l0(w, h), curve(4096), output(w, h, 3) {
    input.fill(1000);
    g1.fill(500);
    l0.fill(0);
    // Integer halving makes entry 4064 equal 2032 and entry 4095 equal 2047; the table samples
    // expected below rest on these values.
    for (int i = 0; i < 4096; ++i) curve(i) = static_cast<int16_t>(i / 2);
    // Cropping keeps coordinates and memory, so input and l0 still cover the whole image while the
    // output asks for a part of it.
    g1.crop({{gx0, gxe}, {gy0, gye}});
    output.crop({{ox0, oxe}, {oy0, oye}, {0, 3}});
  }
  // Takes the raw buffers at call time, so a test can crop or replace a member first, and flags
  // set by the twin show in the members afterwards.
  int Run() {
    return IpuEndExposureFusionHalide(nullptr, input.raw_buffer(), g1.raw_buffer(), l0.raw_buffer(),
                                      curve.raw_buffer(), output.raw_buffer());
  }
  Buffer<int16_t> input, g1, l0, curve, output;
};

// Recorded calls identify a buffer by the address of its halide_buffer_t, not of its pixels. The
// reference matters: a copy would have its descriptor elsewhere.
uint64_t EndAddress(const Buffer<int16_t>& b) { return reinterpret_cast<uint64_t>(b.raw_buffer()); }

TEST(IpuEndExposureFusionTest, ClusterTableOfAWorkedShape) {
  RecordingTwinRuntime runtime;
  EndArgs a(60, 40, 6, 40, 4, 30, 2, 28, 1, 19);
  ASSERT_EQ(a.Run(), 0);
  auto begin = runtime.Calls("halide_ipu_pipeline_begin");
  ASSERT_EQ(begin.size(), 1u);
  EXPECT_EQ(begin[0].name, "IpuEndExposureFusionHalide");
  auto header = runtime.Calls("halide_ipu_cluster_begin");
  ASSERT_EQ(header.size(), 1u);
  EXPECT_EQ(header[0].ints, (std::vector<int64_t>{0, 256, 9, 1, 1}));
  EXPECT_EQ(header[0].name, "output,");
  // Marks the row whose address is not known here; that table's contents are checked instead.
  const uint64_t kTable = ~uint64_t{0};
  // t291 and t292 are level 1's min plus extent: 2 + 28 = 30 and 1 + 19 = 20.
  const struct {
    const char* name;
    int kind, stripe, usage;
    uint64_t value;
  } rows[] = {
      {"g_pyramid_1.min.0", 0, 0, 0, 2},
      {"g_pyramid_1.min.1", 0, 0, 0, 1},
      {"t291", 0, 0, 0, 30},
      {"t292", 0, 0, 0, 20},
      {"ext_curve_downsampled.buffer", 1, 0, 5, kTable},
      {"g_pyramid_1.buffer", 1, 0, 1, EndAddress(a.g1)},
      {"input.buffer", 1, 0, 1, EndAddress(a.input)},
      {"l_pyramid_0.buffer", 1, 0, 1, EndAddress(a.l0)},
      {"output.buffer", 2, 3584, 1, EndAddress(a.output)},
  };
  auto set = runtime.Calls("halide_ipu_set_parameter");
  ASSERT_EQ(set.size(), std::size(rows));
  for (size_t i = 0; i < set.size(); ++i) {
    const auto& r = rows[i];
    SCOPED_TRACE(r.name);
    EXPECT_EQ(set[i].name, r.name);
    EXPECT_EQ(set[i].ints, (std::vector<int64_t>{0, static_cast<int64_t>(i), r.kind, 0,
                                                 r.kind == 0 ? 32 : 16, 0, r.stripe, r.usage}));
    if (r.value != kTable) {
      EXPECT_EQ(set[i].value, r.value);
    }
  }
  // The 142 samples: sample j is entry j * 8191 / 255 of the extended curve,
  // which continues the last 31 steps' slope (1/2 here) past 4095.
  const auto& table = set[4].buffer;
  ASSERT_EQ(table.dim[0].extent, 142);
  ASSERT_EQ(table.bytes.size(), 284u);
  const auto* samples = reinterpret_cast<const int16_t*>(table.bytes.data());
  EXPECT_EQ(samples[0], 0);
  // 100 * 8191 / 255 truncates to entry 3212, still inside the given curve, so the sample is 1606.
  EXPECT_EQ(samples[100], (100 * 8191 / 255) / 2);
  // Sample 141 reads entry 4529: 2047 plus trunc(434 * 15 / 31 + 0.5) = 210.
  EXPECT_EQ(samples[141], 2047 + 210);

  auto clamps = runtime.Calls("halide_ipu_set_clamping_bounds");
  ASSERT_EQ(clamps.size(), 1u);
  EXPECT_EQ(clamps[0].name, "g_pyramid_1");
  // The last four numbers are inclusive limits, so the far ends are 29 and 19, one less than t291
  // and t292.
  EXPECT_EQ(clamps[0].ints, (std::vector<int64_t>{0, 0, 0, 0, 2, 29, 1, 19}));
  auto ir = runtime.Calls("halide_ipu_add_pipeline_ir");
  ASSERT_EQ(ir.size(), 1u);
  EXPECT_EQ(ir[0].ints,
            (std::vector<int64_t>{0, 6, cluster_program_IpuEndExposureFusionHalide_cluster0_size}));
  EXPECT_EQ(ir[0].value,
            reinterpret_cast<uint64_t>(cluster_program_IpuEndExposureFusionHalide_cluster0));
  auto job = runtime.Calls("halide_ipu_create_cluster_job");
  ASSERT_EQ(job.size(), 1u);
  EXPECT_EQ(job[0].name, "IpuEndExposureFusionHalide_cluster0");
  auto copies = runtime.Calls("halide_copy_to_device");
  ASSERT_EQ(copies.size(), 5u);
  EXPECT_EQ(copies[0].buffer.dim[0].extent, 142) << "the samples first";
  EXPECT_EQ(copies[1].value, EndAddress(a.g1));
  EXPECT_EQ(copies[2].value, EndAddress(a.input));
  EXPECT_EQ(copies[3].value, EndAddress(a.l0));
  EXPECT_EQ(copies[4].value, EndAddress(a.output));
  EXPECT_EQ(runtime.Calls("halide_copy_to_host").size(), 1u) << "the curve only";
  EXPECT_TRUE(a.output.raw_buffer()->device_dirty());
  EXPECT_EQ(runtime.calls().back().entry, "halide_ipu_pipeline_end");
  EXPECT_EQ(runtime.live_allocations(), 0);
}

TEST(IpuEndExposureFusionTest, BoundsQueryFillsTheRegionsAndBeginsNoCluster) {
  RecordingTwinRuntime runtime;
  EndArgs a(60, 40, 6, 40, 4, 30, 2, 28, 1, 19);
  // Level 1's own bounds go in here and the query overwrites them with the region needed. Neither
  // g nor in has host or device memory, which is how Halide recognises a bounds query.
  halide_dimension_t g_dims[2] = {{2, 28, 1}, {1, 19, 28}};
  halide_buffer_t g{};
  g.dimensions = 2;
  g.dim = g_dims;
  halide_dimension_t in_dims[3] = {};
  halide_buffer_t in{};
  in.dimensions = 3;
  in.dim = in_dims;
  ASSERT_EQ(IpuEndExposureFusionHalide(nullptr, &in, &g, a.l0.raw_buffer(), a.curve.raw_buffer(),
                                       a.output.raw_buffer()),
            0);
  // Level 1 from half the output's first column minus 1 to half its end
  // plus one, clamped into level 1's own bounds.
  EXPECT_EQ(g_dims[0].min, 2);
  // Output columns 6 to 45 need level 1 from 6 / 2 - 1 = 2 to 45 / 2 + 1 = 23, which is 22
  // columns. Rows 4 to 33 likewise need 1 to 17.
  EXPECT_EQ(g_dims[0].extent, 22);
  EXPECT_EQ(g_dims[1].min, 1);
  EXPECT_EQ(g_dims[1].extent, 17);
  EXPECT_EQ(g_dims[1].stride, 22);
  // The input region equals the output's, laid out densely: the plane stride is 40 * 30 = 1200.
  const int expected[3][3] = {{6, 40, 1}, {4, 30, 40}, {0, 3, 1200}};
  for (int d = 0; d < 3; ++d) {
    EXPECT_EQ(in_dims[d].min, expected[d][0]);
    EXPECT_EQ(in_dims[d].extent, expected[d][1]);
    EXPECT_EQ(in_dims[d].stride, expected[d][2]);
  }
  std::vector<std::string> entries;
  for (const auto& c : runtime.calls()) entries.push_back(c.entry);
  EXPECT_EQ(entries,
            (std::vector<std::string>{"halide_ipu_pipeline_begin", "halide_ipu_pipeline_end"}));
}

TEST(IpuEndExposureFusionTest, OwnChecks) {
  const struct {
    const char* what;
    std::function<void(EndArgs&)> change;
    int code;
    const char* message;
  } cases[] = {
      {"odd output region",
       [](EndArgs& a) {
         // Columns 7 to 39 and rows 5 to 25 start at odd mins and have odd extents, yet the call
         // must succeed.
         a.output.crop({{7, 33}, {5, 21}, {0, 3}});
       },
       0, ""},
      {"4 output channels", [](EndArgs& a) { a.output = Buffer<int16_t>(60, 40, 4); }, -2,
       "Bounds given for c in output (from 0 to 2) do not cover required region (from 0 to 3)"},
      {"2 output channels", [](EndArgs& a) { a.output = Buffer<int16_t>(60, 40, 2); }, -4,
       "Output buffer output is accessed at 2, which is beyond the max (1) in dimension 2"},
      {"input.min.2 of 1", [](EndArgs& a) { a.input.set_min(0, 0, 1); }, -8,
       "Constraint violated: input.min.2 (1) == 0 (0)"},
      {"short curve", [](EndArgs& a) { a.curve = Buffer<int16_t>(4000); }, -4,
       "Input buffer inverse_raw_tonemap_curve is accessed at 4095"},
      {"level 0 short of the output",
       [](EndArgs& a) {
         // Columns 8 to 47 lack 6 and 7, which the output needs; the far end is covered, so the
         // error names the low side.
         a.l0.crop({{8, 40}, {0, 40}});
       },
       -4, "Input buffer l_pyramid_0 is accessed at 6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingTwinRuntime runtime;
    ipu_twin::HalideErrorLog log;
    EndArgs a(60, 40, 6, 40, 4, 30, 2, 28, 1, 19);
    c.change(a);
    EXPECT_EQ(a.Run(), c.code);
    EXPECT_THAT(log.text(), HasSubstr(c.message));
    EXPECT_EQ(runtime.calls().back().entry, "halide_ipu_pipeline_end");
    EXPECT_EQ(runtime.live_allocations(), 0);
    // A rejected call still closes the pipeline but must stop before a cluster begins.
    EXPECT_EQ(runtime.Calls("halide_ipu_cluster_begin").size(), c.code == 0 ? 1u : 0u);
  }
}

// The twin with its cluster run by the model, against the CPU pipeline on
// driver-shaped calls (level 1 of half size rounded up, curves that bend
// past 4095 upwards, flat and downwards).
TEST(IpuEndExposureFusionTest, MatchesTheCpuPipelineBitForBit) {
  const struct {
    int w, h, slope;
  } cases[] = {{2, 2, 3}, {6, 4, 0}, {64, 48, -2}, {130, 66, 5}, {34, 2, 1}, {100, 60, 7}};
  std::mt19937 rng(107);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " slope " +
                 std::to_string(c.slope));
    EndArgs a(c.w, c.h, 0, c.w, 0, c.h, 0, (c.w + 1) / 2, 0, (c.h + 1) / 2);
    // Pixels and level 1 stray past 0 to 4095 on both sides, so values outside the curve's index
    // range take part.
    std::uniform_int_distribution<int> pixel(-20, 4200), band(-600, 600), level(-100, 4600);
    a.input.for_each_value([&](int16_t& v) { v = pixel(rng); });
    a.l0.for_each_value([&](int16_t& v) { v = band(rng); });
    a.g1.for_each_value([&](int16_t& v) { v = level(rng); });
    // The steepest slope, 7, ends at 4095 * 7 / 4 + 100 = 7266, which fits int16_t.
    for (int i = 0; i < 4096; ++i) a.curve(i) = static_cast<int16_t>(i * c.slope / 4 + 100);
    Buffer<int16_t> cpu(c.w, c.h, 3);
    ASSERT_EQ(EndExposureFusionHalide(nullptr, a.input, a.g1, a.l0, a.curve, cpu), 0);

    RecordingTwinRuntime runtime;
    int model_runs = 0;
    runtime.SetModel("IpuEndExposureFusionHalide_cluster0", [&](const ipu_twin::ModelCall& m) {
      // A failed ASSERT leaves just the lambda. Counting first lets the check after Run tell a
      // cluster that did not run from one whose model failed.
      ++model_runs;
      ASSERT_EQ(exposure_fusion::RunEndExposureFusionCluster(
                    m.values, m.buffers.at("__input"), m.buffers.at("__g_pyramid_1"),
                    m.buffers.at("__l_pyramid_0"), m.buffers.at("__output")),
                0);
    });
    // An element left unwritten keeps -1 and shows as a difference wherever the CPU result is
    // another value.
    a.output.fill(-1);
    ASSERT_EQ(a.Run(), 0);
    ASSERT_EQ(model_runs, 1);
    ExpectSameElements("output", cpu, a.output);
  }
}

}  // namespace
