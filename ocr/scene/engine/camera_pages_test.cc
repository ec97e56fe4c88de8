// The main road's engine on frames as a phone camera takes them: sensor
// noise, a shadow across the page, a textured ground and a photograph with
// no text, print over a photograph or over its wires, 48 MP frames, and
// lines the detector boxed in pieces. Each frame is read as the native
// methods hand it over (32 bits). The texts are of none of the models'
// training material.
#include <leptonica/allheaders.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "ocr/scene/engine/lexigram_engine.h"
#include "ocr/scene/engine/ocr_engine.h"
#include "ocr/scene/engine/testing/main_road_engine.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/testing/line_match.h"
#include "ocr/scene/testing/page_builder.h"
#include "ocr/scene/testing/text_render.h"
#include "ocr/scene/utils/data_dirs.h"
#include "tools/ocr_render_page/page_cer.h"
#include "util/files/file.h"

namespace ocr {
namespace {

using scene::BoxPtr;
using scene::PixPtr;
using scene::testing::IntersectionArea;
using scene::testing::Page;
using scene::testing::RotatedRect;
using scene::testing::TextRenderer;

const std::vector<std::string> kText = {
    "the ferry leaves when the tide turns",
    "we painted the fence before the rain",
};
// A block of print for a whole frame: at 20 px in a 48 MP frame, its lines
// are 10 px high where the frame is detected, and the shorter ones were lost.
const std::vector<std::string> kBlock = {
    "the ferry leaves when the tide turns",
    "we painted the fence before the rain",
    "two boxes of pears",
    "a kettle on the stove",
    "the lamp by the door was left on all night",
    "she wrote the date",
};

// `lines` in DejaVu Sans at `size` px, black on white, from (x, y) of a
// page of at least `width` x `height`.
std::unique_ptr<Page> MakePage(const std::vector<std::string>& lines, int size, int width = 0,
                               int height = 0, int x = -1, int y = -1) {
  std::unique_ptr<TextRenderer> font = TextRenderer::Open(scene::testing::kDejaVuSansPath, size);
  EXPECT_NE(font, nullptr);
  if (font == nullptr) return nullptr;
  const int step = font->line_height() * 3 / 2;
  const int margin = 2 * font->line_height();
  int w = 0;
  for (const std::string& l : lines) w = std::max(w, font->Advance(l));
  auto page = std::make_unique<Page>(std::max(width, w + 2 * margin),
                                     std::max(height, 2 * margin + step * int(lines.size())), 255);
  int baseline = (y < 0 ? margin : y) + font->ascent();
  for (const std::string& l : lines) {
    EXPECT_TRUE(page->AddLine(*font, l, x < 0 ? margin : x, baseline, 0)) << l;
    baseline += step;
  }
  return page;
}

struct Read {
  std::vector<std::string> lines;
  std::vector<float> confidences;
  std::vector<scene::BoundingBox> boxes;
  int status = 0;
  std::string message;
  double ms = 0;  // the engine's call
  std::string text() const {
    std::string t;
    for (size_t i = 0; i < lines.size(); ++i) t += (i ? "\n" : "") + lines[i];
    return t;
  }
};

// Reads a 32-bit frame.
Read ReadFrame(scene::OcrEngine* engine, Pix* frame) {
  Read r;
  std::vector<scene::LineBox> lines;
  scene::OcrQueryContext context;
  const auto start = std::chrono::steady_clock::now();
  engine->OcrBoxedPix(frame, nullptr, nullptr, nullptr, {}, {}, {}, &lines, &context, nullptr);
  r.ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  r.status = context.meta_results.status_code();
  r.message = context.meta_results.status_message();
  for (const scene::LineBox& l : lines) {
    r.lines.push_back(l.utf8_string());
    r.confidences.push_back(l.confidence());
    r.boxes.push_back(l.box());
  }
  return r;
}

Read ReadPage(scene::OcrEngine* engine, Pix* grey) {
  PixPtr page(pixConvertTo32(grey));
  const Read r = ReadFrame(engine, page.get());
  return r;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string t;
  for (size_t i = 0; i < lines.size(); ++i) t += (i ? "\n" : "") + lines[i];
  return t;
}

class CameraPagesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    engine_ = scene::testing::MainRoadEngine(LATIN_DIR).release();
    ASSERT_NE(engine_, nullptr);
    ASSERT_TRUE(engine_->IsInitialized());
  }
  static void TearDownTestSuite() {
    delete engine_;
    engine_ = nullptr;
  }
  static scene::OcrEngine* engine_;
};
scene::OcrEngine* CameraPagesTest::engine_ = nullptr;

