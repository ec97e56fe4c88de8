/*
 * Runs the Halide-generated depth-blur preamble on small images and checks its outputs against the
 * scalar model in reference::Preamble and against values worked out by hand. A PreambleCall owns
 * the buffers of one call: a test changes the ones it cares about, calls Run, then reads the
 * outputs from the same object. The tests that expect an error code need the handler installed
 * before Run, because Halide's default handler aborts the process.
 */
#include <string>
#include <vector>

#include "DepthBlurPreambleHalideFxp.h"
#include "HalideBuffer.h"
#include "gtest/gtest.h"
#include "pipelines/depth_blur/depth_blur_reference.h"
#include "pipelines/depth_blur/test_buffers.h"
#include "pipelines/halide_error_handler.h"

namespace depth_blur {
namespace {

using Halide::Runtime::Buffer;
using testing::FillRandom;
using testing::SameValues;

// Everything one preamble call takes and makes, sized for a W x H image.
struct PreambleCall {
  // The three table outputs start at 1, 7 and 1 rather than 0, so a test that finds zeros knows
  // the pipeline wrote them. set_min centres the kernel axes on zero: radius 3 gives coordinates
  // -3 to 3, while the 256-entry axis still starts at 0.
  PreambleCall(int w, int h, int kernel_radius = 3)
      : image(testing::Interleaved<uint8_t>(w, h, 3)),
        disparity(w, h),
        mask(w, h),
        preblur_lut(256),
        radius_lut(256),
        linear(w / 2, h / 2, 3),
        effective(w / 2, h / 2),
        augmented(w, h),
        kernels(2 * kernel_radius + 1, 2 * kernel_radius + 1, 256),
        envelopes(2 * kernel_radius + 1, 256, 2),
        weights(256),
        min_max(2) {
    // A square curve scaled to 12 bits: 128 gives 1031 and 255 gives 4095, since 65025 is 255
    // squared. The largest product, about 266 million, fits an int.
    for (int i = 0; i < 256; ++i) preblur_lut(i) = static_cast<uint16_t>((i * i * 4095) / 65025);
    kernels.set_min(-kernel_radius, -kernel_radius);
    envelopes.set_min(-kernel_radius);
    radius_lut.fill(0.0f);
    kernels.fill(1.0f);
    envelopes.fill(7);
    weights.fill(1.0f);
  }

  // Returns Halide's error code, 0 for success. The arguments are positional and the four
  // thresholds have one type, so a swapped pair would still compile.
  int Run(const reference::PreambleScalars& s) {
    return DepthBlurPreambleHalideFxp(
        nullptr, image.raw_buffer(), disparity.raw_buffer(), mask.raw_buffer(),
        preblur_lut.raw_buffer(), radius_lut.raw_buffer(), s.mask_augment_falloff_min,
        s.mask_augment_min, s.mask_augment_max, s.mask_augment_falloff_max, 3, linear.raw_buffer(),
        effective.raw_buffer(), augmented.raw_buffer(), kernels.raw_buffer(),
        envelopes.raw_buffer(), weights.raw_buffer(), min_max.raw_buffer());
  }

