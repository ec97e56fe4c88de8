#include "ocr/scene/internal/line_contrast.h"

#include <leptonica/allheaders.h>

#include <memory>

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

TEST(LineContrastTest, FlatOrUnsuitableLinesAreLeftAlone) {
  Page blank(100, 30, 200);
  EXPECT_EQ(NormalizeLineContrast(blank.pix()), nullptr);
  EXPECT_EQ(NormalizeLineContrast(nullptr), nullptr);
  Pix* colour = pixCreate(10, 10, 32);
  EXPECT_EQ(NormalizeLineContrast(colour), nullptr);
  pixDestroy(&colour);
}

}  // namespace
}  // namespace scene
}  // namespace ocr