// Four lines that under sensor noise and JPEG 60 (seed 1) left one line
// whose two binary values' shares of plausible components came out alike:
// it was read as light on dark, all garbage.
const std::vector<std::string> kFourLines = {
    "the ferry leaves when the tide turns",
    "we painted the fence before the rain",
    "two boxes of pears and a kettle on the stove",
    "the lamp by the door was left on all night",
};

// One line with a glyph far above the others: the ring of the "Å" made the
// line's box a fifth taller, and the whole line was read as smaller print
// ("h" as "n", "l" as "r").
const std::vector<std::string> kTallGlyph = {
    "the gap was one \u00c5ngstr\u00f6m wide at the hinge",
};

// Each camera fault on its own: every line is read once, and close to its
// truth.
TEST_F(CameraPagesTest, CameraFaultsReadEveryLineOnce) {
  struct Case {
    const char* name;
    int size;
    std::function<void(Page*)> distort;
    double max_cer;
    const std::vector<std::string>* text = &kText;
  } cases[] = {
      {"noise sigma 10", 28, [](Page* p) { p->AddNoise(10, 104); }, 0.05},
      {"noise sigma 12, blur, JPEG 60", 28,
       [](Page* p) {
         p->AddNoise(12, 7);
         p->BlockBlur(1);
         p->JpegRoundTrip(60);
       },
       0.08},
      {"noise sigma 10, JPEG 60", 28,
       [](Page* p) {
         p->AddNoise(10, 1);
         p->JpegRoundTrip(60);
       },
       0.03, &kFourLines},
      {"the same, light on dark", 28,
       [](Page* p) {
         p->AddNoise(10, 1);
         p->JpegRoundTrip(60);
         p->Invert();
       },
       0.03, &kFourLines},
      {"shadow 255 to 107", 28, [](Page* p) { p->IlluminationGradient(1.0, 0.42); }, 0.05},
      {"shadow 107 to 255", 24, [](Page* p) { p->IlluminationGradient(0.42, 1.0); }, 0.05},
      // Too small for the detector to chain its glyphs: detected again, and
      // read, at twice the size.
      {"10 px print", 10, [](Page*) {}, 0.45, &kFourLines},
      // Above the glyph classifier's sizes: the detector gave a second,
      // shorter box of each line, read with its ascenders as x-height.
      {"96 px print", 96, [](Page*) {}, 0.05},
      // "Å" and "ö" are outside the classifier's alphabet: the rest of the
      // line reads, in the size of its other glyphs.
      {"a tall glyph", 32, [](Page*) {}, 0.08, &kTallGlyph},
  };
  for (const Case& c : cases) {
    std::unique_ptr<Page> page = MakePage(*c.text, c.size);
    c.distort(page.get());
    const Read r = ReadPage(engine_, page->pix());
    const double cer = pages::CompareText(r.text(), Joined(*c.text)).rate();
    std::printf("%s: %zu lines, CER %.4f\n%s\n", c.name, r.lines.size(), cer, r.text().c_str());
    for (float f : r.confidences) std::printf(" %.3f", f);
    std::printf("\n");
    EXPECT_EQ(r.lines.size(), c.text->size()) << c.name;
    EXPECT_LE(cer, c.max_cer) << c.name;
  }
}

// Print of 10 to 16 px reads from the page at twice its size (the
// segmenter and the classifiers get four times its pixels): every line
// once, and each line's box comes back on its print in the page's own
// coordinates.
TEST_F(CameraPagesTest, SmallPrintReadsAtTwiceItsSize) {
  const struct {
    int size;
    double max_cer;
  } cases[] = {{10, 0.2}, {14, 0.015}};
  for (const auto& c : cases) {
    std::unique_ptr<Page> page = MakePage(kFourLines, c.size);
    const Read r = ReadPage(engine_, page->pix());
    const double cer = pages::CompareText(r.text(), Joined(kFourLines)).rate();
    std::printf("%d px: %zu lines, CER %.4f\n%s\n", c.size, r.lines.size(), cer, r.text().c_str());
    EXPECT_LE(cer, c.max_cer) << c.size << " px";
    EXPECT_EQ(r.lines.size(), kFourLines.size()) << c.size << " px";
    for (size_t i = 0; i < r.boxes.size() && r.boxes.size() == kFourLines.size(); ++i) {
      const scene::BoundingBox& b = r.boxes[i];
      const RotatedRect truth = page->lines()[i].box;
      const RotatedRect read =
          RotatedRect::FromTopLeft(b.left(), b.top(), b.width(), b.height(), b.angle());
      EXPECT_GE(IntersectionArea(truth, read), 0.9 * truth.Area()) << c.size << " px, line " << i;
      EXPECT_LE(read.Area(), 4 * truth.Area()) << c.size << " px, line " << i;
    }
  }
}

