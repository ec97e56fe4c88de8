#include "ocr/scene/internal/line_contrast.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/internal/line_contrast_reference.h"
#include "ocr/scene/testing/page_builder.h"
#include "ocr/scene/testing/text_render.h"

namespace ocr {
namespace scene {
namespace {

using testing::Page;

// A line of text on paper `paper` in ink `ink`.
std::unique_ptr<Page> Line(uint8_t paper, uint8_t ink) {
  std::unique_ptr<testing::TextRenderer> font =
      testing::TextRenderer::Open(testing::kDejaVuSansPath, 24);
  EXPECT_NE(font, nullptr);
  auto page = std::make_unique<Page>(300, 48, paper);
  EXPECT_TRUE(page->AddLine(*font, "every spring", 8, 32, ink));
  return page;
}

TEST(LineContrastTest, LevelsAndNormalisedLine) {
  struct Case {
    uint8_t paper, ink;
    bool inverted;
  } cases[] = {
      {255, 0, false}, {170, 40, false}, {232, 90, false}, {20, 230, true}, {60, 200, true},
  };
  for (const Case& c : cases) {
    std::unique_ptr<Page> page = Line(c.paper, c.ink);
    const LineLevels levels = MeasureLineLevels(page->pix());
    EXPECT_EQ(levels.paper, c.paper) << int{c.paper};
    EXPECT_EQ(levels.inverted, c.inverted) << int{c.paper};
    // The ink level lies inside the strokes, not at the anti-aliased edges.
    EXPECT_LE(std::abs(levels.ink - c.ink), std::abs(c.paper - c.ink) / 4) << int{c.paper};
    PixPtr normal(NormalizeLineContrast(page->pix()));
    ASSERT_NE(normal, nullptr);
    const LineLevels after = MeasureLineLevels(normal.get());
    EXPECT_EQ(after.paper, 255) << int{c.paper};
    EXPECT_EQ(after.ink, 0) << int{c.paper};
    EXPECT_FALSE(after.inverted);
  }
}

// Widths on and off the four-pixel word: the levels are the sorted pixels'
// ranks, every pixel is mapped linearly from ink to paper, and the bytes past
// a row's last pixel stay 0.
TEST(LineContrastTest, EveryPixelOfRowsOfAnyWidth) {
  std::unique_ptr<testing::TextRenderer> font =
      testing::TextRenderer::Open(testing::kDejaVuSansPath, 24);
  ASSERT_NE(font, nullptr);
  for (int w : {301, 302, 303, 304, 7}) {
    Page page(w, 40, 210);
    page.AddLine(*font, "every spring", 2, 28, 50);
    Pix* pix = page.pix();
    std::vector<int> values;
    for (int y = 0; y < 40; ++y) {
      for (int x = 0; x < w; ++x)
        values.push_back(GET_DATA_BYTE(pixGetData(pix) + y * pixGetWpl(pix), x));
    }
    std::vector<int> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    const int64_t n = static_cast<int64_t>(sorted.size());
    const int64_t share = static_cast<int64_t>(0.03 * static_cast<double>(n));
    const LineLevels levels = MeasureLineLevels(pix);
    EXPECT_EQ(levels.paper, sorted[n / 2]) << w;
    EXPECT_EQ(levels.ink, sorted[share]) << w;
    if (w == 7) continue;  // no ink in seven columns
    PixPtr normal(NormalizeLineContrast(pix));
    ASSERT_NE(normal, nullptr) << w;
    const double span = levels.paper - levels.ink;
    for (int y = 0; y < 40; ++y) {
      const l_uint32* row = pixGetData(normal.get()) + y * pixGetWpl(normal.get());
      for (int x = 0; x < w; ++x) {
        const double t = (values[y * w + x] - levels.ink) / span;
        ASSERT_EQ(GET_DATA_BYTE(row, x), std::clamp(static_cast<int>(t * 255.0 + 0.5), 0, 255))
            << w << ": " << x << "," << y;
      }
      for (int x = w; x < 32 * pixGetWpl(normal.get()) / 8; ++x)
        ASSERT_EQ(GET_DATA_BYTE(row, x), 0) << w;
    }
  }
}

// Lines that hold every level, at widths that end inside and on the edge
// of a run of sixteen pixels: each level goes to its place on the line from
// ink to paper.
TEST(LineContrastTest, EveryLevelIsMappedAlongTheSpan) {
  for (int w : {61, 64, 100, 255}) {
    PixPtr pix(pixCreate(w, 9, 8));
    ASSERT_NE(pix, nullptr);
    for (int y = 0; y < 9; ++y) {
      for (int x = 0; x < w; ++x)
        SET_DATA_BYTE(pixGetData(pix.get()) + y * pixGetWpl(pix.get()), x, (x * 29 + y * 97) % 256);
    }
    const LineLevels levels = MeasureLineLevels(pix.get());
    PixPtr normal(NormalizeLineContrast(pix.get()));
    ASSERT_NE(normal, nullptr) << w;
    const double span = levels.paper - levels.ink;
    for (int y = 0; y < 9; ++y) {
      const l_uint32* row = pixGetData(normal.get()) + y * pixGetWpl(normal.get());
      for (int x = 0; x < w; ++x) {
        const double t = ((x * 29 + y * 97) % 256 - levels.ink) / span;
        ASSERT_EQ(GET_DATA_BYTE(row, x), std::clamp(static_cast<int>(t * 255.0 + 0.5), 0, 255))
            << w << ": " << x << "," << y;
      }
    }
  }
}

void ExpectSameImage(Pix* got, Pix* want, const std::string& what);

// Lines of runs of a few levels, long and short, on and off every
// alignment: the levels are the ranks of the sorted pixels, each pixel
// counted once whether its run covers a whole stretch of one level or not,
// and so are the medians of the windows that even the light.
TEST(LineContrastTest, LevelsOfLinesOfRunsAreTheirRanks) {
  std::mt19937 random(11);
  for (int round = 0; round < 300; ++round) {
    const int w = 1 + static_cast<int>(random() % 300), h = 1 + static_cast<int>(random() % 20);
    const uint8_t levels[4] = {static_cast<uint8_t>(random()), static_cast<uint8_t>(random()),
                               static_cast<uint8_t>(random()), static_cast<uint8_t>(random())};
    PixPtr pix(pixCreate(w, h, 8));
    ASSERT_NE(pix, nullptr);
    std::vector<int> values;
    int run = 0, level = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        if (run-- == 0) run = static_cast<int>(random() % 40), level = levels[random() % 4];
        SET_DATA_BYTE(pixGetData(pix.get()) + y * pixGetWpl(pix.get()), x, level);
        values.push_back(level);
      }
    }
    std::sort(values.begin(), values.end());
    const int64_t n = static_cast<int64_t>(values.size());
    const int64_t share = static_cast<int64_t>(0.03 * static_cast<double>(n));
    const int dark = values[share], light = values[n - 1 - share], paper = values[n / 2];
    const LineLevels got = MeasureLineLevels(pix.get());
    SCOPED_TRACE(::testing::Message() << w << "x" << h << ", round " << round);
    ASSERT_EQ(got.paper, paper);
    ASSERT_EQ(got.inverted, light - paper > paper - dark);
    ASSERT_EQ(got.ink, got.inverted ? light : dark);
    PixPtr even(EvenLineLight(pix.get())), want_even(reference::EvenLineLight(pix.get()));
    ExpectSameImage(even.get(), want_even.get(), "runs");
  }
}

TEST(LineContrastTest, FlatOrUnsuitableLinesAreLeftAlone) {
  Page blank(100, 30, 200);
  EXPECT_EQ(NormalizeLineContrast(blank.pix()), nullptr);
  EXPECT_EQ(NormalizeLineContrast(nullptr), nullptr);
  PixPtr colour(pixCreate(10, 10, 32));
  EXPECT_EQ(NormalizeLineContrast(colour.get()), nullptr);
}

// The width of a line's strokes, in its box alone: bars of 1 to 4 pixels,
// dark on light and light on dark, beside a broad bar outside the box that
// must not count; a flat box or one off the line has none.
TEST(LineContrastTest, StrokeWidthInTheLineBox) {
  for (bool light_ink : {false, true}) {
    for (int stroke : {1, 2, 4}) {
      Page page(200, 60, light_ink ? 30 : 230);
      for (int x = 20; x < 120; x += 12) page.FillRect(x, 15, stroke, 30, light_ink ? 220 : 20);
      page.FillRect(150, 15, 30, 30, light_ink ? 220 : 20);
      BoxPtr box(boxCreate(10, 5, 125, 50));
      const double want = stroke * 30.0 / (30 + stroke);  // area over runs across and down
      EXPECT_NEAR(LineStrokeWidthIn(page.pix(), box.get()), want, 1e-9)
          << stroke << (light_ink ? " light" : " dark");
    }
  }
  Page flat(50, 20, 128);
  BoxPtr all(boxCreate(0, 0, 50, 20));
  BoxPtr off(boxCreate(60, 0, 10, 10));
  EXPECT_EQ(LineStrokeWidthIn(flat.pix(), all.get()), 0);
  flat.FillRect(10, 5, 3, 10, 0);
  EXPECT_EQ(LineStrokeWidthIn(flat.pix(), off.get()), 0);
  EXPECT_EQ(LineStrokeWidthIn(nullptr, all.get()), 0);
}

// The noise estimate sees the grain, not the glyphs' edges: clean, blurred
// and JPEG lines measure near 0 and are kept as they are; a grainy line is
// smoothed to a fraction of its grain.
// A short line in a crop that is mostly paper (ink under 2% of it): its
// levels are those of its own box. Measured over the whole crop, the darkest
// 3% reach into the paper's grain and the grey edge of every stroke turns
// black; in the box, ink stays ink, paper paper and the edge grey.
TEST(LineContrastTest, LevelsOfTheLineBoxInAWideCrop) {
  Page page(400, 300, 240);
  for (int x = 180; x < 220; x += 8) {
    page.FillRect(x, 140, 3, 20, 20);       // strokes of ink
    page.FillRect(x + 3, 140, 1, 20, 130);  // and their grey edge
  }
  // The paper's grain: a few pixels of a dozen levels darker.
  for (int y = 0; y < 300; y += 3) page.FillRect((y * 37) % 400, y, 40, 1, 200);
  BoxPtr box(boxCreate(170, 130, 60, 40));
  for (bool in_box : {false, true}) {
    PixPtr out(in_box ? NormalizeLineContrastIn(page.pix(), box.get())
                      : NormalizeLineContrast(page.pix()));
    ASSERT_NE(out, nullptr) << in_box;
    l_uint32 ink, edge, paper;
    pixGetPixel(out.get(), 181, 150, &ink);
    pixGetPixel(out.get(), 183, 150, &edge);
    pixGetPixel(out.get(), 10, 10, &paper);
    EXPECT_EQ(ink, 0u) << in_box;
    EXPECT_EQ(paper, 255u) << in_box;
    if (in_box) {
      EXPECT_GT(edge, 100u);
      EXPECT_LT(edge, 160u);
    } else {
      EXPECT_EQ(edge, 0u);  // what a short tilted line suffered
    }
  }
  // No box, or one outside the crop: the whole crop's levels.
  PixPtr whole(NormalizeLineContrast(page.pix()));
  PixPtr unboxed(NormalizeLineContrastIn(page.pix(), nullptr));
  BoxPtr outside(boxCreate(500, 500, 10, 10));
  PixPtr outside_box(NormalizeLineContrastIn(page.pix(), outside.get()));
  ASSERT_NE(unboxed, nullptr);
  ASSERT_NE(outside_box, nullptr);
  l_int32 same = 0;
  pixEqual(whole.get(), unboxed.get(), &same);
  EXPECT_TRUE(same);
  pixEqual(whole.get(), outside_box.get(), &same);
  EXPECT_TRUE(same);
}

TEST(LineContrastTest, NoiseIsMeasuredAndOnlyGrainIsSmoothed) {
  struct Case {
    const char* name;
    std::function<void(Page*)> distort;
    double lo, hi;  // the measured deviation
    bool smoothed;
  } cases[] = {
      {"clean", [](Page*) {}, 0, 1, false},
      {"grey paper", [](Page* p) { p->ScaleContrast(40, 170); }, 0, 1, false},
      {"blurred", [](Page* p) { p->BlockBlur(1); }, 0, 1, false},
      {"JPEG 40", [](Page* p) { p->JpegRoundTrip(40); }, 0, 2, false},
      {"shadow", [](Page* p) { p->IlluminationGradient(1.0, 0.4); }, 0, 1, false},
      // White paper clips the grain's lighter half.
      {"sigma 6", [](Page* p) { p->AddNoise(6, 3); }, 2.5, 5, true},
      {"sigma 10", [](Page* p) { p->AddNoise(10, 4); }, 5, 9, true},
      {"sigma 8 on grey paper",
       [](Page* p) {
         p->ScaleContrast(30, 200);
         p->AddNoise(8, 5);
       },
       6.5, 9.5, true},
  };
  for (const Case& c : cases) {
    std::unique_ptr<Page> page = Line(255, 0);
    c.distort(page.get());
    const double sigma = LineNoiseDeviation(page->pix());
    std::printf("%s: noise %.2f\n", c.name, sigma);
    EXPECT_GE(sigma, c.lo) << c.name;
    EXPECT_LE(sigma, c.hi) << c.name;
    PixPtr smooth(SuppressLineNoise(page->pix()));
    EXPECT_EQ(smooth != nullptr, c.smoothed) << c.name;
    if (smooth == nullptr) continue;
    EXPECT_EQ(pixGetWidth(smooth.get()), pixGetWidth(page->pix()));
    EXPECT_EQ(pixGetHeight(smooth.get()), pixGetHeight(page->pix()));
    EXPECT_LT(LineNoiseDeviation(smooth.get()), 0.5 * sigma) << c.name;
  }
  EXPECT_EQ(LineNoiseDeviation(nullptr), 0);
  Page tiny(2, 2, 0);
  EXPECT_EQ(SuppressLineNoise(tiny.pix()), nullptr);
}

// The ground of a line under a shadow comes out even, with the ink still
// ink; an evenly lit line is left alone.
TEST(LineContrastTest, LightIsFollowedAlongALine) {
  for (double right : {0.42, 0.6, 0.8}) {
    std::unique_ptr<Page> page = Line(255, 0);
    page->IlluminationGradient(1.0, right);
    PixPtr even(EvenLineLight(page->pix()));
    ASSERT_NE(even, nullptr) << right;
    // The ground at both ends, and the darkest ink, in the right half.
    const int w = pixGetWidth(even.get()), h = pixGetHeight(even.get());
    l_uint32 left_ground = 0, right_ground = 0;
    pixGetPixel(even.get(), 2, 2, &left_ground);
    pixGetPixel(even.get(), w - 3, h - 3, &right_ground);
    EXPECT_NEAR(static_cast<int>(left_ground), static_cast<int>(right_ground), 8) << right;
    const LineLevels levels = MeasureLineLevels(even.get());
    EXPECT_GE(levels.paper, 240) << right;
    EXPECT_LE(levels.ink, 40) << right;
  }
  for (uint8_t paper : {255, 170, 20}) {
    std::unique_ptr<Page> page = Line(paper, paper > 128 ? 0 : 230);
    EXPECT_EQ(EvenLineLight(page->pix()), nullptr) << int{paper};
  }
  EXPECT_EQ(EvenLineLight(nullptr), nullptr);
}

// Both images null, or of one size with the same words, the row padding
// included.
void ExpectSameImage(Pix* got, Pix* want, const std::string& what) {
  ASSERT_EQ(got == nullptr, want == nullptr) << what;
  if (got == nullptr) return;
  ASSERT_EQ(pixGetWidth(got), pixGetWidth(want)) << what;
  ASSERT_EQ(pixGetHeight(got), pixGetHeight(want)) << what;
  ASSERT_EQ(pixGetWpl(got), pixGetWpl(want)) << what;
  const size_t words = static_cast<size_t>(pixGetWpl(got)) * pixGetHeight(got);
  EXPECT_EQ(std::memcmp(pixGetData(got), pixGetData(want), 4 * words), 0) << what;
}

// The row-at-a-time forms give the figures and bytes of the pixel-at-a-time
// ones, on the sizes where their loops' ends and word tails meet (3 pixels,
// widths on and off the word, a single inner row) and on the inputs that
// take each branch: clean, grain about the smoothing limit, specks just
// under and over their share and their step, a shadow, and the row padding
// left dirty.
TEST(LineContrastTest, RowPassesMatchThePixelLoops) {
  struct Case {
    int w, h;
    uint8_t ground;
    double grain;       // deviation of Gaussian noise, 0 for none
    double speck_rate;  // share of pixels made specks
    int step;           // a speck's step from its pixel, alternately up and down; 0: 0 or 255
    bool shadow, text;
  } cases[] = {
      {3, 3, 226, 0, 0, 0, false, false},
      {3, 3, 226, 40, 0, 0, false, false},
      {4, 3, 226, 30, 0.3, 0, false, false},
      {3, 4, 226, 30, 0.3, 0, false, false},
      {5, 5, 226, 0, 0.2, 0, false, false},
      {2, 9, 226, 20, 0, 0, false, false},
      {9, 2, 226, 20, 0, 0, false, false},
      {1, 1, 226, 0, 0, 0, false, false},
      {7, 40, 226, 12, 0, 0, false, true},
      {33, 3, 226, 8, 0.01, 0, false, false},
      {48, 16, 226, 0, 0, 0, true, false},
      {301, 40, 226, 0, 0, 0, false, true},
      {302, 40, 226, 6, 0, 0, false, true},
      {303, 40, 226, 1.2, 0, 0, false, true},
      {304, 40, 226, 0, 0.004, 0, false, true},
      {305, 48, 226, 0, 0.006, 0, false, true},
      {300, 48, 226, 0, 0.02, 0, true, true},
      {301, 48, 226, 3, 0, 0, true, true},
      {1000, 13, 226, 2, 0, 0, true, false},
      // Rows of 15 to 17 inner columns, and one longer than 255 runs of 16.
      {17, 9, 226, 30, 0.3, 0, false, false},
      {18, 9, 226, 30, 0.3, 0, false, false},
      {19, 9, 226, 30, 0.3, 0, false, false},
      {4200, 4, 226, 30, 0.3, 0, false, false},
      {999, 64, 226, 0, 0, 0, true, true},
      // Grain whose second differences' lower quartile is 1, 2 or 3.
      {203, 21, 128, 0.35, 0, 0, false, false},
      {203, 21, 128, 0.45, 0, 0, false, false},
      {203, 21, 128, 0.55, 0, 0, false, false},
      {203, 21, 128, 0.7, 0, 0, false, false},
      {203, 21, 128, 0.9, 0, 0, false, false},
      // Specks exactly at and one past their step, above and below.
      {150, 20, 128, 0, 0.02, 64, false, false},
      {150, 20, 128, 0, 0.02, 65, false, false},
  };
  std::unique_ptr<testing::TextRenderer> font =
      testing::TextRenderer::Open(testing::kDejaVuSansPath, 24);
  ASSERT_NE(font, nullptr);
  std::mt19937 random(7);
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.w) + "x" + std::to_string(c.h) + " grain " +
                             std::to_string(c.grain) + " specks " + std::to_string(c.speck_rate) +
                             " step " + std::to_string(c.step);
    Page page(c.w, c.h, c.ground);
    if (c.text) page.AddLine(*font, "every spring", 2, std::min(c.h - 4, 32), 30);
    if (c.shadow) page.IlluminationGradient(1.0, 0.45);
    Pix* pix = page.pix();
    std::normal_distribution<double> grain(0, c.grain);
    std::uniform_real_distribution<double> share(0, 1);
    for (int y = 0; y < c.h; ++y) {
      l_uint32* row = pixGetData(pix) + y * pixGetWpl(pix);
      for (int x = 0; x < c.w; ++x) {
        int v = GET_DATA_BYTE(row, x);
        if (c.grain > 0) v = std::clamp(static_cast<int>(std::lround(v + grain(random))), 0, 255);
        if (share(random) < c.speck_rate) {
          const bool up = share(random) < 0.5;
          v = c.step == 0 ? (up ? 255 : 0) : v + (up ? c.step : -c.step);
        }
        SET_DATA_BYTE(row, x, v);
      }
      // Whatever lies past a row's last pixel is no pixel.
      for (int x = c.w; x < 4 * pixGetWpl(pix); ++x) SET_DATA_BYTE(row, x, random() & 255);
    }
    EXPECT_EQ(LineNoiseDeviation(pix), reference::LineNoiseDeviation(pix)) << what;
    EXPECT_EQ(LineSpeckShare(pix), reference::LineSpeckShare(pix)) << what;
    const LineLevels levels = MeasureLineLevels(pix), want = reference::MeasureLineLevels(pix);
    EXPECT_EQ(levels.paper, want.paper) << what;
    EXPECT_EQ(levels.ink, want.ink) << what;
    EXPECT_EQ(levels.inverted, want.inverted) << what;
    for (Pix* (*prepare)(Pix*) : {SuppressLineNoise, EvenLineLight}) {
      Pix* (*const want_of)(Pix*) =
          prepare == SuppressLineNoise ? reference::SuppressLineNoise : reference::EvenLineLight;
      PixPtr got(prepare(pix));
      PixPtr want(want_of(pix));
      ExpectSameImage(got.get(), want.get(), what);
    }
    // Specks alone: the median where the line is specked, and grain kept.
    PixPtr specks(SuppressLineSpecks(pix));
    const bool specked = pixGetWidth(pix) >= 3 && pixGetHeight(pix) >= 3 &&
                         reference::LineSpeckShare(pix) > reference::kSpeckyLine;
    PixPtr median(specked ? pixMedianFilter(pix, 3, 3) : nullptr);
    ExpectSameImage(specks.get(), median.get(), what + " (specks alone)");
  }
}

}  // namespace
}  // namespace scene
}  // namespace ocr
