#include "ocr/scene/recognition/mark_shape.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/testing/text_render.h"

namespace ocr {
namespace scene {
namespace {

// A line of `text` rendered dark on light in `font` at `size` px, with the
// rows of the padded box the beam search cuts its segments over.
struct PaddedLine {
  testing::RenderedLine line;
  PixPtr dark;
  int top = 0, height = 0;
};
void RenderPadded(const char* font, int size, const char* text, PaddedLine* out) {
  auto renderer = testing::TextRenderer::Open(font, size);
  ASSERT_NE(renderer, nullptr) << font;
  out->dark.reset(renderer->RenderLine(text, size, &out->line));
  ASSERT_NE(out->dark, nullptr) << font;
  const int pad = static_cast<int>(0.45f * out->line.ink.h);
  out->top = out->line.ink.y - pad;
  out->height = out->line.ink.h + 2 * pad;
}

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
    PaddedLine rendered;
    ASSERT_NO_FATAL_FAILURE(RenderPadded(c.font, c.size, kText, &rendered));
    const testing::RenderedLine& line = rendered.line;
    const PixPtr& dark = rendered.dark;
    const int top = rendered.top, height = rendered.height;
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

// Every zero and eight of rendered lines of figures, each segment the
// glyph's cell (from its pen position to the next) over the line's padded
// box, is told by its ink, dark on light and light on dark; so is each zero
// with a dot inked at its middle (as some monospace faces draw it). A six,
// a nine and an at sign are never told as a zero.
TEST(MarkShapeTest, ZeroAndEightOfRenderedLines) {
  constexpr char kText[] = "0 80 1808 2008 90 4800 08 a@b 6 9 69";
  struct Case {
    const char* font;
    int size;
  } cases[] = {
      {"/usr/share/fonts/truetype/noto/NotoMono-Regular.ttf", 16},
      {"/usr/share/fonts/truetype/noto/NotoMono-Regular.ttf", 24},
      {"/usr/share/fonts/truetype/noto/NotoMono-Regular.ttf", 32},
      {"/usr/share/fonts/truetype/freefont/FreeMono.ttf", 16},
      {"/usr/share/fonts/truetype/freefont/FreeMono.ttf", 32},
      {"/usr/share/fonts/opentype/urw-base35/P052-Roman.otf", 20},
      {"/usr/share/fonts/truetype/crosextra/Caladea-Regular.ttf", 28},
  };
  for (const Case& c : cases) {
    PaddedLine rendered;
    ASSERT_NO_FATAL_FAILURE(RenderPadded(c.font, c.size, kText, &rendered));
    const testing::RenderedLine& line = rendered.line;
    const PixPtr& dark = rendered.dark;
    const int top = rendered.top, height = rendered.height;
    PixPtr dotted(pixCopy(nullptr, dark.get()));
    for (const testing::RenderedGlyph& g : line.glyphs) {
      if (g.code != '0') continue;
      // The dot as dark as the glyph's own strokes.
      l_uint32 darkest = 255;
      for (int y = g.ink.y; y < g.ink.y + g.ink.h; ++y) {
        for (int x = g.ink.x; x < g.ink.x + g.ink.w; ++x) {
          l_uint32 v = 255;
          pixGetPixel(dark.get(), x, y, &v);
          darkest = std::min(darkest, v);
        }
      }
      const int dot = std::max(2, g.ink.w / 4);
      for (int y = g.ink.y + (g.ink.h - dot) / 2; y < g.ink.y + (g.ink.h + dot) / 2; ++y) {
        for (int x = g.ink.x + (g.ink.w - dot) / 2; x < g.ink.x + (g.ink.w + dot) / 2; ++x) {
          pixSetPixel(dotted.get(), x, y, darkest);
        }
      }
    }
    PixPtr light(pixInvert(nullptr, dark.get()));
    PixPtr light_dotted(pixInvert(nullptr, dotted.get()));
    for (size_t i = 0; i < line.glyphs.size(); ++i) {
      const testing::RenderedGlyph& g = line.glyphs[i];
      const bool figure = g.code == '0' || g.code == '8';
      if (!figure && g.code != '6' && g.code != '9' && g.code != '@') continue;
      BoxPtr segment(boxCreate(g.pen_x, top, g.advance, height));
      for (const Pix* pix : {dark.get(), light.get(), dotted.get(), light_dotted.get()}) {
        const int32_t told = ZeroOrEightByShape(pix, segment.get());
        const std::string where =
            std::string(c.font) + " " + std::to_string(c.size) + " px, glyph " + std::to_string(i) +
            " '" + static_cast<char>(g.code) + "'" +
            (pix == light.get() || pix == light_dotted.get() ? " light" : "") +
            (pix == dotted.get() || pix == light_dotted.get() ? " dotted" : "");
        if (figure) {
          EXPECT_EQ(told, static_cast<int32_t>(g.code)) << where;
        } else {
          EXPECT_NE(told, '0') << where;
        }
      }
    }
  }
}

// Training-side faces and sizes for the marks told within their cells; a
// face of thin strokes at a small size may leave a mark untold.
struct Face {
  const char* font;
  int size;
  bool thin;
};
constexpr Face kCellFaces[] = {
    {"/usr/share/fonts/truetype/noto/NotoMono-Regular.ttf", 16, false},
    {"/usr/share/fonts/truetype/noto/NotoMono-Regular.ttf", 24, false},
    {"/usr/share/fonts/truetype/noto/NotoMono-Regular.ttf", 32, false},
    {"/usr/share/fonts/truetype/freefont/FreeMono.ttf", 20, true},
    {"/usr/share/fonts/truetype/freefont/FreeMono.ttf", 32, false},
    {"/usr/share/fonts/opentype/urw-base35/P052-Roman.otf", 24, false},
    {"/usr/share/fonts/truetype/crosextra/Caladea-Regular.ttf", 28, false},
};

// Renders `text` in every face of kCellFaces and asks `tell` of each glyph,
// its segment its cell over the line's padded box, dark on light and light
// on dark: a glyph whose code is in `told` must be told as itself (a thin
// face may leave it untold), every other glyph not in `skipped` never told.
void ExpectCellsTold(const char* text, const char* told, const char* skipped,
                     int32_t (*tell)(const Pix*, const Box*)) {
  for (const Face& c : kCellFaces) {
    PaddedLine rendered;
    ASSERT_NO_FATAL_FAILURE(RenderPadded(c.font, c.size, text, &rendered));
    const testing::RenderedLine& line = rendered.line;
    const PixPtr& dark = rendered.dark;
    const int top = rendered.top, height = rendered.height;
    PixPtr light(pixInvert(nullptr, dark.get()));
    for (size_t i = 0; i < line.glyphs.size(); ++i) {
      const testing::RenderedGlyph& g = line.glyphs[i];
      const char code = static_cast<char>(g.code);
      if (std::strchr(skipped, code) != nullptr) continue;
      const bool wanted = std::strchr(told, code) != nullptr;
      BoxPtr segment(boxCreate(g.pen_x, top, g.advance, height));
      for (const Pix* pix : {dark.get(), light.get()}) {
        const int32_t answer = tell(pix, segment.get());
        if (c.thin && wanted && answer == 0) continue;
        EXPECT_EQ(answer, wanted ? g.code : 0)
            << c.font << " " << c.size << " px, glyph " << i << " '" << code << "'"
            << (pix == light.get() ? " light" : "");
      }
    }
  }
}

// Each parenthesis of rendered lines is told by its outline; brackets, an
// l, a one and an I are never told as one.
TEST(MarkShapeTest, ParenthesesOfRenderedLines) {
  ExpectCellsTold("(a) [b] l1I (x); n(1), [l]", "()", " abxn;,", ParenthesisByShape);
  PixPtr colour(pixCreate(40, 40, 32));
  BoxPtr box(boxCreate(0, 0, 40, 40));
  EXPECT_EQ(ParenthesisByShape(colour.get(), box.get()), 0);
  EXPECT_EQ(ZeroOrEightByShape(colour.get(), box.get()), 0);
  EXPECT_EQ(ParenthesisByShape(nullptr, box.get()), 0);
  EXPECT_EQ(ZeroOrEightByShape(nullptr, box.get()), 0);
}

// Each i of a rendered line is told by its dot (a face of thin strokes may
// leave one untold, its dot wider than its stem); a one, an l, an I and a
// colon never read as an i. Monospace faces draw the i with a flag and a
// foot like a one, which the classifier confuses.
TEST(MarkShapeTest, DottedIOfRenderedLines) {
  ExpectCellsTold("i1l Ii: 1i1 lil fit", "i", " ft", DottedIByShape);
  PixPtr colour(pixCreate(40, 40, 32));
  BoxPtr box(boxCreate(0, 0, 40, 40));
  EXPECT_EQ(DottedIByShape(colour.get(), box.get()), 0);
  EXPECT_EQ(DottedIByShape(nullptr, box.get()), 0);
}

}  // namespace
}  // namespace scene
}  // namespace ocr
