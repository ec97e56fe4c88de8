/*
 * Checks the debug image writer through the files it leaves in a temporary directory, and the
 * drawing functions through single pixels of their results. The fixture points
 * FLAGS_debug_image_dir at a fresh directory and clears it afterwards; the Drawing tests work on
 * white pages in memory. Colours are compared as 0xRRGGBB00 words with the low byte masked off.
 * The file checks run pngcheck and a Python with Pillow, so both must be installed.
 */
#include <gtest/gtest.h>
#include <leptonica/allheaders.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ocr/scene/internal/box_test_util.h"
#include "ocr/scene/internal/image_analysis.h"
#include "ocr/scene/internal/leptonica_util.h"

namespace ocr {
namespace scene {
namespace {

namespace fs = std::filesystem;
using box_testing::MakeBox;

// A point outside the image gives 0, which reads as black, so sample inside the page.
uint32_t Pixel(const Pix* pix, int x, int y) {
  uint32_t v = 0;
  pixGetPixel(const_cast<Pix*>(pix), x, y, &v);
  return v;
}

// Leptonica's hues run from 0 to 240, not 360: Hue(80) is pure green, 0x00FF0000.
uint32_t Hue(int hue) {
  int r = 0, g = 0, b = 0;
  convertHSVToRGB(hue, 255, 255, &r, &g, &b);
  return static_cast<uint32_t>(r) << 24 | static_cast<uint32_t>(g) << 16 |
         static_cast<uint32_t>(b) << 8;
}

// Sets every bit, the low byte too, which is why comparisons mask with 0xFFFFFF00.
PixPtr White(int w, int h) {
  PixPtr pix(pixCreate(w, h, 32));
  pixSetAll(pix.get());
  return pix;
}

class DebugImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char pattern[] = "/tmp/debug_image_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    FLAGS_debug_image_dir = dir_;
  }
  void TearDown() override {
    // The flag is process-wide; left set, later dumps would aim at a removed directory.
    FLAGS_debug_image_dir = "";
    fs::remove_all(dir_);
  }
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      names.push_back(entry.path().filename());
    }
    // Directory order is unspecified; sorting lets the lists be compared whole.
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string dir_;
};

// All dumps in one test: the per-name counters live for the whole process.
TEST_F(DebugImageTest, NamesLimitsAndFiles) {
  PixPtr pix(pixCreate(7, 5, 8));
  pixSetPixel(pix.get(), 3, 2, 200);
  // One dump more than the default limit of 10: numbers 00 to 09 are written, the eleventh is
  // dropped.
  for (int k = 0; k < 11; ++k) DumpDebugPix(pix.get(), "Layout output.");
  DumpDebugPix(pix.get(), "Tensors", true);
  DumpDebugPix(pix.get(), "");
  std::vector<std::string> expected;
  for (int k = 0; k < 10; ++k) expected.push_back("layout_output._0" + std::to_string(k) + ".png");
  expected.push_back("displaypix_00.png");
  expected.push_back("tensors_00.png");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Files(), expected);

  // Outside readers: pngcheck, and Pillow reads the pixel back.
  for (const std::string& name : Files()) {
    const std::string path = dir_ + "/" + name;
    EXPECT_EQ(system(("pngcheck -q " + path + " > /dev/null").c_str()), 0) << name;
  }
  const std::string script = "/usr/bin/python3 -c \"from PIL import Image; im = Image.open('" +
                             dir_ +
                             "/tensors_00.png'); import sys; sys.exit(0 if im.size == "
                             "(7, 5) and im.getpixel((3, 2)) == 200 and im.getpixel((0, 0)) == 0 "
                             "else 1)\"";
  EXPECT_EQ(system(script.c_str()), 0);

  // Eight threads under one name: eight files.
  std::vector<std::thread> threads;
  // Eight stays under the limit of 10, and the counter is raised under a mutex, so no two threads
  // share a number.
  for (int t = 0; t < 8; ++t) threads.emplace_back([&] { DumpDebugPix(pix.get(), "threads"); });
  for (std::thread& t : threads) t.join();
  int thread_files = 0;
  for (const std::string& name : Files()) thread_files += name.rfind("threads_0", 0) == 0;
  EXPECT_EQ(thread_files, 8);

  // Without a directory nothing is written anywhere.
  FLAGS_debug_image_dir = "";
  const size_t before = Files().size();
  // This name has used one number of its ten, so only the empty directory can stop the write.
  DumpDebugPix(pix.get(), "Tensors");
  EXPECT_EQ(Files().size(), before);
  EXPECT_FALSE(fs::exists("/sdcard/tmp/lexigram_img_000.bmp"));
}

