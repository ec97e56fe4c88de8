// The main road's engine on frames as a phone camera takes them: sensor
// noise, a shadow across the page, a textured ground and a photograph with
// no text, and 48 MP frames. Each frame is read as the native methods hand it over (32 bits).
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

// Each camera fault on its own: every line is read once, and close to its
// truth.
TEST_F(CameraPagesTest, CameraFaultsReadEveryLineOnce) {
  struct Case {
    const char* name;
    int size;
    std::function<void(Page*)> distort;
    double max_cer;
  } cases[] = {
      {"noise sigma 10", 28, [](Page* p) { p->AddNoise(10, 104); }, 0.05},
      {"noise sigma 12, blur, JPEG 60", 28,
       [](Page* p) {
         p->AddNoise(12, 7);
         p->BlockBlur(1);
         p->JpegRoundTrip(60);
       },
       0.08},
      {"shadow 255 to 107", 28, [](Page* p) { p->IlluminationGradient(1.0, 0.42); }, 0.05},
      {"shadow 107 to 255", 24, [](Page* p) { p->IlluminationGradient(0.42, 1.0); }, 0.05},
  };
  for (const Case& c : cases) {
    std::unique_ptr<Page> page = MakePage(kText, c.size);
    c.distort(page.get());
    const Read r = ReadPage(engine_, page->pix());
    const double cer = pages::CompareText(r.text(), Joined(kText)).rate();
    std::printf("%s: %zu lines, CER %.4f\n%s\n", c.name, r.lines.size(), cer, r.text().c_str());
    for (float f : r.confidences) std::printf(" %.3f", f);
    std::printf("\n");
    EXPECT_EQ(r.lines.size(), kText.size()) << c.name;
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

// A photograph-like ground without text: light falling from top to bottom,
// soft round patches, walls with rows of square windows (the regular marks
// a line detector strings into lines), thin poles across, then a little
// blur and grain. Our own picture, made apart from the evaluation's.
Pix* Photograph(int width, int height, uint32_t seed) {
  std::mt19937 random(seed);
  auto uniform = [&random](double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(random);
  };
  Pix* pix = pixCreate(width, height, 8);
  const double top = uniform(60, 230), bottom = uniform(30, 200);
  for (int y = 0; y < height; ++y) {
    const double t = static_cast<double>(y) / height;
    for (int x = 0; x < width; ++x) {
      pixSetPixel(pix, x, y, static_cast<l_uint32>(top * (1 - t) + bottom * t));
    }
  }
  for (int i = 0, n = 5 + static_cast<int>(uniform(0, 6)); i < n; ++i) {
    const double r = uniform(0.05, 0.2) * std::min(width, height);
    const double cx = uniform(0, width), cy = uniform(0, height), v = uniform(0, 255);
    for (int y = std::max(0, int(cy - r)); y < std::min(height, int(cy + r)); ++y) {
      for (int x = std::max(0, int(cx - r)); x < std::min(width, int(cx + r)); ++x) {
        const double d = std::hypot(x - cx, y - cy) / r;
        if (d >= 1) continue;
        l_uint32 old = 0;
        pixGetPixel(pix, x, y, &old);
        const double a = 0.7 * (1 - d * d);
        pixSetPixel(pix, x, y, static_cast<l_uint32>(old * (1 - a) + v * a));
      }
    }
  }
  const int horizon = static_cast<int>(uniform(0.45, 0.8) * height);
  for (int i = 0, n = 3 + static_cast<int>(uniform(0, 5)); i < n; ++i) {
    const int bw = static_cast<int>(uniform(0.06, 0.2) * width);
    const int bh = static_cast<int>(uniform(0.15, 0.5) * height);
    const int x0 = static_cast<int>(uniform(0, width - bw));
    Box* wall = boxCreate(x0, horizon - bh, bw, height - horizon + bh);
    pixClearInRect(pix, wall);
    pixSetInRectArbitrary(pix, wall, static_cast<l_uint32>(uniform(20, 230)));
    boxDestroy(&wall);
    const l_uint32 window = static_cast<l_uint32>(uniform(0, 255));
    const int step = std::max(6, static_cast<int>(uniform(0.012, 0.03) * width));
    for (int wy = horizon - bh + step / 2; wy < height - step; wy += 2 * step) {
      for (int wx = x0 + step / 2; wx < x0 + bw - step; wx += 2 * step) {
        Box* b = boxCreate(wx, wy, step, step);
        pixSetInRectArbitrary(pix, b, window);
        boxDestroy(&b);
      }
    }
  }
  for (int i = 0, n = 2 + static_cast<int>(uniform(0, 4)); i < n; ++i) {
    const double x0 = uniform(0, width), y0 = uniform(0, height);
    const double x1 = uniform(0, width), y1 = uniform(0, height);
    const int thick = 1 + static_cast<int>(uniform(0, 5));
    const l_uint32 shade = static_cast<l_uint32>(uniform(0, 90));
    const int steps = static_cast<int>(std::hypot(x1 - x0, y1 - y0));
    for (int s = 0; s <= steps; ++s) {
      const double f = steps > 0 ? static_cast<double>(s) / steps : 0;
      const int x = static_cast<int>(x0 + f * (x1 - x0)), y = static_cast<int>(y0 + f * (y1 - y0));
      for (int d = 0; d < thick; ++d) {
        if (x + d < width && y < height) pixSetPixel(pix, x + d, y, shade);
      }
    }
  }
  Pix* blurred = pixBlockconv(pix, 1, 1);
  pixDestroy(&pix);
  std::normal_distribution<double> grain(0, 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      l_uint32 v = 0;
      pixGetPixel(blurred, x, y, &v);
      pixSetPixel(blurred, x, y, static_cast<l_uint32>(std::clamp(v + grain(random), 0.0, 255.0)));
    }
  }
  return blurred;
}

// A photograph without text gives no line: the rows of windows and the
// poles the line detector strings into lines (8 to 24 of them a picture)
// are not text to the road's text classifier. A stray line of a mark or
// three may still pass it (on 2 of these 6 pictures).
TEST_F(CameraPagesTest, PhotographGivesNoLine) {
  for (uint32_t seed : {31u, 32u, 33u, 34u, 35u, 36u}) {
    Pix* photo = Photograph(1200, 800, seed);
    const Read r = ReadPage(engine_, photo);
    pixDestroy(&photo);
    EXPECT_LE(r.lines.size(), 1u) << "seed " << seed << ": " << r.text();
    for (const std::string& l : r.lines) {
      EXPECT_LE(std::count_if(l.begin(), l.end(), [](char ch) { return ch != ' '; }), 3) << l;
    }
  }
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
