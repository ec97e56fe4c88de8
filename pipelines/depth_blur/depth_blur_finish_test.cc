/*
 * Runs the compiled finish stage on synthetic buffers and compares it with a plain reference
 * model, with a full run of itself, or with values that can be worked out by hand. FinishCall owns
 * the buffers of one call: a test fills the accumulators, image and mask, calls Run, and then
 * reads output or asks Expected for the model's answer. The curves and noise textures are set by
 * the constructor, and the remaining inputs must be filled before Run.
 */
#include <string>

#include "DepthBlurFinishHalideFxp.h"
#include "HalideBuffer.h"
#include "gtest/gtest.h"
#include "pipelines/depth_blur/depth_blur_reference.h"
#include "pipelines/depth_blur/test_buffers.h"
#include "pipelines/halide_error_handler.h"

namespace depth_blur {
namespace {

using Halide::Runtime::Buffer;
using reference::FinishScalars;
using testing::FillRandom;
using testing::SameValues;

TEST(DepthBlurFinish, DitherTableHoldsTheFixedValues) {
  EXPECT_EQ(reference::FinishRandom(0, 0, 0), 34631);
  EXPECT_EQ(reference::FinishRandom(1, 0, 0), 57216);
  EXPECT_EQ(reference::FinishRandom(0, 1, 0), 11672);
  EXPECT_EQ(reference::FinishRandom(0, 0, 1), 14896);
  EXPECT_EQ(reference::FinishRandom(15, 15, 2), 60975);
  // The stage uses only these low four bits. Row 0 holds each of 0..15 once, so the rounding
  // thresholds are evenly spread along it.
  const int row[16] = {7, 0, 9, 2, 11, 4, 13, 6, 15, 8, 1, 10, 3, 12, 5, 14};
  for (int x = 0; x < 16; ++x) EXPECT_EQ(reference::FinishRandom(x, 0, 0) & 15, row[x]) << x;
}

// Inputs of one finish call for a W x H picture.
struct FinishCall {
  FinishCall(int w, int h)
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
    for (int i = 0; i < 256; ++i) preblur_lut(i) = static_cast<uint16_t>((i * i * 4095) / 65025);
    // Display values with 4 fractional bits and half a step added: entry 0 is 8 and entry 4095 is
    // 4088.
    for (int i = 0; i < 4096; ++i) postblur_lut(i) = static_cast<uint16_t>(8 + (i * 4080) / 4095);
    FillRandom(patch_0, 41, 90, 165);
    FillRandom(patch_1, 42, 90, 165);
    FillRandom(patch_2, 43, 90, 165);
  }

  int Run(const FinishScalars& s) {
    // Arguments follow the declaration order in the generator, which puts noise_sigma_max between
    // the first two textures; the leading nullptr is Halide's user context.
    return DepthBlurFinishHalideFxp(
        nullptr, background.raw_buffer(), image.raw_buffer(), mask.raw_buffer(),
        foreground.raw_buffer(), preblur_lut.raw_buffer(), postblur_lut.raw_buffer(),
        patch_0.raw_buffer(), s.noise_sigma_max, patch_1.raw_buffer(), patch_2.raw_buffer(),
        s.noise_luma_cutoff, s.foreground_initialized, output.raw_buffer());
  }

  Buffer<uint8_t> Expected(const FinishScalars& s) {
    Buffer<uint8_t> expected = testing::Interleaved<uint8_t>(output.width(), output.height(), 3);
    // The model must work at the output's own coordinates, because dither and upsampling depend on
    // absolute position.
    expected.set_min(output.dim(0).min(), output.dim(1).min());
    reference::Finish(background, image, mask, foreground, preblur_lut, postblur_lut, patch_0,
                      patch_1, patch_2, s, expected);
    return expected;
  }