// `frame` read by `tasks` (each line from clean-up to text in a task of its
// own, the text classifier in one beside them) and by `steps` (one thread:
// the classifier first, then every line through each step before the next)
// gives the same lines, the same records of the crops and segments, and the
// same verdicts on the detections. Returns the lines.
size_t ExpectTasksReadAsSteps(scene::OcrEngine* tasks, scene::OcrEngine* steps, Pix* frame) {
  std::vector<scene::LineBox> lines[2];
  scene::OcrQueryContext records[2];
  scene::OcrEngine* engines[2] = {tasks, steps};
  bool ok[2];
  for (int e = 0; e < 2; ++e) {
    ok[e] = engines[e]->OcrBoxedPix(frame, nullptr, nullptr, nullptr, {}, {}, {}, &lines[e],
                                    &records[e], nullptr);
  }
  EXPECT_TRUE(ok[0]);
  EXPECT_TRUE(ok[1]);
  EXPECT_EQ(records[0].meta_results.status_code(), 0);
  EXPECT_EQ(records[1].meta_results.status_code(), 0);
  EXPECT_EQ(lines[0].size(), lines[1].size());
  for (size_t i = 0; i < std::min(lines[0].size(), lines[1].size()); ++i) {
    EXPECT_EQ(lines[0][i].SerializeAsString(), lines[1][i].SerializeAsString()) << "line " << i;
  }
  EXPECT_EQ(records[0].final_detections.size(), records[1].final_detections.size());
  for (size_t i = 0;
       i < std::min(records[0].final_detections.size(), records[1].final_detections.size()); ++i) {
    EXPECT_EQ(records[0].final_detections[i].SerializeAsString(),
              records[1].final_detections[i].SerializeAsString())
        << "detection " << i;
  }
  EXPECT_EQ(records[0].detection_boxes.size(), records[1].detection_boxes.size());
  const int n = records[1].crop_images != nullptr ? pixaGetCount(records[1].crop_images.get()) : 0;
  EXPECT_EQ(records[0].crop_images != nullptr ? pixaGetCount(records[0].crop_images.get()) : 0, n);
  if (n > 0 && records[0].crop_images != nullptr &&
      pixaGetCount(records[0].crop_images.get()) == n) {
    EXPECT_EQ(boxaGetCount(records[0].crop_boxes.get()), boxaGetCount(records[1].crop_boxes.get()));
    for (int k = 0; k < n; ++k) {
      int same = 0;
      pixEqual(records[0].crop_images->pix[k], records[1].crop_images->pix[k], &same);
      EXPECT_TRUE(same) << "crop " << k;
      boxEqual(records[0].crop_boxes->box[k], records[1].crop_boxes->box[k], &same);
      EXPECT_TRUE(same) << "crop box " << k;
    }
  }
  EXPECT_EQ(records[0].segment_boxes.size(), records[1].segment_boxes.size());
  for (size_t k = 0; k < std::min(records[0].segment_boxes.size(), records[1].segment_boxes.size());
       ++k) {
    EXPECT_EQ(records[0].segment_boxes[k].size(), records[1].segment_boxes[k].size()) << k;
    EXPECT_GT(records[1].segment_boxes[k].size(), 0u) << k;
    for (size_t b = 0;
         b < std::min(records[0].segment_boxes[k].size(), records[1].segment_boxes[k].size());
         ++b) {
      EXPECT_EQ(records[0].segment_boxes[k][b].SerializeAsString(),
                records[1].segment_boxes[k][b].SerializeAsString());
    }
  }
  return lines[1].size();
}

// The main road's engine on one thread: every step for every line in turn.
std::unique_ptr<scene::OcrEngine> StepByStepEngine() {
  std::unique_ptr<scene::OcrEngine> made = scene::testing::MainRoadEngine(LATIN_DIR);
  auto* steps = dynamic_cast<scene::LexigramEngine*>(made.get());
  EXPECT_NE(steps, nullptr);
  if (steps != nullptr) steps->mutable_settings()->set_second_num_threads(1);
  return made;
}

