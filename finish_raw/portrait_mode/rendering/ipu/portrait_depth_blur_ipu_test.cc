// The driver's IPU configuration: its intermediates are zero-copy images of
// the fake IPU driver and the twins' clusters are run by their models behind
// the twin runtime seam. It gives the CPU configuration's picture byte for
// byte.
#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "HalideBuffer.h"
#include "finish_raw/portrait_mode/rendering/ipu/portrait_depth_blur.h"
#include "finish_raw/portrait_mode/rendering/ipu/synthetic_portrait.h"
#include "gtest/gtest.h"
#include "pipelines/depth_blur/ipu_depth_blur_fake_models.h"
#include "pipelines/depth_blur/ipu_depth_blur_test_models.h"
#include "pipelines/ipu_twin/testing/recording_twin_runtime.h"
#include "runtime/ipu/ipu_internal.h"
#include "runtime/ipu/testing/runtime_fake_device.h"
#include "util/testing/scratch_dir.h"

namespace lumiform {
namespace depth_blur {
namespace ipu {
namespace {

using Halide::Runtime::Buffer;

using PortraitDepthBlurIpuTest = ipu_testing::AcquiredRuntimeDeviceTest;

// Tabulates f over the 256 disparity codes. A lambda without captures converts to the plain
// function pointer, so a case can write its formula in place.
std::vector<float> Radii(float (*f)(int)) {
  std::vector<float> r(256);
  for (int d = 0; d < 256; ++d) r[d] = f(d);
  return r;
}

// Replaces *out with a new interleaved RGB buffer of the image's size, so each configuration
// renders into memory of its own. noise_sigma_max goes through as given, NaN included.
bool Blur(const SyntheticPortrait& p, const std::vector<float>& radii,
          PortraitDepthBlurConfig config, Buffer<uint8_t>* out, float noise_sigma_max = 1.5f) {
  *out = Buffer<uint8_t>::make_interleaved(p.image.width(), p.image.height(), 3);
  // make_interleaved leaves its memory uninitialised; the fill gives both configurations the same
  // starting bytes.
  out->fill(7);
  return PortraitDepthBlur(p.image, p.disparity, p.mask, radii, 40, out, config, nullptr,
                           noise_sigma_max);
}

// Counts the names that do not start with a dot, which leaves out "." and "..". A directory that
// cannot be opened gives -1, so it cannot pass for an empty one.
int EntriesIn(const std::string& dir) {
  int n = 0;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return -1;
  while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

// Renders each case with FxpCpu, then with FxpIpu under a recording runtime. Besides the pixels it
// checks which copies went to and from the device, how often the preamble and finish pipelines
// began, and the phase each cluster model ran in.
TEST_F(PortraitDepthBlurIpuTest, EqualsTheCpuConfigurationByteForByte) {
  const struct {
    const char* name;
    // The 150 x 38 case halves to 75 x 19, so both half sizes are odd.
    int width, height;
    std::vector<float> radii;
    // Rows that leave this out get 1.5, the same as the default of Blur.
    float noise_sigma_max = 1.5f;
  } cases[] = {
      {"focus on the subject", 160, 64, RadiiAroundFocus(200, 0.08f)},
      {"all in focus", 160, 64, std::vector<float>(256, 0.0f)},
      {"(d - 200) / 10", 128, 48, Radii([](int d) { return (d - 200) / 10.0f; })},
      {"-10 + 20 d / 255", 128, 48, Radii([](int d) { return -10 + 20.0f * d / 255; })},
      {"odd half sizes", 150, 38, RadiiAroundFocus(60, 0.05f)},
      // A grain strength the request may carry unchecked.
      {"NaN grain strength", 128, 48, RadiiAroundFocus(200, 0.08f),
       std::numeric_limits<float>::quiet_NaN()},
  };
  const util::ScratchDir dumps("portrait_ipu_dumps_");
  ASSERT_FALSE(dumps.path().empty());
  const char* dumps_dir = dumps.path().c_str();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SyntheticPortrait p = MakeSyntheticPortrait(c.width, c.height);
    Buffer<uint8_t> cpu, ipu;
    // Rendered before the recording runtime exists, so the calls counted below come from the IPU
    // run alone.
    ASSERT_TRUE(Blur(p, c.radii, FxpCpu, &cpu, c.noise_sigma_max));
    {
      // The models set below keep references to runtime and phases, so they must not run once this
      // block has ended.
      ipu_twin::RecordingTwinRuntime runtime;
      // Each cluster's model, run under the profiler phase of its stage.
      std::vector<std::pair<std::string, std::string>> phases;
      for (const auto& [cluster, model] : ::depth_blur::DepthBlurClusterModels()) {
        // Plain copies: a C++17 lambda cannot capture structured bindings, and the stored model is
        // called after this iteration is over.
        const std::string name = cluster;
        const ::depth_blur::ClusterModelFunction f = model;
        runtime.SetModel(name, [&phases, &runtime, name, f](const ipu_twin::ModelCall& call) {
          // The name may be null, which std::string must not be built from. The empty string
          // stored instead matches none of the patterns below, so such a call fails the phase
          // check.
          const char* phase = IPU::user_task_name();
          phases.push_back({name, phase != nullptr ? phase : ""});
          f(::depth_blur::DataOf(runtime, call));
        });
      }
      // What the caller wrote is copied to the IPU first; no dumps here.
      for (Buffer<uint8_t>* b : {&p.image, &p.disparity, &p.mask}) b->set_host_dirty();
      // The CPU configuration writes its dumps to the directory this variable names. Setting it
      // around the IPU run alone lets the entry count show that this configuration writes none
      // there.
      setenv("TEST_UNDECLARED_OUTPUTS_DIR", dumps_dir, 1);
      const bool ok = Blur(p, c.radii, FxpIpu, &ipu, c.noise_sigma_max);
      // Unset before the first assertion: a failed ASSERT returns from the test and would leave
      // the variable set for later ones.
      unsetenv("TEST_UNDECLARED_OUTPUTS_DIR");
      ASSERT_TRUE(ok);
      EXPECT_EQ(EntriesIn(dumps_dir), 0);
      const std::vector<ipu_twin::RecordedCall> to_device = runtime.Calls("halide_copy_to_device");
      ASSERT_FALSE(to_device.empty());
      // A recorded copy carries the address of its halide_buffer_t, so the first buffer sent to
      // the device must be the image, and below, the last one fetched must be the output.
      EXPECT_EQ(to_device[0].value, reinterpret_cast<uint64_t>(p.image.raw_buffer()));
      EXPECT_FALSE(p.image.host_dirty());
      EXPECT_FALSE(ipu.device_dirty()) << "the output was left on the IPU";
      const std::vector<ipu_twin::RecordedCall> to_host = runtime.Calls("halide_copy_to_host");
      ASSERT_FALSE(to_host.empty());
      EXPECT_EQ(to_host.back().value, reinterpret_cast<uint64_t>(ipu.raw_buffer()));
      // The two stages that run once are counted; the number of band pipelines is left open.
      int preambles = 0, finishes = 0;
      for (const ipu_twin::RecordedCall& call : runtime.Calls("halide_ipu_pipeline_begin")) {
        preambles += call.name == "ipu_DepthBlurPreambleHalideFxp";
        finishes += call.name == "ipu_DepthBlurFinishHalideFxp";
      }
      EXPECT_EQ(preambles, 1);
      EXPECT_EQ(finishes, 1);
      ASSERT_FALSE(phases.empty());
      for (const auto& [cluster, phase] : phases) {
        // Cuts the cluster suffix off to get the pipeline's name. Without "_cluster" in it, find
        // gives npos and substr keeps the whole name.
        const std::string stage = cluster.substr(0, cluster.find("_cluster"));
        const char* expected =
            stage == "ipu_DepthBlurPreambleHalideFxp"          ? "preamble"
            : stage == "ipu_DepthBlurBandBruteForceHalideFxp"  ? "brute_force_[0-4]"
            : stage == "ipu_DepthBlurBandAcceleratedHalideFxp" ? "accelerated_[0-4]"
                                                               : "finish";
        // regex_match must cover the whole phase, so "accelerated_4" passes while "accelerated_12"
        // does not.
        EXPECT_TRUE(std::regex_match(phase, std::regex(expected))) << cluster << " in " << phase;
      }
      // The caller's buffers leave with the recording runtime's device side.
      for (Buffer<uint8_t>* b : {&p.image, &p.disparity, &p.mask, &ipu}) b->device_free();
    }
    // Counts every differing sample but prints the first five only; && keeps the counter still on
    // equal samples. The unary plus prints a uint8_t as a number instead of a character.
    int differences = 0;
    cpu.for_each_element([&](int x, int y, int ch) {
      if (cpu(x, y, ch) != ipu(x, y, ch) && ++differences <= 5) {
        ADD_FAILURE() << "at " << x << "," << y << "," << ch << ": cpu " << +cpu(x, y, ch)
                      << " ipu " << +ipu(x, y, ch);
      }
    });
    EXPECT_EQ(differences, 0);
  }
}

// The whole road: the twins through the Halide IPU runtime, the host API and
// the fake IPU driver, which runs the models of the clusters it launches.
TEST_F(PortraitDepthBlurIpuTest, ThroughTheClusterJobsOfTheFakeDriverEqualsTheCpu) {
  ::depth_blur::RegisterDepthBlurFakeModels();
  const struct {
    const char* name;
    int width, height;
    std::vector<float> radii;
  } cases[] = {
      {"focus on the subject", 160, 64, RadiiAroundFocus(200, 0.08f)},
      {"(d - 200) / 10, odd half sizes", 150, 38, Radii([](int d) { return (d - 200) / 10.0f; })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SyntheticPortrait p = MakeSyntheticPortrait(c.width, c.height);
    Buffer<uint8_t> cpu, ipu;
    ASSERT_TRUE(Blur(p, c.radii, FxpCpu, &cpu));
    for (Buffer<uint8_t>* b : {&p.image, &p.disparity, &p.mask}) b->set_host_dirty();
    ASSERT_TRUE(Blur(p, c.radii, FxpIpu, &ipu));
    // With device_dirty clear, host memory holds the finished picture and the comparison below may
    // read it directly.
    EXPECT_FALSE(ipu.device_dirty());
    int differences = 0;
    cpu.for_each_element([&](int x, int y, int ch) {
      if (cpu(x, y, ch) != ipu(x, y, ch) && ++differences <= 5) {
        ADD_FAILURE() << "at " << x << "," << y << "," << ch << ": cpu " << +cpu(x, y, ch)
                      << " ipu " << +ipu(x, y, ch);
      }
    });
    EXPECT_EQ(differences, 0);
    for (Buffer<uint8_t>* b : {&p.image, &p.disparity, &p.mask, &ipu}) b->device_free();
  }
}

}  // namespace
}  // namespace ipu
}  // namespace depth_blur
}  // namespace lumiform
