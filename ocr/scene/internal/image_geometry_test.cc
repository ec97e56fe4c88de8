/*
 * Exercises cropping, rotating, scaling and grey conversion of leptonica images, mostly on small
 * synthetic pages whose pixel values tell where a pixel came from. The tests share no state: each
 * builds its own images and checks sizes, pixels or a null result for input that cannot be used.
 * Functions that fill output slots may put an input image itself into a slot, so those tests hand
 * inputs and slots together to ReleaseScratchImages while the owning pointers still hold the
 * inputs. The rendered-text test also runs Python and needs Pillow and the DejaVu font installed.
 */
#include <gtest/gtest.h>
#include <leptonica/allheaders.h>
#include <math.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ocr/scene/internal/box_test_util.h"
#include "ocr/scene/internal/image_analysis.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "util/testing/scratch_dir.h"

namespace ocr {
namespace scene {
namespace {

using box_testing::MakeBox;

// A read outside the image yields 0, the same as a black grey pixel, so a wrong size can pass
// unnoticed here; check the dimensions separately where they matter. The cast is there because
// pixGetPixel takes a non-const Pix.
uint32_t Pixel(const Pix* pix, int x, int y) {
  uint32_t v = 0;
  pixGetPixel(const_cast<Pix*>(pix), x, y, &v);
  return v;
}

// Column x holds the value 10 x + y.
PixPtr Ramp(int w, int h) {
  PixPtr pix(pixCreate(w, h, 8));
  for (int y = 0; y < h; ++y) {
    // The mask keeps the value within 8 bits. On the 10 by 8 ramp the largest value is 97, so each
    // pixel is unique and a shifted clip shows up; on wider ramps the values wrap and repeat.
    for (int x = 0; x < w; ++x) pixSetPixel(pix.get(), x, y, (10 * x + y) & 255);
  }
  return pix;
}

// A box with negative coordinates (boxCreate would cut them off).
BoxPtr RawBox(int x, int y, int w, int h) {
  BoxPtr box(boxCreate(0, 0, 0, 0));
  SetBoxFields(box.get(), x, y, w, h);
  return box;
}

TEST(ImageGeometry, ClipsWithBorders) {
  PixPtr ramp = Ramp(10, 8);
  BoxPtr inside(boxCreate(2, 1, 5, 4));
  PixPtr plain(ClipPixWithBorder(ramp.get(), inside.get()));
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(Pixel(plain.get(), 0, 0), Pixel(ramp.get(), 2, 1));

  // Three columns past the left edge: three mirrored columns.
  BoxPtr left = RawBox(-3, 0, 8, 8);
  // The edge column itself is part of the mirror. In row 4 the clip starts 24, 14, 4 and then goes
  // on with the image's own 4, 14, 24, so columns 2 and 3 are equal.
  PixPtr mirrored(ClipPixWithBorder(ramp.get(), left.get()));
  ASSERT_NE(mirrored, nullptr);
  EXPECT_EQ(pixGetWidth(mirrored.get()), 8);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(Pixel(mirrored.get(), 2 - k, 4), Pixel(ramp.get(), k, 4)) << k;
  }
  EXPECT_EQ(Pixel(mirrored.get(), 3, 4), Pixel(ramp.get(), 0, 4));

  BoxPtr outside(boxCreate(50, 50, 4, 4));
  EXPECT_EQ(ClipPixWithBorder(ramp.get(), outside.get()), nullptr);