// Frames whose lines the clean-up changes (grain, a shadow, a tilt) read the
// same with each line in a task of its own as step by step.
TEST_F(CameraPagesTest, LinesReadInTheirOwnTasksAsStepByStep) {
  auto* tasks = dynamic_cast<scene::LexigramEngine*>(engine_);
  ASSERT_NE(tasks, nullptr);
  ASSERT_GE(tasks->settings().second_num_threads(), 2);
  std::unique_ptr<scene::OcrEngine> steps = StepByStepEngine();
  const std::function<void(Page*)> frames[] = {
      [](Page* p) {
        p->AddNoise(10, 1);
        p->JpegRoundTrip(60);
      },
      [](Page* p) {
        p->IlluminationGradient(1.0, 0.42);
        p->Rotate(3);
      },
  };
  for (size_t f = 0; f < std::size(frames); ++f) {
    SCOPED_TRACE(::testing::Message() << "frame " << f);
    std::unique_ptr<Page> page = MakePage(kFourLines, 28);
    frames[f](page.get());
    PixPtr frame(pixConvertTo32(page->pix()));
    EXPECT_EQ(ExpectTasksReadAsSteps(engine_, steps.get(), frame.get()), kFourLines.size());
  }
}

// A 48 MP frame (8000 x 6000) with 20 px text reads it; with text too small
// for such a frame's detection scale the answer says so instead of coming
// back empty and "successful".
TEST_F(CameraPagesTest, FramesAboveTwelveMegapixels) {
  struct Case {
    int width, height, size;
    bool read;
    const std::vector<std::string>& text;
  } cases[] = {{8000, 6000, 20, true, kText},
               {8000, 6000, 20, true, kBlock},
               {8000, 2000, 10, false, kText}};
  for (const Case& c : cases) {
    // The text on a white frame, two fifths in from its top left corner.
    std::unique_ptr<Page> page = MakePage(c.text, c.size);
    PixPtr text(pixConvertTo32(page->pix()));
    PixPtr frame(pixCreate(c.width, c.height, 32));
    pixSetAll(frame.get());
    pixRasterop(frame.get(), c.width * 2 / 5, c.height * 2 / 5, pixGetWidth(text.get()),
                pixGetHeight(text.get()), PIX_SRC, text.get(), 0, 0);
    const Read r = ReadFrame(engine_, frame.get());
    const double cer = pages::CompareText(r.text(), Joined(c.text)).rate();
    std::printf("%dx%d, %d px: status %d \"%s\", %zu lines, CER %.4f, %.0f ms\n%s\n", c.width,
                c.height, c.size, r.status, r.message.c_str(), r.lines.size(), cer, r.ms,
                r.text().c_str());
    if (c.read) {
      EXPECT_EQ(r.status, 0) << r.message;
      EXPECT_EQ(r.lines.size(), c.text.size());
      EXPECT_LE(cer, 0.05);
    } else {
      EXPECT_TRUE(r.lines.empty());
      EXPECT_EQ(r.status, 11);  // out of range
      EXPECT_NE(r.message.find("text under 20 px is not found"), std::string::npos) << r.message;
    }
  }
}

// A ground of blotches and grain, as a textured surface gives it: a coarse
// random field (one value every `cell` pixels, linearly interpolated) plus
// Gaussian grain.
Pix* Texture(int width, int height, int cell, double spread, double grain, uint32_t seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> coarse(128, spread), fine(0, grain);
  const int cw = width / cell + 2, ch = height / cell + 2;
  std::vector<double> field(static_cast<size_t>(cw) * ch);
  for (double& v : field) v = coarse(random);
  Pix* pix = pixCreate(width, height, 8);
  for (int y = 0; y < height; ++y) {
    const double fy = static_cast<double>(y) / cell;
    const int iy = static_cast<int>(fy);
    for (int x = 0; x < width; ++x) {
      const double fx = static_cast<double>(x) / cell;
      const int ix = static_cast<int>(fx);
      const double tx = fx - ix, ty = fy - iy;
      auto at = [&](int i, int j) { return field[static_cast<size_t>(j) * cw + i]; };
      const double v = (1 - ty) * ((1 - tx) * at(ix, iy) + tx * at(ix + 1, iy)) +
                       ty * ((1 - tx) * at(ix, iy + 1) + tx * at(ix + 1, iy + 1)) + fine(random);
      pixSetPixel(pix, x, y, static_cast<l_uint32>(std::clamp(v, 0.0, 255.0)));
    }
  }
  return pix;
}

