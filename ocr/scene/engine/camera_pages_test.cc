// The main road's engine on frames as a phone camera takes them: sensor
// noise, a shadow across the page, a textured ground with no text, and
// 48 MP frames. Each frame is read as the native methods hand it over (32 bits).
// The texts are of none of the models' training material.
#include <leptonica/allheaders.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "ocr/scene/engine/data_dirs.h"
#include "ocr/scene/engine/ocr_engine.h"
#include "ocr/scene/testing/page_builder.h"
#include "ocr/scene/testing/text_render.h"
#include "tools/ocr_render_page/page_cer.h"
#include "util/files/file.h"

namespace ocr {
namespace {

using scene::testing::Page;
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

std::unique_ptr<scene::OcrEngine> Engine() {
  FLAGS_word_segmenter_data_dir = LATIN_DIR;
  FLAGS_text_detector_data_dir = LATIN_DIR;
  assist_data_dir = LATIN_DIR;
  std::string settings;
  EXPECT_TRUE(file::GetContents(std::string(LATIN_DIR) + "/upstroke_engine_0.3.bincfg", &settings,
                                file::Defaults())
                  .ok());
  return scene::OcrEngine::Create("LexigramEngine", settings);
}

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
  }
  return r;
}

Read ReadPage(scene::OcrEngine* engine, Pix* grey) {
  Pix* page = pixConvertTo32(grey);
  const Read r = ReadFrame(engine, page);
  pixDestroy(&page);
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
    engine_ = Engine().release();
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
    Pix* text = pixConvertTo32(page->pix());
    Pix* frame = pixCreate(c.width, c.height, 32);
    pixSetAll(frame);
    pixRasterop(frame, c.width * 2 / 5, c.height * 2 / 5, pixGetWidth(text), pixGetHeight(text),
                PIX_SRC, text, 0, 0);
    const Read r = ReadFrame(engine_, frame);
    pixDestroy(&frame);
    pixDestroy(&text);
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
// detector takes for lines in it: the line confidence floor of the road's
// settings drops them. A stray symbol or two may still pass it.
TEST_F(CameraPagesTest, TexturedGroundGivesNoLine) {
  struct Case {
    int cell;
    double spread, grain;
  } cases[] = {{8, 60, 25}, {4, 50, 15}, {16, 70, 30}};
  uint32_t seed = 11;
  for (const Case& c : cases) {
    Pix* ground = Texture(1200, 800, c.cell, c.spread, c.grain, seed++);
    const Read r = ReadPage(engine_, ground);
    pixDestroy(&ground);
    for (size_t i = 0; i < r.lines.size(); ++i) {
      std::printf("texture %d: %.3f %s\n", c.cell, r.confidences[i], r.lines[i].c_str());
    }
    EXPECT_LE(r.lines.size(), 2u) << c.cell << ": " << r.text();
    for (const std::string& l : r.lines) {
      EXPECT_LE(std::count_if(l.begin(), l.end(), [](char ch) { return ch != ' '; }), 2) << l;
    }
  }
}

}  // namespace
}  // namespace ocr
