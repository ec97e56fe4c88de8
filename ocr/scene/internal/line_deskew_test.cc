#include "ocr/scene/internal/line_deskew.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "gtest/gtest.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/testing/page_builder.h"
#include "ocr/scene/testing/text_render.h"

namespace ocr {
namespace scene {
namespace {

// A face of the training side, so that fixtures and the evaluation's faces
// stay apart.
constexpr char kFixtureFont[] = "/usr/share/fonts/truetype/freefont/FreeMono.ttf";

// A detection whose glyph boxes (10 x 20) follow y = 100 + slope x, with one
// box pulled off the line as an apostrophe or a descender would be.
DetectionBox Glyphs(double slope, int n) {
  DetectionBox d;
  d.mutable_box()->set_height(30);
  for (int i = 0; i < n; ++i) {
    BoundingBox* g = d.add_nuggets();
    const int x = 10 + 14 * i;
    g->set_left(x);
    g->set_top(static_cast<int>(std::lround(100 + slope * (x + 5) - 10)) + (i == 3 ? 12 : 0));
    g->set_width(10);
    g->set_height(20);
  }
  return d;
}

TEST(LineDeskewTest, SlopeOfTheGlyphs) {
  for (double slope : {0.0, 0.04, -0.04, 0.2}) {
    double got = 1;
    ASSERT_TRUE(EstimateLineSlope(Glyphs(slope, 30), &got)) << slope;
    EXPECT_NEAR(got, slope, 0.005) << slope;
  }
  double got;
  EXPECT_FALSE(EstimateLineSlope(Glyphs(0.04, 3), &got));
}

// The ink rows of a line image: the band the line's glyphs cover.
int InkRows(Pix* pix, const Box* box) {
  int rows = 0;
  for (int y = box->y; y < box->y + box->h; ++y) {
    bool ink = false;
    for (int x = box->x; x < box->x + box->w && !ink; ++x) {
      l_uint32 v;
      pixGetPixel(pix, x, y, &v);
      ink = v < 128;
    }
    rows += ink;
  }
  return rows;
}

// The detection as the line detector gives it: the upright boxes of the
// line's glyphs, in a box `height` rows high.
DetectionBox DetectionOf(const testing::TruthLine& line, int height) {
  DetectionBox d;
  d.mutable_box()->set_height(height);
  for (const testing::RotatedRect& c : line.chars) {
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    for (const testing::Point2d& p : c.corner) {
      x0 = std::min(x0, p.x), y0 = std::min(y0, p.y);
      x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    }
    BoundingBox* g = d.add_nuggets();
    g->set_left(static_cast<int>(x0));
    g->set_top(static_cast<int>(y0));
    g->set_width(static_cast<int>(x1 - x0) + 1);
    g->set_height(static_cast<int>(y1 - y0) + 1);
  }
  return d;
}

// A short line's upright box is much taller than the line: tilted by 8
// degrees, a line of three words rises by a seventh of its length, and, with
// the detector's padding, too few of its glyphs stand two box heights apart.
// Its slope comes from its glyphs all the same.
TEST(LineDeskewTest, SlopeOfAShortTiltedLine) {
  std::unique_ptr<testing::TextRenderer> font = testing::TextRenderer::Open(kFixtureFont, 28);
  ASSERT_NE(font, nullptr);
  const struct {
    const char* text;
    double degrees;
  } cases[] = {{"two boxes of pears", 5},
               {"two boxes of pears", -8},
               {"a kettle on", 8},
               {"she wrote the date", -5},
               {"open at nine", -8}};
  for (const auto& c : cases) {
    testing::Page page(500, 300, 255);
    ASSERT_TRUE(page.AddLine(*font, c.text, 60, 160, 0));
    page.Rotate(c.degrees);
    int top = 1 << 30, bottom = 0;
    for (const testing::Point2d& p : page.lines()[0].box.corner) {
      top = std::min(top, static_cast<int>(p.y));
      bottom = std::max(bottom, static_cast<int>(p.y) + 1);
    }
    // The detector pads the glyphs' rows by 0.45 of their height above and below.
    double slope = 0;
    ASSERT_TRUE(EstimateLineSlope(DetectionOf(page.lines()[0], (bottom - top) * 19 / 10), &slope))
        << c.text << " " << c.degrees;
    // Turned clockwise on screen, the line falls to the right (y down).
    EXPECT_NEAR(std::atan(slope) * 180 / 3.14159265358979, c.degrees, 1.0)
        << c.text << " " << c.degrees;
  }
}

TEST(LineDeskewTest, TiltedLineIsTurnedLevel) {
  std::unique_ptr<testing::TextRenderer> font =
      testing::TextRenderer::Open(testing::kDejaVuSansPath, 24);
  ASSERT_NE(font, nullptr);
  testing::Page page(700, 200, 255);
  ASSERT_TRUE(page.AddLine(*font, "every spring the orchard turns white", 20, 100, 0));
  BoxPtr whole(boxCreate(0, 0, 700, 200));
  const int level_rows = InkRows(page.pix(), whole.get());
  page.Rotate(2.5);
  const int tilted_rows = InkRows(page.pix(), whole.get());
  ASSERT_GT(tilted_rows, level_rows + 6);

  const DetectionBox d = DetectionOf(page.lines()[0], tilted_rows);
  // The line's box as the detector pads it: 0.45 of its height above and
  // below its glyphs, 0.1 at the ends.
  int x0 = 1 << 30, y0 = 1 << 30, x1 = 0, y1 = 0;
  for (const BoundingBox& g : d.nuggets()) {
    x0 = std::min(x0, g.left()), y0 = std::min(y0, g.top());
    x1 = std::max(x1, g.left() + g.width()), y1 = std::max(y1, g.top() + g.height());
  }
  const int h = y1 - y0;
  BoxPtr cut(boxCreate(x0 - h / 10, y0 - h * 45 / 100, x1 - x0 + h / 5, h + h * 9 / 10));
  BoundingBox region;
  region.set_width(700);
  region.set_height(200);
  Box* new_box = nullptr;
  PixPtr level(DeskewLineCrop(page.pix(), cut.get(), d, region, 1.0f, &new_box));
  BoxPtr box(new_box);
  ASSERT_NE(level, nullptr);
  ASSERT_NE(box, nullptr);
  EXPECT_LE(InkRows(level.get(), whole.get()), level_rows + 3);
  // The new box holds the whole line, and not much more than its band.
  EXPECT_EQ(InkRows(level.get(), box.get()), InkRows(level.get(), whole.get()));
  EXPECT_LE(box->h, 2 * level_rows + 2);

  // A level line needs no turn.
  DetectionBox flat = Glyphs(0.0, 30);
  new_box = nullptr;
  EXPECT_EQ(DeskewLineCrop(page.pix(), whole.get(), flat, region, 1.0f, &new_box), nullptr);
  BoxPtr flat_box(new_box);
  EXPECT_EQ(flat_box, nullptr);
}

}  // namespace
}  // namespace scene
}  // namespace ocr
