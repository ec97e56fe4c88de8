/*
 * Checks the raw HDR stage on images in host memory: the small-copy extent, the IPU plan check,
 * bounds queries, the cropped result, the upsampling path and the refusals. Stage joins the shared
 * curves to a generated input, and its Apply turns a region and flags into a full ApplyRawHDR
 * call. One test compares the result with a direct run of the fusion driver, another compares the
 * upsampled picture with the stage's own full-size one. Refusals are told apart by their log
 * lines, so the recorded log is cleared before the calls whose messages Logged then looks for.
 */
#include "finish_raw/finish_raw/finish_raw_externs.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "HalideBuffer.h"
#include "finish_raw/finish_raw/finish_raw_externs_testing.h"
#include "finish_raw/finish_raw/finish_user_context.h"
#include "gtest/gtest.h"
#include "platform/android/log.h"
#include "tonemap/hdr_raw.h"

namespace tavik {
namespace {

template <typename T>
using Buffer = Halide::Runtime::Buffer<T>;

TEST(BguSmallExtent, RoundsUpTheEighth) {
  // Pairs of extent and expected result. 4049 / 8 = 506.125 gives 507, where truncation would give
  // 506 and leave the last column uncovered; an extent of 1 still gives 1, not an empty copy.
  const int cases[][2] = {{4047, 506}, {4048, 506}, {4049, 507}, {1, 1},
                          {8, 1},      {9, 2},      {3036, 380}};
  for (const auto& t : cases) EXPECT_EQ(BguSmallExtent(t[0]), t[1]) << t[0];
}

// The sizes the IPU road of the stage has a level plan for, as a caller
// asks before it allocates: long, thin pictures and small ones have none,
// nor have those whose one-eighth copy is so.
TEST(RawHdrIpuPlanFits, LongThinAndSmallPicturesHaveNoPlan) {
  // Several entries differ in one value to bracket a limit: 16400 x 64 has no plan but 16400 x 128
  // has, and 8000 x 64 fits at full size but not with use_bgu, where the fusion would see 1000 x
  // 8.
  const struct {
    int width, height, curves, use_bgu;
    bool fits;
  } cases[] = {
      {12000, 64, 3, 0, false}, {16400, 64, 3, 0, false}, {8200, 32, 3, 0, false},
      {4100, 16, 3, 0, false},  {256, 8, 3, 0, false},    {8000, 64, 3, 1, false},
      {32, 16, 3, 0, false},    {8200, 64, 3, 0, true},   {16400, 128, 3, 0, true},
      {8000, 64, 3, 0, true},   {4100, 3000, 3, 1, true}, {32, 32, 3, 0, true},
      {160, 64, 1, 1, false},   {160, 64, 3, 0, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RawHdrIpuPlanFits(c.width, c.height, c.curves, c.use_bgu), c.fits)
        << c.width << " x " << c.height << (c.use_bgu ? " with use_bgu" : "");
  }
}

// The stage's curves with a width x height input.
struct Stage : testing::StageCurves {
  Buffer<int16_t> input;

  // The modulus keeps samples within 0 to 2999, inside the 4096 entries of the curves.
  Stage(int width, int height) : input(width, height, 3) {
    input.for_each_element([&](int x, int y, int c) {
      input(x, y, c) = static_cast<int16_t>((40 + 7 * x + 3 * y + 90 * c) % 3000);
    });
  }

