// The twins as the server runs them, on the fake IPU driver with the
// clusters' CPU models: the start-up preload of the registered programs,
// then per call the acquisition, the twin, the wait and the release; the
// outputs, device-dirty and copied back, equal the CPU pipelines'. Each
// table runs its twin on other sizes request after request.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>

#include "BeginExposureFusionHalide.h"
#include "CollapseLaplacianPyramidHalide.h"
#include "ContinueExposureFusionHalide.h"
#include "EndExposureFusionHalide.h"
#include "HalideBuffer.h"
#include "apps/halide/common/buffer_utils.h"
#include "base/vlog_is_on.h"
#include "gtest/gtest.h"
#include "host_sw/api/precompiled_graph_loader.h"
#include "pipelines/exposure_fusion/cluster_models.h"
#include "pipelines/exposure_fusion/ipu_exposure_fusion.h"
#include "pipelines/exposure_fusion/testing/cluster_programs.h"
#include "pipelines/exposure_fusion/testing/fusion_job_test.h"
#include "pipelines/ipu_twin/testing/expect_same_elements.h"
#include "runtime/ipu/ipu.h"
#include "runtime/ipu/ipu_device.h"
#include "runtime/ipu/ipu_internal.h"
#include "runtime/ipu/testing/runtime_fake_device.h"