// A textured ground without text gives no line of text, whatever the
// detector takes for lines in it: the text classifier and the line
// confidence floor of the road's settings drop them.
TEST_F(CameraPagesTest, TexturedGroundGivesNoLine) {
  struct Case {
    int cell;
    double spread, grain;
  } cases[] = {{8, 60, 25}, {4, 50, 15}, {16, 70, 30}};
  uint32_t seed = 11;
  for (const Case& c : cases) {
    PixPtr ground(Texture(1200, 800, c.cell, c.spread, c.grain, seed++));
    const Read r = ReadPage(engine_, ground.get());
    for (size_t i = 0; i < r.lines.size(); ++i) {
      std::printf("texture %d: %.3f %s\n", c.cell, r.confidences[i], r.lines[i].c_str());
    }
    EXPECT_TRUE(r.lines.empty()) << c.cell << ": " << r.text();
  }
}

// A street photograph of our own (RGB, 32 bits): sky falling to ground,
// towers whose windows stand in rows, a pole across it, a little blur and
// grain. Rows of windows are what the detector strings into "lines" ("llll",
// read at line confidences up to 0.62). `contrast` below 1 lightens it
// towards white, as a picture printed pale under text.
Pix* StreetPhoto(int width, int height, uint32_t seed, double contrast = 1.0) {
  std::mt19937 random(seed);
  auto uniform = [&](double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(random);
  };
  PixPtr pix(pixCreate(width, height, 32));
  double top[3], bottom[3];
  for (int c = 0; c < 3; ++c) top[c] = uniform(60, 230), bottom[c] = uniform(20, 180);
  for (int y = 0; y < height; ++y) {
    const double t = static_cast<double>(y) / height;
    l_uint32 v = 0;
    composeRGBPixel(static_cast<int>(top[0] * (1 - t) + bottom[0] * t),
                    static_cast<int>(top[1] * (1 - t) + bottom[1] * t),
                    static_cast<int>(top[2] * (1 - t) + bottom[2] * t), &v);
    for (int x = 0; x < width; ++x) pixSetPixel(pix.get(), x, y, v);
  }
  auto colour = [&]() {
    l_uint32 v = 0;
    composeRGBPixel(static_cast<int>(uniform(0, 255)), static_cast<int>(uniform(0, 255)),
                    static_cast<int>(uniform(0, 255)), &v);
    return v;
  };
  for (int b = 0; b < 5; ++b) {
    const int bw = static_cast<int>(uniform(0.08, 0.2) * width);
    const int bh = static_cast<int>(uniform(0.4, 0.8) * height);
    const int x0 = static_cast<int>(uniform(0, width - bw));
    BoxPtr wall(boxCreate(x0, height - bh, bw, bh));
    pixSetInRectArbitrary(pix.get(), wall.get(), colour());
    const l_uint32 window = colour();
    const int step = static_cast<int>(uniform(14, 30));
    for (int wy = height - bh + step / 2; wy + step < height; wy += 2 * step) {
      for (int wx = x0 + step / 2; wx + step < x0 + bw; wx += 2 * step) {
        BoxPtr w(boxCreate(wx, wy, step, step));
        pixSetInRectArbitrary(pix.get(), w.get(), window);
      }
    }
  }
  pixRenderLineArb(pix.get(), static_cast<int>(uniform(0, width)), 0,
                   static_cast<int>(uniform(0, width)), height, 4, 40, 40, 40);
  Pix* blurred = pixBlockconv(pix.get(), 1, 1);
  std::normal_distribution<double> grain(0, 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      l_uint32 v = 0;
      pixGetPixel(blurred, x, y, &v);
      int rgb[3];
      extractRGBValues(v, &rgb[0], &rgb[1], &rgb[2]);
      const double g = grain(random);
      for (int& c : rgb) {
        c = static_cast<int>(std::clamp(255 - contrast * (255 - c) + g, 0.0, 255.0));
      }
      composeRGBPixel(rgb[0], rgb[1], rgb[2], &v);
      pixSetPixel(blurred, x, y, v);
    }
  }
  return blurred;
}

// kText at 28 px over StreetPhoto(seed) made pale.
Pix* PrintOverPhoto(uint32_t seed) {
  std::unique_ptr<Page> page = MakePage(kText, 28, 1200, 800, 80, 300);
  Pix* printed = StreetPhoto(1200, 800, seed, 0.45);
  for (int y = 0; y < 800; ++y) {
    for (int x = 0; x < 1200; ++x) {
      l_uint32 ink = 0, v = 0;
      pixGetPixel(page->pix(), x, y, &ink);
      pixGetPixel(printed, x, y, &v);
      int r, g, b;
      extractRGBValues(v, &r, &g, &b);
      const int i = static_cast<int>(ink);
      composeRGBPixel(std::min(r, i), std::min(g, i), std::min(b, i), &v);
      pixSetPixel(printed, x, y, v);
    }
  }
  return printed;
}

