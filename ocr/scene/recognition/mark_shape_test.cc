#include "ocr/scene/recognition/mark_shape.h"

#include <leptonica/allheaders.h>

#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/testing/text_render.h"

namespace ocr {
namespace scene {
namespace {

// Each comma and period of a rendered line, its segment reaching from the
// middle of the gap before it to the middle of the gap after it over the
// line's padded box (as the beam search cuts a line), is told by its ink;
// so is the same line light on dark, and moved along its image. A face of thin strokes, whose dense
// rows are its serifs, may leave a mark untold, but never reads it as the
// other. A segment of flat paper, one off the
// image and an image of another depth tell nothing.
TEST(MarkShapeTest, CommaAndPeriodOfRenderedLines) {
  constexpr char kText[] = "Tea, then jam. Yes, go; a map, a dog.";
  struct Case {
    const char* font;
    int size;
    bool thin;
  } cases[] = {
      {"/usr/share/fonts/opentype/urw-base35/P052-Roman.otf", 28, false},
      {"/usr/share/fonts/opentype/urw-base35/P052-Roman.otf", 44, false},
      {"/usr/share/fonts/truetype/noto/NotoMono-Regular.ttf", 28, false},
      {"/usr/share/fonts/truetype/crosextra/Caladea-Regular.ttf", 32, false},
      {"/usr/share/fonts/truetype/freefont/FreeMono.ttf", 40, true},
  };
  for (const Case& c : cases) {
    auto renderer = testing::TextRenderer::Open(c.font, c.size);
    ASSERT_NE(renderer, nullptr) << c.font;
    testing::RenderedLine line;
    PixPtr dark(renderer->RenderLine(kText, c.size, &line));
    ASSERT_NE(dark, nullptr);
    const int pad = static_cast<int>(0.45f * line.ink.h);
    const int top = line.ink.y - pad, height = line.ink.h + 2 * pad;
    // The line moved right by 0-3 pixels puts the segments' edges and the
    // image's end at every place in a word of four pixels.
    for (int shift = 0; shift < 4; ++shift) {
      PixPtr moved(pixAddBorderGeneral(dark.get(), shift, 0, 0, 0, 255));
      ASSERT_NE(moved, nullptr);
      PixPtr light(pixInvert(nullptr, moved.get()));
      int marks = 0;
      for (size_t i = 1; i < line.glyphs.size(); ++i) {
        const testing::RenderedGlyph& g = line.glyphs[i];
        if (g.code != ',' && g.code != '.') continue;
        const testing::RenderedGlyph& before = line.glyphs[i - 1];
        const int left = (before.ink.x + before.ink.w + g.ink.x) / 2 + shift;
        const int right = g.ink.x + g.ink.w + 2 + shift;
        BoxPtr segment(boxCreate(left, top, right - left, height));
        for (const Pix* pix : {moved.get(), light.get()}) {
          const int32_t told = CommaOrPeriodByShape(pix, segment.get());
          if (!c.thin || told != 0) {
            EXPECT_EQ(told, static_cast<int32_t>(g.code))
                << c.font << " " << c.size << " px, mark " << i << ", moved " << shift
                << (pix == light.get() ? " light" : "");
          }
        }
        ++marks;
      }
      EXPECT_EQ(marks, 5) << c.font;
    }

    BoxPtr paper(boxCreate(0, 0, line.ink.x - 1, pixGetHeight(dark.get())));
    EXPECT_EQ(CommaOrPeriodByShape(dark.get(), paper.get()), 0) << c.font;
    BoxPtr outside(boxCreate(pixGetWidth(dark.get()) + 5, 0, 20, 20));
    EXPECT_EQ(CommaOrPeriodByShape(dark.get(), outside.get()), 0) << c.font;
  }
  PixPtr colour(pixCreate(40, 40, 32));
  BoxPtr box(boxCreate(0, 0, 40, 40));
  EXPECT_EQ(CommaOrPeriodByShape(colour.get(), box.get()), 0);
  EXPECT_EQ(CommaOrPeriodByShape(nullptr, box.get()), 0);
}

}  // namespace
}  // namespace scene
}  // namespace ocr