namespace {

using ipu_twin::testing::ExpectSameElements;

template <typename T>
using Buffer = Halide::Runtime::Buffer<T>;

class EmulatedTwinTest : public exposure_fusion::testing::FusionJobTest {
 protected:
  void SetUp() override {
    if (getenv("EMULATED_TWIN_VERBOSE") != nullptr) base_logging::SetVerboseLevel(2);
    FusionJobTest::SetUp();
  }
};

// The four programs are on the start-up list before main, in the driver's
// order, and the preload compiled each for the fake device (hash 6) under
// its cluster's name.
TEST_F(EmulatedTwinTest, ProgramsRegisteredInOrderArePreloadedByName) {
  const auto& programs = exposure_fusion::testing::kClusterPrograms;
  const auto& listed = BuiltInPipelineIrBlobs();
  ASSERT_EQ(listed.size(), std::size(programs));
  OskPrecompiledGraphsHandle graphs = *get_precompiled_graphs_handle();
  ASSERT_NE(graphs, nullptr);
  EXPECT_EQ(graphs->graphs.size(), std::size(programs));
  for (size_t i = 0; i < std::size(programs); ++i) {
    SCOPED_TRACE(programs[i].name);
    EXPECT_EQ(listed[i].address, programs[i].address);
    EXPECT_EQ(listed[i].size, programs[i].size);
    EXPECT_EQ(graphs->graphs.count(programs[i].name), 1u);
  }
}

// One request as the server serves it: the acquisition, `run` (the twin),
// the wait for its job and the release.
template <typename Run>
int Request(Run run) {
  halide_ipu_acquire_hardware();
  const int result = run();
  halide_ipu_wait_for_job_queue_empty(nullptr);
  halide_ipu_release_hardware();
  return result;
}

// Copies a device-dirty output back; fails the test when it is not.
template <typename T>
void CopyBack(const char* what, Buffer<T>& b) {
  SCOPED_TRACE(what);
  EXPECT_TRUE(b.device_dirty());
  ASSERT_EQ(b.copy_to_host(), 0);
}

struct FusionCase {
  int w, h, n;
  bool lcf, dhs;
};

std::string Name(const FusionCase& c) {
  return std::to_string(c.w) + "x" + std::to_string(c.h) + " N=" + std::to_string(c.n) +
         " lcf=" + std::to_string(c.lcf) + " dhs=" + std::to_string(c.dhs);
}

// Widths off the 32-element rows of the IPU buffers (row padding), wider
// than the programs' compile width (several stripes, whose inner and uneven
// cuts need more line-buffer columns than one stripe of the compile size:
// 480 is the first level of a 480 x 256 frame), one-row levels (a
// one-row input travels as four rows) and every curve count; the begin
// step's CPU pipeline takes even sizes only, the continue step's odd and
// one-pixel ones too.
const FusionCase kBeginCases[] = {
    {64, 48, 1, false, false}, {130, 66, 3, true, true},   {96, 64, 5, true, false},
    {34, 2, 2, false, true},   {6, 4, 4, true, true},      {70, 38, 5, true, true},
    {512, 64, 2, true, true},  {300, 40, 1, false, false},
    {480, 256, 3, true, true}, {240, 128, 3, true, true}, {520, 36, 2, true, false},
    {1000, 20, 5, true, true}, {2000, 12, 3, false, true}, {482, 18, 1, true, true},
};
const FusionCase kContinueCases[] = {
    {64, 48, 1, false, false}, {130, 66, 3, true, true}, {33, 17, 5, true, true},
    {65, 9, 1, true, true},    {34, 2, 2, false, true},  {40, 30, 4, true, false},
    {1, 1, 3, true, true},     {20, 1, 5, false, true},  {3, 5, 2, true, false},
    {300, 40, 3, true, true},  {517, 9, 5, false, true},  {480, 256, 3, true, true},
    {240, 128, 2, true, true}, {521, 20, 4, true, false}, {1000, 12, 5, true, true},
    {2001, 6, 3, false, true},
};

void Curves(int n, std::mt19937& rng, Buffer<int16_t>& tone, Buffer<int16_t>& weight) {
  std::uniform_int_distribution<int> noise(-60, 60);
  for (int k = 0; k < tone.dim(1).extent(); ++k)
    for (int x = 0; x < 4096; ++x) tone(x, k) = std::clamp(x * (k + 1) / 2 + noise(rng), 0, 8191);
  for (int k = 0; k < weight.dim(1).extent(); ++k)
    for (int x = 0; x < 4096; ++x)
      weight(x, k) = std::clamp(4096 / n + (x - 2048) / (k + 2) / 4 + noise(rng), 0, 4096);
}

// One level step of case `c` as the server runs it, on an IPU input of
// `planes` planes that `fill` gives values and a random lerp map: both
// outputs (filled with -1 first) are copied back and equal those of the CPU
// pipeline on the same input.
template <typename Twin, typename Cpu, typename Fill>
void ExpectStepEqualsCpu(const FusionCase& c, Twin twin, Cpu cpu, const char* first_name,
                         const char* second_name, int planes, Buffer<int16_t>& tone,
                         Buffer<int16_t>& weight, std::mt19937& rng, Fill fill) {
  const int gw = (c.w + 1) / 2, gh = (c.h + 1) / 2, out_planes = 2 * c.n - 1;
  Buffer<int16_t> input, first, second;
  Buffer<uint8_t> lerp;
  std::uniform_int_distribution<int> map(0, 255);
  ASSERT_EQ(Request([&] {
              input = AllocateIpuBuffer<int16_t>(c.w, c.h, planes);
              lerp = AllocateIpuBuffer<uint8_t>(c.w, c.h, 0);
              fill(input);
              lerp.for_each_value([&](uint8_t& v) { v = map(rng); });
              input.set_host_dirty();
              lerp.set_host_dirty();
              first = AllocateIpuBuffer<int16_t>(c.w, c.h, 0);
              second = AllocateIpuBuffer<int16_t>(gw, gh, out_planes);
              first.fill(-1);
              second.fill(-1);
              return twin(nullptr, input, tone, weight, c.lcf, lerp, c.dhs, first, second);
            }),
            0);
  CopyBack(first_name, first);
  CopyBack(second_name, second);

  Buffer<int16_t> cpu_first(c.w, c.h), cpu_second(gw, gh, out_planes);
  ASSERT_EQ(cpu(nullptr, input, tone, weight, c.lcf, lerp, c.dhs, cpu_first, cpu_second), 0);
  ExpectSameElements(first_name, cpu_first, first);
  ExpectSameElements(second_name, cpu_second, second);
}

TEST_F(EmulatedTwinTest, BeginEqualsTheCpuPipeline) {
  std::mt19937 rng(6);
  for (const FusionCase& c : kBeginCases) {
    SCOPED_TRACE(Name(c));
    Buffer<int16_t> tone(4096, c.n), weight(4096, std::max(c.n - 1, 1));
    Curves(c.n, rng, tone, weight);
    std::uniform_int_distribution<int> pixel(-50, 4300);
    ASSERT_NO_FATAL_FAILURE(ExpectStepEqualsCpu(
        c, &IpuBeginExposureFusionHalide, &BeginExposureFusionHalide, "level 0", "level 1", 3, tone,
        weight, rng, [&](Buffer<int16_t>& input) {
          input.for_each_value([&](int16_t& v) { v = pixel(rng); });
        }));
  }
}

// Inputs in host memory, row-padded crops of wider images among them: the
// twin gives them device allocations of whole rows, which their transfers
// span, and copies them in.
TEST_F(EmulatedTwinTest, BeginTakesHostCropsOfWiderImages) {
  const int w = 64, h = 20;
  Buffer<int16_t> wide(100, h + 3, 3), tone(4096, 2), weight(4096, 1), level0, level1;
  Buffer<uint8_t> wide_lerp(90, h);
  std::mt19937 rng(17);
  std::uniform_int_distribution<int> pixel(0, 4095), map(0, 255);
  wide.for_each_value([&](int16_t& v) { v = pixel(rng); });
  wide_lerp.for_each_value([&](uint8_t& v) { v = map(rng); });
  Curves(2, rng, tone, weight);
  Buffer<int16_t> input = wide.cropped(0, 0, w).cropped(1, 0, h);
  Buffer<uint8_t> lerp = wide_lerp.cropped(0, 0, w);
  ASSERT_EQ(Request([&] {
              level0 = AllocateIpuBuffer<int16_t>(w, h, 0);
              level1 = AllocateIpuBuffer<int16_t>(w / 2, h / 2, 3);
              return IpuBeginExposureFusionHalide(nullptr, input, tone, weight, true, lerp, true,
                                                  level0, level1);
            }),
            0);
  CopyBack("level 0", level0);
  CopyBack("level 1", level1);
  Buffer<int16_t> cpu0(w, h), cpu1(w / 2, h / 2, 3);
  Buffer<int16_t> host_input = input.copy();
  Buffer<uint8_t> host_lerp = lerp.copy();
  ASSERT_EQ(BeginExposureFusionHalide(nullptr, host_input, tone, weight, true, host_lerp, true,
                                      cpu0, cpu1),
            0);
  ExpectSameElements("level 0", cpu0, level0);
  ExpectSameElements("level 1", cpu1, level1);
}

TEST_F(EmulatedTwinTest, ContinueEqualsTheCpuPipeline) {
  std::mt19937 rng(104);
  for (const FusionCase& c : kContinueCases) {
    SCOPED_TRACE(Name(c));
    // The level's own curves come in with the input; only the count matters.
    Buffer<int16_t> tone(4096, c.n), weight(4096, 1);
    tone.fill(0);
    weight.fill(0);
    std::uniform_int_distribution<int> value(0, 4095), share(0, 4096 / c.n);
    ASSERT_NO_FATAL_FAILURE(ExpectStepEqualsCpu(
        c, &IpuContinueExposureFusionHalide, &ContinueExposureFusionHalide, "band", "next",
        2 * c.n - 1, tone, weight, rng, [&](Buffer<int16_t>& input) {
          input.for_each_element([&](int x, int y, int k) {
            input(x, y, k) = k < c.n ? value(rng) : share(rng);
          });
        }));
  }
}

TEST_F(EmulatedTwinTest, CollapseEqualsTheCpuPipeline) {
  const struct {
    int w, h;
  } cases[] = {{64, 48}, {131, 67}, {33, 2}, {7, 5}, {96, 40}, {1, 1}, {40, 1}, {1100, 20}};
  std::mt19937 rng(105);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    Buffer<int16_t> coarse, band, output;
    std::uniform_int_distribution<int> value(-30000, 30000);
    ASSERT_EQ(Request([&] {
                coarse = AllocateIpuBuffer<int16_t>((c.w + 1) / 2, (c.h + 1) / 2, 0);
                band = AllocateIpuBuffer<int16_t>(c.w, c.h, 0);
                coarse.for_each_value([&](int16_t& v) { v = value(rng); });
                band.for_each_value([&](int16_t& v) { v = value(rng); });
                coarse.set_host_dirty();
                band.set_host_dirty();
                output = AllocateIpuBuffer<int16_t>(c.w, c.h, 0);
                output.fill(-1);
                return IpuCollapseLaplacianPyramidHalide(nullptr, coarse, band, output);
              }),
              0);
    CopyBack("output", output);

    Buffer<int16_t> cpu(c.w, c.h);
    ASSERT_EQ(CollapseLaplacianPyramidHalide(nullptr, coarse, band, cpu), 0);
    ExpectSameElements("output", cpu, output);
  }
}

