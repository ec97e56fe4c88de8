// The line-detector text detector on generated pages of real text, created
// the way the engine creates it: by class name from settings bytes (made at
// build time by protoc from the text files in testdata/). Each row draws a
// page with the shared page builder and matches the detections against the
// page's truth lines with the shared rule; recall and precision are printed
// per row and overall.
#include <gtest/gtest.h>
#include <leptonica/allheaders.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ocr/scene/detection/text_detector.h"
#include "ocr/scene/internal/box_util.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/testing/line_match.h"
#include "ocr/scene/testing/page_builder.h"
#include "util/testing/scratch_dir.h"

namespace ocr {
namespace scene {
namespace {

using testing::kDejaVuSansPath;
using testing::kWqyZenHeiPath;
using testing::LineMatchResult;
using testing::MatchLines;
using testing::Page;
using testing::RotatedRect;
using testing::TextRenderer;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string SettingsBytes(const std::string& name) {
  return ReadFile(std::string(GLOSSAR_SETTINGS_DIR) + "/glossar_" + name + ".pb");
}

std::unique_ptr<TextDetector> Detector(const std::string& name) {
  return std::unique_ptr<TextDetector>(
      TextDetector::Create("GlossarTextDetector", SettingsBytes(name), nullptr));
}

const char* const kSentences[] = {
    "The quick brown fox jumps over",   "the lazy dog near a river bank",
    "Pack my box with five dozen jugs", "of liquid while zebras graze",
    "How vexingly quick daft zebras",   "jump when wizards box the fog",
};

std::unique_ptr<Page> LatinPage(int32_t px, uint8_t ground = 240, uint8_t ink = 20) {
  auto font = TextRenderer::Open(kDejaVuSansPath, px);
  EXPECT_NE(font, nullptr);
  std::unique_ptr<Page> page(new Page(640, 480, ground));
  const int32_t step = font->line_height() * 3 / 2;
  int i = 0;
  for (int32_t y = 24; y + step < 456; y += step, ++i) {
    std::string text = kSentences[i % 6];
    while (!text.empty() && 24 + font->Advance(text) > 616) text.resize(text.rfind(' '));
    if (!text.empty()) page->AddLine(*font, text, 24, y + font->ascent(), ink);
  }
  return page;
}

std::unique_ptr<Page> CjkLines(const std::vector<std::string>& lines, int32_t px) {
  auto font = TextRenderer::Open(kWqyZenHeiPath, px);
  EXPECT_NE(font, nullptr);
  std::unique_ptr<Page> page(new Page(640, 480, 240));
  for (size_t i = 0; i < lines.size(); ++i) page->AddLine(*font, lines[i], 30, 60 + i * px * 2, 20);
  return page;
}

// Black lines on white, a line and a half apart, with margins of two line
// heights; null when a line does not fit.
std::unique_ptr<Page> BlackLinesPage(const TextRenderer& font,
                                     const std::vector<std::string>& lines) {
  const int32_t step = font.line_height() * 3 / 2;
  int32_t w = 0;
  for (const std::string& l : lines) w = std::max(w, font.Advance(l));
  std::unique_ptr<Page> page(
      new Page(w + 4 * font.line_height(),
               4 * font.line_height() + step * static_cast<int32_t>(lines.size()), 255));
  int32_t baseline = 2 * font.line_height() + font.ascent();
  for (const std::string& l : lines) {
    if (!page->AddLine(font, l, 2 * font.line_height(), baseline, 0)) return nullptr;
    baseline += step;
  }
  return page;
}

std::vector<RotatedRect> Boxes(const std::vector<DetectionBox>& detections) {
  std::vector<RotatedRect> boxes;
  for (const DetectionBox& d : detections) {
    const BoundingBox& b = d.box();
    boxes.push_back(RotatedRect::FromTopLeft(b.left(), b.top(), b.width(), b.height(), b.angle()));
  }
  return boxes;
}

struct Row {
  const char* name;
  std::function<std::unique_ptr<Page>()> page;
  const char* settings;
  double min_recall;
  double min_precision;
};

TEST(GlossarRealTextTest, PagesOfGeneratedText) {
  const Row rows[] = {
      {"DejaVu 18 px", [] { return LatinPage(18); }, "en", 1.0, 1.0},
      {"DejaVu 24 px", [] { return LatinPage(24); }, "en", 1.0, 1.0},
      {"DejaVu 32 px", [] { return LatinPage(32); }, "en", 1.0, 1.0},
      {"light on dark", [] { return LatinPage(24, 30, 230); }, "en", 1.0, 1.0},
      {"noise",
       [] {
         auto p = LatinPage(24);
         p->AddNoise(12, 1);
         return p;
       },
       "en", 1.0, 1.0},
      // Upright glyph boxes group into upright hulls, too tall for a
      // tilted line; turned glyph boxes give turned lines.
      {"rotated +5",
       [] {
         auto p = LatinPage(24);
         p->Rotate(5);
         return p;
       },
       "en", 0.0, 0.0},
      {"rotated +5, turned glyphs",
       [] {
         auto p = LatinPage(24);
         p->Rotate(5);
         return p;
       },
       "rotated", 1.0, 1.0},
      {"Chinese lines",
       [] {
         return CjkLines({"我们在这里学习中文", "今天天气很好", "这本书非常有意思"}, 32);
       },
       "zh", 1.0, 0.75},
      {"Japanese lines",
       [] {
         return CjkLines({"これは日本語のテキストです", "東京へ行きましょう"}, 32);
       },
       "ja", 1.0, 1.0},
      {"Korean line", [] { return CjkLines({"한국어 문장을 읽습니다"}, 36); }, "ko", 1.0, 1.0},
  };
  int matched = 0, truth = 0, found = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::unique_ptr<TextDetector> detector = Detector(row.settings);
    ASSERT_NE(detector, nullptr);
    std::unique_ptr<Page> page = row.page();
    std::vector<DetectionBox> detections;
    ASSERT_TRUE(detector->Detect(page->pix(), nullptr, &detections).ok());
    const LineMatchResult m = MatchLines(page->LineBoxes(), Boxes(detections));
    std::printf("%-24s %s\n", row.name, m.Summary().c_str());
    matched += m.matched, truth += m.truth_count, found += m.found_count;
    EXPECT_GE(m.Recall(), row.min_recall);
    EXPECT_GE(m.Precision(), row.min_precision);
    for (const DetectionBox& d : detections) {
      EXPECT_EQ(d.confidence(), 1.0f);
      EXPECT_GT(d.nuggets_size(), 0) << "the line's glyph boxes";
    }
  }
  std::printf("overall recall %.3f precision %.3f\n", truth ? 1.0 * matched / truth : 1.0,
              found ? 1.0 * matched / found : 1.0);
}

// Large fixed-pitch print, its lines half a line height apart: near the
// ink the levelled page took the paper for light print, a ring around each
// word, and those rings lined up across two lines of the print. Their
// line took in short pieces of the print's lines (a first word, a last
// one), and the rings joined the print's glyphs into boxes reaching into
// the next line. Every character lies in a box of its own line's height
// (the wide gaps of fixed pitch may leave a line in pieces).
TEST(GlossarRealTextTest, LargeFixedPitchPrintIsBoxedLineByLine) {
  const char kNotoMono[] = "/usr/share/fonts/truetype/noto/NotoMono-Regular.ttf";
  const std::vector<std::string> kLines = {"Box 12: tin kettle, 2 cups, a tray, 1931.",
                                           "Offers: 40-55. Open: Mon 9-1 & Wed 2-6.",
                                           "State: dented lid; no spout (lost: yes)."};
  std::unique_ptr<TextDetector> detector = Detector("en");
  ASSERT_NE(detector, nullptr);
  for (int32_t px : {32, 36, 40}) {
    SCOPED_TRACE(::testing::Message() << px << " px");
    std::unique_ptr<TextRenderer> font = TextRenderer::Open(kNotoMono, px);
    ASSERT_NE(font, nullptr);
    const std::unique_ptr<Page> page = BlackLinesPage(*font, kLines);
    ASSERT_NE(page, nullptr);
    std::vector<DetectionBox> detections;
    ASSERT_TRUE(detector->Detect(page->pix(), nullptr, &detections).ok());
    for (size_t t = 0; t < page->lines().size(); ++t) {
      const testing::TruthLine& line = page->lines()[t];
      const double line_top = std::min(line.box.corner[0].y, line.box.corner[1].y);
      const double line_height = std::max(line.box.corner[2].y, line.box.corner[3].y) - line_top;
      int lost = 0;
      for (const RotatedRect& ch : line.chars) {
        // Marks in the wide gaps of fixed pitch stand between a line's
        // pieces: letters and digits only.
        if (ch.corner[2].y - ch.corner[0].y < 0.4 * line_height) continue;
        const double x = (ch.corner[0].x + ch.corner[2].x) / 2;
        const double y = (ch.corner[0].y + ch.corner[2].y) / 2;
        bool boxed = false;
        for (const DetectionBox& d : detections) {
          const BoundingBox& b = d.box();
          boxed = boxed || (x >= b.left() && x <= b.left() + b.width() && y >= b.top() &&
                            y <= b.top() + b.height() && b.height() <= 1.25 * line_height);
        }
        lost += !boxed;
      }
      EXPECT_EQ(lost, 0) << "characters of \"" << kLines[t] << "\" in no box of its height";
    }
  }
}

// Fixed-pitch print leaves a whole cell between words and around marks:
// a line came out in pieces (at ", c. 19" a letter between two marks stood
// too far from both sides to group; a piece with a quote mark or a
// descender was too high to merge with its neighbour), read apart and out
// of order. With merging, each line is one box holding all its characters,
// marks too (but a closing period).
TEST(GlossarRealTextTest, FixedPitchLinesAreOneBoxEach) {
  const char* const kFaces[] = {"/usr/share/fonts/truetype/noto/NotoMono-Regular.ttf",
                                "/usr/share/fonts/truetype/freefont/FreeMono.ttf"};
  const std::vector<std::string> kLines = {
      "Shelf 4: pine box, c. 1875. Two lids.", "\"Which way?\" said Ida. \"Go left!\"",
      "Hours: Tue 8-2 & Thu 3-7. Fee: 6-9.", "Note: one handle; no key (worn: yes)."};
  std::unique_ptr<TextDetector> detector = Detector("merged");
  ASSERT_NE(detector, nullptr);
  for (const char* face : kFaces) {
    for (int32_t px : {16, 24, 32}) {
      SCOPED_TRACE(::testing::Message() << face << " " << px << " px");
      std::unique_ptr<TextRenderer> font = TextRenderer::Open(face, px);
      ASSERT_NE(font, nullptr);
      const std::unique_ptr<Page> page = BlackLinesPage(*font, kLines);
      ASSERT_NE(page, nullptr);
      std::vector<DetectionBox> detections;
      ASSERT_TRUE(detector->Detect(page->pix(), nullptr, &detections).ok());
      EXPECT_EQ(detections.size(), kLines.size());
      for (size_t t = 0; t < page->lines().size(); ++t) {
        // The box that holds the line's first character holds them all.
        const BoundingBox* box = nullptr;
        std::string inked;  // the line's characters with ink, as `chars` holds them
        for (char c : kLines[t]) {
          if (c != ' ') inked += c;
        }
        std::string lost;
        const std::vector<RotatedRect>& chars = page->lines()[t].chars;
        ASSERT_EQ(chars.size(), inked.size());
        for (size_t i = 0; i < chars.size(); ++i) {
          const RotatedRect& ch = chars[i];
          const double x = (ch.corner[0].x + ch.corner[2].x) / 2;
          const double y = (ch.corner[0].y + ch.corner[2].y) / 2;
          auto holds = [&](const BoundingBox& b) {
            return x >= b.left() && x <= b.left() + b.width() && y >= b.top() &&
                   y <= b.top() + b.height();
          };
          if (box == nullptr) {
            for (const DetectionBox& d : detections) {
              if (holds(d.box())) box = &d.box();
            }
          }
          // A closing period stands in the middle of its cell, in FreeMono
          // more than half the line's height past the last glyph: beyond
          // the marks joined to a line and its padding.
          if (i + 1 == chars.size() && inked[i] == '.') continue;
          if (box == nullptr || !holds(*box)) lost += inked[i];
        }
        EXPECT_EQ(lost, "") << "characters of \"" << kLines[t] << "\" outside its first box";
      }
    }
  }
}

// Red text on a grey ground of the same luminance: invisible to the grey
// pass, found by the saturation pass, whose detections carry their crops.
TEST(GlossarRealTextTest, RedOnGreyNeedsTheSaturationPass) {
  std::unique_ptr<Page> page = LatinPage(24);
  PixPtr colour(pixCreate(page->width(), page->height(), 32));
  for (int y = 0; y < page->height(); ++y) {
    for (int x = 0; x < page->width(); ++x) {
      l_uint32 v = 0;
      pixGetPixel(page->pix(), x, y, &v);
      // (77 R + 150 G + 29 B + 128) >> 8 is 77 for pure red and for grey 77.
      const l_uint32 rgb = v < 128 ? (255u << 24) : (77u << 24 | 77u << 16 | 77u << 8);
      pixSetPixel(colour.get(), x, y, rgb);
    }
  }
  std::vector<DetectionBox> grey_only;
  ASSERT_TRUE(Detector("en")->Detect(colour.get(), nullptr, &grey_only).ok());
  EXPECT_TRUE(grey_only.empty());

  std::vector<DetectionBox> both;
  ASSERT_TRUE(Detector("saturation")->Detect(colour.get(), nullptr, &both).ok());
  const LineMatchResult m = MatchLines(page->LineBoxes(), Boxes(both));
  std::printf("red on grey, saturation pass %s\n", m.Summary().c_str());
  EXPECT_EQ(m.Recall(), 1.0);
  ASSERT_FALSE(both.empty());
  for (const DetectionBox& d : both) {
    ASSERT_TRUE(d.has_image());
    EXPECT_EQ(d.image_kind(), 0);
    PixPtr crop(
        pixReadMemSpix(reinterpret_cast<const l_uint8*>(d.image().data()), d.image().size()));
    ASSERT_NE(crop, nullptr);
    BoxPtr hull(BoundingBoxToBox(d.box()));
    const BoxGeometry g = GetBoxGeometry(hull.get());
    EXPECT_EQ(pixGetWidth(crop.get()), g.w);
    EXPECT_EQ(pixGetHeight(crop.get()), g.h);
  }
}

// The tool prints what the detector returns.
TEST(GlossarRealTextTest, DetectLinesToolPrintsTheSameDetections) {
  std::unique_ptr<Page> page = LatinPage(24);
  const util::ScratchDir scratch("detect_lines_");
  ASSERT_FALSE(scratch.path().empty());
  const std::string png = scratch.File("page.png");
  const std::string settings = scratch.File("settings.pb");
  ASSERT_TRUE(page->WritePng(png));
  TextDetectorSettings envelope;
  envelope.set_detector_name("GlossarTextDetector");
  envelope.set_detector_settings(SettingsBytes("en"));
  {
    std::ofstream out(settings, std::ios::binary);
    out << envelope.SerializeAsString();
  }
  std::vector<DetectionBox> detections;
  ASSERT_TRUE(Detector("en")->Detect(page->pix(), nullptr, &detections).ok());
  std::ostringstream expected;
  for (const DetectionBox& d : detections) {
    char line[128];
    std::snprintf(line, sizeof(line), "%d %d %d %d %.3f %.3f\n", d.box().left(), d.box().top(),
                  d.box().width(), d.box().height(), d.box().angle(), d.confidence());
    expected << line;
  }
  const std::string out = scratch.File("out.txt");
  ASSERT_EQ(std::system((std::string(DETECT_LINES_PATH) + " " + settings + " " + png + " > " + out +
                         " 2>/dev/null")
                            .c_str()),
            0);
  EXPECT_EQ(ReadFile(out), expected.str());
  EXPECT_FALSE(detections.empty());
}

}  // namespace
}  // namespace scene
}  // namespace ocr
