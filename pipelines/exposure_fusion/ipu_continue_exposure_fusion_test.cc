/*
 * Tests the step that turns one pyramid level into a fused band and the next, half-size level,
 * using a runtime that records calls. ContinueArgs builds a consistent set of buffers, which a
 * test then alters or fills before Run makes the call. The tests cover the recorded cluster
 * description, the input region a bounds query reports, the errors for bad shapes, and equality
 * with the CPU pipeline when a model takes the cluster's place. The recorder is created ahead of
 * each call because the expectations read its log.
 */
#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ContinueExposureFusionHalide.h"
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

using ::testing::HasSubstr;
using ipu_twin::RecordingTwinRuntime;
template <typename T>
using Buffer = Halide::Runtime::Buffer<T>;

// A level of w x h with n exposures; the band and next level cropped to the
// given regions.
struct ContinueArgs {
  // The buffers start at full level size and are then cropped, so coordinates stay those of the
  // level: a band of 6 .. 33 keeps its min of 6. The next level is allocated at half size rounded
  // up, 20 x 15 for 40 x 30, before its own crop.
  ContinueArgs(int w, int h, int n, int lx0, int lxe, int ly0, int lye, int gx0, int gxe, int gy0,
               int gye)
      : input(w, h, 2 * n - 1),
        tone(4096, n),
        weight(4096, 1),
        lerp(w, h),
        band(w, h),
        next((w + 1) / 2, (h + 1) / 2, 2 * n - 1) {
    // Filling comes before cropping so that the whole allocation has defined values, not just the
    // cropped window.
    input.fill(100);
    lerp.fill(10);
    lerp.crop({{lx0, lxe}, {ly0, lye}});
    band.crop({{lx0, lxe}, {ly0, lye}});
    next.crop({{gx0, gxe}, {gy0, gye}});
  }
  // weight_curves defaults to null because the function under test does not read it; the
  // comparison test passes a real buffer, as the CPU pipeline is given one too.
  int Run(bool lcf = false, bool dhs = false, halide_buffer_t* weight_curves = nullptr) {
    return IpuContinueExposureFusionHalide(nullptr, input.raw_buffer(), tone.raw_buffer(),
                                           weight_curves, lcf, lerp.raw_buffer(), dhs,
                                           band.raw_buffer(), next.raw_buffer());
  }
  Buffer<int16_t> input, tone, weight;
  Buffer<uint8_t> lerp;
  Buffer<int16_t> band, next;
};