  // The region is passed apart from the input's own size, so a test can ask for less than the
  // buffers hold or more than the output does. By default the call takes the CPU road without a
  // context.
  int32_t Apply(Buffer<int16_t>& output, int width, int height, int use_bgu,
                FinishUserContext* context = nullptr, int use_ipu = 0) {
    return ApplyRawHDR(context, use_ipu, use_bgu, input, width, height, 3, tone, weights, inverse,
                       lerp, lerp.width(), lerp.height(), output);
  }
};

TEST(ApplyRawHDR, BoundsQueryWritesTheRegionsItNeeds) {
  Buffer<int16_t> input(nullptr, 0, 0, 0), tone(nullptr, 0, 0), weights(nullptr, 0, 0),
      inverse(nullptr, 0), output(nullptr, 0, 0, 0);
  Buffer<uint8_t> lerp(nullptr, 0, 0);
  // A marker extent: if the query wrote the output's region too, 77 would be replaced and the last
  // check would fail.
  output.raw_buffer()->dim[0].extent = 77;
  ASSERT_EQ(
      ApplyRawHDR(nullptr, 1, 1, input, 640, 480, 4, tone, weights, inverse, lerp, 33, 22, output),
      0);
  // The regions follow from the call's arguments. Although use_bgu is set, the input is asked for
  // at its full 640 x 480, not at the size of the small copy.
  const struct {
    const halide_buffer_t* buffer;
    std::vector<int> extents;
  } want[] = {{input.raw_buffer(), {640, 480, 3}},
              {tone.raw_buffer(), {4096, 4}},
              {weights.raw_buffer(), {4096, 4}},
              {inverse.raw_buffer(), {4096}},
              {lerp.raw_buffer(), {33, 22}}};
  for (const auto& w : want) {
    for (size_t d = 0; d < w.extents.size(); ++d) {
      EXPECT_EQ(w.buffer->dim[d].min, 0);
      EXPECT_EQ(w.buffer->dim[d].extent, w.extents[d]);
    }
  }
  EXPECT_EQ(output.raw_buffer()->dim[0].extent, 77);
}

TEST(ApplyRawHDR, FullSizeRunIsTheDriversResultInTheCroppedRegion) {
  Stage stage(70, 50);
  // Input and output get different mins, and both are larger than the 64 x 40 region, so mixing up
  // their origins or writing past the region shows in the samples.
  stage.input.set_min(3, 5, 0);
  Buffer<int16_t> output(70, 50, 3);
  output.set_min(10, 20, 0);
  output.fill(-7);
  FinishUserContext context;
  // Neither 0 nor 4, so the checks below prove that the stage wrote both values itself.
  context.stage = 9;
  std::vector<std::pair<int, float>> calls;
  context.progress = [&](int32_t s, float f) {
    calls.push_back({s, f});
    // The finished stage number 3 arrives as an argument while the context's own field still reads
    // 0; it becomes 4 only after this call.
    EXPECT_EQ(context.stage, 0);
    return true;
  };
  TimingTable timing;
  context.timing_table = &timing;
  ASSERT_EQ(stage.Apply(output, 64, 40, 0, &context), 0);
  EXPECT_EQ(context.stage, 4);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].first, 3);
  EXPECT_EQ(calls[0].second, 1.0f);
  EXPECT_EQ(timing.Lines().size(), 4u);
  EXPECT_TRUE(output.raw_buffer()->host_dirty());
  EXPECT_FALSE(output.raw_buffer()->device_dirty());

  // Cropping keeps coordinates, so this view still starts at (3, 5), the input's min, as the
  // region the stage reads does.
  Buffer<int16_t> input = stage.input.cropped(0, 3, 64).cropped(1, 5, 40);
  Buffer<int16_t> want(64, 40, 3);
  ASSERT_TRUE(RunHdrAndLcaRaw(false, input, stage.tone, stage.weights, stage.inverse, stage.lerp,
                              nullptr, nullptr, nullptr, want, 40000));
  output.for_each_element([&](int x, int y, int c) {
    const bool inside = x < 10 + 64 && y < 20 + 40;
    // Output (10, 20) must equal want(0, 0) and (73, 59) must equal want(63, 39); columns from 74
    // and rows from 60 keep the fill of -7.
    ASSERT_EQ(output(x, y, c), inside ? want(x - 10, y - 20, c) : -7) << x << "," << y;
  });
}

// The fusion of the second run works on a 32 x 24 copy, so its result can only be close to the
// full-size one. The error is therefore measured against how far the tone mapping itself moved the
// samples.
TEST(ApplyRawHDR, UpsamplingPathFollowsTheFullSizeFusion) {
  Stage stage(256, 192);
  Buffer<int16_t> full(256, 192, 3), upsampled(256, 192, 3);
  ASSERT_EQ(stage.Apply(full, 256, 192, 0), 0);
  ASSERT_EQ(stage.Apply(upsampled, 256, 192, 1), 0);
  double change = 0, error = 0;
  full.for_each_element([&](int x, int y, int c) {
    change += std::abs(full(x, y, c) - stage.input(x, y, c));
    error += std::abs(full(x, y, c) - upsampled(x, y, c));
    ASSERT_GE(upsampled(x, y, c), 0);
    ASSERT_LE(upsampled(x, y, c), 4095);
  });
  // The tone mapping moves the image; the small-copy path lands near it.
  EXPECT_GT(change, 0);
  // Both sums run over the same samples, so this bounds the mean error to a quarter of the mean
  // change.
  EXPECT_LT(error, change / 4);
}

