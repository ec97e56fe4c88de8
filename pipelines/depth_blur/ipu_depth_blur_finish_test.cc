// The finish's IPU twin: its cluster table over the recording seam, the
// tables it hands over against the CPU definitions, its own refusals, and
// bit-for-bit equality with the CPU pipeline on the cluster model.
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "DepthBlurFinishHalideFxp.h"
#include "HalideBuffer.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "pipelines/depth_blur/depth_blur_reference.h"
#include "pipelines/depth_blur/finish_tables.h"
#include "pipelines/depth_blur/ipu_depth_blur.h"
#include "pipelines/depth_blur/ipu_depth_blur_models.h"
#include "pipelines/depth_blur/ipu_depth_blur_test_models.h"
#include "pipelines/depth_blur/test_buffers.h"
#include "pipelines/ipu_twin/testing/halide_error_log.h"
#include "pipelines/ipu_twin/testing/recording_twin_runtime.h"

// The tests pass the same arguments to the CPU pipeline and its IPU twin and compare pixels,
// return codes and error texts. IpuFinishCall owns the inputs, and its Run calls either pipeline
// through one function pointer type, then strips the device state from the buffers so that they
// can be passed again. Each test that calls the twin first constructs a RecordingTwinRuntime,
// which logs the twin's runtime calls and runs a host model in place of the cluster. The size
// constant declared here is compared with the program size the twin hands to that runtime.
extern "C" const int32_t cluster_program_ipu_DepthBlurFinishHalideFxp_cluster0_size;

