/*
 * Checks the exposure fusion twin by recording the runtime calls it makes and comparing them with
 * hand-worked values. Args builds a full set of buffers, and a recording runtime created before
 * each call captures parameters, copies and allocations for the assertions that follow. Separate
 * cases cover bounds queries, rejected arguments and failing device copies, each also looking at
 * how the call ends. The last test replaces the cluster with a software model and compares both
 * output levels with the CPU pipeline. The start-up list is filled before main, and the first test
 * only reads it.
 */
#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "BeginExposureFusionHalide.h"
#include "HalideBuffer.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "pipelines/exposure_fusion/cluster_models.h"
#include "pipelines/exposure_fusion/ipu_exposure_fusion.h"
#include "pipelines/exposure_fusion/testing/cluster_programs.h"
#include "pipelines/ipu_twin/testing/expect_same_elements.h"
#include "pipelines/ipu_twin/testing/halide_error_log.h"
#include "pipelines/ipu_twin/testing/recording_twin_runtime.h"

// The start-up list, recorded: the registrars run before main.
std::vector<std::pair<const void*, int32_t>>& Registered() {
  // A function-local static is constructed on first use, so a registrar running during static
  // initialisation finds a live vector whatever the order of the translation units.
  static std::vector<std::pair<const void*, int32_t>> list;
  return list;
}
extern "C" void OskRegisterPipelineIrBlob(const void* pipeline_ir, int32_t size) {
  Registered().emplace_back(pipeline_ir, size);
}

