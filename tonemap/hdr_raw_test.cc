#include "tonemap/hdr_raw.h"

#include <png.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "BeginExposureFusionHalide.h"
#include "EndExposureFusionHalide.h"
#include "base/commandlineflags.h"
#include "gtest/gtest.h"
#include "platform/android/log.h"
#include "tonemap/hdr_level_plan.h"
#include "util/testing/scratch_dir.h"

DECLARE_bool(debug_save_hdr);

namespace tavik {
namespace {

template <typename T>
using Buffer = Halide::Runtime::Buffer<T>;

TEST(PlanHdrLevels, WorkedPlans) {
  struct Case {
    int width, height, max_ipu;
    int whole_part;
    float fraction;
    int level_count, ipu_level_switch;
  } cases[] = {
      // The 12 MP frame: levels 0-4 on the IPU, level 9 partial, 4 x 3 top.
      {4048, 3036, 40000, 9, 0.275f, 10, 5},
      // Its one-eighth copy on the upsampling path.
      {506, 380, 40000, 6, 0.277f, 7, 2},
      // Long and thin: the switch lies at or below the whole part.
      {100000, 20, 40000, 2, 0.029f, 3, 3},
      // min / 4.9 at most 2: clamped to one whole level, no fraction.
      {9, 400, 40000, 1, 0.0f, 1, 1},
      {1, 1, 40000, 1, 0.0f, 1, 1},
      // No level can meet a negative maximum.
      {64, 64, -1, 3, 0.707f, 4, 32},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(std::to_string(t.width) + "x" + std::to_string(t.height));
    HdrLevelPlan plan = PlanHdrLevels(t.width, t.height, t.max_ipu);
    EXPECT_EQ(plan.whole_part, t.whole_part);
    EXPECT_NEAR(plan.fraction, t.fraction, 0.001f);
    EXPECT_EQ(plan.level_count, t.level_count);
    EXPECT_EQ(plan.ipu_level_switch, t.ipu_level_switch);
  }
}

TEST(PlanHdrLevels, LevelSizesAndOptionsOfThe12MpFrame) {
  struct Level {
    int width, height;
    bool lcf, dhs;
  } levels[] = {
      {4048, 3036, false, false}, {2024, 1518, false, false}, {1012, 759, true, false},
      {506, 380, true, true},     {253, 190, true, true},     {127, 95, true, true},
      {64, 48, false, true},      {32, 24, false, true},      {16, 12, false, true},
      {8, 6, false, false},
  };
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(HdrLevelExtent(4048, i), levels[i].width);
    EXPECT_EQ(HdrLevelExtent(3036, i), levels[i].height);
    HdrLevelOptions options = OptionsForHdrLevel(std::max(levels[i].width, levels[i].height));
    EXPECT_EQ(options.apply_lcf, levels[i].lcf);
    EXPECT_EQ(options.apply_dhs, levels[i].dhs);
  }
  EXPECT_EQ(HdrLevelExtent(4048, 10), 4);  // the top
  EXPECT_EQ(HdrLevelExtent(3036, 10), 3);
}

TEST(PlanHdrLevels, OptionRangesAreInclusive) {
  struct Case {
    int extent;
    bool lcf, dhs;
  } cases[] = {{10, false, false}, {11, false, true},  {84, false, true},   {85, true, true},
               {674, true, true},  {675, true, false}, {1349, true, false}, {1350, false, false}};
  for (const Case& t : cases) {
    HdrLevelOptions options = OptionsForHdrLevel(t.extent);
    EXPECT_EQ(options.apply_lcf, t.lcf) << t.extent;
    EXPECT_EQ(options.apply_dhs, t.dhs) << t.extent;
  }
}

TEST(ResizeLcfLerpMap, NearestNeighbourWithCentredRounding) {
  // A 4 x 2 map onto a 6 x 3 level: columns (3 + 4x) / 6, rows (1 + 2y) / 3.
  Buffer<uint8_t> map(4, 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) map(x, y) = static_cast<uint8_t>(10 * y + x);
  Buffer<int16_t> level(6, 3, 5);
  level.fill(0);
  HostImage<uint8_t> result;
  ASSERT_TRUE(ResizeLcfLerpMap(map, level, true, false, &result));
  Buffer<uint8_t>& out = result.buffer();
  ASSERT_EQ(out.width(), 16);
  ASSERT_EQ(out.height(), 16);
  const int want[3][6] = {{0, 1, 1, 2, 3, 3}, {10, 11, 11, 12, 13, 13}, {10, 11, 11, 12, 13, 13}};
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      ASSERT_EQ(out(x, y), x < 6 && y < 3 ? want[y][x] : 0) << x << "," << y;
  EXPECT_TRUE(out.host_dirty());

  // Unused: a view of the level's own samples, nothing allocated.
  ASSERT_TRUE(ResizeLcfLerpMap(map, level, false, false, &result));
  EXPECT_EQ(static_cast<void*>(result.buffer().data()), static_cast<void*>(level.data()));
  EXPECT_EQ(result.buffer().width(), 6);
  EXPECT_EQ(result.buffer().height(), 3);

  // Refused: an empty map.
  Buffer<uint8_t> empty(0, 0);
  EXPECT_FALSE(ResizeLcfLerpMap(empty, level, true, false, &result));
}

TEST(ResizeLcfLerpMap, TallMapOntoWideLevelNeedsNoLargeScratch) {
  // A map of 2^30 x 2^30 samples that all share one byte, onto a level of
  // 1300 x 2: the output is small, and so must be whatever the resampling
  // uses on the way.
  uint8_t sample = 77;
  halide_dimension_t map_shape[2] = {{0, 1 << 30, 0, 0}, {0, 1 << 30, 0, 0}};
  Buffer<uint8_t> map(&sample, 2, map_shape);
  int16_t level_sample = 0;
  halide_dimension_t level_shape[3] = {{0, 1300, 0, 0}, {0, 2, 0, 0}, {0, 3, 0, 0}};
  Buffer<int16_t> level(&level_sample, 3, level_shape);
  HostImage<uint8_t> result;
  ASSERT_TRUE(ResizeLcfLerpMap(map, level, true, false, &result));
  Buffer<uint8_t>& out = result.buffer();
  ASSERT_EQ(out.width(), 1300);
  ASSERT_EQ(out.height(), 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 1300; ++x) ASSERT_EQ(out(x, y), y < 2 ? 77 : 0) << x << "," << y;
}

// Curves and images for whole runs.
struct Scene {
  Buffer<int16_t> input, tone, weights, inverse;
  Buffer<uint8_t> lerp;
};

Scene MakeScene(int width, int height, int n, bool identical_tone_curves, bool smooth) {
  Scene s{Buffer<int16_t>(width, height, 3), Buffer<int16_t>(4096, n),
          Buffer<int16_t>(4096, std::max(n - 1, 1)), Buffer<int16_t>(4096), Buffer<uint8_t>(7, 5)};
  std::mt19937 rng(width * 31 + height + n);
  s.input.for_each_element([&](int x, int y, int c) {
    int v = smooth ? 500 + 8 * x + 6 * y + 40 * c : static_cast<int>(rng() % 4096);
    s.input(x, y, c) = static_cast<int16_t>(std::min(v, 4095));
  });
  for (int k = 0; k < n; ++k)
    for (int i = 0; i < 4096; ++i) {
      double gain = identical_tone_curves ? 1.0 : 1 << k;
      s.tone(i, k) = static_cast<int16_t>(4095 * std::sqrt(std::min(i * gain, 4095.0) / 4095));
    }
  s.weights.for_each_element([&](int i, int k) {
    s.weights(i, k) = static_cast<int16_t>((i * (k + 1) * 7 + 300) % (4096 / std::max(n, 1)));
  });
  for (int i = 0; i < 4096; ++i)
    s.inverse(i) = static_cast<int16_t>(i * static_cast<int64_t>(i) / 4095);
  s.lerp.for_each_value([&](uint8_t& v) { v = static_cast<uint8_t>(rng()); });
  return s;
}

bool Fuse(const Scene& s, Buffer<int16_t>& out, TimingTable* timing = nullptr,
          ImageSaver* saver = nullptr) {
  return RunHdrAndLcaRaw(false, s.input, s.tone, s.weights, s.inverse, s.lerp, nullptr, timing,
                         saver, out, 40000);
}

// One exposure: collapsing the bands restores Gaussian level 1 exactly as
// long as no band option alters a band (smooth image, lcf off below 85
// pixels, bands below the large-detail threshold), so the whole pyramid
// gives what the end step gives on the begin step's two levels.
TEST(RunHdrAndLcaRaw, OneExposurePyramidCollapsesToItsFirstLevel) {
  struct Case {
    int width, height;
  } cases[] = {{64, 40}, {8, 8}, {22, 60}};  // 4 levels with a partial one; 1 level; 3 levels
  for (const Case& t : cases) {
    SCOPED_TRACE(std::to_string(t.width) + "x" + std::to_string(t.height));
    Scene s = MakeScene(t.width, t.height, 1, true, true);
    Buffer<int16_t> out(t.width, t.height, 3);
    ASSERT_TRUE(Fuse(s, out));

    const bool dhs = OptionsForHdrLevel(std::max(t.width, t.height)).apply_dhs;
    Buffer<int16_t> band(t.width, t.height), level1((t.width + 1) / 2, (t.height + 1) / 2, 1);
    ASSERT_EQ(BeginExposureFusionHalide(nullptr, s.input, s.tone, s.weights, false, s.lerp, dhs,
                                        band, level1),
              0);
    Buffer<int16_t> want(t.width, t.height, 3);
    ASSERT_EQ(EndExposureFusionHalide(nullptr, s.input, level1.sliced(2, 0), band, s.inverse, want),
              0);
    out.for_each_element(
        [&](int x, int y, int c) { ASSERT_EQ(out(x, y, c), want(x, y, c)) << x << "," << y; });
  }
}

// Identical exposures fuse to themselves whatever the weights, on every
// level, in the partial level and at the top, with both band options.
TEST(RunHdrAndLcaRaw, IdenticalExposuresFuseLikeOne) {
  struct Case {
    int width, height, n;
  } cases[] = {{200, 120, 3}, {96, 50, 2}, {130, 86, 5}};
  for (const Case& t : cases) {
    SCOPED_TRACE(std::to_string(t.width) + "x" + std::to_string(t.height) + " n " +
                 std::to_string(t.n));
    Scene many = MakeScene(t.width, t.height, t.n, true, false);
    Scene one = MakeScene(t.width, t.height, 1, true, false);
    one.input = many.input;
    one.lerp = many.lerp;
    Buffer<int16_t> out_many(t.width, t.height, 3), out_one(t.width, t.height, 3);
    ASSERT_TRUE(Fuse(many, out_many));
    ASSERT_TRUE(Fuse(one, out_one));
    out_many.for_each_element([&](int x, int y, int c) {
      ASSERT_EQ(out_many(x, y, c), out_one(x, y, c)) << x << "," << y << "," << c;
    });
  }
  // And real exposures do change the picture.
  Scene differing = MakeScene(200, 120, 3, false, false);
  Scene one = MakeScene(200, 120, 1, true, false);
  one.input = differing.input;
  Buffer<int16_t> a(200, 120, 3), b(200, 120, 3);
  ASSERT_TRUE(Fuse(differing, a));
  ASSERT_TRUE(Fuse(one, b));
  int changed = 0;
  a.for_each_element([&](int x, int y, int c) { changed += a(x, y, c) != b(x, y, c); });
  EXPECT_GT(changed, 0);
}

bool LoggedError(const std::string& text) {
  for (const android_log::Record& r : android_log::Records())
    if (r.tag == "libTavik" && r.text.find(text) != std::string::npos) return true;
  return false;
}

TEST(RunHdrAndLcaRaw, TimingLinesOfASuccessfulRun) {
  Scene s = MakeScene(64, 40, 2, false, false);
  Buffer<int16_t> out(64, 40, 3);
  TimingTable timing;
  ASSERT_TRUE(Fuse(s, out, &timing));
  std::vector<std::string> lines = timing.Lines();
  const char* labels[] = {"   Exposure fusion - begin", "   Exposure fusion - middle",
                          "   Exposure fusion - end", "  Local tonemapping - total"};
  ASSERT_EQ(lines.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(lines[i].rfind(labels[i], 0), 0u) << lines[i];
}

TEST(RunHdrAndLcaRaw, FailuresNameTheStepAndStopTheRun) {
  struct Case {
    const char* what;
    int width, height, n;
    int inverse_entries;
    bool use_ipu;
    const char* logged;
    size_t timing_lines;
  } cases[] = {
      {"odd width", 63, 40, 2, 4096, false, "RunHdrAndLcaRaw: BeginExposureFusionHalide failed.\n",
       0},
      {"short inverse curve", 64, 40, 2, 4000, false,
       "RunHdrAndLcaRaw: EndExposureFusionHalide failed.\n", 2},
      // The pipelines fuse at most five exposures; the driver checks, not
      // only its caller.
      {"six curves", 64, 40, 6, 4096, false,
       "RunHdrAndLcaRaw: Unsupported number of tone curves: 6, the fusion takes 1 to 5", 0},
      {"six curves on the IPU road", 640, 400, 6, 4096, true,
       "RunHdrAndLcaRaw: Unsupported number of tone curves: 6, the fusion takes 1 to 5", 0},
      {"no curves", 64, 40, 0, 4096, false,
       "RunHdrAndLcaRaw: Unsupported number of tone curves: 0, the fusion takes 1 to 5", 0},
      // IPU plans without levels on both sides of the switch, refused before
      // anything is allocated: one level only, and a long, thin image
      // whose switch (level 2) is its whole part.
      {"IPU plan of a small image", 16, 8, 2, 4096, true,
       "RunHdrAndLcaRaw: No IPU level plan for 16 x 8: 1 levels, switch at level 1", 0},
      {"IPU plan of a long, thin image", 20000, 20, 2, 4096, true,
       "RunHdrAndLcaRaw: No IPU level plan for 20000 x 20: 3 levels, switch at level 2", 0},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.what);
    Scene s = MakeScene(t.width, t.height, t.n, false, false);
    Buffer<int16_t> inverse(t.inverse_entries);
    inverse.fill(0);
    Buffer<int16_t> out(t.width, t.height, 3);
    TimingTable timing;
    android_log::Clear();
    EXPECT_FALSE(RunHdrAndLcaRaw(t.use_ipu, s.input, s.tone, s.weights, inverse, s.lerp, nullptr,
                                 &timing, nullptr, out, 40000));
    EXPECT_TRUE(LoggedError(t.logged));
    EXPECT_EQ(timing.Lines().size(), t.timing_lines);
  }
}

// Reads an 8-bit RGB PNG.
std::vector<uint8_t> ReadPng(const std::string& path, int* width, int* height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
  *width = image.width;
  *height = image.height;
  return pixels;
}

TEST(RunHdrAndLcaRaw, DebugImageNeedsSaverAndFlag) {
  const util::ScratchDir scratch("hdr_raw_test");
  ASSERT_FALSE(scratch.path().empty());
  const std::string dir = scratch.path();
  Scene s = MakeScene(64, 40, 3, false, false);
  Buffer<int16_t> out(64, 40, 3);
  ImageSaver saver(dir, "p_", "_s", "hdr test", 7);
  const std::string path = dir + "/p_007_hdr_fused_s.png";

  FLAGS_debug_save_hdr = false;
  ASSERT_TRUE(Fuse(s, out, nullptr, &saver));
  EXPECT_NE(access(path.c_str(), F_OK), 0);
  EXPECT_EQ(saver.counter(), 7);

  FLAGS_debug_save_hdr = true;
  ASSERT_TRUE(Fuse(s, out, nullptr, nullptr));  // no saver: nothing to save to
  ASSERT_TRUE(Fuse(s, out, nullptr, &saver));
  FLAGS_debug_save_hdr = false;
  EXPECT_EQ(saver.counter(), 8);
  int width = 0, height = 0;
  std::vector<uint8_t> pixels = ReadPng(path, &width, &height);
  ASSERT_EQ(width, 64);
  ASSERT_EQ(height, 40);
  out.for_each_element([&](int x, int y, int c) {
    ASSERT_EQ(pixels[(y * 64 + x) * 3 + c], static_cast<uint8_t>(out(x, y, c) / 16));
  });
}

}  // namespace
}  // namespace tavik