  Buffer<uint32_t> background, foreground;
  Buffer<uint8_t> image, mask;
  Buffer<uint16_t> preblur_lut, postblur_lut;
  Buffer<uint8_t> patch_0, patch_1, patch_2;
  Buffer<uint8_t> output;
};

// Accumulators as the band blurs leave them: premultiplied 12-bit colour under
// a coverage of 0..255.
void FillAccumulator(Buffer<uint32_t>& acc, uint32_t seed) {
  FillRandom(acc, seed, 0, 255);
  // Colour is coverage times a value below 4096, so dividing by the coverage gives that value
  // back, and an empty pixel has zero colour. Channel 3 is read but not changed, so the visiting
  // order does not matter.
  acc.for_each_element([&](int x, int y, int c) {
    if (c < 3) acc(x, y, c) = acc(x, y, 3) * ((x * 37 + y * 11 + c * 500) % 4096);
  });
}

struct FinishCase {
  const char* name;
  int width, height;
  FinishScalars scalars;
  int patch_min;  // where the noise textures start
};

// Sizes stay at or above the 128 x 16 tile. Widths of 130 and heights of 34 are not multiples of
// it, so their last tiles overlap the ones before.
const FinishCase kFinishCases[] = {
    {"background only", 160, 36, {1.5f, 40, false}, 0},
    {"with foreground", 160, 36, {1.5f, 40, true}, 0},
    {"no grain", 130, 34, {0.0f, 40, true}, 0},
    {"inverted grain, no luma cutoff", 130, 34, {-2.25f, 0, true}, 0},
    {"strong grain", 128, 16, {60.0f, 3, true}, 0},
    {"textures not starting at 0", 144, 18, {4.0f, 20, true}, -7},
};

TEST(DepthBlurFinish, MatchesReferenceModel) {
  pipelines::InstallHalideErrorHandler();
  uint32_t seed = 100;
  for (const FinishCase& tc : kFinishCases) {
    SCOPED_TRACE(tc.name);
    FinishCall call(tc.width, tc.height);
    FillAccumulator(call.background, seed++);
    FillAccumulator(call.foreground, seed++);
    FillRandom(call.image, seed++, 0, 255);
    FillRandom(call.mask, seed++, 0, 255);
    // Only two textures move, and the second by a different amount in y, so mixing up the mins of
    // textures or axes would show.
    call.patch_0.set_min(tc.patch_min, tc.patch_min);
    call.patch_1.set_min(tc.patch_min, 2 * tc.patch_min);
    ASSERT_EQ(call.Run(tc.scalars), 0);
    std::string where;
    EXPECT_TRUE(SameValues(call.Expected(tc.scalars), call.output, &where)) << where;
  }
}

// Weights outside the normal range go through the signed 16-bit divisor.
TEST(DepthBlurFinish, OddWeightsMatchReferenceModel) {
  pipelines::InstallHalideErrorHandler();
  FinishCall call(128, 32);
  FillAccumulator(call.background, 7);
  // Taken alone as divisors, 0 is raised to 1, 65536 narrows to 0, 32768 to -32768 and 0xffffffff
  // to -1.
  const uint32_t weights[] = {0, 1, 65536, 32768, 40000, 0xffffffffu, 255};
  int i = 0;
  call.background.for_each_element([&](int x, int y, int c) {
    if (c == 3 && (x + y) % 3 == 0) call.background(x, y, c) = weights[i++ % 7];
  });
  FillRandom(call.foreground, 8, 0, 0xffffffff);
  FillRandom(call.image, 9, 0, 255);
  FillRandom(call.mask, 10, 0, 255);
  for (bool fg : {false, true}) {
    const FinishScalars s = {1.0f, 30, fg};
    ASSERT_EQ(call.Run(s), 0);
    std::string where;
    EXPECT_TRUE(SameValues(call.Expected(s), call.output, &where)) << fg << " " << where;
  }
}

// Parity of the upsampling and the dither follow absolute coordinates.
TEST(DepthBlurFinish, CroppedOutputMatchesTheFullOne) {
  pipelines::InstallHalideErrorHandler();
  FinishCall call(160, 40);
  FillAccumulator(call.background, 3);
  FillAccumulator(call.foreground, 4);
  FillRandom(call.image, 5, 0, 255);
  FillRandom(call.mask, 6, 0, 255);
  const FinishScalars s = {2.0f, 40, true};
  ASSERT_EQ(call.Run(s), 0);
  // A deep copy is needed: crop keeps the same storage, so the second run writes over the first
  // result.
  Buffer<uint8_t> full = call.output.copy();
  // Odd starts put the crop out of step with the half-resolution grid, while 131 x 17 still holds
  // a whole tile.
  call.output.crop(0, 13, 131);
  call.output.crop(1, 5, 17);
  ASSERT_EQ(call.Run(s), 0);
  std::string where;
  EXPECT_TRUE(SameValues(call.output, full, &where)) << where;
}

TEST(DepthBlurFinish, FullMaskWithoutForegroundPassesTheSharpImageThroughTheCurves) {
  pipelines::InstallHalideErrorHandler();
  FinishCall call(128, 16);
  FillAccumulator(call.background, 3);
  FillRandom(call.image, 5, 0, 255);
  call.mask.fill(255);
  // Identity curves: preblur to 12 bits, postblur back with 4 fractional bits.
  for (int i = 0; i < 256; ++i) call.preblur_lut(i) = static_cast<uint16_t>(i * 16);
  for (int i = 0; i < 4096; ++i) call.postblur_lut(i) = static_cast<uint16_t>(i);
  // A mask of 255 without foreground makes the grain amplitude 0, so sigma 5 has no effect. A
  // sample of 200 becomes 3200, which falls exactly on a curve node, and (3200 + dither) >> 4 is
  // 200 again.
  ASSERT_EQ(call.Run({5.0f, 40, false}), 0);
  call.output.for_each_element([&](int x, int y, int c) {
    const int dither = reference::FinishRandom(x & 15, y & 15, c) & 15;
    ASSERT_EQ(call.output(x, y, c), (call.image(x, y, c) * 16 + dither) >> 4) << x << "," << y;
  });
}

TEST(DepthBlurFinish, BadShapesGiveErrorCodes) {
  // Halide's default error handler aborts the process, so one that returns must be in place before
  // these codes can be seen.
  pipelines::InstallHalideErrorHandler();
  {
    // 126 is even, so the full and half extents still agree and only the tile width is at fault.
    FinishCall call(126, 16);  // narrower than one noise tile
    EXPECT_EQ(call.Run({1.0f, 40, false}), halide_error_code_access_out_of_bounds);
  }
  {
    FinishCall call(128, 16);
    call.mask = Buffer<uint8_t>(128, 18);
    EXPECT_EQ(call.Run({1.0f, 40, false}), halide_error_code_constraint_violated);
  }
  {
    FinishCall call(128, 16);
    call.patch_2 = Buffer<uint8_t>(226, 225);
    EXPECT_EQ(call.Run({1.0f, 40, false}), halide_error_code_constraint_violated);
  }
}

}  // namespace
}  // namespace depth_blur
