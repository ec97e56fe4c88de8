// The main road's engine on pages as a camera or a scanner gives them: grey
// paper, light text on dark paper, a slight tilt, a page far larger than the
// line detector's frame, a glyph the classifier has no class for, and salt
// and pepper noise. Each page is read as the native methods hand it over (32
// bits); every line the detector finds must come back read, and the page
// must read within a bound of the same text on a clean page.
#include <leptonica/allheaders.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "ocr/scene/engine/ocr_engine.h"
#include "ocr/scene/engine/testing/main_road_engine.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/testing/page_builder.h"
#include "ocr/scene/testing/text_render.h"
#include "ocr/scene/utils/data_dirs.h"
#include "tools/ocr_render_page/page_cer.h"
#include "util/files/file.h"

namespace ocr {
namespace {

using scene::testing::Page;
using scene::testing::TextRenderer;

// Text of none of the models' training material, in the classifier's
// alphabet (lower case, apostrophe, space).
const char* const kText[] = {
    "my brother keeps bees behind the barn",
    "every spring the orchard turns white",
    "nobody knew where the kettle had gone",
};

// A page of `lines` in DejaVu Sans at `size` px, black on white, on a page
// of at least `width` x `height`.
std::unique_ptr<Page> MakePage(const std::vector<std::string>& lines, int size, int width = 0,
                               int height = 0) {
  std::unique_ptr<TextRenderer> font = TextRenderer::Open(scene::testing::kDejaVuSansPath, size);
  EXPECT_NE(font, nullptr);
  if (font == nullptr) return nullptr;
  const int step = font->line_height() * 3 / 2;
  const int margin = 2 * font->line_height();
  int w = 0;
  for (const std::string& l : lines) w = std::max(w, font->Advance(l));
  auto page = std::make_unique<Page>(std::max(width, w + 2 * margin),
                                     std::max(height, 2 * margin + step * int(lines.size())), 255);
  int baseline = margin + font->ascent();
  for (const std::string& l : lines) {
    EXPECT_TRUE(page->AddLine(*font, l, margin, baseline, 0)) << l;
    baseline += step;
  }
  return page;
}

struct Read {
  std::vector<std::string> lines;
  size_t detected = 0;
  double ms = 0;
  std::string text() const {
    std::string t;
    for (size_t i = 0; i < lines.size(); ++i) t += (i ? "\n" : "") + lines[i];
    return t;
  }
};

Read ReadPage(scene::OcrEngine* engine, Pix* grey) {
  Read r;
  scene::PixPtr page(pixConvertTo32(grey));
  std::vector<scene::DetectionBox> detections;
  EXPECT_TRUE(engine->DetectTextLines(page.get(), nullptr, {}, &detections).ok());
  r.detected = detections.size();
  std::vector<scene::LineBox> lines;
  scene::OcrQueryContext context;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(engine->OcrBoxedPix(page.get(), nullptr, nullptr, nullptr, {}, {}, {}, &lines,
                                  &context, nullptr));
  r.ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(context.meta_results.status_code(), 0) << context.meta_results.status_message();
  for (const scene::LineBox& l : lines) r.lines.push_back(l.utf8_string());
  return r;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string t;
  for (size_t i = 0; i < lines.size(); ++i) t += (i ? "\n" : "") + lines[i];
  return t;
}

// Salt and pepper: `fraction` of the pixels set to black or white at random.
void SaltAndPepper(Pix* pix, double fraction, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> u(0, 1);
  const int w = pixGetWidth(pix), h = pixGetHeight(pix);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double v = u(random);
      if (v < fraction / 2) {
        pixSetPixel(pix, x, y, 0);
      } else if (v < fraction) {
        pixSetPixel(pix, x, y, 255);
      }
    }
  }
}

class MainRoadPagesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    engine_ = scene::testing::MainRoadEngine(LATIN_DIR).release();
    ASSERT_NE(engine_, nullptr);
    ASSERT_TRUE(engine_->IsInitialized());
    std::unique_ptr<Page> clean = MakePage({kText, kText + 3}, 24);
    const Read r = ReadPage(engine_, clean->pix());
    clean_cer_ = pages::CompareText(r.text(), Joined({kText, kText + 3})).rate();
    std::printf("clean: CER %.4f, %.1f ms\n%s\n", clean_cer_, r.ms, r.text().c_str());
  }
  static void TearDownTestSuite() {
    delete engine_;
    engine_ = nullptr;
  }

  static scene::OcrEngine* engine_;
  static double clean_cer_;
};
scene::OcrEngine* MainRoadPagesTest::engine_ = nullptr;
double MainRoadPagesTest::clean_cer_ = 0;

