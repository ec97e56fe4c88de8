/*
 * Checks that the truth a Page keeps agrees with its actual pixels, both freshly drawn and after
 * distortion. The helpers scan the image independently of the builder: Changed finds the bounding
 * box of altered pixels, and InkInsideTruth measures how much strong ink the truth boxes cover.
 * The remaining tests pin down that noise repeats for a seed and that a page and its truth survive
 * being written and read back. The drawing tests need the two font files at their fixed paths.
 */
#include "ocr/scene/testing/page_builder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "util/testing/scratch_dir.h"

namespace ocr {
namespace scene {
namespace testing {
namespace {

// Does no bounds check; x and y must lie inside an 8-bit image.
uint32_t Pixel(PIX* pix, int32_t x, int32_t y) {
  return GET_DATA_BYTE(pixGetData(pix) + y * pixGetWpl(pix), x);
}

// The upright box of the pixels that differ from `ground` by more than `by`.
InkBox Changed(PIX* pix, uint32_t ground, int by) {
  InkBox box;
  for (int32_t y = 0; y < pixGetHeight(pix); ++y)
    for (int32_t x = 0; x < pixGetWidth(pix); ++x)
      if (std::abs(static_cast<int>(Pixel(pix, x, y)) - static_cast<int>(ground)) > by)
        box.Add({x, y, 1, 1});
  return box;
}

// Fraction of the strongly inked pixels (beyond `by` of the ground) whose
// centre lies in one of the truth boxes.
double InkInsideTruth(const Page& page, int by) {
  int inside = 0, all = 0;
  for (int32_t y = 0; y < page.height(); ++y) {
    for (int32_t x = 0; x < page.width(); ++x) {
      if (std::abs(static_cast<int>(Pixel(page.pix(), x, y)) - page.ground()) <= by) continue;
      ++all;
      // A half-pixel square around the pixel's centre has area 0.25, so the 0.2 limit below asks
      // for four fifths of it to be covered. Pixels merely grazed by a turned edge do not count.
      const RotatedRect pixel = RotatedRect::FromBox(x + 0.25, y + 0.25, 0.5, 0.5);
      for (const TruthLine& line : page.lines()) {
        if (IntersectionArea(pixel, line.box) > 0.2) {
          ++inside;
          // Stops at the first match, so a pixel under two overlapping boxes counts once.
          break;
        }
      }
    }
  }
  // A page with no strong ink scores 0, so a distortion that wiped out the text fails the test
  // instead of passing it.
  return all == 0 ? 0.0 : static_cast<double>(inside) / all;
}

TEST(PageTest, LinesAndColumnsCarryTheirInkBoxes) {
  auto latin = TextRenderer::Open(kDejaVuSansPath, 24);
  auto cjk = TextRenderer::Open(kWqyZenHeiPath, 32);
  ASSERT_NE(latin, nullptr);
  ASSERT_NE(cjk, nullptr);
  Page page(400, 300, 240);
  ASSERT_TRUE(page.AddLine(*latin, "Quick brown", 20, 50, 20));
  ASSERT_EQ(page.lines().size(), 1u);
  const TruthLine& line = page.lines()[0];
  // Measured before the column is drawn, as it scans the whole page. A tolerance of 0 works
  // because even coverage 1 of 255 moves grey 240 towards 20 by one level, to 239.
  const InkBox ink = Changed(page.pix(), 240, 0);
  EXPECT_NEAR(line.box.corner[0].x, ink.x, 1e-9);
  EXPECT_NEAR(line.box.corner[0].y, ink.y, 1e-9);
  EXPECT_NEAR(line.box.Width(), ink.w, 1e-9);
  EXPECT_NEAR(line.box.Height(), ink.h, 1e-9);
  EXPECT_EQ(line.chars.size(), 10u);  // the space inks nothing
  EXPECT_FALSE(line.vertical);

  ASSERT_TRUE(page.AddColumn(*cjk, "中文字", 300, 80, 6, 20));
  // Adding the column may have reallocated the vector, so the earlier reference `line` must not be
  // used from here on.
  const TruthLine& column = page.lines()[1];
  EXPECT_TRUE(column.vertical);
  ASSERT_EQ(column.chars.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const Point2d c = column.chars[i].Centre();
    // Halving an odd ink width drops half a pixel, so the centre can sit slightly off 300.
    EXPECT_NEAR(c.x, 300, 1.0);
    if (i > 0) {
      EXPECT_GE(column.chars[i].corner[0].y, column.chars[i - 1].corner[3].y);
    }
  }
  EXPECT_GT(column.box.Height(), 3 * 28);
  // Neither call may add a truth line: 0xFF cannot start a UTF-8 sequence, and a baseline of -100
  // puts the text above the page.
  EXPECT_FALSE(page.AddLine(*latin, "\xFF", 20, 50, 20));
  EXPECT_FALSE(page.AddLine(*latin, "off the page", 20, -100, 20));
  EXPECT_EQ(page.lines().size(), 2u);
}

TEST(PageTest, DistortionsKeepTheTruthOnTheInk) {
  auto latin = TextRenderer::Open(kDejaVuSansPath, 24);
  ASSERT_NE(latin, nullptr);
  const struct {
    const char* name;
    // Lambdas without captures convert to this plain function pointer. The void return also lets
    // the JPEG case use ASSERT_TRUE, which leaves just the lambda.
    void (*distort)(Page*);
  } cases[] = {
      {"none", [](Page*) {}},
      {"rotated +5", [](Page* p) { p->Rotate(5); }},
      {"rotated -40", [](Page* p) { p->Rotate(-40); }},
      {"blur", [](Page* p) { p->BlockBlur(1); }},
      {"noise", [](Page* p) { p->AddNoise(8, 3); }},
      {"jpeg 40", [](Page* p) { ASSERT_TRUE(p->JpegRoundTrip(40)); }},
      {"contrast 40", [](Page* p) { p->ScaleContrast(100, 140); }},
      {"inverted", [](Page* p) { p->Invert(); }},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh page, so distortions do not pile up.
    Page page(480, 320, 240);
    ASSERT_TRUE(page.AddLine(*latin, "Pack my box with", 40, 80, 20));
    ASSERT_TRUE(page.AddLine(*latin, "five dozen jugs", 60, 200, 20));
    c.distort(&page);
    EXPECT_EQ(pixGetDepth(page.pix()), 8) << c.name;
    EXPECT_EQ(page.width(), 480) << c.name;
    // Nearly all clear ink stays inside the (turned) truth boxes; blur and
    // noise move a little ink or ground past the threshold.
    const int by = std::abs(page.ground() - 128) / 2 + 20;
    EXPECT_GT(InkInsideTruth(page, by), 0.98) << c.name;
  }
  // With 101 columns the last index is 100, so column 50 has a gain of exactly 0.75 and 200
  // becomes 150.
  Page lit(101, 10, 200);
  lit.IlluminationGradient(1.0, 0.5);
  EXPECT_EQ(Pixel(lit.pix(), 0, 5), 200u);
  EXPECT_EQ(Pixel(lit.pix(), 50, 5), 150u);
  EXPECT_EQ(Pixel(lit.pix(), 100, 5), 100u);
  Page low(64, 64, 255);
  low.ScaleContrast(100, 140);
  EXPECT_EQ(low.ground(), 140);
  EXPECT_EQ(Pixel(low.pix(), 5, 5), 140u);
  low.Invert();
  EXPECT_EQ(low.ground(), 115);
  EXPECT_EQ(Pixel(low.pix(), 5, 5), 115u);
}

TEST(PageTest, SameSeedSameNoise) {
  // Mid grey lies more than twelve deviations from black and white, so clamping does not hide
  // differences between the seeds.
  Page a(64, 64, 128), b(64, 64, 128), c(64, 64, 128);
  a.AddNoise(10, 7);
  b.AddNoise(10, 7);
  c.AddNoise(10, 8);
  l_int32 same = 0;
  pixEqual(a.pix(), b.pix(), &same);
  EXPECT_TRUE(same);
  pixEqual(a.pix(), c.pix(), &same);
  EXPECT_FALSE(same);
}

TEST(PageTest, TruthFileRoundTrip) {
  auto latin = TextRenderer::Open(kDejaVuSansPath, 18);
  ASSERT_NE(latin, nullptr);
  Page page(320, 200, 255);
  ASSERT_TRUE(page.AddLine(*latin, "two words", 10, 40, 0));
  ASSERT_TRUE(page.AddColumn(*latin, "AB", 250, 60, 4, 0));
  // Turning makes the corners fractional, so the round trip also exercises the written precision.
  page.Rotate(3);
  const util::ScratchDir scratch("page_builder_test_");
  const std::string dir = scratch.path();
  const std::string png = dir + "/page_builder_test.png", truth = dir + "/page_builder_test.txt";
  ASSERT_TRUE(page.WritePng(png));
  ASSERT_TRUE(page.WriteTruth(truth));
  std::vector<TruthLine> read;
  ASSERT_TRUE(ReadTruth(truth, &read));
  ASSERT_EQ(read.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(read[i].text, page.lines()[i].text);
    EXPECT_EQ(read[i].vertical, page.lines()[i].vertical);
    EXPECT_EQ(read[i].chars.size(), page.lines()[i].chars.size());
    // The shared area matches the full area only when the box read back covers the original one.
    EXPECT_NEAR(IntersectionArea(read[i].box, page.lines()[i].box), page.lines()[i].box.Area(),
                1e-3);
  }
  PixPtr back(pixRead(png.c_str()));
  ASSERT_NE(back.get(), nullptr);
  l_int32 same = 0;
  // PNG is lossless, so the pixels must match exactly.
  pixEqual(back.get(), page.pix(), &same);
  EXPECT_TRUE(same);
  EXPECT_FALSE(ReadTruth(dir + "/missing.txt", &read));
  FILE* bad = std::fopen(truth.c_str(), "w");
  // After the vertical flag 0 there are three numbers where eight corner values are needed, so
  // ReadRect fails.
  std::fputs("line 0 1 2 3\n", bad);
  std::fclose(bad);
  EXPECT_FALSE(ReadTruth(truth, &read));
}

}  // namespace
}  // namespace testing
}  // namespace scene
}  // namespace ocr
