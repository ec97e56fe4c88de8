/*
 * Runs whole synthetic pages through the line detector engine and checks status, result fields and
 * arena marks. EngineFrame holds the engine, its resources, arena and result. Its Run takes a
 * size, a pixel function, and optionally a time and an earlier result, and returns the status the
 * tests compare. One test drives BeginFrame, DoOCR and EndFrame itself, so that it can withhold
 * resources. Pages come from pure functions of x and y or a fixed random seed, so exact counts can
 * be expected.
 */
#include "ocr/scene/line_detector/ocr_main.h"
#include "ocr/scene/line_detector/word_lookup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "ocr/scene/line_detector/testing/engine_frame_fixture.h"

namespace kyro {
namespace {

using testing::EngineFrame;

// Three rows of dark 14 x 14 squares, 8 pixels apart, on a light ground.
uint8_t SquareRows(int32_t x, int32_t y) {
  const bool row = (y >= 30 && y < 44) || (y >= 70 && y < 84) || (y >= 110 && y < 124);
  // Ten squares per row start at x = 20, 42, up to 218. The last is cut at 230 and so is 12 wide,
  // yet still counts: other tests expect three lines, the first with ten entries.
  return row && x >= 20 && x < 230 && (x - 20) % 22 < 14 ? 20 : 235;
}

uint8_t Blank(int32_t, int32_t) { return 200; }

TEST(OCRMainTest, ConfigIsCopied) {
  OCRConfig config;
  std::string language = "ja";
  config.language = language.c_str();
  OCRMain engine(config);
  // Changes the caller's buffer after construction; an engine that had kept only the pointer would
  // now report "xa".
  language[0] = 'x';
  EXPECT_STREQ(engine.language(), "ja");
  EXPECT_EQ(engine.mode(), 1);
  EXPECT_EQ(engine.max_level(), 3);
  EXPECT_EQ(engine.trailing_punctuation(),
            (std::vector<uint16_t>{'!', '?', '/', ')', '.', '-', ','}));
  EXPECT_EQ(engine.leading_punctuation(), (std::vector<uint16_t>{'(', '/', 0x00BF}));
  EXPECT_STREQ(kLineDetectorStageNames[0], "Grayscale input image post-blur");
  EXPECT_STREQ(kLineDetectorStageNames[14], "After make line list");
  EXPECT_STREQ(kLineDetectorStageNames[21], "Score results (ground truth from file)");
}

TEST(OCRMainTest, MissingResourcesReturn17) {
  GlyphClassifier classifier;
  struct NoWords : Renderer {
    bool LookUpWord(GlyphClassifier*, const uint8_t*, WordLookupBuffer*) override { return false; }
  } renderer;
  // Mode 1 needs only the holder, modes 2 and 3 also a classifier, and mode 4 a classifier and a
  // renderer. A missing holder gives 17 even when the flags for its contents are set.
  const struct {
    int32_t mode;
    bool holder, with_classifier, with_renderer;
    int32_t status;
  } cases[] = {
      {1, true, false, false, 0},
      {1, false, false, false, 17},
      {2, true, false, false, 17},
      {2, false, true, false, 17},
      {3, true, false, true, 17},
      {4, true, true, false, 17},
      {4, false, true, true, 17},
      // A frame without lines returns 0 in every mode.
      {2, true, true, false, 0},
      {3, true, true, false, 0},
      {4, true, true, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    OCRConfig config;
    config.mode = c.mode;
    EngineFrame frame(config);
    frame.resources().classifier = c.with_classifier ? &classifier : nullptr;
    frame.resources().renderer = c.with_renderer ? &renderer : nullptr;
    KYROImage image;
    image.Create(64, 64, kFormatGray8);
    std::memset(image.GetPlane(0)->data, 200, 64 * 64);
    OCRInput in;
    in.image = &image;
    frame.engine().BeginFrame();
    frame.result().width = -5;  // untouched on the status-17 road
    // With a null holder the pointers stored in the frame's resources are not passed on, so only
    // the mode and the holder decide that case.
    EXPECT_EQ(frame.engine().DoOCR(c.holder ? &frame.resources() : nullptr, &in, nullptr, nullptr),
              c.status);
    EXPECT_EQ(frame.result().width, c.status == 0 ? 64 : -5);
    frame.engine().EndFrame();
  }
}

TEST(OCRMainTest, LanguageSetsTheScriptFlags) {
  const struct {
    const char* language;
    uint8_t is_cjk, is_korean;
  } cases[] = {
      {"zh-Hant", 1, 0}, {"zh-Hans", 1, 0}, {"zh", 1, 0}, {"ja", 1, 0},
      {"ko", 1, 1},      {"en", 0, 0},      {"xx", 0, 0}, {"", 0, 0},
  };
  for (const auto& c : cases) {
    OCRConfig config;
    config.language = c.language;
    EngineFrame frame(config);
    // A blank page is enough, because the flags follow from the language and not from lines found.
    // "ko" sets both flags, while the unknown "xx" sets neither.
    ASSERT_EQ(frame.Run(64, 64, Blank), 0) << c.language;
    EXPECT_EQ(frame.engine().line_finder().is_cjk, c.is_cjk) << c.language;
    EXPECT_EQ(frame.engine().line_finder().is_korean, c.is_korean) << c.language;
  }
}

TEST(OCRMainTest, FrameFieldsAndEmptyFrame) {
  EngineFrame frame;
  ASSERT_EQ(frame.Run(96, 64, Blank), 0);
  EXPECT_TRUE(frame.result().lines.empty());
  EXPECT_EQ(frame.result().width, 96);
  EXPECT_EQ(frame.result().height, 64);
  // With no earlier result and a default config, these are the starting values: threshold 128,
  // level 0 and prior 0.5.
  EXPECT_EQ(frame.result().contrast_threshold, 128);
  EXPECT_EQ(frame.result().level, 0);
  EXPECT_FLOAT_EQ(frame.result().horizontal_prior, 0.5f);
}

TEST(OCRMainTest, OddAndTinyPagesRunWithoutLines) {
  // The detector pads its pages to whole words; other sizes must still be
  // safe (the sanitized run checks every access).
  const struct {
    int32_t width, height;
  } sizes[] = {{1, 1}, {31, 5}, {32, 2}, {100, 64}, {33, 300}};
  for (const char* language : {"en", "ko"}) {
    OCRConfig config;
    config.language = language;
    for (const auto& s : sizes) {
      EngineFrame frame(config);
      // Only the status is checked. The pages are not all blank: 100 x 64 shows four whole squares
      // of the first row, at x = 20 to 99.
      EXPECT_EQ(frame.Run(s.width, s.height, SquareRows), 0) << s.width << "x" << s.height;
    }
  }
}

TEST(OCRMainTest, TwoFramesOnOneArenaGiveTheSameLines) {
  EngineFrame frame;
  ASSERT_EQ(frame.Run(256, 160, SquareRows), 0);
  const auto first = frame.LineLefts();
  // Taken after the first frame as the reference, so that any memory a frame leaves behind shows
  // up as a moved mark after the second.
  const uint64_t low = frame.arena().low_mark();
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0].size(), 10u);
  ASSERT_EQ(frame.Run(256, 160, SquareRows), 0);
  EXPECT_EQ(frame.LineLefts(), first);
  EXPECT_EQ(frame.arena().low_mark(), low);  // EndFrame rewound the arena
}

TEST(OCRMainTest, LevelCarriedAndLowered) {
  OCRConfig config;
  config.carry_thresholds = 1;
  EngineFrame frame(config);
  OCRResult earlier(MemStackRef{});
  // Level 2 with its deadline at 5.0 is the state both carrying runs start from; the times 6.0 and
  // 4.0 lie on either side of it.
  earlier.level = 2;
  earlier.level_deadline = 5.0;
  earlier.contrast_threshold = 136;
  earlier.horizontal_prior = 0.3f;
  OCRPrevious previous{&earlier};
  // A clean frame after the deadline: one level down, a new deadline.
  ASSERT_EQ(frame.Run(256, 160, SquareRows, 6.0, &previous), 0);
  EXPECT_EQ(frame.result().level, 1);
  // The new deadline is the frame's time plus 0.75: 6.0 + 0.75 = 6.75.
  EXPECT_DOUBLE_EQ(frame.result().level_deadline, 6.75);
  EXPECT_EQ(frame.result().contrast_threshold, 136);
  EXPECT_FLOAT_EQ(frame.result().horizontal_prior, 0.3f);
  EXPECT_EQ(frame.result().blurred, 1);
  // Before the deadline the level stays.
  ASSERT_EQ(frame.Run(256, 160, SquareRows, 4.0, &previous), 0);
  // The previous result passed in is still the level 2 one, not the run just made, so this run
  // does not start from level 1.
  EXPECT_EQ(frame.result().level, 2);
  // Without carry_thresholds nothing is carried.
  EngineFrame fresh;
  ASSERT_EQ(fresh.Run(256, 160, SquareRows, 0.0, &previous), 0);
  // At time 0.0 a carried level would have stayed at 2, being before the deadline, so 0 shows that
  // the earlier result was ignored.
  EXPECT_EQ(fresh.result().level, 0);
  EXPECT_EQ(fresh.result().level_deadline, 0.0);
  EXPECT_EQ(fresh.result().blurred, 0);
}

TEST(OCRMainTest, SpeckleRaisesTheLevelUpToMaxLevel) {
  std::mt19937 rng(11);
  std::vector<uint8_t> speckle(256 * 160);
  for (uint8_t& v : speckle) v = rng() % 40 == 0 ? 10 : 230;
  // The index assumes a 256 x 160 frame; a larger one would read past the vector or wrap into the
  // wrong row.
  auto page = [&](int32_t x, int32_t y) { return speckle[y * 256 + x]; };
  for (int32_t max_level : {0, 1, 3}) {
    OCRConfig config;
    config.max_level = max_level;
    EngineFrame frame(config);
    ASSERT_EQ(frame.Run(256, 160, page, 20.0), 0);
    // One Run climbs from level 0 to the cap by itself, with one blur pass per level. A cap of 0
    // allows no retry and leaves the deadline at 0.
    EXPECT_EQ(frame.result().level, max_level);
    EXPECT_EQ(frame.engine().line_finder().blur_passes, max_level);
    EXPECT_DOUBLE_EQ(frame.result().level_deadline, max_level > 0 ? 20.75 : 0.0);
  }
  // Squares so dense that the glyph count reaches the cap retry too.
  EngineFrame dense;
  // Squares of 5 x 5 every 9 pixels give 14 rows of 28 whole ones on 256 x 128, 392 in all, plus a
  // column cut by the right edge.
  auto squares = [](int32_t x, int32_t y) {
    return x % 9 >= 2 && x % 9 < 7 && y % 9 >= 2 && y % 9 < 7 ? 20 : 230;
  };
  ASSERT_EQ(dense.Run(256, 128, squares, 1.0), 0);
  EXPECT_GE(dense.result().level, 1);
}

TEST(OCRMainTest, ArenaTooSmallForThePageReturns15) {
  // 4000 x 3000 needs 144 MB of run list alone.
  auto page = [](int32_t x, int32_t y) { return SquareRows(x % 256, y % 160); };
  EngineFrame small;
  EXPECT_EQ(small.Run(4000, 3000, page), kLineFinderFrameExhausted);
  // A failed frame must still leave the two ends of the arena uncrossed.
  EXPECT_LE(small.arena().low_mark(), small.arena().high_mark());
  EngineFrame large(OCRConfig(), int64_t{400} << 20);
  EXPECT_EQ(large.Run(4000, 3000, page), 0);
  // The tiled page has 57 rows of squares, so one line per row would not reach 100; tiles lie 46
  // light pixels apart.
  EXPECT_GT(large.result().lines.size(), 100u);
  // An arena that cannot even hold the glyph block: BeginFrame records it.
  EngineFrame tiny(OCRConfig(), 4096);
  EXPECT_EQ(tiny.Run(64, 64, Blank), kLineFinderFrameExhausted);
}

TEST(OCRMainTest, EveryArenaSizeEndsCleanly) {
  // From just the glyph block up to room for the whole frame: each frame
  // either fits or returns 15, never writing past the arena (the
  // sanitized run checks that) nor aborting in a container.
  const int64_t block = sizeof(Glyph) * GlyphPool::kCapacity;
  for (const char* language : {"en", "zh"}) {
    OCRConfig config;
    config.language = language;
    bool fitted = false;
    for (int64_t extra = 0; extra <= (1 << 20); extra += 6000) {
      EngineFrame frame(config, block + extra);
      const int32_t status = frame.Run(256, 160, SquareRows);
      ASSERT_TRUE(status == 0 || status == kLineFinderFrameExhausted) << extra;
      EXPECT_LE(frame.arena().low_mark(), frame.arena().high_mark());
      if (status == 0) {
        // A frame that reports success must have all three lines, not a list cut short by lack of
        // room.
        EXPECT_EQ(frame.result().lines.size(), 3u) << language << " " << extra;
        fitted = true;
      } else {
        // Success must be monotonic in size: once one arena fits, each larger one in the sweep has
        // to fit too.
        EXPECT_FALSE(fitted) << "a larger arena failed: " << extra;
      }
    }
    // Without this check a sweep in which every size returned 15 would pass.
    EXPECT_TRUE(fitted) << language;
  }
}

}  // namespace
}  // namespace kyro
