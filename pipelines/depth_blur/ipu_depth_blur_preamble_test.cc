// The preamble's IPU twin: its six clusters over the recording seam, and
// bit-for-bit equality with the CPU preamble on the cluster models.
#include <string>
#include <vector>

#include "DepthBlurPreambleHalideFxp.h"
#include "HalideBuffer.h"
#include "gtest/gtest.h"
#include "pipelines/depth_blur/depth_blur_reference.h"
#include "pipelines/depth_blur/ipu_depth_blur.h"
#include "pipelines/depth_blur/ipu_depth_blur_test_models.h"
#include "pipelines/depth_blur/test_buffers.h"
#include "pipelines/ipu_twin/testing/recording_twin_runtime.h"

namespace depth_blur {
namespace {

using Halide::Runtime::Buffer;
using ipu_twin::RecordedCall;
using ipu_twin::RecordingTwinRuntime;
using reference::PreambleScalars;
using testing::FillRandom;
using testing::SameValues;

using PreamblePipeline = int (*)(void const*, halide_buffer_t*, halide_buffer_t*, halide_buffer_t*,
                                 halide_buffer_t*, halide_buffer_t*, uint8_t, uint8_t, uint8_t,
                                 uint8_t, uint16_t, halide_buffer_t*, halide_buffer_t*,
                                 halide_buffer_t*, halide_buffer_t*, halide_buffer_t*,
                                 halide_buffer_t*, halide_buffer_t*);

struct Outputs {
  Outputs(int w, int h)
      : linear(w / 2, h / 2, 3),
        effective(w / 2, h / 2),
        augmented(w, h),
        kernels(7, 7, 256),
        envelopes(7, 256, 2),
        weights(256),
        min_max(2) {
    kernels.set_min(-3, -3);
    envelopes.set_min(-3);
    kernels.fill(1.0f);
    envelopes.fill(7);
    weights.fill(1.0f);
  }
  Buffer<uint16_t> linear;
  Buffer<uint8_t> effective, augmented;
  Buffer<float> kernels;
  Buffer<int16_t> envelopes;
  Buffer<float> weights;
  Buffer<uint8_t> min_max;
};

struct Inputs {
  Inputs(int w, int h, uint32_t seed)
      : image(testing::Interleaved<uint8_t>(w, h, 3)),
        disparity(w, h),
        mask(w, h),
        preblur_lut(256),
        radius_lut(256) {
    for (int i = 0; i < 256; ++i) preblur_lut(i) = static_cast<uint16_t>((i * i * 4095) / 65025);
    FillRandom(image, seed, 0, 255);
    // A smooth disparity with noise, and a disc of subject.
    disparity.for_each_element([&](int x, int y) {
      disparity(x, y) = static_cast<uint8_t>((x * 5 + y * 3 + (x * y) % 7) % 256);
    });
    mask.for_each_element([&](int x, int y) {
      const int dx = x - w / 2, dy = y - h / 2;
      mask(x, y) = dx * dx + dy * dy < (w * w) / 16 ? 255 : (x + y) % 3 == 0 ? 40 : 0;
    });
    radius_lut.fill(0.0f);
  }
  int Run(PreamblePipeline pipeline, const PreambleScalars& s, Outputs& o) {
    return pipeline(nullptr, image.raw_buffer(), disparity.raw_buffer(), mask.raw_buffer(),
                    preblur_lut.raw_buffer(), radius_lut.raw_buffer(), s.mask_augment_falloff_min,
                    s.mask_augment_min, s.mask_augment_max, s.mask_augment_falloff_max, 3,
                    o.linear.raw_buffer(), o.effective.raw_buffer(), o.augmented.raw_buffer(),
                    o.kernels.raw_buffer(), o.envelopes.raw_buffer(), o.weights.raw_buffer(),
                    o.min_max.raw_buffer());
  }
  Buffer<uint8_t> image, disparity, mask;
  Buffer<uint16_t> preblur_lut;
  Buffer<float> radius_lut;
};

void Detach(std::initializer_list<halide_buffer_t*> buffers) {
  for (halide_buffer_t* b : buffers) {
    b->device = 0;
    b->device_interface = nullptr;
    b->flags = 0;
  }
}

TEST(IpuPreambleTest, EqualsTheCpuPipelineOnTheClusterModels) {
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
    Inputs in(c.width, c.height, 11);
    Outputs cpu(c.width, c.height), ipu(c.width, c.height);
    ASSERT_EQ(in.Run(&DepthBlurPreambleHalideFxp, c.s, cpu), 0);
    RecordingTwinRuntime runtime;
    InstallDepthBlurModels(runtime);
    ASSERT_EQ(in.Run(&ipu_DepthBlurPreambleHalideFxp, c.s, ipu), 0);
    // The image outputs stay on the IPU; the range is on the host.
    for (halide_buffer_t* b :
         {ipu.linear.raw_buffer(), ipu.effective.raw_buffer(), ipu.augmented.raw_buffer()}) {
      EXPECT_TRUE(b->flags & halide_buffer_flag_device_dirty);
    }
    EXPECT_TRUE(ipu.min_max.raw_buffer()->flags & halide_buffer_flag_host_dirty);
    EXPECT_EQ(runtime.live_allocations(), 0);
    Detach({in.image.raw_buffer(), in.disparity.raw_buffer(), in.mask.raw_buffer(),
            in.preblur_lut.raw_buffer(), ipu.linear.raw_buffer(), ipu.effective.raw_buffer(),
            ipu.augmented.raw_buffer(), ipu.kernels.raw_buffer(), ipu.envelopes.raw_buffer(),
            ipu.weights.raw_buffer(), ipu.min_max.raw_buffer()});
    std::string where;
    EXPECT_TRUE(SameValues(cpu.linear, ipu.linear, &where)) << "linear " << where;
    EXPECT_TRUE(SameValues(cpu.effective, ipu.effective, &where)) << "effective " << where;
    EXPECT_TRUE(SameValues(cpu.augmented, ipu.augmented, &where)) << "augmented " << where;
    EXPECT_TRUE(SameValues(cpu.min_max, ipu.min_max, &where)) << "range " << where;
    EXPECT_TRUE(SameValues(cpu.kernels, ipu.kernels, &where)) << "kernels " << where;
    EXPECT_TRUE(SameValues(cpu.envelopes, ipu.envelopes, &where)) << "envelopes " << where;
    EXPECT_TRUE(SameValues(cpu.weights, ipu.weights, &where)) << "weights " << where;
  }
}

// Everything the clusters receive, as (cluster, row name, kind, bits, value
// or table bytes).
std::vector<std::string> Received(const RecordingTwinRuntime& runtime) {
  std::vector<std::string> out;
  for (const RecordedCall& c : runtime.calls()) {
    if (c.entry == "halide_ipu_cluster_begin") {
      std::string ints;
      for (int64_t v : c.ints) ints += std::to_string(v) + " ";
      out.push_back("begin " + ints + c.name);
    } else if (c.entry == "halide_ipu_set_parameter") {
      std::string row = c.name;
      for (int64_t v : c.ints) row += " " + std::to_string(v);
      if (c.ints[2] == 0) row += " = " + std::to_string(static_cast<int64_t>(c.value));
      for (uint8_t b : c.buffer.bytes) row += " " + std::to_string(b);
      for (int d = 0; d < c.buffer.dimensions; ++d) {
        row += " [" + std::to_string(c.buffer.dim[d].min) + " " +
               std::to_string(c.buffer.dim[d].extent) + "]";
      }
      out.push_back(row);
    } else if (c.entry == "halide_ipu_set_clamping_bounds" ||
               c.entry == "halide_ipu_create_cluster_job") {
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
  ASSERT_EQ(in.Run(&ipu_DepthBlurPreambleHalideFxp, {100, 120, 140, 160}, o), 0);
  const std::vector<RecordedCall> begins = runtime.Calls("halide_ipu_cluster_begin");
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
  ASSERT_EQ(begins.size(), 6u);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(begins[i].ints, expected[i].ints) << i;
    EXPECT_EQ(begins[i].name, expected[i].functions) << i;
  }
  std::map<std::string, int64_t> scalars;
  std::map<std::string, std::vector<int64_t>> rows;
  for (const RecordedCall& c : runtime.Calls("halide_ipu_set_parameter")) {
    if (c.ints[2] == 0) scalars[c.name] = static_cast<int64_t>(c.value);
    rows[std::to_string(c.ints[0]) + " " + c.name] = c.ints;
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
  for (const auto& [name, value] : derived) EXPECT_EQ(scalars.at(name), value) << name;
  // Kinds, widths, stripe widths and usages of the buffer rows.
  const struct {
    const char* key;
    std::vector<int64_t> ints;
  } buffer_rows[] = {
      {"0 downsampled_linear_image.buffer", {0, 0, 2, 1, 16, 0, 4096, 1}},
      {"0 preblur_lut.buffer", {0, 2, 1, 1, 16, 0, 0, 5}},
      {"1 disparity_half_res.buffer", {1, 5, 2, 1, 8, 0, 2048, 1}},
      {"2 effective_disparity.buffer", {2, 2, 2, 1, 8, 0, 2048, 1}},
      {"3 disparity_quarter_res.buffer", {3, 1, 2, 1, 8, 0, 2048, 1}},
      {"4 augment_half_res.buffer", {4, 8, 2, 1, 8, 0, 1024, 1}},
      {"4 augment_slope_max_side_fxp.buffer", {4, 9, 1, 0, 32, 0, 0, 4}},
      {"4 mask_augment_min_ipu.buffer", {4, 13, 1, 0, 16, 0, 0, 4}},
      {"5 augmented_mask.buffer", {5, 1, 2, 1, 8, 0, 1024, 1}},
  };
  for (const auto& r : buffer_rows) EXPECT_EQ(rows.at(r.key), r.ints) << r.key;
  const std::vector<RecordedCall> clamps = runtime.Calls("halide_ipu_set_clamping_bounds");
  ASSERT_EQ(clamps.size(), 1u);
  EXPECT_EQ(clamps[0].name, "disparity");
  EXPECT_EQ(clamps[0].ints, (std::vector<int64_t>{1, 0, 0, 0, 0, 95, 0, 63}));
  const std::vector<RecordedCall> jobs = runtime.Calls("halide_ipu_create_cluster_job");
  ASSERT_EQ(jobs.size(), 6u);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(jobs[i].name, "ipu_DepthBlurPreambleHalideFxp_cluster" + std::to_string(i));
  }
  // Each IPU-only buffer (quarter resolution, augment) has a 0-byte host
  // block taken before its device allocation and released after its free.
  std::vector<std::string> lifetimes;
  for (const RecordedCall& c : runtime.calls()) {
    if (c.entry == "halide_malloc") lifetimes.push_back("malloc " + std::to_string(c.ints[0]));
    if (c.entry == "halide_free") lifetimes.push_back("free");
    if (c.entry == "halide_device_malloc") lifetimes.push_back("device_malloc");
    if (c.entry == "halide_device_free") lifetimes.push_back("device_free");
  }
  EXPECT_EQ(lifetimes,
            (std::vector<std::string>{"malloc 0", "device_malloc", "malloc 0", "device_malloc",
                                      "device_free", "free", "device_free", "free"}));
  EXPECT_EQ(runtime.live_allocations(), 0);
}

// Only the in-focus band's upper limit changes: the midpoint, the upper
// slope and the upper limit handed to the clusters change, nothing else.
TEST(IpuPreambleTest, ChangingOnlyTheUpperLimitChangesOnlyItsValues) {
  std::vector<std::string> received[2];
  const uint8_t uppers[2] = {140, 150};
  for (int run = 0; run < 2; ++run) {
    Inputs in(64, 32, 5);
    Outputs o(64, 32);
    RecordingTwinRuntime runtime;
    ASSERT_EQ(in.Run(&ipu_DepthBlurPreambleHalideFxp, {100, 120, uppers[run], 170}, o), 0);
    received[run] = Received(runtime);
  }
  ASSERT_EQ(received[0].size(), received[1].size());
  std::vector<std::string> changed;
  for (size_t i = 0; i < received[0].size(); ++i) {
    if (received[0][i] != received[1][i]) {
      changed.push_back(received[0][i].substr(0, received[0][i].find(' ')));
    }
  }
  EXPECT_EQ(changed, (std::vector<std::string>{"t846", "augment_slope_max_side_fxp.buffer",
                                               "mask_augment_max_ipu.buffer"}));
}

}  // namespace
}  // namespace depth_blur
