/*
 * Checks the two compiled band pipelines, brute force and accelerated, against scalar reference
 * models and against properties that need no model. The table-driven cases go through one helper,
 * which makes seeded random inputs, lets the model compute the expected accumulator, runs the
 * pipeline in place over the same start values and demands equal elements. The other tests cover
 * cropped and separate outputs, exact coverage, the sign of the radius, error codes, a bounds
 * query, printed diagnostics and dump files. The dump directory is process-wide state, so the dump
 * test sets it back to empty once its run is done.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "DepthBlurBandAcceleratedHalideFxp.h"
#include "DepthBlurBandBruteForceHalideFxp.h"
#include "HalideBuffer.h"
#include "gtest/gtest.h"
#include "pipelines/depth_blur/debug_dump.h"
#include "pipelines/depth_blur/depth_blur_reference.h"
#include "pipelines/depth_blur/test_buffers.h"
#include "pipelines/halide_error_handler.h"
#include "util/testing/scratch_dir.h"

namespace depth_blur {
namespace {

using Halide::Runtime::Buffer;
using reference::BandScalars;
using testing::FillRandom;
using testing::SameValues;

using BandPipeline = int (*)(const void*, halide_buffer_t*, halide_buffer_t*, halide_buffer_t*,
                             bool, uint32_t, uint8_t, uint8_t, uint8_t, uint8_t, int16_t,
                             halide_buffer_t*, halide_buffer_t*);
using BandModel = void (*)(const Buffer<const uint16_t>&, const Buffer<const uint8_t>&,
                           const Buffer<const float>&, const BandScalars&,
                           const Buffer<const uint32_t>&, Buffer<uint32_t>&);

// Pairs a pipeline with the model that must reproduce it bit for bit. Loops over the kinds run the
// same inputs through both, so the two function types have to describe the same arguments.
struct BandKind {
  const char* name;
  BandPipeline pipeline;
  BandModel model;
};

// The order matters: tests pick kKinds[0] for brute force and kKinds[1] for accelerated by index.
const BandKind kKinds[] = {
    {"brute force", &DepthBlurBandBruteForceHalideFxp, &reference::BandBruteForce},
    {"accelerated", &DepthBlurBandAcceleratedHalideFxp, &reference::BandAccelerated},
};

// A half-resolution band input: 12-bit image, disparity and radii.
struct BandInput {
  // The shapes follow the generators' constraints: exactly three image channels, a disparity plane
  // of the image's extents and one radius per 8-bit disparity code. The contents are not set here,
  // so a test fills the buffers before running a band.
  BandInput(int w, int h) : image(w, h, 3), disparity(w, h), radius_lut(256) {}
  Buffer<uint16_t> image;
  Buffer<uint8_t> disparity;
  Buffer<float> radius_lut;
};

// Passing one buffer as both `previous` and `result` composites in place. The return value is the
// Halide error code, 0 on success, which the tests for bad shapes compare directly.
int RunBand(BandPipeline pipeline, BandInput& in, const BandScalars& s, Buffer<uint32_t>& previous,
            Buffer<uint32_t>& result) {
  return pipeline(nullptr, in.image.raw_buffer(), in.disparity.raw_buffer(),
                  in.radius_lut.raw_buffer(), s.initialize_result, s.initial_value,
                  s.band_falloff_min, s.band_min, s.band_max, s.band_falloff_max,
                  s.maximum_disk_radius, previous.raw_buffer(), result.raw_buffer());
}

// Radius table: (d - focus) * step pixels, signed.
void FillRadii(Buffer<float>& lut, int focus, float step) {
  // With focus 128 and step 0.02, code 0 gives -2.56 and code 255 gives 2.54, inside the 3 pixels
  // of the brute-force kind. Step 0.12 gives -15.36 to 15.24, which just passes the 15-pixel cap
  // of the accelerated one.
  for (int d = 0; d < 256; ++d) lut(d) = (d - focus) * step;
}

struct BandCase {
  const char* name;
  int width, height, channels;
  float radius_step;  // pixels per disparity code away from 128
  // In order: initialize_result, initial_value, the four band limits from band_falloff_min to
  // band_falloff_max, then maximum_disk_radius. With the first one false, the accumulator's old
  // values take part in the result.
  BandScalars scalars;
};

// Radii stay within 3 pixels for the brute-force kind; the accelerated kind
// runs the same cases and the wide ones.
const BandCase kSmallRadiusCases[] = {
    {"fresh accumulator", 40, 24, 4, 0.02f, {true, 1, 80, 100, 150, 170, 3}},
    {"composited over the previous bands", 40, 24, 4, 0.02f, {false, 0, 80, 100, 150, 170, 3}},
    {"hard band edges", 37, 21, 4, 0.02f, {false, 0, 100, 100, 160, 160, 2}},
    {"three channels", 40, 24, 3, 0.02f, {true, 0, 0, 0, 120, 140, 3}},
    {"five channels", 40, 24, 5, 0.02f, {false, 1, 60, 90, 200, 255, 3}},
    {"negative maximum radius", 40, 24, 4, 0.02f, {false, 1, 0, 50, 128, 255, -4}},
    {"maximum radius above 15", 40, 24, 4, 0.05f, {true, 0, 0, 50, 128, 255, 40}},
    {"limits out of order", 40, 24, 4, 0.02f, {false, 0, 150, 100, 90, 40, 3}},
};

// Run for the accelerated kind only, since the brute-force gather reaches just offsets -4 to 3. In
// "radii beyond the maximum", the band starts at code 140 with radius (140 - 128) * 0.5 = 6 and
// rises to 63.5, so most of it is capped at 9. Widths 1, 7, 129 and 4033 each leave a remainder
// over the 4 result lanes and so exercise the guarded tail; 300 rows make five strips of 64, the
// last one partial.
const BandCase kWideRadiusCases[] = {
    {"radii up to 15 pixels", 48, 40, 4, 0.12f, {false, 0, 0, 20, 60, 90, 15}},
    {"radii beyond the maximum", 48, 40, 4, 0.5f, {true, 1, 140, 160, 255, 255, 9}},
    // Odd widths, and heights over several row strips (splats crossing them).
    {"one column", 1, 300, 4, 0.12f, {false, 0, 0, 20, 60, 90, 15}},
    {"seven columns", 7, 45, 4, 0.12f, {true, 1, 0, 20, 60, 90, 15}},
    {"129 columns", 129, 100, 4, 0.12f, {false, 0, 0, 20, 60, 90, 15}},
    {"4033 columns", 4033, 140, 4, 0.12f, {false, 1, 0, 20, 60, 90, 15}},
};

// Odd widths for both kinds with small radii. The brute-force kind needs at
// least 8 image columns, and 16 for a fresh accumulator.
const BandCase kOddWidthCases[] = {
    {"nine columns, small radii", 9, 70, 4, 0.02f, {false, 0, 80, 100, 150, 170, 3}},
    {"17 columns, small radii", 17, 33, 4, 0.02f, {true, 1, 80, 100, 150, 170, 3}},
    {"129 columns, small radii", 129, 50, 4, 0.02f, {true, 0, 80, 100, 150, 170, 3}},
    {"4033 columns, small radii", 4033, 40, 4, 0.02f, {false, 0, 80, 100, 150, 170, 3}},
};

// Uses `seed`, `seed + 1` and `seed + 2` for the three random buffers, which is why the table
// loops advance by 3 per case: no two of their cases then share a seed.
void ExpectMatchesModel(const BandKind& kind, const BandCase& tc, uint32_t seed) {
  SCOPED_TRACE(std::string(kind.name) + ": " + tc.name);
  BandInput in(tc.width, tc.height);
  FillRandom(in.image, seed, 0, 4095);
  FillRandom(in.disparity, seed + 1, 0, 255);
  FillRadii(in.radius_lut, 128, tc.radius_step);
  Buffer<uint32_t> accumulator(tc.width, tc.height, tc.channels);
  // Staying below 2^20 keeps the start values under the 2^21 limit at which the brute-force
  // pipeline reports its previous result.
  FillRandom(accumulator, seed + 2, 0, (1 << 20) - 1);
  Buffer<uint32_t> expected = accumulator.copy();
  // The model has to run before the pipeline, because the pipeline overwrites `accumulator`, which
  // is the model's previous result.
  kind.model(in.image, in.disparity, in.radius_lut, tc.scalars, accumulator, expected);
  // In place, as the driver runs it.
  ASSERT_EQ(RunBand(kind.pipeline, in, tc.scalars, accumulator, accumulator), 0);
  std::string where;
  EXPECT_TRUE(SameValues(expected, accumulator, &where)) << where;
}

TEST(DepthBlurBand, MatchesReferenceModel) {
  pipelines::InstallHalideErrorHandler();
  testing::PrintCapture quiet;  // radii beyond 3 pixels overflow the 25-bit check
  uint32_t seed = 10;
  for (const BandKind& kind : kKinds) {
    for (const BandCase& tc : kSmallRadiusCases) ExpectMatchesModel(kind, tc, seed += 3);
  }
  // The seed carries on from the loop above instead of restarting, so these cases get fresh random
  // data.
  for (const BandCase& tc : kWideRadiusCases) ExpectMatchesModel(kKinds[1], tc, seed += 3);
  for (const BandKind& kind : kKinds) {
    for (const BandCase& tc : kOddWidthCases) ExpectMatchesModel(kind, tc, seed += 3);
  }
}

// The half-resolution frame of a 12-megapixel picture, as the driver runs it:
// many parallel strips and vectors, every splat crossing strip edges. The
// brute-force model is slow, so that kind gets a full-width slice.
TEST(DepthBlurBand, FullSizeFrameMatchesReferenceModel) {
  pipelines::InstallHalideErrorHandler();
  testing::PrintCapture quiet;
  // 1512 rows make 24 strips of 64, the last one partial. Radii reach 6.4 pixels at code 0, so
  // splats near a strip edge contribute to both neighbours.
  const BandCase accelerated = {"full frame", 2016, 1512, 4, 0.05f, {false, 0, 0, 30, 60, 90, 15}};
  // 48 rows are three strips of 16. As the accumulator is not fresh, compositing runs in
  // 128-column tiles, and 2016 columns leave a last tile of 96.
  const BandCase brute_force = {
      "full-width slice", 2016, 48, 4, 0.02f, {false, 1, 60, 90, 170, 200, 3}};
  ExpectMatchesModel(kKinds[1], accelerated, 700);
  ExpectMatchesModel(kKinds[0], brute_force, 701);
}

// A result window inside the image, as a caller's crop: the window of the
// sums narrower and wider than a vector.
TEST(DepthBlurBand, CroppedResultMatchesReferenceModel) {
  pipelines::InstallHalideErrorHandler();
  testing::PrintCapture quiet;
  // Widths 5 and 7 are below the 8 lanes of the brute-force sums and take the scalar path; 20
  // takes the vector path. The fresh-accumulator case must be at least 16 wide, because that
  // compositing steps 16 pixels at a time.
  const struct {
    int x, width, y, height;
    BandScalars scalars;
  } cases[] = {
      {10, 5, 5, 20, {false, 0, 80, 100, 150, 170, 3}},
      {3, 7, 30, 9, {false, 1, 80, 100, 150, 170, 3}},
      {3, 20, 5, 21, {true, 1, 80, 100, 150, 170, 3}},
  };
  uint32_t seed = 90;
  for (const BandKind& kind : kKinds) {
    for (const auto& tc : cases) {
      SCOPED_TRACE(std::string(kind.name) + " at x " + std::to_string(tc.x) + " width " +
                   std::to_string(tc.width));
      BandInput in(40, 48);
      FillRandom(in.image, seed += 3, 0, 4095);
      FillRandom(in.disparity, seed + 1, 0, 255);
      FillRadii(in.radius_lut, 128, 0.02f);
      Buffer<uint32_t> whole(40, 48, 4);
      FillRandom(whole, seed + 2, 0, (1 << 20) - 1);
      Buffer<uint32_t> expected = whole.copy();
      // A crop shares the memory of `whole` and keeps absolute coordinates, so the window's first
      // column is still tc.x and lines up with the uncropped image and disparity.
      Buffer<uint32_t> window = whole.cropped(0, tc.x, tc.width).cropped(1, tc.y, tc.height);
      Buffer<uint32_t> expected_window =
          expected.cropped(0, tc.x, tc.width).cropped(1, tc.y, tc.height);
      kind.model(in.image, in.disparity, in.radius_lut, tc.scalars, window, expected_window);
      ASSERT_EQ(RunBand(kind.pipeline, in, tc.scalars, window, window), 0);
      std::string where;
      // Comparing the whole buffers, not just the windows, also catches a write outside the crop:
      // `expected` still holds the original values there.
      EXPECT_TRUE(SameValues(expected, whole, &where)) << where;
    }
  }
}

TEST(DepthBlurBand, SeparateOutputEqualsInPlace) {
  pipelines::InstallHalideErrorHandler();
  for (const BandKind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    BandInput in(40, 24);
    FillRandom(in.image, 3, 0, 4095);
    FillRandom(in.disparity, 4, 0, 255);
    FillRadii(in.radius_lut, 128, 0.05f);
    Buffer<uint32_t> in_place(40, 24, 4);
    FillRandom(in_place, 5, 0, 100000);
    // The copy must be taken before the in-place run destroys the start values. `separate` can
    // stay unfilled, as the pipeline writes each of its elements.
    Buffer<uint32_t> previous = in_place.copy(), separate(40, 24, 4);
    const BandScalars s = {false, 0, 90, 100, 150, 160, 3};
    ASSERT_EQ(RunBand(kind.pipeline, in, s, in_place, in_place), 0);
    ASSERT_EQ(RunBand(kind.pipeline, in, s, previous, separate), 0);
    std::string where;
    EXPECT_TRUE(SameValues(separate, in_place, &where)) << where;
  }
}

// With every radius 0 a pixel passes through, so the coverage channel of a
// fresh accumulator is the band weight itself.
TEST(DepthBlurBand, CoverageOfUnblurredPixelsIsTheBandWeight) {
  pipelines::InstallHalideErrorHandler();
  struct {
    uint8_t falloff_min, min, d;
    // The weights on the rising edge fit 255 * (d - falloff_min + 1) / (min - falloff_min + 1),
    // truncated. For limits 10 and 12, code 10 gives 255 / 3 = 85 and code 11 gives 170; for 11
    // and 12, code 11 gives 255 / 2 = 127. Equal limits make a hard edge, so code 11 below 12 gets
    // 0.
    uint32_t weight;
  } cases[] = {{10, 12, 10, 85}, {10, 12, 11, 170}, {10, 12, 12, 255},
               {10, 12, 9, 0},   {11, 12, 11, 127}, {12, 12, 11, 0}};
  for (const BandKind& kind : kKinds) {
    for (const auto& tc : cases) {
      SCOPED_TRACE(std::string(kind.name) + " d=" + std::to_string(tc.d));
      BandInput in(32, 16);
      in.image.fill(1000);
      in.disparity.fill(tc.d);
      in.radius_lut.fill(0.0f);
      Buffer<uint32_t> acc(32, 16, 4);
      // The initial value must be 0, or the share of it left uncovered would be added to the
      // weight being checked.
      const BandScalars s = {true, 0, tc.falloff_min, tc.min, 40, 50, 3};
      EXPECT_EQ(reference::BandWeight(tc.d, s), tc.weight);
      ASSERT_EQ(RunBand(kind.pipeline, in, s, acc, acc), 0);
      // For brute force, radius 0 gives a kernel total of 256 from the centre tap alone. A weight
      // a is premultiplied to a * 32768 / 256 = a * 128, the centre tap of 256 and the shift by 13
      // make it a * 4, and the final shifts by 8 and 10 with rounding return a.
      EXPECT_EQ(acc(7, 9, 3), tc.weight);
    }
  }
}

TEST(DepthBlurBand, NegativeRadiusGivesTheSameDisk) {
  pipelines::InstallHalideErrorHandler();
  for (const BandKind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    BandInput in(40, 32);
    FillRandom(in.image, 8, 0, 4095);
    FillRandom(in.disparity, 9, 0, 255);
    // Both generators take the absolute value before scaling, so 2.5 and -2.5 give the same table
    // entry: 640 in 256ths for brute force, 40 in sixteenths for accelerated.
    in.radius_lut.fill(2.5f);
    Buffer<uint32_t> positive(40, 32, 4), negative(40, 32, 4);
    const BandScalars s = {true, 1, 0, 0, 255, 255, 3};
    ASSERT_EQ(RunBand(kind.pipeline, in, s, positive, positive), 0);
    in.radius_lut.fill(-2.5f);
    ASSERT_EQ(RunBand(kind.pipeline, in, s, negative, negative), 0);
    std::string where;
    EXPECT_TRUE(SameValues(positive, negative, &where)) << where;
  }
}

TEST(DepthBlurBand, BadShapesGiveErrorCodes) {
  pipelines::InstallHalideErrorHandler();
  const BandScalars s = {true, 1, 0, 0, 255, 255, 3};
  for (const BandKind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    {
      BandInput in(40, 24);
      in.image = Buffer<uint16_t>(40, 24, 2);  // colour needs 3 channels
      Buffer<uint32_t> acc(40, 24, 4);
      EXPECT_EQ(RunBand(kind.pipeline, in, s, acc, acc), halide_error_code_access_out_of_bounds);
    }
    {
      BandInput in(40, 24);
      // Reads of the disparity are clamped to its own edges, so one missing row causes no access
      // error. It is the constraint tying its extents to the image's that fails.
      in.disparity = Buffer<uint8_t>(40, 23);
      Buffer<uint32_t> acc(40, 24, 4);
      EXPECT_EQ(RunBand(kind.pipeline, in, s, acc, acc), halide_error_code_constraint_violated);
    }
  }
  // The fresh-accumulator compositing steps 16 pixels at a time.
  BandInput in(40, 24);
  // The image is still 40 wide; only the output is too narrow. A 16-pixel step cannot be shifted
  // inwards to fit 12 columns, so the access check on the output fails.
  Buffer<uint32_t> narrow(12, 24, 4);
  EXPECT_EQ(RunBand(&DepthBlurBandBruteForceHalideFxp, in, s, narrow, narrow),
            halide_error_code_access_out_of_bounds);
}

TEST(DepthBlurBand, BruteForceReportsValuesOutsideTheirBitDepth) {
  pipelines::InstallHalideErrorHandler();
  BandInput in(32, 16);
  in.image.fill(100);
  // Put in channel 0 on purpose: output channels from 2 up all read image channel 2, so a bad
  // sample there would be evaluated for more than one channel.
  in.image(3, 4, 0) = 5000;
  in.disparity.fill(128);
  in.radius_lut.fill(1.0f);
  Buffer<uint32_t> acc(32, 16, 4);
  acc.fill(10);
  // Above the limit of 2^21 = 2097152. The run must use initialize_result false, since a fresh
  // accumulator does not read its previous values.
  acc(20, 10, 1) = 3000000;
  testing::PrintCapture capture;
  ASSERT_EQ(RunBand(&DepthBlurBandBruteForceHalideFxp, in, {false, 0, 0, 0, 255, 255, 3}, acc, acc),
            0);
  const std::vector<std::string>& lines = testing::PrintCapture::Lines();
  auto count = [&](const std::string& line) {
    int n = 0;
    for (const std::string& l : lines) n += l == line;
    return n;
  };
  // One report is expected because 32 x 16 divides evenly into 8-lane vectors and a 16-row strip.
  // A tail shifted inwards would evaluate some samples a second time.
  EXPECT_EQ(count("5000 CheckRange failed, expected bit depth: 12 image\n"), 1);
  EXPECT_EQ(count("3000000 CheckRange failed, expected bit depth: 21 result_input\n"), 1);
}

TEST(DepthBlurBand, BruteForceTracesPixelMinusOneMinusOne) {
  pipelines::InstallHalideErrorHandler();
  BandInput in(32, 16);
  FillRandom(in.image, 4, 0, 4095);
  FillRandom(in.disparity, 5, 0, 255);
  in.radius_lut.fill(1.5f);
  Buffer<uint32_t> acc(33, 17, 4);
  // Moves the origin so that the output holds pixel (-1, -1), the one the generator traces.
  // Columns run from -1 to 31 and rows from -1 to 15, one more of each than the image has.
  acc.set_min(-1, -1);
  testing::PrintCapture capture;
  ASSERT_EQ(RunBand(&DepthBlurBandBruteForceHalideFxp, in, {true, 1, 0, 0, 255, 255, 3}, acc, acc),
            0);
  std::vector<std::string> addends, totals;
  for (const std::string& line : testing::PrintCapture::Lines()) {
    if (line.find(" blurred_addend\n") != std::string::npos) addends.push_back(line);
    if (line.find(" blurred_total\n") != std::string::npos) totals.push_back(line);
  }
  // Four channels of 64 taps each. Column -1 and row -1 lie only in the first vector and the first
  // strip, so the tails shifted inwards for 33 columns and 17 rows do not trace the pixel again.
  ASSERT_EQ(addends.size(), 4u * 64u);
  EXPECT_EQ(totals.size(), 4u);
  // Channel 0's taps start with the top-left block at offsets (-4, -4); the
  // source lies outside the image, so P is 0.
  int addend, p, wt, radius, x, y, c, ox, oy;
  char tag[32];
  ASSERT_EQ(sscanf(addends[0].c_str(), "%d %d %d %d %d %d %d %d %d %31s", &addend, &p, &wt, &radius,
                   &x, &y, &c, &ox, &oy, tag),
            10);
  EXPECT_EQ(std::vector<int>({addend, p, x, y, c, ox, oy}),
            std::vector<int>({0, 0, -1, -1, 0, -4, -4}));
  EXPECT_STREQ(tag, "blurred_addend");
  // The tap order is part of what is checked. The innermost loop steps ox through -4 to -1, so the
  // fifth line is the first tap of the next row, (-4, -3).
  ASSERT_EQ(sscanf(addends[4].c_str(), "%d %d %d %d %d %d %d %d %d", &addend, &p, &wt, &radius, &x,
                   &y, &c, &ox, &oy),
            9);
  EXPECT_EQ(std::vector<int>({ox, oy}), std::vector<int>({-4, -3}));
  // After the 16 taps of one 4 x 4 block comes the block to its right, which starts at (0, -4).
  ASSERT_EQ(sscanf(addends[16].c_str(), "%d %d %d %d %d %d %d %d %d", &addend, &p, &wt, &radius, &x,
                   &y, &c, &ox, &oy),
            9);
  EXPECT_EQ(std::vector<int>({ox, oy}), std::vector<int>({0, -4}));
  // 1.5 pixels in 256ths. The source row is above the image here, but the disparity repeats its
  // edge, so a radius is still found.
  EXPECT_EQ(radius, 384);
}

// A descriptor with a shape but no memory asks for the region the call reads.
TEST(DepthBlurBand, AcceleratedBoundsQueryAsksForTheSplatSourceRegion) {
  pipelines::InstallHalideErrorHandler();
  // Each entry is min, extent, stride and flags. The extents of 40 and 24 matter even in a query,
  // because the splat receives them as arguments and the requested region is limited to them.
  halide_dimension_t image_dims[3] = {{0, 40, 1, 0}, {0, 24, 40, 0}, {0, 3, 960, 0}};
  halide_buffer_t image = {};
  image.type = halide_type_of<uint16_t>();
  image.dimensions = 3;
  image.dim = image_dims;
  Buffer<uint8_t> disparity(40, 24);
  Buffer<float> radius_lut(256);
  Buffer<uint32_t> acc(40, 24, 4);
  acc.crop(0, 10, 10);
  acc.crop(1, 20, 4);
  // With no host or device memory in `image`, the call computes no pixels and writes the needed
  // region into `image_dims`, so the other buffers need no contents. The region is widened by 15
  // although the maximum radius passed is 3: the query asks for the largest reach a disk can have.
  ASSERT_EQ(DepthBlurBandAcceleratedHalideFxp(nullptr, &image, disparity.raw_buffer(),
                                              radius_lut.raw_buffer(), false, 0, 0, 0, 255, 255, 3,
                                              acc.raw_buffer(), acc.raw_buffer()),
            0);
  EXPECT_EQ(image.dim[0].min, 0);
  EXPECT_EQ(image.dim[0].extent, 35);  // 10..19 widened by 15, within 0..39
  EXPECT_EQ(image.dim[1].min, 5);
  EXPECT_EQ(image.dim[1].extent, 19);  // 20..23 widened by 15, within 0..23
  EXPECT_EQ(image.dim[2].min, 0);
  EXPECT_EQ(image.dim[2].extent, 3);
}

// The base names of the paths that the brute-force generator passes to debug_to_file; the hook
// drops the /tmp part. A renamed dump must be changed here too.
const char* const kDumpNames[] = {"bokeh-fxp-blurred.tmp",       "bokeh-ideal_kernels.tmp",
                                  "bokeh-fxp-premultiplied.tmp", "bokeh-kernel_totals.tmp",
                                  "bokeh-fxp-alpha.tmp",         "bokeh-fxp-result.tmp"};

std::string DumpPath(const std::string& dir, const char* name) { return dir + "/" + name; }

// Reads the five 32-bit integers a dump starts with. A missing or shorter file gives false, and
// `header` may then be partly filled.
bool ReadHeader(const std::string& path, int32_t header[5]) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  const bool ok = fread(header, sizeof(int32_t), 5, f) == 5;
  fclose(f);
  return ok;
}

TEST(DepthBlurBand, BruteForceDumpsOnlyIntoTheChosenDirectory) {
  pipelines::InstallHalideErrorHandler();
  BandInput in(32, 16);
  FillRandom(in.image, 1, 0, 4095);
  FillRandom(in.disparity, 2, 0, 255);
  in.radius_lut.fill(1.0f);
  Buffer<uint32_t> acc(32, 16, 4);
  const BandScalars s = {true, 1, 0, 0, 255, 255, 3};

  // Off by default: nothing appears or changes under /tmp.
  struct stat before[6];
  bool existed[6];
  // `before[i]` means something only where `existed[i]` is true, so the later comparison of times
  // checks that first.
  for (int i = 0; i < 6; ++i)
    existed[i] = stat(DumpPath("/tmp", kDumpNames[i]).c_str(), &before[i]) == 0;
  SetDepthBlurDumpDirectory("");
  ASSERT_EQ(RunBand(&DepthBlurBandBruteForceHalideFxp, in, s, acc, acc), 0);
  for (int i = 0; i < 6; ++i) {
    struct stat after;
    const bool exists = stat(DumpPath("/tmp", kDumpNames[i]).c_str(), &after) == 0;
    EXPECT_EQ(exists, existed[i]) << kDumpNames[i];
    if (exists && existed[i]) {
      EXPECT_EQ(after.st_mtime, before[i].st_mtime) << kDumpNames[i];
    }
  }

  const util::ScratchDir dumps("depth_blur_dumps_");
  ASSERT_FALSE(dumps.path().empty());
  const std::string dir = dumps.path();
  SetDepthBlurDumpDirectory(dir);
  ASSERT_EQ(RunBand(&DepthBlurBandBruteForceHalideFxp, in, s, acc, acc), 0);
  SetDepthBlurDumpDirectory("");
  // The first four fields are extents and the fifth is a type code, 4 for the 16-bit buffers and 6
  // for the uint32 ones. A three-dimensional buffer has its last dimension in the fourth field and
  // 1 in the third: the ideal kernels are 8 x 8 with one kernel for each of 65536 radii.
  struct {
    const char* name;
    int32_t header[5];
  } expected[] = {
      {"bokeh-kernel_totals.tmp", {256, 1, 1, 1, 4}},
      {"bokeh-ideal_kernels.tmp", {8, 8, 1, 65536, 4}},
      {"bokeh-fxp-result.tmp", {32, 16, 1, 4, 6}},
      {"bokeh-fxp-blurred.tmp", {32, 16, 1, 4, 6}},
      {"bokeh-fxp-premultiplied.tmp", {32, 16, 1, 4, 4}},
      {"bokeh-fxp-alpha.tmp", {32, 16, 1, 1, 4}},
  };
  for (const auto& e : expected) {
    int32_t header[5];
    ASSERT_TRUE(ReadHeader(DumpPath(dir, e.name), header)) << e.name;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(header[i], e.header[i]) << e.name << " field " << i;
  }
}

}  // namespace
}  // namespace depth_blur