TEST(IpuContinueExposureFusionTest, ClusterTableOfAWorkedShape) {
  RecordingTwinRuntime runtime;
  // The regions are off zero and differ in x and y, so swapped axes or a min taken for an end
  // would show. The band covers 6 .. 33 by 4 .. 23, the next level 2 .. 17 by 1 .. 11, and five
  // exposures give nine planes.
  ContinueArgs a(40, 30, 5, 6, 28, 4, 20, 2, 16, 1, 11);
  // weight_curves is never touched: null is accepted.
  ASSERT_EQ(a.Run(/*lcf=*/false, /*dhs=*/true), 0);
  auto header = runtime.Calls("halide_ipu_cluster_begin");
  ASSERT_EQ(header.size(), 1u);
  // The 29 counts 25 scalars and four buffers, and the 2 after it counts the clamping records.
  EXPECT_EQ(header[0].ints, (std::vector<int64_t>{0, 256, 29, 2, 1}));
  EXPECT_EQ(header[0].name, "g_pyramid_1,g_pyramid_1_copy,l_pyramid_fused_0,repeat_edge,");
  // Traced values: t327 = 2 * 2 - 1 = 3, t328 = 2 * 1 - 1 = 1, t344 = 6 + 28 = 34 and t339 = (40 -
  // 1) >> 1 = 19. t322 is 12 although t336 is 11, since the band's last row 23 needs coarse row
  // 12. type_code is 1 for the unsigned entries and 0 for the signed ones.
  const struct {
    const char* name;
    int kind, type_code, bits, stripe, usage;
    int64_t value;
  } rows[] = {
      {"apply_dhs", 0, 1, 8, 0, 0, 1},
      {"apply_lcf", 0, 1, 8, 0, 0, 0},
      {"g_pyramid_1.s0.c.max", 0, 0, 32, 0, 0, 8},
      {"g_pyramid_1.s0.x.min", 0, 0, 32, 0, 0, 2},
      {"g_pyramid_1.s0.y.min", 0, 0, 32, 0, 0, 1},
      {"input.extent.0", 0, 0, 32, 0, 0, 40},
      {"input.extent.1", 0, 0, 32, 0, 0, 30},
      {"t322", 0, 0, 32, 0, 0, 12},
      {"t323", 0, 0, 32, 0, 0, 17},
      {"t326", 0, 0, 32, 0, 0, 9},
      {"t327", 0, 0, 32, 0, 0, 3},
      {"t328", 0, 0, 32, 0, 0, 1},
      {"t331", 0, 1, 8, 0, 0, 1},
      {"t332", 0, 0, 32, 0, 0, 8},
      {"t333", 0, 1, 8, 0, 0, 1},
      {"t336", 0, 0, 32, 0, 0, 11},
      {"t338", 0, 0, 32, 0, 0, 17},
      {"t339", 0, 0, 32, 0, 0, 19},
      {"t340", 0, 0, 32, 0, 0, 14},
      {"t342", 0, 0, 32, 0, 0, 39},
      {"t343", 0, 0, 32, 0, 0, 29},
      {"t344", 0, 0, 32, 0, 0, 34},
      {"t345", 0, 0, 32, 0, 0, 24},
      {"t346", 0, 0, 32, 0, 0, 5},
      {"t347", 0, 0, 32, 0, 0, 5},
      {"g_pyramid_1_copy.buffer", 2, 0, 16, 256, 1,
       static_cast<int64_t>(reinterpret_cast<uint64_t>(a.next.raw_buffer()))},
      {"input.buffer", 1, 0, 16, 0, 1,
       static_cast<int64_t>(reinterpret_cast<uint64_t>(a.input.raw_buffer()))},
      {"l_pyramid_fused_0.buffer", 2, 0, 16, 512, 1,
       static_cast<int64_t>(reinterpret_cast<uint64_t>(a.band.raw_buffer()))},
      {"lcf_lerp_map.buffer", 1, 1, 8, 0, 1,
       static_cast<int64_t>(reinterpret_cast<uint64_t>(a.lerp.raw_buffer()))},
  };
  auto set = runtime.Calls("halide_ipu_set_parameter");
  ASSERT_EQ(set.size(), std::size(rows));
  for (size_t i = 0; i < set.size(); ++i) {
    const auto& r = rows[i];
    SCOPED_TRACE(r.name);
    EXPECT_EQ(set[i].name, r.name);
    // The position i is part of the expectation, so moving an entry within the list counts as a
    // failure.
    EXPECT_EQ(set[i].ints, (std::vector<int64_t>{0, static_cast<int64_t>(i), r.kind, r.type_code,
                                                 r.bits, 0, r.stripe, r.usage}));
    EXPECT_EQ(static_cast<int64_t>(set[i].value), r.value);
  }
  auto clamps = runtime.Calls("halide_ipu_set_clamping_bounds");
  ASSERT_EQ(clamps.size(), 2u);
  EXPECT_EQ(clamps[0].name, "input");
  EXPECT_EQ(clamps[0].ints, (std::vector<int64_t>{0, 0, 0, 0, 0, 39, 0, 29}));
  EXPECT_EQ(clamps[1].name, "g_pyramid_1");
  // The second number is the record's own index, hence 1 here and 0 for the input. Its limits are
  // those of the full 20 x 15 level, not of the cropped next buffer.
  EXPECT_EQ(clamps[1].ints, (std::vector<int64_t>{0, 1, 0, 0, 0, 19, 0, 14}));
  auto ir = runtime.Calls("halide_ipu_add_pipeline_ir");
  ASSERT_EQ(ir.size(), 1u);
  EXPECT_EQ(ir[0].ints, (std::vector<int64_t>{
                            0, 6, cluster_program_IpuContinueExposureFusionHalide_cluster0_size}));
  EXPECT_EQ(runtime.Calls("halide_ipu_create_cluster_job")[0].name,
            "IpuContinueExposureFusionHalide_cluster0");
  auto copies = runtime.Calls("halide_copy_to_device");
  // Four copies for five checked buffers: the tone curves stay on the host.
  ASSERT_EQ(copies.size(), 4u);
  EXPECT_EQ(copies[0].value, reinterpret_cast<uint64_t>(a.next.raw_buffer()));
  EXPECT_EQ(copies[1].value, reinterpret_cast<uint64_t>(a.input.raw_buffer()));
  EXPECT_EQ(copies[2].value, reinterpret_cast<uint64_t>(a.band.raw_buffer()));
  EXPECT_EQ(copies[3].value, reinterpret_cast<uint64_t>(a.lerp.raw_buffer()));
  EXPECT_TRUE(a.band.raw_buffer()->device_dirty());
  EXPECT_TRUE(a.next.raw_buffer()->device_dirty());
  EXPECT_TRUE(runtime.Calls("halide_copy_to_host").empty());
}