namespace depth_blur {
namespace {

using Halide::Runtime::Buffer;
using ipu_twin::RecordedCall;
using ipu_twin::RecordingTwinRuntime;
using reference::FinishScalars;
using testing::FillRandom;
using ::testing::HasSubstr;
using testing::SameValues;

void InstallFinishModels(RecordingTwinRuntime& runtime) { InstallDepthBlurModels(runtime); }

using FinishPipeline = int (*)(void const*, halide_buffer_t*, halide_buffer_t*, halide_buffer_t*,
                               halide_buffer_t*, halide_buffer_t*, halide_buffer_t*,
                               halide_buffer_t*, float, halide_buffer_t*, halide_buffer_t*, uint8_t,
                               bool, halide_buffer_t*);

// The accumulators have half the image's width and height, so w and h are even in every test. The
// patches differ in side, 169, 196 and 225, so that a mix-up between them shows in the bounds.
struct IpuFinishCall {
  IpuFinishCall(int w, int h)
      : background(w / 2, h / 2, 4),
        foreground(w / 2, h / 2, 4),
        image(testing::Interleaved<uint8_t>(w, h, 3)),
        mask(w, h),
        preblur_lut(256),
        postblur_lut(4096),
        patch_0(169, 169),
        patch_1(196, 196),
        patch_2(225, 225),
        output(testing::Interleaved<uint8_t>(w, h, 3)) {
    // A quadratic curve from 0 to 4095: entry 128 is 16384 * 4095 / 65025 = 1031. The largest
    // product, 65025 * 4095, still fits an int.
    for (int i = 0; i < 256; ++i) preblur_lut(i) = static_cast<uint16_t>((i * i * 4095) / 65025);
    // Entries run from 8 to 4088. The finish adds a dither of 0 to 15 and shifts right by four, so
    // the curve covers the whole 8-bit range and its top can reach 256, which the final clamp has
    // to catch.
    for (int i = 0; i < 4096; ++i) postblur_lut(i) = static_cast<uint16_t>(8 + (i * 4080) / 4095);
    // Three patch values between 90 and 165 sum to between 270 and 495. With the model's offset of
    // -382 the noise then lies around zero, from -112 to 113.
    FillRandom(patch_0, 41, 90, 165);
    FillRandom(patch_1, 42, 90, 165);
    FillRandom(patch_2, 43, 90, 165);
    FillRandom(image, 44, 0, 255);
    FillRandom(mask, 45, 0, 255);
    // Accumulators as the bands leave them: colour = weight x 12-bit value.
    background.for_each_element([&](int x, int y, int c) {
      // The weight runs through 0 to 255 and is 0 at pixel (0, 0), where the colour sums vanish
      // too. This reaches the finish's lower limit of 1 on the divisor wherever the mask is also
      // 0.
      const uint32_t weight = (x * 7 + y * 3) % 256;
      background(x, y, c) = c < 3 ? weight * ((x * 131 + y * 17 + c * 5) % 4096) : weight;
      // Half the weight is at most 127, so the 255 - coverage that the composite computes in
      // unsigned arithmetic stays at 128 or more and can't wrap.
      foreground(x, y, c) = c < 3 ? (weight / 2) * ((x * 29 + y * 61 + c) % 4096) : weight / 2;
    });
  }
  // The arguments follow the pipelines' own order, which differs from that of the fields. The
  // output is a parameter so that two results from the same inputs can be held side by side.
  int Run(FinishPipeline pipeline, const FinishScalars& s, Buffer<uint8_t>& out) {
    int e = pipeline(nullptr, background.raw_buffer(), image.raw_buffer(), mask.raw_buffer(),
                     foreground.raw_buffer(), preblur_lut.raw_buffer(), postblur_lut.raw_buffer(),
                     patch_0.raw_buffer(), s.noise_sigma_max, patch_1.raw_buffer(),
                     patch_2.raw_buffer(), s.noise_luma_cutoff, s.foreground_initialized,
                     out.raw_buffer());
    // This runs after success and failure alike. The fixture can outlive the runtime that issued
    // the device handles, so they are dropped here and must not reach a later call or a buffer's
    // destructor. Nothing is freed by it; the tests check live_allocations for that.
    for (halide_buffer_t* b :
         {background.raw_buffer(), foreground.raw_buffer(), image.raw_buffer(), mask.raw_buffer(),
          preblur_lut.raw_buffer(), postblur_lut.raw_buffer(), patch_0.raw_buffer(),
          patch_1.raw_buffer(), patch_2.raw_buffer(), out.raw_buffer()}) {
      b->device = 0;
      b->device_interface = nullptr;
      // The flags hold the host-dirty and device-dirty bits. A device-dirty bit left behind would
      // ask for a copy from a device the buffer no longer has.
      b->flags = 0;
    }
    return e;
  }
  // Channels 0 to 2 hold weighted colour sums and channel 3 the weight that the finish divides
  // them by.
  Buffer<uint32_t> background, foreground;
  Buffer<uint8_t> image, mask;
  Buffer<uint16_t> preblur_lut, postblur_lut;
  Buffer<uint8_t> patch_0, patch_1, patch_2, output;
};

TEST(IpuFinishTest, EqualsTheCpuPipelineOnTheClusterModel) {
  struct Case {
    const char* name;
    int width, height;
    FinishScalars s;
    int postblur_entries;
  };
  // The sizes include a half width of 65, which is odd. A strength of 0 becomes a multiplier of (0
  // + 64) >> 7 = 0 in the model, and -2.0 becomes -512 in fixed point and then -16756.
  const Case cases[] = {
      {"foreground composited", 160, 36, {1.5f, 40, true}, 4096},
      {"no foreground yet", 130, 18, {0.75f, 3, false}, 4096},
      {"no noise", 128, 16, {0.0f, 40, true}, 4096},
      {"cutoff 0, inverted grain", 144, 32, {-2.0f, 0, true}, 4096},
      {"short curve", 128, 20, {1.0f, 20, true}, 300},
      // Strengths whose fixed-point form saturates or is NaN: both forms
      // convert them the same way.
      {"huge strength", 128, 16, {1e30f, 40, true}, 4096},
      {"huge negative strength", 128, 16, {-1e30f, 40, true}, 4096},
      {"infinite strength", 128, 16, {std::numeric_limits<float>::infinity(), 40, true}, 4096},
      {"NaN strength", 128, 16, {std::numeric_limits<float>::quiet_NaN(), 40, true}, 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IpuFinishCall call(c.width, c.height);
    // 4096 entries means the fixture's own curve is kept.
    if (c.postblur_entries != 4096) {
      Buffer<uint16_t> shorter(c.postblur_entries);
      // With 300 entries the 257 samples of the curve are not evenly spaced: sample 5 is entry 5,
      // sample 6 is entry 1800 >> 8 = 7, and sample 256 would be entry 300, clamped to 299. The
      // values stay within 12 bits, up to 299 * 13 = 3887.
      for (int i = 0; i < c.postblur_entries; ++i) shorter(i) = static_cast<uint16_t>(i * 13);
      // The assignment shares the reference-counted storage, so the table outlives this block.
      call.postblur_lut = shorter;
    }
    Buffer<uint8_t> cpu = testing::Interleaved<uint8_t>(c.width, c.height, 3);
    Buffer<uint8_t> ipu = testing::Interleaved<uint8_t>(c.width, c.height, 3);
    // A pixel the twin leaves unwritten then compares as 0 rather than as uninitialised memory.
    ipu.fill(0);
    // The CPU result is computed before the recording runtime exists, and Run's clean-up lets the
    // twin take the very same inputs afterwards.
    ASSERT_EQ(call.Run(&DepthBlurFinishHalideFxp, c.s, cpu), 0);
    RecordingTwinRuntime runtime;
    InstallFinishModels(runtime);
    ASSERT_EQ(call.Run(&ipu_DepthBlurFinishHalideFxp, c.s, ipu), 0);
    std::string where;
    EXPECT_TRUE(SameValues(cpu, ipu, &where)) << where;
    EXPECT_EQ(runtime.live_allocations(), 0);
  }
}

TEST(IpuFinishTest, ClusterTableAndTablesOverTheRecordingSeam) {
  IpuFinishCall call(160, 40);
  // A nonzero origin, different in x and y, tells this patch's minimum from the others' and x from
  // y. The last column becomes 4 + 196 - 1 = 199 and the last row 8 + 196 - 1 = 203.
  call.patch_1.set_min(4, 8);
  const FinishScalars s{1.25f, 33, true};
  RecordingTwinRuntime runtime;
  // The dither blocks as the cluster receives them.
  std::vector<int64_t> random;
  // This model only copies out the dither table and computes no pixels, so the test makes no claim
  // about the output image.
  runtime.SetModel("ipu_DepthBlurFinishHalideFxp_cluster0", [&](const ipu_twin::ModelCall& m) {
    random = DataOf(runtime, m).values["__random"];
  });
  ASSERT_EQ(call.Run(&ipu_DepthBlurFinishHalideFxp, s, call.output), 0);
  const std::vector<RecordedCall> begins = runtime.Calls("halide_ipu_cluster_begin");
  ASSERT_EQ(begins.size(), 1u);
  EXPECT_EQ(begins[0].ints, (std::vector<int64_t>{0, 256, 40, 5, 1}));
  EXPECT_EQ(begins[0].name, "gamma_composited,noisy_result,");
  // The value is compared only for rows of kind 0, the scalars; the buffer rows hold an unread -1.
  struct Row {
    const char* name;
    int kind, type_code, bits, stripe_width, usage;
    int64_t value;
  };
  // The order of the rows is part of the check, since a row's index must equal the parameter's
  // index. The numbers follow from the 160 x 40 call: accumulators of 80 x 20, each patch's last
  // column and row in t766 to t771, and in t776 the last index of the 4096-entry curve, to which
  // the cluster model adds one.
  const Row rows[] = {
      {"downsampled_background.extent.0", 0, 0, 32, 0, 0, 80},
      {"downsampled_background.extent.1", 0, 0, 32, 0, 0, 20},
      {"noise_luma_cutoff", 0, 1, 8, 0, 0, 33},
      {"noise_patch_0.min.0", 0, 0, 32, 0, 0, 0},
      {"noise_patch_0.min.1", 0, 0, 32, 0, 0, 0},
      {"noise_patch_1.min.0", 0, 0, 32, 0, 0, 4},
      {"noise_patch_1.min.1", 0, 0, 32, 0, 0, 8},
      {"noise_patch_2.min.0", 0, 0, 32, 0, 0, 0},
      {"noise_patch_2.min.1", 0, 0, 32, 0, 0, 0},
      {"noisy_result.extent.0", 0, 0, 32, 0, 0, 160},
      {"noisy_result.extent.1", 0, 0, 32, 0, 0, 40},
      {"noisy_result.min.0", 0, 0, 32, 0, 0, 0},
      {"noisy_result.min.1", 0, 0, 32, 0, 0, 0},
      {"t766", 0, 0, 32, 0, 0, 224},
      {"t767", 0, 0, 32, 0, 0, 224},
      {"t768", 0, 0, 32, 0, 0, 199},
      {"t769", 0, 0, 32, 0, 0, 203},
      {"t770", 0, 0, 32, 0, 0, 168},
      {"t771", 0, 0, 32, 0, 0, 168},
      {"t776", 0, 0, 32, 0, 0, 4095},
      {"t777", 0, 0, 16, 0, 0, 4096},
      {"downsampled_background.buffer", 1, 1, 32, 0, 1, -1},
      {"downsampled_foreground.buffer", 1, 1, 32, 0, 1, -1},
      {"fg_init.buffer", 1, 1, 8, 0, 4, -1},
      {"image.buffer", 1, 1, 8, 0, 1, -1},
      {"mask.buffer", 1, 1, 8, 0, 1, -1},
      {"noise_patch_0.buffer", 1, 1, 8, 0, 1, -1},
      {"noise_patch_1.buffer", 1, 1, 8, 0, 1, -1},
      {"noise_patch_2.buffer", 1, 1, 8, 0, 1, -1},
      {"noise_sigma_max_fxp.buffer", 1, 0, 16, 0, 4, -1},
      {"noisy_result.buffer", 2, 1, 8, 896, 1, -1},
      {"postblur_lut_im_approx.buffer", 1, 1, 16, 0, 5, -1},
      {"preblur_lut.buffer", 1, 1, 16, 0, 5, -1},
      {"random.buffer", 1, 1, 16, 0, 6, -1},
      {"seed_x_0.buffer", 1, 1, 8, 0, 4, -1},
      {"seed_x_1.buffer", 1, 1, 8, 0, 4, -1},
      {"seed_x_2.buffer", 1, 1, 8, 0, 4, -1},
      {"seed_y_0.buffer", 1, 1, 8, 0, 4, -1},
      {"seed_y_1.buffer", 1, 1, 8, 0, 4, -1},
      {"seed_y_2.buffer", 1, 1, 8, 0, 4, -1},
  };
  const std::vector<RecordedCall> params = runtime.Calls("halide_ipu_set_parameter");
  // The loop below indexes rows by the parameter count, so a mismatch has to stop the test here.
  ASSERT_EQ(params.size(), std::size(rows));
  std::map<std::string, std::vector<uint8_t>> bytes;
  for (size_t i = 0; i < params.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(params[i].name, rows[i].name);
    EXPECT_EQ(params[i].ints,
              (std::vector<int64_t>{0, static_cast<int64_t>(i), rows[i].kind, rows[i].type_code,
                                    rows[i].bits, 0, rows[i].stripe_width, rows[i].usage}));
    if (rows[i].kind == 0) {
      EXPECT_EQ(static_cast<int64_t>(params[i].value), rows[i].value);
    }
    // The contents are kept by name for the table checks below, where at() throws if a parameter
    // is absent or too short.
    bytes[params[i].name] = params[i].buffer.bytes;
  }
  // The small tables are the CPU pipeline's for these arguments.
  auto u8 = [&](const char* name) { return bytes.at(name).at(0); };
  const int w2 = 80, h = 40;
  EXPECT_EQ(u8("fg_init.buffer"), 1);
  // A seed is a pixel times a constant, kept to 8 bits: a pixel of 200 would give 200 * 19 = 3800,
  // which is 216 modulo 256. The pixels come from the top left corner, the centre (80, 20) and the
  // bottom row at column 80.
  EXPECT_EQ(u8("seed_x_0.buffer"), static_cast<uint8_t>(call.image(w2, 20, 0) * 19));
  EXPECT_EQ(u8("seed_x_1.buffer"), static_cast<uint8_t>(call.image(0, 0, 1) * 109));
  EXPECT_EQ(u8("seed_x_2.buffer"), static_cast<uint8_t>(call.image(w2, h - 1, 0) * 43));
  EXPECT_EQ(u8("seed_y_0.buffer"), static_cast<uint8_t>(call.image(w2, h - 1, 2) * 11));
  EXPECT_EQ(u8("seed_y_1.buffer"), static_cast<uint8_t>(call.image(w2, 20, 1) * 71));
  EXPECT_EQ(u8("seed_y_2.buffer"), static_cast<uint8_t>(call.image(0, 0, 2) * 37));
  const std::vector<uint8_t>& sigma = bytes.at("noise_sigma_max_fxp.buffer");
  // The two bytes are little-endian: 1.25 * 256 = 320 arrives as 64 and 1.
  EXPECT_EQ(static_cast<int16_t>(sigma.at(0) | sigma.at(1) << 8), 320);
  const std::vector<uint8_t>& approx = bytes.at("postblur_lut_im_approx.buffer");
  // 257 samples of two bytes each: 256 intervals need both end points.
  ASSERT_EQ(approx.size(), 514u);
  for (int i = 0; i <= 256; ++i) {
    // 4096 entries over 256 intervals give a step of 16. The last sample would be entry 4096, so
    // it is clamped to 4095.
    EXPECT_EQ(approx[2 * i] | approx[2 * i + 1] << 8, call.postblur_lut(std::min(i * 16, 4095)))
        << i;
  }
  ASSERT_EQ(random.size(), 768u);
  for (int i = 0; i < 768; ++i) {
    // The table holds three 16 x 16 blocks, x fastest and then y. Entry 300, for example, is x =
    // 12, y = 2 in block 1.
    EXPECT_EQ(static_cast<uint16_t>(random[i]),
              reference::FinishRandom(i % 16, (i / 16) % 16, i / 256))
        << i;
  }
  const std::vector<RecordedCall> clamps = runtime.Calls("halide_ipu_set_clamping_bounds");
  ASSERT_EQ(clamps.size(), 5u);
  // The last four integers are the first and last coordinate in x and then in y, so patch 1 shows
  // its shifted origin and the accumulators end at 79 and 19.
  const struct {
    const char* name;
    std::vector<int64_t> ints;
  } expected_clamps[] = {
      {"noise_patch_2", {0, 0, 0, 0, 0, 224, 0, 224}},
      {"noise_patch_1", {0, 1, 0, 0, 4, 199, 8, 203}},
      {"noise_patch_0", {0, 2, 0, 0, 0, 168, 0, 168}},
      {"downsampled_foreground", {0, 3, 0, 0, 0, 79, 0, 19}},
      {"downsampled_background", {0, 4, 0, 0, 0, 79, 0, 19}},
  };
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(clamps[i].name, expected_clamps[i].name);
    EXPECT_EQ(clamps[i].ints, expected_clamps[i].ints);
  }
  const std::vector<RecordedCall> programs = runtime.Calls("halide_ipu_add_pipeline_ir");
  ASSERT_EQ(programs.size(), 1u);
  EXPECT_EQ(
      programs[0].ints,
      (std::vector<int64_t>{0, 6, cluster_program_ipu_DepthBlurFinishHalideFxp_cluster0_size}));
  EXPECT_EQ(runtime.Calls("halide_ipu_create_cluster_job")[0].name,
            "ipu_DepthBlurFinishHalideFxp_cluster0");
  // As many copies as the parameter table has buffer rows, the output's among them.
  EXPECT_EQ(runtime.Calls("halide_copy_to_device").size(), 19u);
  EXPECT_EQ(runtime.live_allocations(), 0);
}

// The conversion of the strength saturates like the CPU pipeline's clamp,
// NaN to the upper bound as there, rather than an undefined conversion.
TEST(IpuFinishTest, NoiseStrengthConversionIsDefinedForEveryFloat) {
  // The expected values keep the low 16 bits of a saturated 32-bit result. 2147483520 is the
  // largest float below 2^31, or 0x7FFFFF80, so huge, infinite and NaN strengths give -128, while
  // the lower bound INT32_MIN gives 0.
  const struct {
    float sigma;
    int16_t fxp;
  } cases[] = {
      {1.25f, 320},
      {-2.0f, -512},
      {0.5f / 256.0f, 0},  // ties to even
      {1.5f / 256.0f, 2},
      {1e30f, static_cast<int16_t>(static_cast<int32_t>(2147483520.0f))},
      {-1e30f, static_cast<int16_t>(INT32_MIN)},
      {std::numeric_limits<float>::infinity(),
       static_cast<int16_t>(static_cast<int32_t>(2147483520.0f))},
      {std::numeric_limits<float>::quiet_NaN(),
       static_cast<int16_t>(static_cast<int32_t>(2147483520.0f))},
  };
  for (const auto& c : cases) EXPECT_EQ(NoiseSigmaMaxFxp(c.sigma), c.fxp) << c.sigma;
}

// Each refusal comes with the CPU pipeline's code and text; of two faulty
// buffers the one first by name is reported, as the CPU pipeline reports
// it, whatever the order of the arguments.
TEST(IpuFinishTest, ArgumentRefusalsAreTheCpuPipelines) {
  const halide_type_t u8(halide_type_uint, 8), u16(halide_type_uint, 16);
  const struct {
    const char* name;
    std::function<void(IpuFinishCall&)> make;
    const char* reported;  // null: no fault, both succeed
  } faults[] = {
      {"none", [](IpuFinishCall&) {}, nullptr},
      {"image of words, foreground of bytes",
       [&](IpuFinishCall& c) {
         // Only the header's type changes, not the memory behind it, so the pipelines must refuse
         // before they read any pixel. The image is passed before the foreground, yet the
         // foreground comes first by name.
         c.image.raw_buffer()->type = u16;
         c.foreground.raw_buffer()->type = u8;
       },
       "Input buffer downsampled_foreground has type uint32"},
      {"tables of bytes",
       [&](IpuFinishCall& c) {
         c.preblur_lut.raw_buffer()->type = u8;
         c.postblur_lut.raw_buffer()->type = u8;
       },
       "Input buffer postblur_lut has type uint16"},
      {"two-dimensional image and foreground",
       [](IpuFinishCall& c) {
         c.image.raw_buffer()->dimensions = 2;
         c.foreground.raw_buffer()->dimensions = 2;
       },
       "Input buffer downsampled_foreground requires a buffer of exactly 3 dimensions"},
      // An access beyond a buffer of negative extent is reported before the
      // extent's sign.
      {"mask of height -1", [](IpuFinishCall& c) { c.mask.raw_buffer()->dim[1].extent = -1; },
       "Input buffer mask is accessed at 15, which is beyond the max (-2) in dimension 1"},
      {"preblur table from 1", [](IpuFinishCall& c) { c.preblur_lut.set_min(1); },
       "Input buffer preblur_lut is accessed at 0, which is before the min (1) in dimension 0"},
      {"image of one row less, foreground of one column less",
       [](IpuFinishCall& c) {
         // The expected text stops at the buffer's name; the comparison of the two pipelines' full
         // texts covers the rest.
         c.image.crop(1, 0, c.image.height() - 1);
         c.foreground.crop(0, 0, c.foreground.width() - 1);
       },
       "Input buffer downsampled_foreground"},
  };
  for (const auto& f : faults) {
    SCOPED_TRACE(f.name);
    std::string texts[2];
    int codes[2];
    for (int ipu = 0; ipu < 2; ++ipu) {
      // Each run gets a newly built call, because the faults edit the buffers in place.
      IpuFinishCall call(128, 16);
      f.make(call);
      RecordingTwinRuntime runtime;
      InstallFinishModels(runtime);
      ipu_twin::HalideErrorLog log;
      codes[ipu] = call.Run(ipu ? &ipu_DepthBlurFinishHalideFxp : &DepthBlurFinishHalideFxp,
                            FinishScalars{1.0f, 20, true}, call.output);
      texts[ipu] = log.text();
      if (ipu) {
        // The twin must release what it allocated on its refusal paths too.
        EXPECT_EQ(runtime.live_allocations(), 0);
      }
    }
    EXPECT_EQ(codes[1], codes[0]);
    EXPECT_EQ(texts[1], texts[0]);
    // The faultless case shows that the refusals come from the faults and not from the set-up.
    if (f.reported == nullptr) {
      EXPECT_EQ(codes[0], 0);
    } else {
      EXPECT_NE(codes[0], 0);
      EXPECT_THAT(texts[0], HasSubstr(f.reported));
    }
  }
}

// The twin requires the curve to start at 0, a constraint the CPU pipeline
// does not have (there such a curve fails only its access check).
TEST(IpuFinishTest, PostblurLutFromOneFailsTheTwinsOwnConstraint) {
  IpuFinishCall call(128, 16);
  Buffer<uint16_t> shifted(4096);
  // The copy comes before the shift because copy_from copies only where the two buffers'
  // coordinates overlap; shifted first, the last entry would stay unset.
  shifted.copy_from(call.postblur_lut);
  shifted.set_min(1);
  call.postblur_lut = shifted;
  const FinishScalars s{1.0f, 20, false};
  ipu_twin::HalideErrorLog log;
  // The return code is ignored here, since only the absence of the twin's constraint from the text
  // matters.
  call.Run(&DepthBlurFinishHalideFxp, s, call.output);
  EXPECT_THAT(log.text(), ::testing::Not(HasSubstr("postblur_lut.min.0")));
  // Without this the CPU pipeline's messages would still be in the log when the twin's text is
  // checked.
  log.Clear();
  // No models are installed, as the refusal has to come before any cluster begins.
  RecordingTwinRuntime runtime;
  EXPECT_NE(call.Run(&ipu_DepthBlurFinishHalideFxp, s, call.output), 0);
  EXPECT_THAT(log.text(), HasSubstr("Constraint violated: postblur_lut.min.0 (1) == 0 (0)"));
  EXPECT_TRUE(runtime.Calls("halide_ipu_cluster_begin").empty());
  // Even a refused call must close the pipeline as its last runtime call.
  EXPECT_EQ(runtime.calls().back().entry, "halide_ipu_pipeline_end");
}

}  // namespace
}  // namespace depth_blur
