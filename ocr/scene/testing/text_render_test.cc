/*
 * Checks the UTF-8 decoder and the text renderer against results found independently. Pixel scans
 * through ChangedPixels confirm that the reported ink boxes match what was really drawn, on white
 * and on black. Other tests cover malformed text, font coverage, clipping at the image edge,
 * colour blending and refused inputs. The rendering tests need both font files installed.
 */
#include "ocr/scene/testing/text_render.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ocr/scene/internal/leptonica_util.h"

namespace ocr {
namespace scene {
namespace testing {
namespace {

// The bounding box of the pixels of an 8-bit image that differ from `ground`.
InkBox ChangedPixels(PIX* pix, uint32_t ground) {
  InkBox box;
  for (int32_t y = 0; y < pixGetHeight(pix); ++y) {
    const l_uint32* row = pixGetData(pix) + y * pixGetWpl(pix);
    for (int32_t x = 0; x < pixGetWidth(pix); ++x) {
      if (GET_DATA_BYTE(row, x) != ground) box.Add({x, y, 1, 1});
    }
  }
  return box;
}

// Exact equality is intended: both boxes come from whole pixels, so an off-by-one must show.
bool Same(const InkBox& a, const InkBox& b) {
  return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}

TEST(DecodeUtf8Test, CodePointsAndMalformedInput) {
  const struct {
    std::string text;
    bool ok;
    std::vector<char32_t> codes;
  } cases[] = {
      {"Ab", true, {'A', 'b'}},
      {"\xC3\xA9", true, {0xE9}},
      {"\xE4\xB8\xAD", true, {0x4E2D}},
      {"\xF0\x9F\x98\x80", true, {0x1F600}},
      {"\xE4\xB8", false, {}},
      {"\x80", false, {}},
      {"\xC3\x41", false, {}},
  };
  for (const auto& c : cases) {
    std::vector<char32_t> codes;
    EXPECT_EQ(DecodeUtf8(c.text, &codes), c.ok) << c.text;
    // Codes are compared just for valid text, because a failed decode may leave a partial list.
    // The bad inputs are a cut-off sequence, a lone continuation byte, and a lead byte followed by
    // plain 'A'.
    if (c.ok) {
      EXPECT_EQ(codes, c.codes) << c.text;
    }
  }
}

TEST(TextRendererTest, FontsCoverTheTestScripts) {
  auto latin = TextRenderer::Open(kDejaVuSansPath, 24);
  ASSERT_NE(latin, nullptr);
  // Coverage is asked through HasGlyph because drawing an unsupported character would ink the
  // missing-glyph box and look like success.
  for (char32_t c : std::u32string(U"AZaz09.,()%")) EXPECT_TRUE(latin->HasGlyph(c)) << c;
  auto cjk = TextRenderer::Open(kWqyZenHeiPath, 24);
  ASSERT_NE(cjk, nullptr);
  // Chinese, kana, kanji and Hangul syllables.
  for (char32_t c : std::u32string(U"中文字体日本語のテキスト한국어문장")) {
    EXPECT_TRUE(cjk->HasGlyph(c)) << static_cast<uint32_t>(c);
  }
  EXPECT_FALSE(latin->HasGlyph(0x4E2D));
  EXPECT_EQ(TextRenderer::Open("/nonexistent.ttf", 24), nullptr);
  EXPECT_EQ(TextRenderer::Open(kDejaVuSansPath, 0), nullptr);
}

TEST(TextRendererTest, RenderLineReportsTheInkItDrew) {
  auto r = TextRenderer::Open(kDejaVuSansPath, 24);
  ASSERT_NE(r, nullptr);
  RenderedLine line;
  PixPtr pix(r->RenderLine("HELLO WORLD", 4, &line));
  ASSERT_NE(pix.get(), nullptr);
  EXPECT_EQ(line.text, "HELLO WORLD");
  ASSERT_EQ(line.glyphs.size(), 11u);
  EXPECT_TRUE(line.glyphs[5].ink.empty());  // the space
  EXPECT_GT(line.glyphs[5].advance, 0);
  // Black on white makes even coverage 1 visible, as 255 drops to 254, so the scan finds every
  // inked pixel.
  EXPECT_TRUE(Same(line.ink, ChangedPixels(pix.get(), 255)));
  InkBox all;
  int32_t previous_x = -1;
  for (const RenderedGlyph& g : line.glyphs) {
    all.Add(g.ink);
    if (g.ink.empty()) continue;
    // The left edges must increase, which would catch a pen that fails to advance.
    EXPECT_GT(g.ink.x, previous_x);
    previous_x = g.ink.x;
    // Capitals of DejaVu Sans stand about 0.73 em above the baseline.
    EXPECT_GE(g.ink.h, 16);
    EXPECT_LE(g.ink.h, 19);
    // The ink box is exclusive at the bottom, so a capital standing on the baseline ends exactly
    // at that row.
    EXPECT_EQ(g.ink.y + g.ink.h, line.baseline);
  }
  EXPECT_TRUE(Same(all, line.ink));
  // The distance the pen travelled must equal Advance, which holds because both round glyph by
  // glyph.
  EXPECT_EQ(line.glyphs.back().pen_x + line.glyphs.back().advance - line.glyphs[0].pen_x,
            r->Advance("HELLO WORLD"));
  EXPECT_EQ(r->RenderLine("\xFF", 4, &line), nullptr);
}

TEST(TextRendererTest, DrawsLightOnDarkAndInColour) {
  auto r = TextRenderer::Open(kWqyZenHeiPath, 32);
  ASSERT_NE(r, nullptr);
  PixPtr dark(pixCreate(200, 60, 8));  // black
  RenderedLine line;
  ASSERT_TRUE(r->DrawLine(dark.get(), "中文", 10, 40, 255, &line));
  EXPECT_EQ(line.glyphs.size(), 2u);
  // Compared before the next draw, which adds more ink to the same image.
  EXPECT_TRUE(Same(line.ink, ChangedPixels(dark.get(), 0)));
  EXPECT_FALSE(line.ink.empty());
  // Ink beyond the image is dropped and left out of the boxes.
  ASSERT_TRUE(r->DrawLine(dark.get(), "中", 190, 40, 255, &line));
  EXPECT_LE(line.ink.x + line.ink.w, 200);

  PixPtr colour(pixCreate(100, 50, 32));
  pixSetAllArbitrary(colour.get(), 0xFFFFFF00);
  ASSERT_TRUE(r->DrawLine(colour.get(), "한", 10, 40, 0xFF000000, &line));  // red
  l_int32 red = 0, green = 255, blue = 255;
  const InkBox& g = line.glyphs[0].ink;
  bool found = false;
  for (int32_t y = g.y; y < g.y + g.h && !found; ++y) {
    for (int32_t x = g.x; x < g.x + g.w && !found; ++x) {
      pixGetRGBPixel(colour.get(), x, y, &red, &green, &blue);
      // White turning red keeps red at 255 while green and blue fall together, so green under 128
      // means coverage of at least 128. Both loops then stop, leaving that pixel's channels for
      // the checks below.
      found = green < 128;
    }
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(red, 255);
  EXPECT_EQ(green, blue);
  PixPtr one_bit(pixCreate(10, 10, 1));
  // The depth check rejects a 1-bit image before anything is drawn, so the null output is not
  // reached.
  EXPECT_FALSE(r->DrawLine(one_bit.get(), "a", 0, 8, 1, nullptr));
}

}  // namespace
}  // namespace testing
}  // namespace scene
}  // namespace ocr
