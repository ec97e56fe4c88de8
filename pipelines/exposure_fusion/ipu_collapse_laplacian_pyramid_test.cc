/*
 * Tests the coarse-to-fine pyramid step against a recording runtime, which logs the runtime calls
 * instead of needing a device. One test pins the full cluster description for a fixed shape, one
 * checks the region reported by a bounds query, and one checks that bad arguments fail before a
 * cluster begins. The last installs a CPU model under the cluster's name and compares its output
 * with the CPU pipeline's. The recording runtime has to exist before the call under test, since
 * the expectations read its log afterwards.
 */
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "CollapseLaplacianPyramidHalide.h"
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

// Buffer arguments are recorded by the address of their halide_buffer_t, not of their samples, so
// expected values come from raw_buffer().
uint64_t PyramidAddress(const Buffer<int16_t>& b) {
  return reinterpret_cast<uint64_t>(b.raw_buffer());
}

TEST(IpuCollapseLaplacianPyramidTest, ClusterTableOfAWorkedShape) {
  RecordingTwinRuntime runtime;
  Buffer<int16_t> coarse(20, 12), band(40, 24), output(40, 24);
  // A nonzero min tells min, exclusive end and inclusive end apart in the table: x covers 4 .. 23
  // and y covers 8 .. 19, so the ends are 24 and 20. With a min of 0, an extent passed in place of
  // an end would go unnoticed.
  coarse.set_min({4, 8});
  band.fill(0);
  coarse.fill(5);
  output.crop({{9, 30}, {16, 8}});
  ASSERT_EQ(IpuCollapseLaplacianPyramidHalide(nullptr, coarse, band, output), 0);
  auto header = runtime.Calls("halide_ipu_cluster_begin");
  ASSERT_EQ(header.size(), 1u);
  // The 7 is the number of parameters in the rows below, and the 1 after it is the number of
  // clamping records.
  EXPECT_EQ(header[0].ints, (std::vector<int64_t>{0, 256, 7, 1, 1}));
  EXPECT_EQ(header[0].name, "output,");
  const struct {
    const char* name;
    int kind, bits, stripe, usage;
    uint64_t value;
  } rows[] = {
      {"g_pyramid_1.min.0", 0, 32, 0, 0, 4},
      {"g_pyramid_1.min.1", 0, 32, 0, 0, 8},
      {"t133", 0, 32, 0, 0, 24},
      {"t134", 0, 32, 0, 0, 20},
      {"g_pyramid_1.buffer", 1, 16, 0, 1, PyramidAddress(coarse)},
      {"l_pyramid_0.buffer", 1, 16, 0, 1, PyramidAddress(band)},
      {"output.buffer", 2, 16, 1024, 1, PyramidAddress(output)},
  };
  auto set = runtime.Calls("halide_ipu_set_parameter");
  ASSERT_EQ(set.size(), std::size(rows));
  for (size_t i = 0; i < set.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(set[i].name, rows[i].name);
    // The second number is the parameter's position, so reordering the list fails here even if
    // names and values still match.
    EXPECT_EQ(set[i].ints, (std::vector<int64_t>{0, static_cast<int64_t>(i), rows[i].kind, 0,
                                                 rows[i].bits, 0, rows[i].stripe, rows[i].usage}));
    EXPECT_EQ(set[i].value, rows[i].value);
  }
  auto clamps = runtime.Calls("halide_ipu_set_clamping_bounds");
  ASSERT_EQ(clamps.size(), 1u);
  EXPECT_EQ(clamps[0].name, "g_pyramid_1");
  // The last four numbers are inclusive x and y limits of the whole coarse buffer, although the
  // output reads x 4 .. 20 and y 8 .. 12.
  EXPECT_EQ(clamps[0].ints, (std::vector<int64_t>{0, 0, 0, 0, 4, 23, 8, 19}));
  auto ir = runtime.Calls("halide_ipu_add_pipeline_ir");
  ASSERT_EQ(ir.size(), 1u);
  EXPECT_EQ(ir[0].ints,
            (std::vector<int64_t>{
                0, 6, cluster_program_IpuCollapseLaplacianPyramidHalide_cluster0_size}));
  EXPECT_EQ(runtime.Calls("halide_ipu_create_cluster_job")[0].name,
            "IpuCollapseLaplacianPyramidHalide_cluster0");
  auto copies = runtime.Calls("halide_copy_to_device");
  ASSERT_EQ(copies.size(), 3u);
  EXPECT_EQ(copies[0].value, PyramidAddress(coarse));
  EXPECT_EQ(copies[1].value, PyramidAddress(band));
  EXPECT_EQ(copies[2].value, PyramidAddress(output));
  EXPECT_TRUE(output.device_dirty());
  // The call leaves the result on the device; bringing it back to the host is up to the caller.
  EXPECT_TRUE(runtime.Calls("halide_copy_to_host").empty());
}

