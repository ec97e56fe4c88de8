// The main road's engine on serif print at 16-24 px, whose thin strokes ("w",
// "M", the joint of an arch to its stem in "n" and "u") binarise as paper:
// the cut segmenter parts such a glyph into pieces that touch, and the search
// must still read the glyph whole rather than as two or three others ("w" as
// "te", "M" as "hf", "un" as "to").
#include <leptonica/allheaders.h>

#include <algorithm>
#include <cstdio>
#include <memory>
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
namespace touching_pieces {
namespace {

using scene::testing::Page;
using scene::testing::TextRenderer;

// Lines of none of the models' training material, heavy in the glyphs that
// part: w, W, M, m, n, u.
const char* const kText[] = {
    "Warm winds swept over the new meadow",
    "My uncle mows the lawn when summer comes",
    "Twelve women wove woollen mittens",
    "Much snow fell on the mountain town",
};

// The lines of kText in `font` at `size` px, black on white, and their text
// as the engine reads it.
std::string ReadPage(scene::OcrEngine* engine, const char* font_path, int size) {
  std::unique_ptr<TextRenderer> font = TextRenderer::Open(font_path, size);
  EXPECT_NE(font, nullptr) << font_path;
  if (font == nullptr) return "";
  const int step = font->line_height() * 3 / 2;
  const int margin = 2 * font->line_height();
  int w = 0;
  for (const char* l : kText) w = std::max(w, font->Advance(l));
  Page page(w + 2 * margin, 2 * margin + step * static_cast<int>(std::size(kText)), 255);
  int baseline = margin + font->ascent();
  for (const char* l : kText) {
    EXPECT_TRUE(page.AddLine(*font, l, margin, baseline, 0)) << l;
    baseline += step;
  }
  scene::PixPtr pix(pixConvertTo32(page.pix()));
  std::vector<scene::LineBox> lines;
  scene::OcrQueryContext context;
  EXPECT_TRUE(engine->OcrBoxedPix(pix.get(), nullptr, nullptr, nullptr, {}, {}, {}, &lines,
                                  &context, nullptr));
  std::string text;
  for (const scene::LineBox& l : lines) text += (text.empty() ? "" : "\n") + l.utf8_string();
  return text;
}

TEST(TouchingPiecesTest, SerifGlyphsPartedAtThinStrokesReadWhole) {
  std::unique_ptr<scene::OcrEngine> engine = scene::testing::MainRoadEngine(LATIN_DIR);
  ASSERT_NE(engine, nullptr);
  ASSERT_TRUE(engine->IsInitialized());
  std::string truth;
  for (const char* l : kText) truth += (truth.empty() ? "" : "\n") + std::string(l);
  // Faces apart from the evaluation's, where the pieces part. Each bound sits
  // between the rate the page reads at and the rate it read at with every
  // piece read alone (in order: 0.48, 0.10, 0.17, 0.80, 0.12, 0.24).
  struct Case {
    const char* font;
    int size;
    double max_cer;
  } cases[] = {
      {"/usr/share/fonts/opentype/urw-base35/P052-Roman.otf", 16, 0.15},
      {"/usr/share/fonts/opentype/urw-base35/P052-Roman.otf", 24, 0.065},
      {"/usr/share/fonts/truetype/crosextra/Caladea-Regular.ttf", 20, 0.12},
      {"/usr/share/fonts/opentype/urw-base35/URWBookman-Light.otf", 16, 0.3},
      {"/usr/share/fonts/opentype/urw-base35/URWBookman-Light.otf", 24, 0.09},
      {"/usr/share/fonts/truetype/dejavu/DejaVuSerifCondensed.ttf", 16, 0.1},
  };
  for (const Case& c : cases) {
    const std::string read = ReadPage(engine.get(), c.font, c.size);
    const double cer = pages::CompareText(read, truth).rate();
    std::printf("%s %d px: CER %.4f\n%s\n", c.font, c.size, cer, read.c_str());
    EXPECT_LE(cer, c.max_cer) << c.font << " " << c.size;
  }
}

}  // namespace
}  // namespace touching_pieces
}  // namespace ocr