TEST(Drawing, BoxesAndDetections) {
  PixPtr page = White(60, 40);
  const BoundingBox box = MakeBox(10, 10, 20, 10);
  PixPtr drawn(ImageAnalysis::DrawBoxesInColor(page.get(), {box}, 1, 0xFF000000));
  ASSERT_NE(drawn, nullptr);
  EXPECT_EQ(pixGetDepth(drawn.get()), 32);
  EXPECT_EQ(Pixel(drawn.get(), 20, 10) & 0xFFFFFF00, 0xFF000000u);  // top edge
  EXPECT_EQ(Pixel(drawn.get(), 20, 15) & 0xFFFFFF00, 0xFFFFFF00u);  // inside untouched
  EXPECT_EQ(Pixel(page.get(), 20, 10) & 0xFFFFFF00, 0xFFFFFF00u);   // input unchanged

  PixPtr two(ImageAnalysis::DrawBoxes(page.get(), {box, MakeBox(40, 5, 10, 10)}, 1,
                                      {0xFF000000, 0x0000FF00}));
  EXPECT_EQ(Pixel(two.get(), 45, 5) & 0xFFFFFF00, 0x0000FF00u);
  // The size check aborts the process, so it runs as a death test; the pattern is a regex, hence
  // the escaped parentheses.
  EXPECT_DEATH(ImageAnalysis::DrawBoxes(page.get(), {box, box}, 1, {0xFF000000}),
               "bounding_boxes.size\\(\\) == colors.size\\(\\)");
  // No colour is passed here, so the test can only ask that the edge is no longer white.
  PixPtr random(DrawBoxesOnPix(page.get(), {box}, 1));
  EXPECT_NE(Pixel(random.get(), 20, 10) & 0xFFFFFF00, 0xFFFFFF00u);

  DetectionBox detection;
  *detection.mutable_box() = box;
  *detection.add_nuggets() = MakeBox(12, 12, 4, 4);
  PixPtr with_detection(ImageAnalysis::DrawDetectionsInColor(page.get(), {detection}, 0x00FF0000));
  EXPECT_EQ(Pixel(with_detection.get(), 14, 12) & 0xFFFFFF00, 0x00FF0000u);  // nugget
  PixPtr none(DrawDetectionsOnPix(page.get(), {}, {}));
  EXPECT_EQ(none.get(), page.get());  // a new reference to the input
}

TEST(Drawing, TextHuesAndLineGroups) {
  PixPtr page = White(400, 1000);
  std::vector<LineBox> lines(90);
  // Boxes 8 high and 11 apart do not overlap; the last starts at 989 and still fits the page.
  for (int i = 0; i < 90; ++i) *lines[i].mutable_box() = MakeBox(5, 10 + 11 * i, 300, 8);
  PixPtr text(ImageAnalysis::DrawText(page.get(), 1, lines));
  ASSERT_NE(text, nullptr);
  for (int i : {81, 85, 89}) {
    EXPECT_EQ(Pixel(text.get(), 300, 10 + 11 * i) & 0xFFFFFF00, 0u) << i;  // black
  }
  EXPECT_EQ(Pixel(text.get(), 300, 10 + 11 * 80) & 0xFFFFFF00, Hue(240)) << 80;
  EXPECT_EQ(Pixel(text.get(), 300, 10 + 11 * 10) & 0xFFFFFF00, Hue(30));

  LineBox line;
  *line.mutable_box() = MakeBox(20, 20, 100, 20);
  line.set_block_index(2);
  line.set_index_in_block(0);
  // Block 2 gives hue 2 * 37 = 74, and the marker adds 120. Only index 0 gets a marker, drawn last
  // over the line's top left corner.
  PixPtr groups(ImageAnalysis::DrawLineGroups(page.get(), 1, {line}));
  EXPECT_EQ(Hue(74), Pixel(groups.get(), 80, 20) & 0xFFFFFF00);   // the line: hue 74
  EXPECT_EQ(Hue(194), Pixel(groups.get(), 20, 20) & 0xFFFFFF00);  // its marker: hue 194
}

TEST(Drawing, EncodersAndDecodersProduceNothing) {
  PixPtr page = White(4, 4);
  std::string out = "kept";
  EXPECT_FALSE(EncodePixToImageString(page.get(), 3, &out));
  EXPECT_FALSE(EncodePixToImageStringFormat4(page.get(), &out));
  EXPECT_EQ(out, "kept");
  ImagePatch patch;
  // With data in the patch, a null result cannot be put down to an empty one.
  patch.set_image("x");
  EXPECT_EQ(GetPatchPix(patch), nullptr);
  EXPECT_EQ(GetPatchAuxPix(patch), nullptr);
}

}  // namespace
}  // namespace scene
}  // namespace ocr