TEST(IpuCollapseLaplacianPyramidTest, BoundsQueryAsksForTheCoarseSamplesUnderTheOutput) {
  // The last case traced: (30 >> 1) - 1 = 14 and (30 + 10 + 1) >> 1 = 20 both clamp to 7, which
  // leaves one column. For width 7, (0 + 7 + 1) >> 1 = 4 clamps to 3, so four columns remain.
  const struct {
    int ox0, oxe, gx0, gxe;
    int first, extent;
  } cases[] = {
      {0, 40, 0, 20, 0, 20},  // Whole level: -1 and 20 clamp to 0 and 19.
      {9, 30, 0, 20, 3, 17},  // (9 >> 1) - 1 = 3 to (40 >> 1) = 20 -> 19.
      {10, 4, 0, 20, 4, 4},   // 4 to 7.
      {0, 7, 0, 4, 0, 4},     // An odd width reads its last coarse column.
      {30, 10, 0, 8, 7, 1},   // Past the level: its last column.
  };
  for (const auto& c : cases) {
    RecordingTwinRuntime runtime;
    halide_dimension_t g_dims[2] = {{c.gx0, c.gxe, 1}, {0, 4, c.gxe}};
    // With neither host nor device set, this buffer is a bounds query. One such argument turns the
    // whole call into a query, even though band and output have storage.
    halide_buffer_t g{};
    g.dimensions = 2;
    g.dim = g_dims;
    Buffer<int16_t> band(64, 8), output(64, 8);
    output.crop({{c.ox0, c.oxe}, {0, 8}});
    ASSERT_EQ(IpuCollapseLaplacianPyramidHalide(nullptr, &g, band, output), 0);
    EXPECT_EQ(g_dims[0].min, c.first) << c.ox0 << "+" << c.oxe;
    EXPECT_EQ(g_dims[0].extent, c.extent) << c.ox0 << "+" << c.oxe;
    EXPECT_TRUE(runtime.Calls("halide_ipu_cluster_begin").empty());
    EXPECT_TRUE(runtime.Calls("halide_copy_to_device").empty());
  }
}

TEST(IpuCollapseLaplacianPyramidTest, StrideAndCoverageChecks) {
  const struct {
    const char* what;
    int band_x0, band_xe, output_stride_scale;
    int code;
    const char* message;
  } cases[] = {
      {"band short of the output", 2, 38, 1, -4, "Input buffer l_pyramid_0 is accessed at 0"},
      {"output x stride 2", 0, 40, 2, -8, "Constraint violated: output.stride.0 (2) == 1 (1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingTwinRuntime runtime;
    ipu_twin::HalideErrorLog log;
    Buffer<int16_t> coarse(20, 12), band(40, 24), storage(80, 24);
    band.crop({{c.band_x0, c.band_xe}, {0, 24}});
    // The row stride stays 80 for both cases, so at x stride 2 the last column sits at offset 78
    // and still fits the 80-wide storage.
    halide_dimension_t shape[2] = {{0, 40, c.output_stride_scale}, {0, 24, 80}};
    Buffer<int16_t> output(storage.data(), 2, shape);
    EXPECT_EQ(IpuCollapseLaplacianPyramidHalide(nullptr, coarse, band, output), c.code);
    EXPECT_THAT(log.text(), HasSubstr(c.message));
    EXPECT_TRUE(runtime.Calls("halide_ipu_cluster_begin").empty());
  }
}

TEST(IpuCollapseLaplacianPyramidTest, MatchesTheCpuPipelineBitForBit) {
  // Odd sizes and single rows or columns exercise the edges: 131 x 67 pairs with a coarse level of
  // 66 x 34, and 1 x 1 with 1 x 1.
  const struct { int w, h; } cases[] = {{1, 1}, {2, 2}, {7, 5}, {64, 48}, {131, 67}, {33, 2}};
  std::mt19937 rng(105);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    Buffer<int16_t> coarse((c.w + 1) / 2, (c.h + 1) / 2), band(c.w, c.h);
    // Two such values can add up to 60000, beyond int16_t, so both pipelines also have to agree on
    // how they treat large results.
    std::uniform_int_distribution<int> value(-30000, 30000);
    coarse.for_each_value([&](int16_t& v) { v = value(rng); });
    band.for_each_value([&](int16_t& v) { v = value(rng); });
    Buffer<int16_t> cpu(c.w, c.h), twin(c.w, c.h);
    ASSERT_EQ(CollapseLaplacianPyramidHalide(nullptr, coarse, band, cpu), 0);
    RecordingTwinRuntime runtime;
    int model_runs = 0;
    // The model stands in for the cluster program and finds its buffers under the parameter name
    // with two leading underscores. A failed ASSERT_EQ in the lambda leaves just the lambda, so
    // the test body carries on to its own checks.
    runtime.SetModel("IpuCollapseLaplacianPyramidHalide_cluster0",
                     [&](const ipu_twin::ModelCall& m) {
                       ++model_runs;
                       ASSERT_EQ(exposure_fusion::RunCollapseLaplacianPyramidCluster(
                                     m.buffers.at("__g_pyramid_1"), m.buffers.at("__l_pyramid_0"),
                                     m.buffers.at("__output")),
                                 0);
                     });
    // The fill makes a sample that the model left unwritten differ from the CPU result, unless
    // that result is -1 too.
    twin.fill(-1);
    ASSERT_EQ(IpuCollapseLaplacianPyramidHalide(nullptr, coarse, band, twin), 0);
    ASSERT_EQ(model_runs, 1);
    ExpectSameElements("", cpu, twin);
  }
}

}  // namespace
