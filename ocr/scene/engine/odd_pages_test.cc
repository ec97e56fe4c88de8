// Pages of odd shapes, as a camera or a caller can hand them over, read by
// the main road's engine: one pixel high or wide, all ink, all paper,
// stripes and checks of single pixels, cells of one pitch over thousands of
// pixels. Each goes whole through the engine (its own detection, and a given
// detection over the whole page), through the cut segmenter with the main
// road's settings (on boxes of the page, inside and past it), and through
// the comma and period test on segments of it. Nothing may stop the process
// or read outside an image; what is read from such pages is not checked.
#include <leptonica/allheaders.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "ocr/scene/engine/ocr_engine.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/proto/word_segmenter_portable.pb.h"
#include "ocr/scene/recognition/mark_shape.h"
#include "ocr/scene/segmentation/word_segmenter.h"
#include "ocr/scene/segmentation/word_segmenter_factory.h"
#include "ocr/scene/utils/data_dirs.h"
#include "util/files/file.h"

namespace ocr {
// Its own namespace: the tests of a folder may be built as one file.
namespace odd_pages {
namespace {

struct OddPage {
  const char* what;
  int width, height;
  std::function<bool(int x, int y)> ink;
};

// Glyph-like blocks in cells of 10 px, an empty cell after every fourth:
// a line of one pitch, whose word spaces are found by the cells.
bool Cells(int x, int y, int height) {
  const int cell = x / 10;
  return cell % 5 != 4 && x % 10 >= 2 && x % 10 < 8 && y >= height / 4 && y < height - height / 4;
}

const OddPage kPages[] = {
    {"one pixel", 1, 1, [](int, int) { return true; }},
    {"two by two checks", 2, 2, [](int x, int y) { return (x + y) % 2 == 0; }},
    {"one row of dashes", 400, 1, [](int x, int) { return x % 6 < 3; }},
    {"one column of dashes", 1, 400, [](int, int y) { return y % 6 < 3; }},
    {"two rows of dashes", 500, 2, [](int x, int) { return x % 4 < 2; }},
    {"all ink", 80, 40, [](int, int) { return true; }},
    {"all paper", 80, 40, [](int, int) { return false; }},
    {"rows of one pixel", 120, 60, [](int, int y) { return y % 2 == 0; }},
    {"columns of one pixel", 240, 24, [](int x, int) { return x % 2 == 0; }},
    {"checks of one pixel", 160, 20, [](int x, int y) { return (x + y) % 2 == 0; }},
    {"checks of two pixels", 200, 12, [](int x, int y) { return (x / 2 + y / 2) % 2 == 0; }},
    {"ink with one paper row", 100, 16, [](int, int y) { return y != 8; }},
    {"fixed-pitch cells, 12 high", 3000, 12, [](int x, int y) { return Cells(x, y, 12); }},
    {"fixed-pitch cells, 5 high", 2000, 5, [](int x, int y) { return Cells(x, y, 5); }},
    {"fixed-pitch cells, 30 high", 600, 30, [](int x, int y) { return Cells(x, y, 30); }},
    {"posts, 3000 high", 12, 3000, [](int x, int y) { return x % 4 < 2 && y % 40 < 30; }},
    {"checks of three pixels, 256 square", 256, 256,
     [](int x, int y) { return (x / 3 + y / 3) % 2 == 0; }},
    {"arches of one pitch", 400, 9,
     [](int x, int y) { return x % 8 == 1 || x % 8 == 5 || (y == 1 && x % 8 > 1 && x % 8 < 5); }},
};

// The page as an 8-bit image: ink 0, paper 255.
scene::PixPtr Draw(const OddPage& page) {
  scene::PixPtr pix(pixCreate(page.width, page.height, 8));
  for (int y = 0; y < page.height; ++y) {
    for (int x = 0; x < page.width; ++x) {
      pixSetPixel(pix.get(), x, y, page.ink(x, y) ? 0 : 255);
    }
  }
  return pix;
}

constexpr char kEngineFile[] = "upstroke_engine_0.3.bincfg";

std::string Read(const std::string& name) {
  std::string bytes;
  EXPECT_TRUE(file::GetContents(std::string(LATIN_DIR) + "/" + name, &bytes, file::Defaults()).ok())
      << name;
  return bytes;
}

TEST(OddPagesTest, TheEngineReadsThemWhole) {
  FLAGS_word_segmenter_data_dir = LATIN_DIR;
  FLAGS_text_detector_data_dir = LATIN_DIR;
  assist_data_dir = LATIN_DIR;
  std::unique_ptr<scene::OcrEngine> engine =
      scene::OcrEngine::Create("LexigramEngine", Read(kEngineFile));
  ASSERT_TRUE(engine != nullptr && engine->IsInitialized());
  for (const OddPage& page : kPages) {
    SCOPED_TRACE(page.what);
    scene::PixPtr grey = Draw(page);
    scene::PixPtr rgba(pixConvertTo32(grey.get()));
    ASSERT_NE(rgba, nullptr);
    scene::DetectionBox whole;
    whole.mutable_box()->set_left(0);
    whole.mutable_box()->set_top(0);
    whole.mutable_box()->set_width(page.width);
    whole.mutable_box()->set_height(page.height);
    for (const std::vector<scene::DetectionBox>& given :
         {std::vector<scene::DetectionBox>{}, std::vector<scene::DetectionBox>{whole}}) {
      std::vector<scene::LineBox> lines;
      scene::OcrQueryContext context;
      engine->OcrBoxedPix(rgba.get(), nullptr, nullptr, nullptr, {}, given, {}, &lines, &context,
                          nullptr);
    }
  }
}

TEST(OddPagesTest, TheCutSegmenterAndTheMarkTestTakeThem) {
  scene::WordSegmenterSettings envelope;
  envelope.set_segmenter_name("CutWordSegmenter");
  envelope.set_segmenter_settings(Read("cut_segmenter.bin"));
  std::unique_ptr<scene::WordSegmenter> segmenter(scene::GetWordSegmenterFromSettings(envelope));
  ASSERT_NE(segmenter, nullptr);
  for (const OddPage& page : kPages) {
    SCOPED_TRACE(page.what);
    scene::PixPtr grey = Draw(page);
    const int w = page.width, h = page.height;
    // The page, its top and bottom rows, eight rows across it (a small box
    // on a large page: cut enlarged as far as the enlarged page can be
    // held), a box reaching past every side, and one beside the page.
    const int boxes[][4] = {{0, 0, w, h},     {0, 0, w, 1},           {0, h - 1, w, 1},
                            {0, h / 2, w, 8}, {-3, -3, w + 6, h + 6}, {w / 2, h / 2, w, h},
                            {w + 5, 0, 10, h}};
    for (const auto& b : boxes) {
      scene::BoxPtr box(boxCreateValid(b[0], b[1], b[2], b[3]));
      if (box == nullptr) continue;
      std::vector<scene::Breakpoint> breakpoints;
      segmenter->Segment(grey.get(), nullptr, box.get(), &breakpoints);
      const int32_t mark = scene::CommaOrPeriodByShape(grey.get(), box.get());
      EXPECT_TRUE(mark == 0 || mark == ',' || mark == '.') << mark;
    }
  }
}

}  // namespace
}  // namespace odd_pages
}  // namespace ocr