namespace {

using ipu_twin::testing::ExpectSameElements;

using ::testing::HasSubstr;
using ipu_twin::RecordedCall;
using ipu_twin::RecordingTwinRuntime;
template <typename T>
using Buffer = Halide::Runtime::Buffer<T>;

// Arguments of one call; the level buffers are cropped to the given regions.
struct Args {
  // The last eight numbers are pairs of minimum and extent, level 0 first and then level 1. Weight
  // gets at least one row, as the twin requires even for n = 1, and level 1 has the 2n - 1 planes
  // of the tables.
  Args(int w, int h, int n, int lx0, int lxe, int ly0, int lye, int gx0, int gxe, int gy0, int gye)
      : input(w, h, 3),
        tone(4096, n),
        weight(4096, std::max(n - 1, 1)),
        lerp(w, h),
        level0(w, h),
        level1((w + 1) / 2, (h + 1) / 2, 2 * n - 1) {
    input.fill(100);
    // Tone and weight curves get different constants, so an entry of the knot table shows which
    // kind of curve its plane came from.
    tone.fill(7);
    weight.fill(3);
    lerp.fill(128);
    // Cropping keeps the image coordinates, so level 0 then starts at lx0 rather than at 0, which
    // is what makes the region arithmetic visible in the parameters.
    level0.crop({{lx0, lxe}, {ly0, lye}});
    lerp.crop({{lx0, lxe}, {ly0, lye}});
    level1.crop({{gx0, gxe}, {gy0, gye}});
  }
  int Run(bool apply_lcf = true, bool apply_dhs = true) {
    return IpuBeginExposureFusionHalide(nullptr, input.raw_buffer(), tone.raw_buffer(),
                                        weight.raw_buffer(), apply_lcf, lerp.raw_buffer(),
                                        apply_dhs, level0.raw_buffer(), level1.raw_buffer());
  }
  Buffer<int16_t> input, tone, weight;
  Buffer<uint8_t> lerp;
  Buffer<int16_t> level0, level1;
};

// This is the address of the halide_buffer_t header, not of the pixels; the runtime records the
// header pointer it was handed.
uint64_t Address(const Buffer<int16_t>& b) { return reinterpret_cast<uint64_t>(b.raw_buffer()); }
uint64_t Address(const Buffer<uint8_t>& b) { return reinterpret_cast<uint64_t>(b.raw_buffer()); }

// Every program of the four twins is on the start-up list before main,
// once, with its own size, in the driver's order.
TEST(IpuExposureFusionProgramsTest, RegisteredBeforeMain) {
  const auto& programs = exposure_fusion::testing::kClusterPrograms;
  // The sizes have to agree before the loop, which indexes both lists with the same i.
  ASSERT_EQ(Registered().size(), std::size(programs));
  for (size_t i = 0; i < std::size(programs); ++i) {
    SCOPED_TRACE(programs[i].name);
    EXPECT_EQ(Registered()[i].first, programs[i].address);
    EXPECT_EQ(Registered()[i].second, programs[i].size);
    EXPECT_GT(programs[i].size, 0);
  }
}

// A worked shape with N = 5: a 64 x 48 image, level 0 over x 10..49, y 6..29,
// level 1 over x 4..23, y 2..13.
TEST(IpuBeginExposureFusionTest, ClusterTableOfAWorkedShape) {
  // Created before the call it is to record; each test or case has its own, so counts and
  // positions start from zero.
  RecordingTwinRuntime runtime;
  Args a(64, 48, 5, 10, 40, 6, 24, 4, 20, 2, 12);
  ASSERT_EQ(a.Run(/*apply_lcf=*/true, /*apply_dhs=*/false), 0);

  auto begin = runtime.Calls("halide_ipu_pipeline_begin");
  ASSERT_EQ(begin.size(), 1u);
  EXPECT_EQ(begin[0].name, "IpuBeginExposureFusionHalide");
  auto header = runtime.Calls("halide_ipu_cluster_begin");
  ASSERT_EQ(header.size(), 1u);
  // The 33 and the 3 match the number of parameters and of clamping records checked below.
  EXPECT_EQ(header[0].ints, (std::vector<int64_t>{0, 256, 33, 3, 1}));
  EXPECT_EQ(header[0].name,
            "g_pyramid_1,g_pyramid_1_copy,l_pyramid_fused_0,orig_linear_luma,repeat_edge,");

  // The views are members of the twin's own run object, so their addresses cannot be known here;
  // all ones marks the rows whose value is not compared.
  const uint64_t kView = ~uint64_t{0};  // A table view: checked by its shape below.
  // Kind 0 is a scalar, 1 an input buffer and 2 an output buffer; type code 0 is signed and 1
  // unsigned. Sample values: the last plane is 2 * 5 - 2 = 8, t613 is 2 * 4 - 1 = 7, t614 is 2 * 2
  // - 1 = 3, t624 is 63 / 2 = 31, and t628 is the exclusive end 10 + 40 = 50.
  const struct {
    const char* name;
    int kind, type_code, bits, stripe, usage;
    uint64_t value;
  } rows[] = {
      {"apply_dhs", 0, 1, 8, 0, 0, 0},
      {"apply_lcf", 0, 1, 8, 0, 0, 1},
      {"g_pyramid_1.s0.c.max", 0, 0, 32, 0, 0, 8},
      {"g_pyramid_1.s0.x.min", 0, 0, 32, 0, 0, 4},
      {"g_pyramid_1.s0.y.min", 0, 0, 32, 0, 0, 2},
      {"input.extent.0", 0, 0, 32, 0, 0, 64},
      {"input.extent.1", 0, 0, 32, 0, 0, 48},
      {"t602", 0, 0, 32, 0, 0, 15},
      {"t603", 0, 0, 32, 0, 0, 25},
      {"t606", 0, 0, 32, 0, 0, 3},
      {"t609", 0, 0, 32, 0, 0, 7},
      {"t612", 0, 0, 32, 0, 0, 9},
      {"t613", 0, 0, 32, 0, 0, 7},
      {"t614", 0, 0, 32, 0, 0, 3},
      {"t616", 0, 1, 8, 0, 0, 1},
      {"t617", 0, 0, 32, 0, 0, 8},
      {"t618", 0, 1, 8, 0, 0, 1},
      {"t621", 0, 0, 32, 0, 0, 13},
      {"t623", 0, 0, 32, 0, 0, 23},
      {"t624", 0, 0, 32, 0, 0, 31},
      {"t625", 0, 0, 32, 0, 0, 23},
      {"t626", 0, 0, 32, 0, 0, 63},
      {"t627", 0, 0, 32, 0, 0, 47},
      {"t628", 0, 0, 32, 0, 0, 50},
      {"t629", 0, 0, 32, 0, 0, 30},
      {"t632", 0, 0, 32, 0, 0, 5},
      {"t633", 0, 0, 32, 0, 0, 5},
      {"g_pyramid_1_copy.buffer", 2, 0, 16, 256, 1, Address(a.level1)},
      {"input.buffer", 1, 0, 16, 0, 1, Address(a.input)},
      {"l_pyramid_fused_0.buffer", 2, 0, 16, 512, 1, Address(a.level0)},
      {"lcf_lerp_map.buffer", 1, 1, 8, 0, 1, Address(a.lerp)},
      {"linear_to_pyramid_base_downsampled.reduced.buffer", 1, 0, 16, 0, 5, kView},
      {"linear_to_pyramid_shadow.reduced.buffer", 1, 0, 16, 0, 5, kView},
  };
  auto set = runtime.Calls("halide_ipu_set_parameter");
  ASSERT_EQ(set.size(), std::size(rows));
  for (size_t i = 0; i < set.size(); ++i) {
    const auto& r = rows[i];
    SCOPED_TRACE(r.name);
    EXPECT_EQ(set[i].name, r.name);
    // The second number is the parameter's index, so moving a parameter in the twin fails here
    // even if its name and value stay right.
    EXPECT_EQ(set[i].ints, (std::vector<int64_t>{0, static_cast<int64_t>(i), r.kind, r.type_code,
                                                 r.bits, 0, r.stripe, r.usage}));
    if (r.value != kView) {
      EXPECT_EQ(set[i].value, r.value);
    }
  }
  // The one-row views: 64 knots of 9 planes, 64 starts of 5 tone curves,
  // sharing the tables' allocations.
  const RecordedCall& knots = set[31];
  const RecordedCall& shadow = set[32];
  // 64 * 9 = 576 knots and 64 * 5 = 320 starts.
  for (const auto& [view, extent] : {std::pair{&knots, 576}, {&shadow, 320}}) {
    EXPECT_EQ(view->buffer.dimensions, 1);
    EXPECT_EQ(view->buffer.dim[0].min, 0);
    EXPECT_EQ(view->buffer.dim[0].extent, extent);
    EXPECT_EQ(view->buffer.dim[0].stride, 1);
    // The cluster reads the device side, so a view without a device handle would be of no use to
    // it.
    EXPECT_NE(view->buffer.device, 0u);
  }
  // Entry (j, c) of the knots is entry 65 j of plane c: tone curves fill 7,
  // weight curves 3.
  ASSERT_EQ(knots.buffer.bytes.size(), 576u * 2);
  const auto* k = reinterpret_cast<const int16_t*>(knots.buffer.bytes.data());
  EXPECT_EQ(k[0], 7);
  // Indices are 64 * c + j: this is the last knot of plane 4, the last tone curve. The next line
  // is the first knot of plane 5, the first weight curve, and index 8 * 64 + 63 = 575 is the end
  // of the table.
  EXPECT_EQ(k[4 * 64 + 63], 7);
  EXPECT_EQ(k[5 * 64], 3);
  EXPECT_EQ(k[8 * 64 + 63], 3);

  auto clamps = runtime.Calls("halide_ipu_set_clamping_bounds");
  ASSERT_EQ(clamps.size(), 3u);
  // The second number is the record's index and the last four are inclusive bounds. The shadow
  // table ends at entry 63 of curve 4, and level 1 at 63 / 2 = 31 and 47 / 2 = 23.
  const struct {
    const char* name;
    std::vector<int64_t> ints;
  } records[] = {
      {"linear_to_pyramid_shadow.reduced", {0, 0, 0, 0, 0, 63, 0, 4}},
      {"orig_linear_luma", {0, 1, 0, 0, 0, 63, 0, 47}},
      {"g_pyramid_1", {0, 2, 0, 0, 0, 31, 0, 23}},
  };
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(clamps[i].name, records[i].name);
    EXPECT_EQ(clamps[i].ints, records[i].ints) << records[i].name;
  }
  auto ir = runtime.Calls("halide_ipu_add_pipeline_ir");
  ASSERT_EQ(ir.size(), 1u);
  EXPECT_EQ(ir[0].ints, (std::vector<int64_t>{
                            0, 6, cluster_program_IpuBeginExposureFusionHalide_cluster0_size}));
  EXPECT_EQ(ir[0].value,
            reinterpret_cast<uint64_t>(cluster_program_IpuBeginExposureFusionHalide_cluster0));
  auto job = runtime.Calls("halide_ipu_create_cluster_job");
  ASSERT_EQ(job.size(), 1u);
  EXPECT_EQ(job[0].name, "IpuBeginExposureFusionHalide_cluster0");