// A photograph alone gives no line; print over the same photograph, made
// pale, still reads line by line.
TEST_F(CameraPagesTest, PhotographGivesNoLineButPrintOverItReads) {
  for (uint32_t seed : {3u, 8u}) {
    PixPtr photo(StreetPhoto(1200, 800, seed));
    const Read alone = ReadFrame(engine_, photo.get());
    for (size_t i = 0; i < alone.lines.size(); ++i) {
      std::printf("photo %u: %.3f %s\n", seed, alone.confidences[i], alone.lines[i].c_str());
    }
    // Before the text classifier these gave 27 and 45 lines; with its first
    // model one row of light windows on a dark wall, crossed by the pole,
    // still scored as print ("gsrrarry;").
    EXPECT_TRUE(alone.lines.empty()) << seed << ": " << alone.text();

    PixPtr printed(PrintOverPhoto(seed));
    const Read r = ReadFrame(engine_, printed.get());
    const double cer = pages::CompareText(r.text(), Joined(kText)).rate();
    std::printf("print over photo %u: %zu lines, CER %.4f\n%s\n", seed, r.lines.size(), cer,
                r.text().c_str());
    EXPECT_EQ(r.lines.size(), kText.size()) << seed;
    EXPECT_LE(cer, 0.05) << seed;
  }
}

// kFourLines at 28 px, black, over a grey ground (200) that straight
// strokes cross, `width` px wide and as dark as `shade`, softened as a
// photograph's edges are; the print itself is sharp. Each wire runs from
// (x0, y0) to (x1, y1) in percent of the page.
Pix* PrintOverWires(const std::vector<std::array<int, 4>>& wires, int width, int shade) {
  std::unique_ptr<Page> page = MakePage(kFourLines, 28);
  const int w = page->width(), h = page->height();
  PixPtr strokes(pixCreate(w, h, 8));
  pixSetAll(strokes.get());
  for (const std::array<int, 4>& wire : wires) {
    pixRenderLine(strokes.get(), wire[0] * w / 100, wire[1] * h / 100, wire[2] * w / 100,
                  wire[3] * h / 100, width, L_CLEAR_PIXELS);
  }
  PixPtr soft(pixBlockconv(strokes.get(), 1, 1));
  Pix* out = pixCreate(w, h, 8);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      l_uint32 ink = 0, stroke = 0;
      pixGetPixel(page->pix(), x, y, &ink);
      pixGetPixel(soft.get(), x, y, &stroke);
      const int ground = 200 - (255 - static_cast<int>(stroke)) * (200 - shade) / 255;
      pixSetPixel(out, x, y, static_cast<l_uint32>(std::min<int>(ground, ink)));
    }
  }
  return out;
}

// Wires of a photograph behind the print (thin dark strokes at shallow
// angles) touch the glyphs they cross: joined with them into one component,
// they took those glyphs out of their lines or cut a line in two. Every line
// reads once, whole.
TEST_F(CameraPagesTest, WiresBehindThePrintLeaveItsLinesWhole) {
  struct Case {
    std::vector<std::array<int, 4>> wires;
    int width, shade;
  } cases[] = {
      {{{0, 87, 100, 20}}, 2, 110},
      {{{0, 97, 100, 56}, {0, 96, 100, 9}, {0, 19, 100, 100}}, 2, 110},
      {{{0, 82, 100, 34}}, 3, 130},
  };
  for (const Case& c : cases) {
    PixPtr pix(PrintOverWires(c.wires, c.width, c.shade));
    const Read r = ReadPage(engine_, pix.get());
    const double cer = pages::CompareText(r.text(), Joined(kFourLines)).rate();
    std::printf("%zu wires, %d px, grey %d: %zu lines, CER %.4f\n%s\n", c.wires.size(), c.width,
                c.shade, r.lines.size(), cer, r.text().c_str());
    EXPECT_EQ(r.lines.size(), kFourLines.size()) << c.wires.size() << " wires";
    EXPECT_LE(cer, 0.02) << c.wires.size() << " wires";
  }
}