TEST_F(EmulatedTwinTest, EndEqualsTheCpuPipeline) {
  const struct {
    int w, h, slope;
  } cases[] = {{64, 48, -2}, {130, 66, 5}, {34, 2, 1},   {100, 60, 7},
               {6, 4, 0},    {2, 2, 3},    {1100, 16, 3}};
  std::mt19937 rng(107);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " slope " +
                 std::to_string(c.slope));
    Buffer<int16_t> input, level1, band, output;
    Buffer<int16_t> curve(4096);
    for (int i = 0; i < 4096; ++i) curve(i) = static_cast<int16_t>(i * c.slope / 4 + 100);
    std::uniform_int_distribution<int> pixel(-20, 4200), detail(-600, 600), level(-100, 4600);
    ASSERT_EQ(Request([&] {
                input = AllocateIpuBuffer<int16_t>(c.w, c.h, 3);
                level1 = AllocateIpuBuffer<int16_t>((c.w + 1) / 2, (c.h + 1) / 2, 0);
                band = AllocateIpuBuffer<int16_t>(c.w, c.h, 0);
                input.for_each_value([&](int16_t& v) { v = pixel(rng); });
                level1.for_each_value([&](int16_t& v) { v = level(rng); });
                band.for_each_value([&](int16_t& v) { v = detail(rng); });
                for (Buffer<int16_t>* b : {&input, &level1, &band}) b->set_host_dirty();
                output = AllocateIpuBuffer<int16_t>(c.w, c.h, 3);
                output.fill(-1);
                return IpuEndExposureFusionHalide(nullptr, input, level1, band, curve, output);
              }),
              0);
    CopyBack("output", output);

    Buffer<int16_t> cpu(c.w, c.h, 3);
    ASSERT_EQ(EndExposureFusionHalide(nullptr, input, level1, band, curve, cpu), 0);
    ExpectSameElements("output", cpu, output);
  }
}

// The coarse level's mins are its clamping bounds: on the IPU they must be
// multiples of 4, and the runtime stops the process otherwise.
TEST_F(EmulatedTwinTest, CollapseOfAnUnalignedCoarseLevelStops) {
  auto run = [] {
    halide_ipu_acquire_hardware();
    Buffer<int16_t> coarse(8, 8), band(20, 20), output(20, 20);
    coarse.set_min({2, 0});
    IpuCollapseLaplacianPyramidHalide(nullptr, coarse, band, output);
  };
  EXPECT_DEATH(run(), "Clamping bound is not aligned.");
}

}  // namespace