  // Resident in this order, then both outputs device-dirty and every table
  // released before the pipeline ends.
  auto copies = runtime.Calls("halide_copy_to_device");
  // Two tables and four image buffers. The curve arguments are not among them, since the cluster
  // gets only the tables made from them.
  ASSERT_EQ(copies.size(), 6u);
  // The tables belong to the twin, so they are told apart by their row counts: n = 5 for the
  // shadow and 2n - 1 = 9 for the knots.
  EXPECT_EQ(copies[0].buffer.dim[1].extent, 5) << "the shadow table first";
  EXPECT_EQ(copies[1].buffer.dim[1].extent, 9) << "then the knots";
  EXPECT_EQ(copies[2].value, Address(a.level1));
  EXPECT_EQ(copies[3].value, Address(a.input));
  EXPECT_EQ(copies[4].value, Address(a.level0));
  EXPECT_EQ(copies[5].value, Address(a.lerp));
  EXPECT_TRUE(a.level0.raw_buffer()->device_dirty());
  EXPECT_TRUE(a.level1.raw_buffer()->device_dirty());
  EXPECT_EQ(runtime.calls().back().entry, "halide_ipu_pipeline_end");
  EXPECT_EQ(runtime.live_allocations(), 0);
}

TEST(IpuBeginExposureFusionTest, SmallerCurveCountsGiveSmallerViews) {
  // The knots column is 64 * (2n - 1) and the shadow column 64 * n, so both are 64 at n = 1, where
  // there is no weight plane.
  const struct {
    int n, knots, shadow, weight_rows;
  } cases[] = {{1, 64, 64, 1}, {2, 192, 128, 1}, {3, 320, 192, 2}};
  for (const auto& c : cases) {
    RecordingTwinRuntime runtime;
    Args a(16, 8, c.n, 0, 16, 0, 8, 0, 8, 0, 4);
    ASSERT_EQ(a.Run(), 0) << c.n;
    auto set = runtime.Calls("halide_ipu_set_parameter");
    ASSERT_EQ(set.size(), 33u);
    // Indices 11 and 15 are the positions of t612 and t617 in the worked table above; inserting a
    // parameter before them shifts both.
    EXPECT_EQ(static_cast<int64_t>(set[11].value), 2 * c.n - 1) << "t612";
    EXPECT_EQ(static_cast<int64_t>(set[15].value), 2 * c.n - 2) << "t617";
    EXPECT_EQ(set[31].buffer.dim[0].extent, c.knots) << c.n;
    EXPECT_EQ(set[32].buffer.dim[0].extent, c.shadow) << c.n;
    // Record 0 is the shadow table, and its last number is the highest curve index.
    EXPECT_EQ(runtime.Calls("halide_ipu_set_clamping_bounds")[0].ints[7], c.n - 1);
  }
}