// Every variant reads every line and within a bound of the clean page.
TEST_F(MainRoadPagesTest, VariantsReadLikeTheCleanPage) {
  const std::vector<std::string> truth(kText, kText + 3);
  struct Case {
    const char* name;
    std::function<void(Page*)> distort;
    int width, height;  // the page at least this large
    double slack;       // the CER allowed above the clean page's
  } cases[] = {
      {"grey paper 170, ink 40", [](Page* p) { p->ScaleContrast(40, 170); }, 0, 0, 0.05},
      {"grey paper 232", [](Page* p) { p->ScaleContrast(0, 232); }, 0, 0, 0.05},
      {"light text on dark paper", [](Page* p) { p->Invert(); }, 0, 0, 0.05},
      {"light grey on dark grey",
       [](Page* p) {
         p->ScaleContrast(60, 200);
         p->Invert();
       },
       0, 0, 0.05},
      // A turned line is read through one more resampling: a little more slack.
      {"tilted 2.5 degrees", [](Page* p) { p->Rotate(2.5); }, 0, 0, 0.2},
      {"tilted -2 degrees", [](Page* p) { p->Rotate(-2.0); }, 0, 0, 0.2},
      {"2000 x 2000", [](Page*) {}, 2000, 2000, 0.05},
      {"A4 at 300 dpi", [](Page*) {}, 2480, 3508, 0.05},
  };
  for (const Case& c : cases) {
    std::unique_ptr<Page> page = MakePage(truth, 24, c.width, c.height);
    c.distort(page.get());
    const Read r = ReadPage(engine_, page->pix());
    const double cer = pages::CompareText(r.text(), Joined(truth)).rate();
    std::printf("%s (%dx%d): %zu lines found, %zu read, CER %.4f, %.1f ms\n%s\n", c.name,
                page->width(), page->height(), r.detected, r.lines.size(), cer, r.ms,
                r.text().c_str());
    EXPECT_EQ(r.lines.size(), truth.size()) << c.name;
    EXPECT_LE(cer, std::max(1.5 * clean_cer_, clean_cer_ + c.slack)) << c.name;
  }
}

// A glyph the classifier has no class for (here a comma or a semicolon)
// costs at most a substitution or two around it: the line stays, and the
// words before and after it are not run together.
TEST_F(MainRoadPagesTest, UnknownGlyphKeepsTheLine) {
  for (const char* truth :
       {"the kettle, the cups and the bread", "we waited; nobody came", "she sang, then we left"}) {
    std::unique_ptr<Page> page = MakePage({truth}, 24);
    const Read r = ReadPage(engine_, page->pix());
    std::printf("unknown glyph: %s -> %s\n", truth, r.text().c_str());
    ASSERT_EQ(r.lines.size(), 1u) << truth;
    const std::string t(truth);
    EXPECT_LE(pages::CompareText(r.lines[0], t).rate(), std::max(0.2, 2 * clean_cer_)) << truth;
    EXPECT_GE(std::count(r.lines[0].begin(), r.lines[0].end(), ' '),
              std::count(t.begin(), t.end(), ' ') - 1)
        << r.lines[0];
  }
}

// Noise specks are not lines of one letter.
TEST_F(MainRoadPagesTest, SaltAndPepperNoiseAddsNoLines) {
  const std::vector<std::string> truth(kText, kText + 3);
  std::unique_ptr<Page> page = MakePage(truth, 24, 900, 400);
  SaltAndPepper(page->pix(), 0.05, 87);
  const Read r = ReadPage(engine_, page->pix());
  const double cer = pages::CompareText(r.text(), Joined(truth)).rate();
  std::printf("salt and pepper 5%%: %zu lines found, %zu read, CER %.4f\n%s\n", r.detected,
              r.lines.size(), cer, r.text().c_str());
  EXPECT_EQ(r.lines.size(), truth.size());
}

}  // namespace
}  // namespace ocr