TEST(IpuContinueExposureFusionTest, BoundsQueryAsksForTheLevelTheClusterReads) {
  RecordingTwinRuntime runtime;
  ContinueArgs a(40, 30, 5, 6, 28, 4, 20, 2, 16, 1, 11);
  // The dims go in holding the full level, 40 x 30 x 9, and come back holding the region needed.
  // Leaving host and device unset below is what marks the buffer as a query.
  halide_dimension_t dims[3] = {{0, 40, 1}, {0, 30, 40}, {0, 9, 1200}};
  halide_buffer_t input{};
  input.dimensions = 3;
  input.dim = dims;
  ASSERT_EQ(IpuContinueExposureFusionHalide(nullptr, &input, a.tone, nullptr, false, a.lerp, false,
                                            a.band, a.next),
            0);
  // Pairs of min and extent. In x, coarse 2 .. 17 reads 2 * 2 - 1 = 3 to 2 * 17 + 2 = 36, which is
  // 34 columns. In y, coarse 1 .. 12 reads 1 to 26, which is 26 rows; the next level alone, ending
  // at 11, would stop at 24.
  const int expected[3][2] = {{3, 34}, {1, 26}, {0, 9}};
  for (int d = 0; d < 3; ++d) {
    EXPECT_EQ(dims[d].min, expected[d][0]) << d;
    EXPECT_EQ(dims[d].extent, expected[d][1]) << d;
  }
  EXPECT_TRUE(runtime.Calls("halide_ipu_cluster_begin").empty());
}