TEST(IpuBeginExposureFusionTest, BoundsQueryFillsTheRegionsAndBeginsNoCluster) {
  RecordingTwinRuntime runtime;
  Args a(64, 48, 5, 10, 40, 6, 24, 4, 20, 2, 12);
  // The input keeps its real extents because the region is worked out from the image size, while
  // the lerp map can start from zeros.
  halide_dimension_t input_dims[3] = {{0, 64, 1}, {0, 48, 64}, {0, 3, 64 * 48}};
  // With host and device both null the header is a bounds query. The other four arguments are
  // ordinary buffers, so this also shows that a query on some of them is enough to stop the real
  // work.
  halide_buffer_t input{};
  input.dimensions = 3;
  input.dim = input_dims;
  halide_dimension_t lerp_dims[2] = {{0, 0, 0}, {0, 0, 0}};
  halide_buffer_t lerp{};
  lerp.dimensions = 2;
  lerp.dim = lerp_dims;
  ASSERT_EQ(IpuBeginExposureFusionHalide(nullptr, &input, a.tone.raw_buffer(),
                                         a.weight.raw_buffer(), false, &lerp, false,
                                         a.level0.raw_buffer(), a.level1.raw_buffer()),
            0);
  // From "t609" and "t606" to the last pixel the cluster's level 1 reads.
  const int expected_input[3][3] = {{7, 46, 1}, {3, 30, 46}, {0, 3, 46 * 30}};
  for (int d = 0; d < 3; ++d) {
    EXPECT_EQ(input_dims[d].min, expected_input[d][0]) << d;
    EXPECT_EQ(input_dims[d].extent, expected_input[d][1]) << d;
    EXPECT_EQ(input_dims[d].stride, expected_input[d][2]) << d;
  }
  EXPECT_EQ(input.type, halide_type_t(halide_type_int, 16));
  // The lerp map covers level 0 whether or not apply_lcf is set.
  EXPECT_EQ(lerp_dims[0].min, 10);
  EXPECT_EQ(lerp_dims[0].extent, 40);
  EXPECT_EQ(lerp_dims[1].min, 6);
  EXPECT_EQ(lerp_dims[1].extent, 24);
  EXPECT_EQ(lerp.type, halide_type_t(halide_type_uint, 8));
  // Comparing the whole call list also rules out allocations and copies during a query.
  std::vector<std::string> entries;
  for (const auto& c : runtime.calls()) entries.push_back(c.entry);
  EXPECT_EQ(entries, (std::vector<std::string>{"halide_ipu_pipeline_begin",
                                               "halide_ipu_pipeline_end"}));
}