// Searches everything recorded since the last Clear for a libTavik line containing the text;
// without a Clear first, a line from an earlier case could match.
bool Logged(const std::string& text) {
  for (const android_log::Record& r : android_log::Records())
    if (r.tag == "libTavik" && r.text.find(text) != std::string::npos) return true;
  return false;
}

TEST(ApplyRawHDR, FailuresReturnOneAndLeaveTheOutputFlags) {
  struct Case {
    const char* what;
    int width, height, use_bgu, use_ipu;
    int output_width;  // of a 64-row output
    const char* logged;
  } cases[] = {
      {"small copy below 8 x 8", 48, 48, 1, 0, 64, "ApplyRawHDR: bgu::BoxDownsample failed"},
      {"region wider than the output", 64, 48, 0, 0, 60, "does not fit"},
      {"IPU plan of a small region", 16, 16, 0, 1, 64,
       "RunHdrAndLcaRaw: No IPU level plan for 16 x 16"},
      // Refused before the small images are made: no IPU runtime is held.
      {"IPU plan of a small copy", 64, 64, 1, 1, 64,
       "RunHdrAndLcaRaw: No IPU level plan for 8 x 8"},
      {"odd width for the fusion", 63, 48, 0, 0, 64, "BeginExposureFusionHalide failed."},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.what);
    Stage stage(64, 64);
    // Left unfilled on purpose: fill would mark the buffer host-dirty, and the flag check at the
    // end of the loop relies on it starting clear.
    Buffer<int16_t> output(t.output_width, 64, 3);
    FinishUserContext context;
    bool called = false;
    // The assignment is intended: it records the call and returns true.
    context.progress = [&](int32_t, float) { return called = true; };
    android_log::Clear();
    EXPECT_EQ(stage.Apply(output, t.width, t.height, t.use_bgu, &context, t.use_ipu), 1);
    EXPECT_TRUE(Logged(t.logged));
    EXPECT_FALSE(called);
    EXPECT_FALSE(output.raw_buffer()->host_dirty());
  }
}

TEST(ApplyRawHDR, BadBuffersAreRefused) {
  Stage stage(16, 16);
  Buffer<int16_t> output(16, 16, 3), flat(16, 16);
  Buffer<uint8_t> lerp8(4, 4);
  android_log::Clear();
  // Null, the wrong dimension count, and the wrong element type.
  EXPECT_EQ(ApplyRawHDR(nullptr, 0, 0, nullptr, 16, 16, 3, stage.tone, stage.weights, stage.inverse,
                        stage.lerp, 9, 7, output),
            1);
  EXPECT_EQ(ApplyRawHDR(nullptr, 0, 0, stage.input, 16, 16, 3, stage.tone, stage.weights,
                        stage.inverse, stage.lerp, 9, 7, flat),
            1);
  // Has the 9 x 7 extents of the real map, so only its int16 elements, where uint8 is expected,
  // can cause the refusal.
  Buffer<int16_t> wide_lerp(9, 7);
  EXPECT_EQ(ApplyRawHDR(nullptr, 0, 0, stage.input, 16, 16, 3, stage.tone, stage.weights,
                        stage.inverse, wide_lerp, 9, 7, output),
            1);
  EXPECT_TRUE(Logged("Unexpected buffer type or dimensions"));
  // Fewer than three channels: an interleaved output of two (which would
  // cross through a planar copy of three) and a planar input of one.
  Buffer<int16_t> two = Buffer<int16_t>::make_interleaved(16, 16, 2), one(16, 16, 1);
  android_log::Clear();
  EXPECT_EQ(stage.Apply(two, 16, 16, 0), 1);
  EXPECT_EQ(ApplyRawHDR(nullptr, 0, 0, one, 16, 16, 3, stage.tone, stage.weights, stage.inverse,
                        stage.lerp, 9, 7, output),
            1);
  EXPECT_TRUE(
      Logged("Region 16 x 16 x 3 does not fit the input (16 x 16 x 3) and output "
             "(16 x 16 x 2)"));
  EXPECT_TRUE(Logged("the input (16 x 16 x 1)"));
  // An output with neither host nor device memory: nothing to do.
  Buffer<int16_t> none(nullptr, 16, 16, 3);
  // The input does have memory, so this is not a bounds query; the call returns 0 because a
  // missing output counts as no work, not as a failure.
  EXPECT_EQ(stage.Apply(none, 16, 16, 0), 0);
}

}  // namespace
}  // namespace tavik
