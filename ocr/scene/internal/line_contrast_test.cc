#include "ocr/scene/internal/line_contrast.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "gtest/gtest.h"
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
    Pix* normal = NormalizeLineContrast(page->pix());
    ASSERT_NE(normal, nullptr);
    const LineLevels after = MeasureLineLevels(normal);
    EXPECT_EQ(after.paper, 255) << int{c.paper};
    EXPECT_EQ(after.ink, 0) << int{c.paper};
    EXPECT_FALSE(after.inverted);
    pixDestroy(&normal);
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
    Pix* normal = NormalizeLineContrast(pix);
    ASSERT_NE(normal, nullptr) << w;
    const double span = levels.paper - levels.ink;
    for (int y = 0; y < 40; ++y) {
      const l_uint32* row = pixGetData(normal) + y * pixGetWpl(normal);
      for (int x = 0; x < w; ++x) {
        const double t = (values[y * w + x] - levels.ink) / span;
        ASSERT_EQ(GET_DATA_BYTE(row, x), std::clamp(static_cast<int>(t * 255.0 + 0.5), 0, 255))
            << w << ": " << x << "," << y;
      }
      for (int x = w; x < 32 * pixGetWpl(normal) / 8; ++x) ASSERT_EQ(GET_DATA_BYTE(row, x), 0) << w;
    }
    pixDestroy(&normal);
  }
}

TEST(LineContrastTest, FlatOrUnsuitableLinesAreLeftAlone) {
  Page blank(100, 30, 200);
  EXPECT_EQ(NormalizeLineContrast(blank.pix()), nullptr);
  EXPECT_EQ(NormalizeLineContrast(nullptr), nullptr);
  Pix* colour = pixCreate(10, 10, 32);
  EXPECT_EQ(NormalizeLineContrast(colour), nullptr);
  pixDestroy(&colour);
}

// The noise estimate sees the grain, not the glyphs' edges: clean, blurred
// and JPEG lines measure near 0 and are kept as they are; a grainy line is
// smoothed to a fraction of its grain.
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
    Pix* smooth = SuppressLineNoise(page->pix());
    EXPECT_EQ(smooth != nullptr, c.smoothed) << c.name;
    if (smooth == nullptr) continue;
    EXPECT_EQ(pixGetWidth(smooth), pixGetWidth(page->pix()));
    EXPECT_EQ(pixGetHeight(smooth), pixGetHeight(page->pix()));
    EXPECT_LT(LineNoiseDeviation(smooth), 0.5 * sigma) << c.name;
    pixDestroy(&smooth);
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
    Pix* even = EvenLineLight(page->pix());
    ASSERT_NE(even, nullptr) << right;
    // The ground at both ends, and the darkest ink, in the right half.
    const int w = pixGetWidth(even), h = pixGetHeight(even);
    l_uint32 left_ground = 0, right_ground = 0;
    pixGetPixel(even, 2, 2, &left_ground);
    pixGetPixel(even, w - 3, h - 3, &right_ground);
    EXPECT_NEAR(static_cast<int>(left_ground), static_cast<int>(right_ground), 8) << right;
    const LineLevels levels = MeasureLineLevels(even);
    EXPECT_GE(levels.paper, 240) << right;
    EXPECT_LE(levels.ink, 40) << right;
    pixDestroy(&even);
  }
  for (uint8_t paper : {255, 170, 20}) {
    std::unique_ptr<Page> page = Line(paper, paper > 128 ? 0 : 230);
    EXPECT_EQ(EvenLineLight(page->pix()), nullptr) << int{paper};
  }
  EXPECT_EQ(EvenLineLight(nullptr), nullptr);
}

}  // namespace
}  // namespace scene
}  // namespace ocr