// The lines of a picture that the text classifier drops are dropped as well
// when the classifier runs beside the lines' tasks as when it runs before
// them: the same lines, records and verdicts, on a photograph alone and with
// print over it. A photograph whose every line is dropped reads as a page
// without text (it was an internal error, with no message).
TEST_F(CameraPagesTest, LinesTheClassifierDropsBesideTheTasksAsBeforeThem) {
  std::unique_ptr<scene::OcrEngine> steps = StepByStepEngine();
  for (uint32_t seed : {3u, 8u}) {
    SCOPED_TRACE(::testing::Message() << "photo " << seed);
    PixPtr photo(StreetPhoto(1200, 800, seed));
    PixPtr printed(PrintOverPhoto(seed));
    const struct {
      Pix* frame;
      size_t lines;
    } frames[] = {{photo.get(), 0}, {printed.get(), kText.size()}};
    int dropped = 0;
    for (const auto& f : frames) {
      EXPECT_EQ(ExpectTasksReadAsSteps(engine_, steps.get(), f.frame), f.lines);
      scene::OcrQueryContext record;
      std::vector<scene::LineBox> lines;
      engine_->OcrBoxedPix(f.frame, nullptr, nullptr, nullptr, {}, {}, {}, &lines, &record,
                           nullptr);
      for (const scene::DetectionBox& d : record.final_detections) dropped += d.confidence() < 0;
    }
    EXPECT_GT(dropped, 0) << "no line of the picture was dropped";
  }
}

// Fixed-pitch print leaves a wide gap after a period ("Mrs. Lane"): the
// detector boxed such a line in two, and the piece of its start came out as
// a line of its own, after the rest of its line. The pieces are joined in
// reading order, while columns set two line heights apart stay apart.
TEST_F(CameraPagesTest, PiecesOfALineAreJoinedInReadingOrder) {
  const char kFreeMono[] = "/usr/share/fonts/truetype/freefont/FreeMono.ttf";
  const std::vector<std::string> kNotes = {
      "Mrs. Lane will sign for the parcel when it comes.",
      "The van comes at noon; leave the boxes by the gate.",
      "Ask Mr. Hill at the front desk for the keys.",
  };
  struct Case {
    const char* name;
    const char* font;
    int size;
    std::vector<std::vector<std::string>> columns;  // side by side, read left first
  } cases[] = {
      {"fixed pitch 24 px", kFreeMono, 24, {kNotes}},
      {"fixed pitch 26 px", kFreeMono, 26, {kNotes}},
      {"two columns",
       scene::testing::kDejaVuSansPath,
       24,
       {{"the ferry leaves", "we painted the", "two boxes of"},
        {"when the tide turns", "fence before rain", "pears and a kettle"}}},
      // The right column's first line stands higher (its capitals over the
      // left one's short letters): its block is numbered first, and its
      // lines came out before the left column's.
      {"two columns, the right one higher",
       kFreeMono,
       24,
       {{"at our cat", "across the", "bay in a"}, {"The lake was", "calm and the", "sun was low"}}},
  };
  for (const Case& c : cases) {
    std::unique_ptr<TextRenderer> font = TextRenderer::Open(c.font, c.size);
    ASSERT_NE(font, nullptr) << c.font;
    const int step = font->line_height() * 3 / 2;
    const int margin = 2 * font->line_height();
    std::vector<int> lefts;
    std::vector<std::string> truth;
    int x = margin, rows = 0;
    for (const auto& column : c.columns) {
      lefts.push_back(x);
      int w = 0;
      for (const std::string& l : column) w = std::max(w, font->Advance(l));
      x += w + 2 * font->line_height();
      rows = std::max(rows, static_cast<int>(column.size()));
      truth.insert(truth.end(), column.begin(), column.end());
    }
    Page page(x + margin, 2 * margin + step * rows, 255);
    for (size_t k = 0; k < c.columns.size(); ++k) {
      int baseline = margin + font->ascent();
      for (const std::string& l : c.columns[k]) {
        ASSERT_TRUE(page.AddLine(*font, l, lefts[k], baseline, 0)) << l;
        baseline += step;
      }
    }
    const Read r = ReadPage(engine_, page.pix());
    std::printf("%s:\n%s\n", c.name, r.text().c_str());
    ASSERT_EQ(r.lines.size(), truth.size()) << c.name << ":\n" << r.text();
    for (size_t k = 0; k < truth.size(); ++k) {
      EXPECT_LE(pages::CompareText(r.lines[k], truth[k]).rate(), 0.1)
          << c.name << ": line " << k << " \"" << r.lines[k] << "\"";
    }
  }
}

// `lines` in `font` on white, with room for them turned by `degrees`, then
// under sensor noise of deviation `noise` (none at 0) from `seed`.
std::unique_ptr<Page> TiltedPage(const TextRenderer& font, const std::vector<std::string>& lines,
                                 double degrees, double noise, uint32_t seed) {
  const int step = font.line_height() * 3 / 2;
  const int margin = 2 * font.line_height();
  int w = 0;
  for (const std::string& l : lines) w = std::max(w, font.Advance(l));
  auto page =
      std::make_unique<Page>(w + 2 * margin, 2 * margin + step * int(lines.size()) + w / 6, 255);
  int baseline = margin + w / 12 + font.ascent();
  for (const std::string& l : lines) {
    if (!page->AddLine(font, l, margin, baseline, 0)) return nullptr;
    baseline += step;
  }
  page->Rotate(degrees);
  if (noise > 0) page->AddNoise(noise, seed);
  return page;
}