TEST(IpuContinueExposureFusionTest, OwnChecks) {
  // The codes tell the kinds of failure apart: -4 for a region the buffer does not cover, -8 for a
  // broken constraint and -2 for an explicit bound that is too small. The six-curve case also
  // shows the count being limited to 5 rather than followed.
  const struct {
    const char* what;
    std::function<void(ContinueArgs&)> change;
    int code;
    const char* message;
  } cases[] = {
      {"lerp map short of the band with apply_lcf off",
       [](ContinueArgs& a) { a.lerp.crop({{8, 26}, {4, 20}}); }, -4,
       "Input buffer lcf_lerp_map is accessed at 6"},
      {"6 tone curves", [](ContinueArgs& a) { a.tone = Buffer<int16_t>(4096, 6); }, -8,
       "Constraint violated: tonemap_curves.extent.1 (6) == "
       "max(min(tonemap_curves.extent.1, 5), 1) (5)"},
      {"input.min.2 of 1", [](ContinueArgs& a) { a.input.set_min(0, 0, 1); }, -8,
       "Constraint violated: input.min.2 (1) == 0 (0)"},
      {"next level with a plane too many",
       [](ContinueArgs& a) { a.next = Buffer<int16_t>(20, 15, 10); }, -2,
       "Bounds given for c in g_pyramid_1_copy (from 0 to 8) do not cover required region "
       "(from 0 to 9)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingTwinRuntime runtime;
    ipu_twin::HalideErrorLog log;
    // Each case gets new arguments, since change modifies them in place and would otherwise affect
    // the next case.
    ContinueArgs a(40, 30, 5, 6, 28, 4, 20, 2, 16, 1, 11);
    c.change(a);
    EXPECT_EQ(a.Run(), c.code);
    EXPECT_THAT(log.text(), HasSubstr(c.message));
    EXPECT_TRUE(runtime.Calls("halide_ipu_cluster_begin").empty());
    // Failing calls still have to close the pipeline: the last recorded call is the end entry even
    // though no cluster began.
    EXPECT_EQ(runtime.calls().back().entry, "halide_ipu_pipeline_end");
  }
}

// Driver-shaped calls: the band the whole level, the next level of half
// size rounded up; 1-pixel and odd-sized levels included.
TEST(IpuContinueExposureFusionTest, MatchesTheCpuPipelineBitForBit) {
  // n = 1 leaves a single plane with no weights behind it. The sizes 33 x 17 and 65 x 9 round up
  // to next levels of 17 x 9 and 33 x 5.
  const struct {
    int w, h, n;
    bool lcf, dhs;
  } cases[] = {
      {1, 1, 1, false, false}, {1, 1, 3, true, true},    {3, 5, 2, true, false},
      {33, 17, 5, true, true}, {64, 48, 4, false, true}, {65, 9, 1, true, true},
      {2, 7, 5, false, false}, {40, 30, 3, true, true},
  };
  std::mt19937 rng(104);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " N=" + std::to_string(c.n) +
                 " lcf=" + std::to_string(c.lcf) + " dhs=" + std::to_string(c.dhs));
    const int gw = (c.w + 1) / 2, gh = (c.h + 1) / 2;
    ContinueArgs a(c.w, c.h, c.n, 0, c.w, 0, c.h, 0, gw, 0, gh);
    // The n - 1 stored weights of a pixel cannot add up to more than 4096: with n = 3 each is at
    // most 1365, so two reach 2730.
    std::uniform_int_distribution<int> value(0, 4095), weight(0, 4096 / c.n), map(0, 255);
    a.input.for_each_element([&](int x, int y, int k) {
      // Planes 0 .. n - 1 hold exposure values and the remaining n - 1 hold weights, so each kind
      // gets its own random range.
      a.input(x, y, k) = k < c.n ? value(rng) : weight(rng);
    });
    a.lerp.for_each_value([&](uint8_t& v) { v = map(rng); });
    Buffer<int16_t> cpu_band(c.w, c.h), cpu_next(gw, gh, 2 * c.n - 1);
    ASSERT_EQ(ContinueExposureFusionHalide(nullptr, a.input, a.tone, a.weight, c.lcf, a.lerp, c.dhs,
                                           cpu_band, cpu_next),
              0);
    RecordingTwinRuntime runtime;
    int model_runs = 0;
    // Besides the buffers, the model takes m.values, the scalar parameters, so a wrong scalar that
    // the model uses can show up as a pixel difference. No tone or weight curves reach it.
    runtime.SetModel("IpuContinueExposureFusionHalide_cluster0", [&](const ipu_twin::ModelCall& m) {
      ++model_runs;
      ASSERT_EQ(exposure_fusion::RunContinueExposureFusionCluster(
                    m.values, m.buffers.at("__input"), m.buffers.at("__lcf_lerp_map"),
                    m.buffers.at("__l_pyramid_fused_0"), m.buffers.at("__g_pyramid_1_copy")),
                0);
    });
    // Both outputs get a value that exposes unwritten samples. The run count checked below guards
    // against comparing buffers the model was not called for.
    a.band.fill(-1);
    a.next.fill(-1);
    ASSERT_EQ(a.Run(c.lcf, c.dhs, a.weight.raw_buffer()), 0);
    ASSERT_EQ(model_runs, 1);
    ExpectSameElements("band", cpu_band, a.band);
    ExpectSameElements("next", cpu_next, a.next);
  }
}

}  // namespace