TEST(IpuBeginExposureFusionTest, OwnChecks) {
  // Each change is applied to a fresh worked shape. The cropped lerp map covers x 12 to 41 while
  // level 0 starts at 10, hence the access error at 10. Six tone curves break the constraint
  // because the count is capped at five. A tenth plane in level 1 is an explicit bounds error, and
  // a missing ninth plane an access error.
  const struct {
    const char* what;
    std::function<void(Args&)> change;
    int code;
    const char* message;
  } cases[] = {
      {"odd level-0 min and extent", [](Args& a) { a.level0.crop({{11, 37}, {7, 21}}); }, 0,
       ""},
      {"input.min.2 of 1", [](Args& a) { a.input.set_min(0, 0, 1); }, -8,
       "Constraint violated: input.min.2 (1) == 0 (0)"},
      {"6 tone curves", [](Args& a) { a.tone = Buffer<int16_t>(4096, 6); }, -8,
       "Constraint violated: tonemap_curves.extent.1 (6) == "
       "max(min(tonemap_curves.extent.1, 5), 1) (5)"},
      {"lerp map short of level 0 with apply_lcf off",
       [](Args& a) { a.lerp.crop(0, 12, 30); }, -4, "Input buffer lcf_lerp_map is accessed at 10"},
      {"level 1 with a plane too many",
       [](Args& a) { a.level1 = Buffer<int16_t>(32, 24, 10); }, -2,
       "Bounds given for c in g_pyramid_1_copy (from 0 to 8) do not cover required region "
       "(from 0 to 9)"},
      {"level 1 with a plane missing", [](Args& a) { a.level1 = Buffer<int16_t>(32, 24, 8); }, -4,
       "Output buffer g_pyramid_1_copy is accessed at 8, which is beyond the max (7) in "
       "dimension 2"},
      {"uint8 input", [](Args& a) { a.tone.raw_buffer()->type = halide_type_t(halide_type_uint, 16); },
       -3, "Input buffer tonemap_curves has type int16"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingTwinRuntime runtime;
    ipu_twin::HalideErrorLog log;
    Args a(64, 48, 5, 10, 40, 6, 24, 4, 20, 2, 12);
    c.change(a);
    EXPECT_EQ(a.Run(/*apply_lcf=*/false, /*apply_dhs=*/false), c.code);
    EXPECT_THAT(log.text(), HasSubstr(c.message));
    EXPECT_EQ(runtime.calls().back().entry, "halide_ipu_pipeline_end");
    // The case with a plane too many fails after both tables were allocated, so it also covers
    // their release on an error path.
    EXPECT_EQ(runtime.live_allocations(), 0);
    EXPECT_EQ(runtime.Calls("halide_ipu_cluster_begin").size(), c.code == 0 ? 1u : 0u);
  }
}

TEST(IpuBeginExposureFusionTest, FailedCopyToDeviceEndsTheCallWithItsCode) {
  // One round for each of the six buffers the twin copies to the device, failing a different copy
  // each time.
  for (int n = 0; n < 6; ++n) {
    RecordingTwinRuntime runtime;
    runtime.FailCopyToDevice(n, -42);
    Args a(16, 8, 2, 0, 16, 0, 8, 0, 8, 0, 4);
    EXPECT_EQ(a.Run(), -42) << n;
    EXPECT_TRUE(runtime.Calls("halide_ipu_cluster_begin").empty());
    EXPECT_EQ(runtime.calls().back().entry, "halide_ipu_pipeline_end");
    // The knots and the shadow table are both allocated before the first copy, so two releases are
    // due whichever copy fails. The base table is plain host memory and is not counted here.
    EXPECT_EQ(runtime.Calls("halide_device_and_host_free").size(), 2u) << n;
    EXPECT_EQ(runtime.live_allocations(), 0);
  }
}

// The twin with its cluster run by the model, against the CPU pipeline,
// on driver-shaped calls: level 0 the whole image, level 1 of half size
// rounded up.
TEST(IpuBeginExposureFusionTest, MatchesTheCpuPipelineBitForBit) {
  // The cases cover every n from 1 to 5 and all four combinations of the two flags. Some halve to
  // odd sizes, such as 70 x 38 to 35 x 19, and 34 x 2 leaves a single level 1 row.
  const struct {
    int w, h, n;
    bool lcf, dhs;
  } cases[] = {
      {2, 2, 1, false, false},  {6, 4, 2, true, false},   {64, 48, 3, false, true},
      {130, 66, 4, true, true}, {34, 2, 5, true, true},   {70, 38, 5, false, false},
      {18, 30, 1, true, true},  {96, 64, 2, false, true}, {50, 22, 3, true, false},
  };
  // A fixed seed gives every run the same inputs, so a mismatch can be reproduced.
  std::mt19937 rng(54);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " N=" + std::to_string(c.n) +
                 " lcf=" + std::to_string(c.lcf) + " dhs=" + std::to_string(c.dhs));
    Args a(c.w, c.h, c.n, 0, c.w, 0, c.h, 0, (c.w + 1) / 2, 0, (c.h + 1) / 2);
    // Pixels go past both ends of the 4096-entry curves, so out-of-range values are compared as
    // well.
    std::uniform_int_distribution<int> pixel(-50, 4300), lerp(0, 255), noise(-60, 60);
    a.input.for_each_value([&](int16_t& v) { v = pixel(rng); });
    a.lerp.for_each_value([&](uint8_t& v) { v = lerp(rng); });
    // Curve k rises by (k + 1) / 2 per entry plus noise. At k = 4 and x = 4095 that is 10237
    // before noise, so the upper clamp to 8191 takes effect.
    for (int k = 0; k < c.n; ++k)
      for (int x = 0; x < 4096; ++x) a.tone(x, k) = std::clamp(x * (k + 1) / 2 + noise(rng), 0, 8191);
    // The row count comes from the buffer because n = 1 still has one weight row. For n = 5, k = 0
    // and x = 4095 the value is 819 + 255 = 1074 before noise.
    for (int k = 0; k < a.weight.dim(1).extent(); ++k)
      for (int x = 0; x < 4096; ++x)
        a.weight(x, k) = std::clamp(4096 / c.n + (x - 2048) / (k + 2) / 4 + noise(rng), 0, 4096);
    Buffer<int16_t> cpu0(c.w, c.h), cpu1((c.w + 1) / 2, (c.h + 1) / 2, 2 * c.n - 1);
    // The reference runs on the same inputs into its own outputs, before the recording runtime
    // exists.
    ASSERT_EQ(BeginExposureFusionHalide(nullptr, a.input.raw_buffer(), a.tone.raw_buffer(),
                                        a.weight.raw_buffer(), c.lcf, a.lerp.raw_buffer(), c.dhs,
                                        cpu0.raw_buffer(), cpu1.raw_buffer()),
              0);

    RecordingTwinRuntime runtime;
    int model_runs = 0;
    // The model is looked up by the program name that the twin passes in its cluster, so the two
    // strings have to stay the same.
    runtime.SetModel("IpuBeginExposureFusionHalide_cluster0", [&](const ipu_twin::ModelCall& m) {
      ++model_runs;
      // A failing ASSERT inside the lambda returns from the lambda only; the test body carries on
      // to its own checks.
      ASSERT_EQ(exposure_fusion::RunBeginExposureFusionCluster(
                    m.values, m.buffers.at("__input"), m.buffers.at("__lcf_lerp_map"),
                    m.buffers.at("__l_pyramid_fused_0"), m.buffers.at("__g_pyramid_1_copy")),
                0);
    });
    // Gives both outputs a known content before the call, so elements that nobody writes hold -1
    // and not leftovers.
    a.level0.fill(-1);
    a.level1.fill(-1);
    ASSERT_EQ(a.Run(c.lcf, c.dhs), 0);
    // Without this a model that was never called would show up only as differing pixels, which is
    // harder to trace.
    ASSERT_EQ(model_runs, 1);
    EXPECT_TRUE(a.level0.raw_buffer()->device_dirty());
    EXPECT_TRUE(a.level1.raw_buffer()->device_dirty());
    ExpectSameElements("level 0", cpu0, a.level0);
    ExpectSameElements("level 1", cpu1, a.level1);
  }
}

}  // namespace