  Buffer<uint8_t> image, disparity, mask;
  Buffer<uint16_t> preblur_lut;
  Buffer<float> radius_lut;
  Buffer<uint16_t> linear;
  Buffer<uint8_t> effective, augmented;
  Buffer<float> kernels;
  Buffer<int16_t> envelopes;
  Buffer<float> weights;
  Buffer<uint8_t> min_max;
};

struct PreambleCase {
  const char* name;
  int width, height;
  int disparity_lo, disparity_hi;  // uniform disparity range
  int mask_lo, mask_hi;
  reference::PreambleScalars scalars;
};

// The scalars are in the order falloff_min, min, max, falloff_max. Sizes 70 x 38 halve to 35 x 19.
// The pair 130, 130 gives an upper divisor of 1, so the weight falls from 255 to 0 in one
// disparity step; the pair 150, 20 gives -129 and so a negative slope.
const PreambleCase kPreambleCases[] = {
    {"typical ramps", 64, 48, 0, 255, 0, 255, {100, 110, 140, 150}},
    {"half sizes not multiples of the vectors", 70, 38, 0, 255, 0, 255, {20, 60, 61, 200}},
    {"one-step upper ramp", 64, 32, 90, 170, 0, 255, {120, 125, 130, 130}},
    {"zero divisors leave both sides at 255", 48, 32, 0, 255, 0, 255, {130, 128, 140, 138}},
    {"ramps given the wrong way round", 48, 32, 0, 255, 0, 255, {200, 100, 150, 20}},
    {"subject everywhere", 48, 32, 0, 255, 255, 255, {100, 110, 140, 150}},
    {"no subject", 48, 32, 0, 255, 0, 0, {100, 110, 140, 150}},
    {"everything behind the focus", 48, 32, 200, 255, 0, 255, {10, 20, 30, 40}},
    {"everything in front of the focus", 48, 32, 0, 40, 0, 255, {200, 210, 230, 240}},
};

TEST(DepthBlurPreamble, MatchesReferenceModel) {
  pipelines::InstallHalideErrorHandler();
  // Counting up gives each random buffer its own contents while keeping every run repeatable.
  uint32_t seed = 1;
  for (const PreambleCase& tc : kPreambleCases) {
    SCOPED_TRACE(tc.name);
    PreambleCall call(tc.width, tc.height);
    FillRandom(call.image, seed++, 0, 255);
    FillRandom(call.disparity, seed++, tc.disparity_lo, tc.disparity_hi);
    FillRandom(call.mask, seed++, tc.mask_lo, tc.mask_hi);
    ASSERT_EQ(call.Run(tc.scalars), 0);

    // The model fills whatever region its output buffers cover, so these copy the sizes of the
    // call's outputs.
    Buffer<uint16_t> linear(call.linear.width(), call.linear.height(), 3);
    Buffer<uint8_t> effective(call.effective.width(), call.effective.height());
    Buffer<uint8_t> augmented(tc.width, tc.height), min_max(2);
    reference::Preamble(call.image, call.disparity, call.mask, call.preblur_lut, tc.scalars, linear,
                        effective, augmented, min_max);
    std::string where;
    EXPECT_TRUE(SameValues(linear, call.linear, &where)) << "linear image " << where;
    EXPECT_TRUE(SameValues(effective, call.effective, &where)) << "effective disparity " << where;
    EXPECT_TRUE(SameValues(augmented, call.augmented, &where)) << "augmented mask " << where;
    EXPECT_TRUE(SameValues(min_max, call.min_max, &where)) << "disparity range " << where;
    // The model does not compute these three tables; with radius_lut all zero they are expected to
    // be zero throughout. ASSERT_EQ returns from the lambda only, so the walk goes on after a
    // mismatch.
    call.kernels.for_each_value([](float v) { ASSERT_EQ(v, 0.0f); });
    call.envelopes.for_each_value([](int16_t v) { ASSERT_EQ(v, 0); });
    call.weights.for_each_value([](float v) { ASSERT_EQ(v, 0.0f); });
  }
}

TEST(DepthBlurPreamble, RangeAlwaysHoldsTheFocusMidpoint) {
  pipelines::InstallHalideErrorHandler();
  const reference::PreambleScalars s = {100, 110, 140, 150};  // mid 125
  struct {
    int lo, hi, want_min, want_max;
  } cases[] = {{200, 240, 125, 240}, {10, 60, 10, 125}, {125, 125, 125, 125}};
  for (const auto& tc : cases) {
    PreambleCall call(32, 32);
    call.disparity.fill(static_cast<uint8_t>(tc.lo));
    // These four pixels are the aligned 2x2 block that averages into half-resolution pixel (2, 3),
    // so tc.hi survives downsampling. A lone 240 among 200s would come out as 210.
    call.disparity(5, 7) = static_cast<uint8_t>(tc.hi);
    call.disparity(4, 6) = static_cast<uint8_t>(tc.hi);
    call.disparity(5, 6) = static_cast<uint8_t>(tc.hi);
    call.disparity(4, 7) = static_cast<uint8_t>(tc.hi);
    call.mask.fill(0);
    ASSERT_EQ(call.Run(s), 0);
    EXPECT_EQ(call.min_max(0), tc.want_min);
    EXPECT_EQ(call.min_max(1), tc.want_max);
  }
}

TEST(DepthBlurPreamble, FullMaskGivesMidpointAndFullAugmentedMask) {
  pipelines::InstallHalideErrorHandler();
  PreambleCall call(64, 32);
  FillRandom(call.disparity, 5, 0, 255);
  call.mask.fill(255);
  ASSERT_EQ(call.Run({0, 10, 20, 30}), 0);
  // The midpoint is (10 + 20 + 1) >> 1 = 15, and a mask of 255 gives the disparity no weight in
  // the blend.
  call.effective.for_each_value([](uint8_t v) { ASSERT_EQ(v, 15); });
  call.augmented.for_each_value([](uint8_t v) { ASSERT_EQ(v, 255); });
}

// The vectorised outputs shift their last vector inwards, so an output
// narrower than one vector reaches before its start: an error code, not a crash.
TEST(DepthBlurPreamble, OutputNarrowerThanItsVectorFails) {
  pipelines::InstallHalideErrorHandler();
  for (int width : {15, 16}) {
    PreambleCall call(64, 32);
    // Narrows x only; the inputs and the other outputs keep their full size, so any error comes
    // from this output.
    call.augmented.crop(0, 0, width);
    const int code = call.Run({100, 110, 140, 150});
    if (width < 16) {
      EXPECT_EQ(code, halide_error_code_access_out_of_bounds) << width;
    } else {
      EXPECT_EQ(code, 0) << width;
    }
  }
}

TEST(DepthBlurPreamble, BadShapesGiveErrorCodes) {
  pipelines::InstallHalideErrorHandler();
  {
    PreambleCall call(64, 32);
    call.mask = Buffer<uint8_t>(62, 32);  // narrower than the disparity
    EXPECT_EQ(call.Run({100, 110, 140, 150}), halide_error_code_access_out_of_bounds);
  }
  {
    PreambleCall call(64, 32);
    call.image = Buffer<uint8_t>(64, 32, 3);  // planar instead of interleaved
    EXPECT_EQ(call.Run({100, 110, 140, 150}), halide_error_code_constraint_violated);
  }
  {
    PreambleCall call(64, 32);
    call.min_max = Buffer<uint8_t>(3);
    EXPECT_NE(call.Run({100, 110, 140, 150}), 0);
  }
}

}  // namespace
}  // namespace depth_blur
