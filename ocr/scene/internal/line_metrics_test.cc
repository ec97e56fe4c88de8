/*
 * Checks the threshold that splits grey values into two classes, the text and background colours
 * estimated for a word, and a line's box without its descenders. Most colour cases use flat 60 x
 * 30 pages of one paper and one ink, so the expected colours are exact; one test renders real text
 * with Python and allows a tolerance. A word whose samples hold a single colour must be refused,
 * much as a set of equal values has no threshold. Refusals are checked through outputs that must
 * keep their earlier values, and through a log sink that has to exist before the call it watches.
 */
#include <gtest/gtest.h>
#include <leptonica/allheaders.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/log_message.h"
#include "ocr/scene/internal/box_test_util.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/internal/line_metrics_util.h"
#include "util/testing/scratch_dir.h"

namespace ocr {
namespace scene {
namespace {

using box_testing::MakeBox;

class WarningLines : public base_logging::LogSink {
 public:
  // The logger is given this object's address, so the destructor has to take it out again. The
  // object's scope therefore sets which warnings are counted: those logged while it lives.
  WarningLines() { base_logging::AddLogSink(this); }
  ~WarningLines() override { base_logging::RemoveLogSink(this); }
  void Send(const base_logging::LogMessageData& data) override {
    // Other severities are dropped, so the counts in the tests are of warnings alone. The text is
    // copied by its given length, which needs no terminator and lets it outlive the call.
    if (data.severity == base_logging::WARNING)
      lines.emplace_back(data.message, data.message_length);
  }
  std::vector<std::string> lines;
};

TEST(LineMetrics, ThresholdTable) {
  struct Case {
    std::vector<int32_t> values;
    int32_t threshold;
    // How many values lie at or below the threshold: for {50, 60, 200, 210, 220} split at 60 that
    // is 2.
    int32_t count;
  };
  // In the row {0, 100, 101, 255} the gap from 101 to 255 is 154 against 100 from 0 to 100, so
  // three values fall in the low class.
  const Case cases[] = {
      {{0, 0, 255, 255}, 0, 2},      // every split 0..254 scores the same: the first wins
      {{7, 7, 7}, -1, 0},            // nothing to split
      {{}, -1, 0},                   //
      {{10, 10, 10, 200}, 10, 3},    //
      {{0, 100, 101, 255}, 101, 3},  // the wider gap wins
      {{50, 60, 200, 210, 220}, 60, 2},
  };
  for (const Case& c : cases) {
    // A start value that no case expects: it shows that the count is written as 0 even when the
    // result is -1.
    int32_t count = -5;
    EXPECT_EQ(EstimateIntensityThreshold(c.values, &count), c.threshold) << c.values.size();
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(EstimateIntensityThreshold(c.values, nullptr), c.threshold);
  }
}

// Ten million samples: their sum passes 2^31. Scaling every class by ten
// keeps the means and fractions, so the answer must be the small set's.
TEST(LineMetrics, ThresholdOfManyValues) {
  std::vector<int32_t> small, large;
  // The small set sums to 100000 x 100 + 900000 x 255 = 239,500,000, which fits in 31 bits; ten
  // times that, 2,395,000,000, is past 2,147,483,647.
  const struct { int32_t value, n; } classes[] = {{0, 100000}, {100, 100000}, {255, 900000}};
  for (const auto& k : classes) {
    small.insert(small.end(), k.n, k.value);
    large.insert(large.end(), 10 * static_cast<size_t>(k.n), k.value);
  }
  int32_t small_count = 0, large_count = 0;
  const int32_t t = EstimateIntensityThreshold(small, &small_count);
  // A threshold of 100 or more puts the 0s and the 100s together in the low class, apart from the
  // 255s.
  ASSERT_GE(t, 100);
  EXPECT_EQ(EstimateIntensityThreshold(large, &large_count), t);
  EXPECT_EQ(large_count, 10 * small_count);
}

TEST(LineMetricsDeathTest, ThresholdRejectsOutOfRange) {
  // 256 and -1 are the nearest values outside the range, so both ends, 0 and 255, stay legal.
  EXPECT_DEATH(EstimateIntensityThreshold({0, 256}, nullptr),
               "Intensities must be between 0 and 255");
  EXPECT_DEATH(EstimateIntensityThreshold({-1}, nullptr), "Intensities must be between 0 and 255");
}

// Red is in the top byte, then green and blue. The low byte is zero, and the tests compare whole
// pixels, so an estimated colour must have it zero too.
constexpr uint32_t kPaper = 0xc8c8c800;  // (200, 200, 200)
constexpr uint32_t kInk = 0x20204000;    // (32, 32, 64)

// A 60 x 30 colour page of `paper` with `ink` in the rectangle [x0, x1) x [y0, y1).
PixPtr Page(uint32_t paper, uint32_t ink, int x0, int x1, int y0, int y1) {
  PixPtr pix(pixCreate(60, 30, 32));
  pixSetAllArbitrary(pix.get(), paper);
  // The upper ends are left out, so equal ends draw nothing and leave a page of plain paper, as
  // the "one class" case needs.
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) pixSetPixel(pix.get(), x, y, ink);
  }
  return pix;
}

WordBox Word(int left, int top, int width, int height, float angle = 0) {
  WordBox word;
  *word.mutable_box() = MakeBox(left, top, width, height, angle);
  word.set_utf8_string("word");
  return word;
}

int32_t GreyOf(uint32_t pixel) {
  // The pixel goes through Leptonica's own conversion, so the expected grey carries its weights
  // and rounding instead of a formula repeated here.
  PixPtr one(pixCreate(1, 1, 32));
  pixSetPixel(one.get(), 0, 0, pixel);
  PixPtr grey(pixConvertTo8(one.get(), 0));
  uint32_t v = 0;
  pixGetPixel(grey.get(), 0, 0, &v);
  return static_cast<int32_t>(v);
}

// The box (10, 5, 20 x 10) with margin 0.2 scans rows 3, 8, 12 and 17.
TEST(LineMetrics, WordColourClasses) {
  struct Case {
    const char* name;
    uint32_t paper, ink;
    int x0, x1, y0, y1;  // ink rectangle
    int width;           // of the word box
    bool ok;
    uint32_t fg, bg;
  };
  // Four rows of 20 columns make the 80 samples. Ink in columns 14 to 17 and rows 8 to 12 meets
  // the scanned rows 8 and 12, giving 4 x 2 = 8. The smaller class is the text, whichever is
  // darker; at 40 against 40 the darker one is taken.
  const Case cases[] = {
      // 8 ink samples of 80: the light class is the paper.
      {"dark text", kPaper, kInk, 14, 18, 8, 13, 20, true, kInk, kPaper},
      // 8 light samples of 80 on dark paper: the light class is the text.
      {"light text", kInk, kPaper, 14, 18, 8, 13, 20, true, kPaper, kInk},
      // half and half: the low class is the text.
      {"equal classes", kPaper, kInk, 10, 20, 0, 30, 20, true, kInk, kPaper},
      {"width 3 is sampled", kPaper, kInk, 10, 11, 0, 30, 3, true, kInk, kPaper},
      {"one class", kPaper, kPaper, 0, 0, 0, 0, 20, false, 0, 0},
  };
  for (const Case& c : cases) {
    PixPtr page = Page(c.paper, c.ink, c.x0, c.x1, c.y0, c.y1);
    WordColors out;
    // Marks that a refused word must leave as they are.
    out.foreground_gray = 1;
    out.background_color = 2;
    EXPECT_EQ(EstimateWordColors(page.get(), nullptr, Word(10, 5, c.width, 10), &out, 0.2f), c.ok)
        << c.name;
    if (!c.ok) {
      EXPECT_EQ(out.foreground_gray, 1) << c.name;
      EXPECT_EQ(out.background_color, 2u) << c.name;
      continue;
    }
    EXPECT_EQ(out.foreground_color, c.fg) << c.name;
    EXPECT_EQ(out.background_color, c.bg) << c.name;
    EXPECT_EQ(out.foreground_gray, GreyOf(c.fg)) << c.name;
    EXPECT_EQ(out.background_gray, GreyOf(c.bg)) << c.name;
  }
}

TEST(LineMetrics, WordColourArgumentsWarned) {
  // The same page as the "width 3 is sampled" case, so the refusal at width 2 comes from the width
  // alone.
  PixPtr page = Page(kPaper, kInk, 10, 11, 0, 30);
  WordColors out;
  {
    WarningLines warnings;
    EXPECT_FALSE(EstimateWordColors(page.get(), nullptr, Word(10, 5, 2, 10), &out, 0.2f));
    ASSERT_EQ(warnings.lines.size(), 1u);
    EXPECT_NE(warnings.lines[0].find("Invalid Argument: box.width() <= 2"), std::string::npos);
  }
  {
    WarningLines warnings;
    EXPECT_FALSE(EstimateWordColors(nullptr, nullptr, Word(10, 5, 20, 10), &out, 0.2f));
    ASSERT_EQ(warnings.lines.size(), 1u);
    EXPECT_NE(warnings.lines[0].find("Invalid Argument: pix == nullptr"), std::string::npos);
  }
  {
    // Other depths are refused rather than read as 32-bit or 8-bit rows.
    WarningLines warnings;
    PixPtr grey(pixConvertTo8(page.get(), 0));
    EXPECT_FALSE(EstimateWordColors(grey.get(), nullptr, Word(10, 5, 20, 10), &out, 0.2f));
    // Here the first image is fine and the 32-bit second one is refused. Each of the two calls
    // warns once, hence two lines.
    EXPECT_FALSE(EstimateWordColors(page.get(), page.get(), Word(10, 5, 20, 10), &out, 0.2f));
    EXPECT_EQ(warnings.lines.size(), 2u);
  }
  // A box far outside the page is sampled along the border, not beyond it.
  PixPtr edge = Page(kPaper, kInk, 59, 60, 0, 30);
  // Ink is in the last column alone, and one colour would be refused, so success means that the
  // samples met both column 59 and the paper.
  EXPECT_TRUE(EstimateWordColors(edge.get(), nullptr, Word(55, -40, 30, 200, 30.0f), &out, 0.2f));
}

TEST(LineMetrics, LineWordColoursKeepFieldsOnFailure) {
  std::vector<LineBox> lines(1);
  // Protobuf keeps the address of a repeated message when more are added, so this pointer is still
  // good after the second add_words.
  WordBox* good = lines[0].add_words();
  *good = Word(10, 5, 20, 10);
  WordBox* blank = lines[0].add_words();
  *blank = Word(35, 5, 20, 10);
  blank->set_foreground_gray(7);
  blank->set_background_gray(8);
  blank->set_foreground_color(9);
  blank->set_background_color(10);
  // Set to true beforehand to show that a failed estimate clears the flag, while the four colour
  // fields keep their old values. A reader has to look at the flag before trusting the colours.
  blank->set_color_estimated(true);
  PixPtr page = Page(kPaper, kInk, 14, 18, 8, 13);
  EstimateLineWordColors(page.get(), nullptr, &lines, 0.2f);
  EXPECT_TRUE(good->color_estimated());
  EXPECT_EQ(static_cast<uint32_t>(good->foreground_color()), kInk);
  // The paper's top bit is set, so a signed field would hold it as a negative number; the cast
  // compares the bits.
  EXPECT_EQ(static_cast<uint32_t>(good->background_color()), kPaper);
  EXPECT_FALSE(blank->color_estimated());
  EXPECT_EQ(blank->foreground_gray(), 7);
  EXPECT_EQ(blank->background_gray(), 8);
  EXPECT_EQ(blank->foreground_color(), 9);
  EXPECT_EQ(blank->background_color(), 10);
}

// A word rendered by Pillow in DejaVu Sans Bold, upright and turned 8
// degrees clockwise about the page centre.
TEST(LineMetrics, RenderedWordColours) {
  const util::ScratchDir scratch("line_metrics_test_");
  const std::string dir = scratch.path();
  const std::string script_file = dir + "/line_metrics_render.py";
  // Pillow turns anticlockwise for positive angles, hence -8. The script also turns the box's top
  // left corner about the centre (180, 100): a corner at (60, 70) would go to about (65, 54).
  const std::string script =
      "from PIL import Image, ImageDraw, ImageFont\n"
      "import math, sys\n"
      "out = sys.argv[1]\n"
      "font = ImageFont.truetype('/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf', 40)\n"
      "paper, ink = (235, 225, 200), (40, 40, 120)\n"
      "page = Image.new('RGB', (360, 200), paper)\n"
      "d = ImageDraw.Draw(page)\n"
      "d.text((60, 70), 'Harbour', font=font, fill=ink)\n"
      "x0, y0, x1, y1 = d.textbbox((60, 70), 'Harbour', font=font)\n"
      "page.save(out + '_0.png')\n"
      "cx, cy = page.size[0] / 2, page.size[1] / 2\n"
      "page.rotate(-8, resample=Image.BICUBIC, center=(cx, cy), fillcolor=paper)"
      ".save(out + '_8.png')\n"
      "a = math.radians(8)\n"
      "rx = cx + (x0 - cx) * math.cos(a) - (y0 - cy) * math.sin(a)\n"
      "ry = cy + (x0 - cx) * math.sin(a) + (y0 - cy) * math.cos(a)\n"
      "open(out + '.txt', 'w').write('%d %d %d %d %d %d' % (x0, y0, x1 - x0, y1 - y0, "
      "round(rx), round(ry)))\n";
  // The unnamed stream closes at the end of this statement, so the script is wholly on disk before
  // Python runs it.
  std::ofstream(script_file) << script;
  const std::string out = dir + "/line_metrics_word";
  ASSERT_EQ(system(("/usr/bin/python3 " + script_file + " " + out).c_str()), 0);
  int left, top, width, height, rleft, rtop;
  // The order must match the script's write: the upright box, then the turned corner.
  std::ifstream(out + ".txt") >> left >> top >> width >> height >> rleft >> rtop;
  const struct {
    const char* file;
    // The turned box keeps the upright width and height; its position is the turned top left
    // corner and its angle is 8.
    BoundingBox box;
  } cases[] = {{"_0.png", MakeBox(left, top, width, height)},
               {"_8.png", MakeBox(rleft, rtop, width, height, 8.0f)}};
  for (const auto& c : cases) {
    PixPtr page(pixRead((out + c.file).c_str()));
    ASSERT_NE(page, nullptr);
    WordBox word;
    *word.mutable_box() = c.box;
    WordColors colours;
    ASSERT_TRUE(EstimateWordColors(page.get(), nullptr, word, &colours, 0.1f)) << c.file;
    int32_t r, g, b;
    extractRGBValues(colours.foreground_color, &r, &g, &b);
    // Smoothed glyph edges mix ink with paper, and the bicubic turn blends them further, so the
    // colours are matched within 12 levels.
    EXPECT_NEAR(r, 40, 12) << c.file;
    EXPECT_NEAR(g, 40, 12) << c.file;
    EXPECT_NEAR(b, 120, 12) << c.file;
    extractRGBValues(colours.background_color, &r, &g, &b);
    EXPECT_NEAR(r, 235, 12) << c.file;
    EXPECT_NEAR(g, 225, 12) << c.file;
    EXPECT_NEAR(b, 200, 12) << c.file;
    EXPECT_LT(colours.foreground_gray, colours.background_gray) << c.file;
  }
}

TEST(LineMetrics, NoDescenderBoxes) {
  struct Case {
    const char* text;
    BoundingBox box;
    int32_t height;
  };
  // The descender rows keep four fifths of the height: 10 gives 8, 9 gives 7.2 and so 7, 20 gives
  // 16. The lone byte 0xff is also the code point of y with diaeresis, so reading bytes as
  // characters would shorten that box wrongly. Its literal is split because C is a hex digit and
  // would join the escape.
  const Case cases[] = {
      {"gap", MakeBox(3, 4, 50, 10), 8},
      {"gap", MakeBox(3, 4, 50, 9), 7},
      {"ABC", MakeBox(3, 4, 50, 10, 12.5f), 10},
      {"\xc3\xbf", MakeBox(0, 0, 5, 20), 16},  // y with diaeresis descends
      {"AB\xff"
       "C",
       MakeBox(0, 0, 5, 20), 20},  // a bad byte is no descender
  };
  std::vector<LineBox> lines;
  for (const Case& c : cases) {
    LineBox line;
    line.set_utf8_string(c.text);
    *line.mutable_box() = c.box;
    lines.push_back(line);
  }
  lines.emplace_back();  // no box: an all-zero one
  SetNoDescenderBoxes(&lines);
  // Runs over the cases, not the lines, which have one more: the line without a box is checked
  // after the loop.
  for (size_t i = 0; i < std::size(cases); ++i) {
    ASSERT_TRUE(lines[i].has_no_descender_box()) << i;
    BoundingBox expected = cases[i].box;
    expected.set_height(cases[i].height);
    // Comparing the serialized boxes covers the position, width and angle as well, so the height
    // alone may differ from the line's box.
    EXPECT_EQ(lines[i].no_descender_box().SerializeAsString(), expected.SerializeAsString()) << i;
  }
  EXPECT_TRUE(lines.back().has_no_descender_box());
  EXPECT_EQ(lines.back().no_descender_box().width(), 0);
}

}  // namespace
}  // namespace scene
}  // namespace ocr