  // 20 columns past the edge of a 10-column clip: repeated, not mirrored.
  BoxPtr far = RawBox(-20, 0, 30, 8);
  // Only 10 of the 30 columns lie on the image, too few to mirror into 20. The plain function
  // gives up with null, while the variant fills all 20 with the edge column, here the value 3 in
  // row 3.
  EXPECT_EQ(ClipPixWithBorder(ramp.get(), far.get()), nullptr);
  PixPtr continued(ClipPixWithBorderVariant(ramp.get(), far.get()));
  ASSERT_NE(continued, nullptr);
  EXPECT_EQ(pixGetWidth(continued.get()), 30);
  for (int x = 0; x < 20; ++x) EXPECT_EQ(Pixel(continued.get(), x, 3), Pixel(ramp.get(), 0, 3));
}

// Boxes of no area or of negative size, as a caller's detection may bring
// them, clip to nothing: leptonica itself would read a copy it never made
// where such a box reaches into the image.
TEST(ImageGeometry, ClipsOfBoxesWithoutArea) {
  PixPtr ramp = Ramp(10, 8);
  // Each case but the last starts at a point inside the image, so the null result comes from the
  // size and not from the position. INT32_MIN is included because negating it overflows an int.
  const struct {
    const char* what;
    int x, y, w, h;
  } cases[] = {
      {"no width", 2, 1, 0, 4},        {"no height", 2, 1, 4, 0},
      {"negative width", 5, 1, -3, 4}, {"negative height", 2, 6, 4, -3},
      {"both negative", 5, 6, -3, -3}, {"most negative width", 5, 1, INT32_MIN, 4},
      {"all zero", 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // RawBox is needed here, as boxCreate returns null for a negative width or height.
    BoxPtr box = RawBox(c.x, c.y, c.w, c.h);
    EXPECT_EQ(ClipPixWithBorder(ramp.get(), box.get()), nullptr);
    EXPECT_EQ(ClipPixWithBorderVariant(ramp.get(), box.get()), nullptr);
  }
}

TEST(ImageGeometry, CropRotatedBoxOfUnusableBoxes) {
  // The corner (10, 5) lies on the page in each case, which leaves the size or the angle as the
  // reason for refusal. A NaN or infinite angle must be refused even when width and height are
  // good.
  PixPtr page(pixCreate(60, 40, 8));
  const BoundingBox boxes[] = {
      MakeBox(10, 5, 0, 12, 20),   MakeBox(10, 5, 30, 0, 20),
      MakeBox(10, 5, -3, 12, 20),  MakeBox(10, 5, 30, -12, 0),
      MakeBox(10, 5, 30, 12, NAN), MakeBox(10, 5, 30, 12, INFINITY),
      MakeBox(10, 5, -3, 12, NAN), MakeBox(10, 5, INT32_MIN, 12, 90),
  };
  for (const BoundingBox& b : boxes) {
    SCOPED_TRACE(b.ShortDebugString());
    EXPECT_EQ(CropRotatedBox(page.get(), b, false), nullptr);
  }
}

TEST(ImageGeometry, CropRotationSteps) {
  struct Case {
    float angle;
    int turns;
    float residual;
  };
  // In each row angle + 90 * turns + residual is a multiple of 360: 135 + 180 + 45 = 360, and -100
  // + 90 + 370 = 360. The residual is not reduced to a small angle, so 370 is expected rather than
  // 10.
  const Case cases[] = {{90, 3, 0}, {45, 0, -45}, {135, 2, 45}, {-100, 1, 370}, {0, 0, 0}};
  for (const Case& c : cases) {
    int turns;
    float residual;
    ImageAnalysis::CropRotationSteps(c.angle, &turns, &residual);
    EXPECT_EQ(turns, c.turns) << c.angle;
    EXPECT_FLOAT_EQ(residual, c.residual) << c.angle;
  }
}

TEST(ImageGeometry, CropRotatedBoxDepthsAndUnsupported) {
  PixPtr colour(pixCreate(60, 40, 32));
  pixSetAll(colour.get());
  const BoundingBox box = MakeBox(10, 5, 30, 12, 20);
  // The crop has the box's own 30 by 12 size, not that of the upright rectangle around the turned
  // box. The last argument asks for 8-bit grey; with false the 32-bit depth is kept.
  PixPtr grey(CropRotatedBox(colour.get(), box, true));
  ASSERT_NE(grey, nullptr);
  EXPECT_EQ(pixGetDepth(grey.get()), 8);
  EXPECT_EQ(pixGetWidth(grey.get()), 30);
  EXPECT_EQ(pixGetHeight(grey.get()), 12);
  PixPtr kept(CropRotatedBox(colour.get(), box, false));
  EXPECT_EQ(pixGetDepth(kept.get()), 32);
  EXPECT_EQ(CropRotatedBox(colour.get(), MakeBox(500, 500, 10, 10, 10), false), nullptr);
  // The death test runs its statement in a child process, so the abort does not end this test
  // program.
  EXPECT_DEATH(ImageAnalysis::CropCurvedBox(colour.get(), box), "Unsupported");
}

// A text line rendered by Pillow with DejaVu Sans, rotated 30 degrees
// clockwise by Pillow: the crop of its rotated box comes back upright.
TEST(ImageGeometry, CropRotatedBoxStraightensRenderedText) {
  const util::ScratchDir scratch("image_geometry_test_");
  const std::string dir = scratch.path();
  const std::string upright = dir + "/crop_upright.png", turned = dir + "/crop_turned.png";
  const std::string box_file = dir + "/crop_box.txt";
  // The file written at the end holds the turned position of the text image's own top left corner,
  // not of the rectangle around it. The corner starts at (-120, -22) from the centre (160, 160) of
  // the 320-pixel page; turned by 30 degrees it lands at about (67.1, 80.9), so the file reads 67
  // 81 240 44.
  const std::string script =
      "from PIL import Image, ImageDraw, ImageFont\n"
      "import math\n"
      "font = ImageFont.truetype('/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf', 28)\n"
      "im = Image.new('L', (240, 44), 255)\n"
      "ImageDraw.Draw(im).text((8, 4), 'Hello OCR 42', font=font, fill=0)\n"
      "im.save('" +
      upright +
      "')\n"
      "w, h = im.size\n"
      "pad = 40\n"
      "page = Image.new('L', (w + 2 * pad, w + 2 * pad), 255)\n"
      "page.paste(im, (pad, pad + (w - h) // 2))\n"
      "rot = page.rotate(-30, resample=Image.BICUBIC, fillcolor=255)\n"
      "rot.save('" +
      turned +
      "')\n"
      "cx, cy = page.size[0] / 2, page.size[1] / 2\n"
      "x0, y0 = pad - cx, pad + (w - h) // 2 - cy\n"
      "a = math.radians(30)\n"
      "x = cx + x0 * math.cos(a) - y0 * math.sin(a)\n"
      "y = cy + x0 * math.sin(a) + y0 * math.cos(a)\n"
      "open('" +
      box_file + "', 'w').write('%d %d %d %d' % (round(x), round(y), w, h))\n";
  const std::string script_file = dir + "/crop_render.py";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // script before Python opens it.
  std::ofstream(script_file) << script;
  ASSERT_EQ(system(("/usr/bin/python3 " + script_file).c_str()), 0);
  int left, top, width, height;
  std::ifstream(box_file) >> left >> top >> width >> height;
  PixPtr reference(pixRead(upright.c_str())), page(pixRead(turned.c_str()));
  ASSERT_NE(reference, nullptr);
  ASSERT_NE(page, nullptr);
  PixPtr crop(CropRotatedBox(page.get(), MakeBox(left, top, width, height, 30), true));
  ASSERT_NE(crop, nullptr);
  // The sizes must match exactly before the loop below, which reads both images at the same
  // coordinates.
  ASSERT_EQ(pixGetWidth(crop.get()), width);
  ASSERT_EQ(pixGetHeight(crop.get()), height);
  PixPtr crop8(pixConvertTo8(crop.get(), 0)), reference8(pixConvertTo8(reference.get(), 0));
  double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
  const int n = width * height;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double a = Pixel(crop8.get(), x, y), b = Pixel(reference8.get(), x, y);
      sa += a, sb += b, saa += a * a, sbb += b * b, sab += a * b;
    }
  }
  // Pearson correlation ignores an overall change of brightness or contrast, and the 0.9 limit
  // leaves room for blur from rotating twice and for the rounded corner. A crop of one single
  // value gives 0 / 0, a NaN, and the comparison then fails as it should.
  const double cov = sab - sa * sb / n;
  const double correlation = cov / sqrt((saa - sa * sa / n) * (sbb - sb * sb / n));
  EXPECT_GT(correlation, 0.9);
}

TEST(ImageGeometry, ScalingTriplesAndHeights) {
  PixPtr wide = Ramp(200, 50);
  // A height of 0 means that it follows from the width: 50 * 100 / 200 = 25. With both at 0 there
  // is nothing to derive a scale from, and the call aborts.
  PixPtr half(ScalePixToSize(wide.get(), 100, 0, false));
  EXPECT_EQ(pixGetWidth(half.get()), 100);
  EXPECT_EQ(pixGetHeight(half.get()), 25);
  EXPECT_DEATH(ScalePixToSize(wide.get(), 0, 0, true), "width > 0 \\|\\| height > 0");

  // The 1-bit companion one column narrower is resized to match.
  PixPtr grey = Ramp(101, 10);
  PixPtr binary(pixCreate(100, 10, 1));
  BoxPtr box(boxCreate(0, 0, 100, 10));
  Pix *out = nullptr, *out_binary = nullptr;
  Box* out_box = nullptr;
  ImageAnalysis::ScalePix(grey.get(), binary.get(), box.get(), &out, &out_binary, &out_box, 1, 1);
  EXPECT_EQ(pixGetWidth(out_binary), pixGetWidth(out));
  ReleaseScratchImages(grey.get(), binary.get(), box.get(), &out, &out_binary, &out_box);

  struct Case {
    int box_height;
    float tolerance;
    float factor;
  };
  // A height of 30 misses the target of 32 by 6 to 7 percent. The tolerance of 0.1 accepts that
  // and hands back the inputs unscaled; 0.05 does not, and the line is scaled by 32 / 30.
  for (const Case& c : {Case{30, 0.1f, 1.0f}, Case{30, 0.05f, 32.0f / 30}}) {
    PixPtr line = Ramp(90, 30);
    BoxPtr line_box(boxCreate(0, 0, 90, c.box_height));
    Pix *out1 = nullptr, *out2 = nullptr;
    Box* out_line_box = nullptr;
    EXPECT_FLOAT_EQ(ImageAnalysis::NormalizeHeight(line.get(), nullptr, line_box.get(), &out1,
                                                   &out2, &out_line_box, 32, c.tolerance),
                    c.factor);
    if (c.factor == 1.0f) {
      EXPECT_EQ(out1, line.get());
      EXPECT_EQ(out_line_box, line_box.get());
      // A second call with the same slots must not destroy the inputs.
      ImageAnalysis::NormalizeHeight(line.get(), nullptr, line_box.get(), &out1, &out2,
                                     &out_line_box, 32, c.tolerance);
      EXPECT_EQ(pixGetWidth(line.get()), 90);
      EXPECT_EQ(out1, line.get());
    } else {
      EXPECT_EQ(pixGetHeight(out1), 32);
      // Again with the scaled outputs in the slots: they are replaced.
      ImageAnalysis::NormalizeHeight(line.get(), nullptr, line_box.get(), &out1, &out2,
                                     &out_line_box, 32, c.tolerance);
      EXPECT_EQ(pixGetHeight(out1), 32);
    }
    ReleaseScratchImages(line.get(), nullptr, line_box.get(), &out1, nullptr, &out_line_box);
  }

  // The expected factors are whole numbers or one over a whole number, and the result stays at or
  // above the target of 48: 20 * 3 = 60, as 40 would be too low; 100 / 2 = 50, as a third would be
  // 33; 60 stays, as half would be 30.
  for (auto [height, factor] : {std::pair<int, float>{20, 3}, {100, 0.5f}, {60, 1}}) {
    PixPtr a = Ramp(40, height), b(pixCreate(40, height, 1));
    BoxPtr line_box(boxCreate(0, 0, 40, height));
    Pix *o1, *o2;
    Box* ob;
    EXPECT_FLOAT_EQ(ImageAnalysis::NormalizeHeightByIntegerFactor(a.get(), b.get(), line_box.get(),
                                                                  48, &o1, &o2, &ob),
                    factor)
        << height;
    ReleaseScratchImages(a.get(), b.get(), line_box.get(), &o1, &o2, &ob);
  }
}

TEST(ImageGeometry, LineTriplesAndGrey) {
  PixPtr binary(pixCreate(30, 10, 1));
  pixSetPixel(binary.get(), 3, 3, 1);
  Pix *out = nullptr, *out_binary = nullptr;
  Box* out_box = nullptr;
  // With only a binary image given, the grey image is made from it, the box spans its full width,
  // and the binary slot holds the input itself. The release below must therefore leave that slot's
  // image alive, which the width check afterwards confirms.
  PrepareLinePixes(nullptr, binary.get(), nullptr, &out, &out_binary, &out_box);
  EXPECT_EQ(pixGetDepth(out), 8);
  EXPECT_EQ(out_binary, binary.get());
  EXPECT_EQ(GetBoxGeometry(out_box).w, 30);
  ReleaseScratchImages(nullptr, binary.get(), nullptr, &out, &out_binary, &out_box);
  EXPECT_EQ(pixGetWidth(binary.get()), 30);

  PixPtr colour(pixCreate(2, 1, 32));
  pixSetPixel(colour.get(), 0, 0, 0xFFFFFF00);
  pixSetPixel(colour.get(), 1, 0, 0xFF000000);
  BoxPtr whole(boxCreate(0, 0, 2, 1)), away(boxCreate(5, 5, 2, 2));
  PixPtr grey(ImageAnalysis::ConvertRgbRegionToGray(colour.get(), whole.get()));
  EXPECT_EQ(Pixel(grey.get(), 0, 0), 255u);
  // Pure red gives (77 * 255 + 128) >> 8 = 77. White gives 255, since the three weights add up to
  // 256.
  EXPECT_EQ(Pixel(grey.get(), 1, 0), 77u);
  EXPECT_EQ(ImageAnalysis::ConvertRgbRegionToGray(colour.get(), away.get()), nullptr);
}

// The grey region, written four pixels to a word, against the weighted sum
// pixel by pixel: region widths around a word's four bytes, from a left edge
// off a word boundary, a box reaching past the image, and zero bytes past
// the last pixel of each row (the rows' unused bytes are compared too).
// Every word of the grey region, pad bytes included, against the grey of
// each pixel: narrow regions at every offset in a word, rows wider than
// the converter's chunk of 1024 pixels, and a frame of many row bands.
TEST(ImageGeometry, GreyRegionMatchesPixelByPixel) {
  struct Case {
    int x, y, w, h;
  };
  // The last box reaches past the 23 by 5 image and is cut from 10 by 9 to 4 by 2.
  const std::vector<Case> narrow = {{0, 0, 23, 5}, {1, 0, 4, 5}, {3, 1, 5, 3},  {2, 2, 7, 1},
                                    {5, 0, 3, 5},  {0, 4, 1, 1}, {19, 3, 10, 9}};
  const std::vector<Case> wide = {
      {0, 0, 2055, 3}, {1, 1, 2050, 2}, {3, 0, 1027, 3}, {1020, 0, 1030, 1}};
  // A frame large enough to be cut into row bands.
  const std::vector<Case> frame = {{0, 0, 1300, 700}, {3, 5, 1290, 690}};
  struct Image {
    int w, h;
    const std::vector<Case>& cases;
  } images[] = {{23, 5, narrow}, {2055, 3, wide}, {1300, 700, frame}};
  // The fixed seed gives the same pixels on each run. The lowest byte is random too, so a
  // conversion that let it leak into the grey value would be caught.
  std::mt19937 random(7);
  for (const Image& image : images) {
    PixPtr colour(pixCreate(image.w, image.h, 32));
    for (int y = 0; y < image.h; ++y) {
      for (int x = 0; x < image.w; ++x) pixSetPixel(colour.get(), x, y, random());
    }
    for (const Case& c : image.cases) {
      BoxPtr box(boxCreate(c.x, c.y, c.w, c.h));
      PixPtr grey(ImageAnalysis::ConvertRgbRegionToGray(colour.get(), box.get()));
      ASSERT_NE(grey, nullptr);
      const int w = std::min(c.w, image.w - c.x), h = std::min(c.h, image.h - c.y);
      ASSERT_EQ(pixGetWidth(grey.get()), w);
      ASSERT_EQ(pixGetHeight(grey.get()), h);
      PixPtr plain(pixCreate(w, h, 8));
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          const uint32_t p = Pixel(colour.get(), c.x + x, c.y + y);
          pixSetPixel(
              plain.get(), x, y,
              (77 * (p >> 24) + 150 * ((p >> 16) & 255) + 29 * ((p >> 8) & 255) + 128) >> 8);
        }
      }
      // Rows are padded to whole 32-bit words: a width of 5 takes two words with three unused
      // bytes. pixCreate clears its data, so the unused bytes of the reference are zero and the
      // converter's must be as well.
      const int wpl = pixGetWpl(grey.get());
      for (int y = 0; y < h; ++y) {
        for (int i = 0; i < wpl; ++i) {
          ASSERT_EQ(pixGetData(grey.get())[y * wpl + i], pixGetData(plain.get())[y * wpl + i])
              << "box " << c.x << "," << c.y << " " << c.w << "x" << c.h << " row " << y << " word "
              << i;
        }
      }
    }
  }
}

}  // namespace
}  // namespace scene
}  // namespace ocr