// A page of one or two short lines tilted by 5 to 8 degrees, clean or under
// sensor noise: the detector boxed such a line upright, too short for its
// slope to be found, or in pieces at its word gaps; and the crop around it,
// mostly paper, gave levels that blackened every stroke. Each line is read
// along its slope.
TEST_F(CameraPagesTest, ShortTiltedLinesReadAlongTheirSlope) {
  const char kFreeMono[] = "/usr/share/fonts/truetype/freefont/FreeMono.ttf";
  struct Case {
    std::vector<std::string> lines;
    double degrees;
    double noise;
  } cases[] = {
      {{"open at nine"}, -8, 0},
      {{"two boxes of pears"}, 8, 0},
      {{"the bank opens", "at nine today"}, -8, 0},
      {{"she wrote the date"}, 5, 6},
      {{"a kettle on", "the old stove"}, -5, 6},
      {{"we painted the fence"}, -8, 6},
  };
  std::unique_ptr<TextRenderer> font = TextRenderer::Open(kFreeMono, 28);
  ASSERT_NE(font, nullptr);
  for (const Case& c : cases) {
    std::unique_ptr<Page> page = TiltedPage(*font, c.lines, c.degrees, c.noise, 7);
    ASSERT_NE(page, nullptr);
    const Read r = ReadPage(engine_, page->pix());
    const std::string name = Joined(c.lines) + " at " + std::to_string(c.degrees);
    std::printf("%s:\n%s\n", name.c_str(), r.text().c_str());
    EXPECT_LE(pages::CompareText(r.text(), Joined(c.lines)).rate(), 0.1) << name << ":\n"
                                                                         << r.text();
  }
}

// Short lines tilted by 5 degrees under sensor grain, in the sans faces of
// signs: smoothed against the grain and softened again by the turn's
// interpolation, a line's strokes grew so soft that marks were read in its
// narrow word gaps ("at the]bar", "at thenbar", whatever the grain's seed).
// Every word gap stays a space.
TEST_F(CameraPagesTest, ShortTiltedLinesUnderGrainKeepTheirWordGaps) {
  const char kLiberationSans[] = "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf";
  const char* const kDejaVuSans = scene::testing::kDejaVuSansPath;
  struct Case {
    const char* font;
    std::vector<std::string> lines;
    double degrees;
    uint32_t seed;
  } cases[] = {
      {kLiberationSans, {"Hot drinks at the bar", "cold ones to go"}, -5, 6},
      {kLiberationSans, {"Hot drinks at the bar", "cold ones to go"}, -5, 20},
      {kLiberationSans, {"Hot drinks at the bar", "cold ones to go"}, -5, 25},
      {kLiberationSans, {"Wait here for a table"}, 5, 8},
      {kDejaVuSans, {"Tickets sold at the gate"}, 5, 3},
      {kDejaVuSans, {"Please lock your bike", "to the rail"}, 5, 5},
  };
  for (const Case& c : cases) {
    std::unique_ptr<TextRenderer> font = TextRenderer::Open(c.font, 28);
    ASSERT_NE(font, nullptr) << c.font;
    std::unique_ptr<Page> page = TiltedPage(*font, c.lines, c.degrees, 6, c.seed);
    ASSERT_NE(page, nullptr);
    const Read r = ReadPage(engine_, page->pix());
    const std::string name =
        Joined(c.lines) + " at " + std::to_string(c.degrees) + ", seed " + std::to_string(c.seed);
    std::printf("%s:\n%s\n", name.c_str(), r.text().c_str());
    ASSERT_EQ(r.lines.size(), c.lines.size()) << name << ":\n" << r.text();
    for (size_t k = 0; k < c.lines.size(); ++k) {
      EXPECT_EQ(std::count(r.lines[k].begin(), r.lines[k].end(), ' '),
                std::count(c.lines[k].begin(), c.lines[k].end(), ' '))
          << name << ": line " << k << " \"" << r.lines[k] << "\"";
      EXPECT_LE(pages::CompareText(r.lines[k], c.lines[k]).rate(), 0.1)
          << name << ": line " << k << " \"" << r.lines[k] << "\"";
    }
  }
}

}  // namespace
}  // namespace ocr
