// The code-font road through the engine: the configuration made by the build
// in the code-font data directory, the real line recognizer and model.
#include <leptonica/allheaders.h>

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "ocr/scene/engine/lexigram_engine.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/utils/data_dirs.h"
#include "tools/ocr_make_codefont/codefont.h"
#include "util/files/file.h"

namespace ocr {
namespace scene {
namespace {

std::unique_ptr<OcrEngine> CodefontEngine() {
  FLAGS_word_segmenter_data_dir = CODEFONT_DIR;
  FLAGS_text_detector_data_dir = CODEFONT_DIR;
  assist_data_dir = CODEFONT_DIR;
  std::string settings;
  EXPECT_TRUE(file::GetContents(std::string(CODEFONT_DIR) + "/tessel_lstm_engine_0.7.bincfg",
                                &settings, file::Defaults())
                  .ok());
  return OcrEngine::Create("LexigramEngine", settings);
}

// A white page with `texts` rendered one per line at x = 7, 30 pixels apart;
// their detections and glyph columns (in page coordinates).
struct Page {
  PixPtr pix;
  std::vector<DetectionBox> detections;
  std::vector<std::vector<codefont::GlyphColumns>> glyphs;
};

Page Render(const std::vector<std::string>& texts, int width) {
  Page page;
  const int height = 30 * static_cast<int>(texts.size()) + 10;
  page.pix.reset(pixCreate(width, height, 8));
  pixSetAll(page.pix.get());
  for (size_t i = 0; i < texts.size(); ++i) {
    std::vector<codefont::GlyphColumns> columns;
    PixPtr line(codefont::RenderLine(texts[i], &columns));
    const int x = 7, y = 10 + 30 * static_cast<int>(i);
    const int w = pixGetWidth(line.get());
    pixRasterop(page.pix.get(), x, y, w, codefont::kHeight, PIX_SRC, line.get(), 0, 0);
    DetectionBox d;
    BoundingBox* b = d.mutable_box();
    b->set_left(x);
    b->set_top(y);
    b->set_width(w);
    b->set_height(codefont::kHeight);
    b->set_angle(0);
    d.set_confidence(1);
    page.detections.push_back(d);
    for (auto& c : columns) {
      c.x0 += x;
      c.x1 += x;
    }
    page.glyphs.push_back(columns);
  }
  return page;
}

TEST(LexigramEngineCodefontTest, ReadsEveryLineOfAPage) {
  auto engine = CodefontEngine();
  ASSERT_NE(engine, nullptr);
  ASSERT_TRUE(engine->IsInitialized());
  const std::vector<std::string> texts = {"hello world", "code font 42", "abc xyz 0123456789",
                                          "the quick brown fox"};
  Page page = Render(texts, 220);
  std::vector<LineBox> lines;
  OcrQueryContext context;
  ASSERT_TRUE(engine->OcrBoxedPix(page.pix.get(), nullptr, nullptr, nullptr, {}, page.detections,
                                  {}, &lines, &context, nullptr));
  ASSERT_EQ(lines.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    EXPECT_EQ(lines[i].utf8_string(), texts[i]);
    // Every word box lies within the columns of its glyph run; a word after a
    // blank may start on the white column before its first glyph (the time
    // step where the decoder leaves the blank).
    size_t g = 0;
    for (const WordBox& word : lines[i].words()) {
      const size_t n = word.utf8_string().size();
      ASSERT_LE(g + n, page.glyphs[i].size());
      const int run_x0 = page.glyphs[i][g].x0, run_x1 = page.glyphs[i][g + n - 1].x1;
      EXPECT_GE(word.box().left(), run_x0 - codefont::kGlyphGap) << word.utf8_string();
      EXPECT_LE(word.box().left() + word.box().width(), run_x1) << word.utf8_string();
      g += n;
    }
    EXPECT_EQ(g, page.glyphs[i].size());
  }
}

}  // namespace
}  // namespace scene
}  // namespace ocr
