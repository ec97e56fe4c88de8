// The DejaVu Sans table loads into the nugget matcher and describes the
// rendered glyphs.
#include "tools/ocr_make_nuggets/nugget_table.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "leptonica/allheaders.h"
#include "ocr/scene/recognition/nugget_matcher.h"
#include "ocr/scene/testing/text_render.h"

namespace ocr {
namespace scene {
namespace {

BoundingBox Box(int left, int top, int width, int height) {
  BoundingBox b;
  b.set_left(left);
  b.set_top(top);
  b.set_width(width);
  b.set_height(height);
  return b;
}

TEST(NuggetTable, DejaVuSans) {
  CharNuggetSignals signals;
  ASSERT_TRUE(nuggets::BuildNuggetTable(testing::kDejaVuSansPath, 127, &signals));
  EXPECT_EQ(signals.table().size(), 95u * kNuggetRecordSize);
  NuggetMatcher matcher(signals);
  ASSERT_TRUE(matcher.IsLoaded());
  EXPECT_GT(matcher.GetCharStats(' ')[1], 0);
  EXPECT_EQ(matcher.GetCharStats(' ')[8], 0);
  EXPECT_EQ(matcher.GetCharStats('H')[8], 127);
  // Capitals stand on the baseline and are taller than 'o'.
  EXPECT_GT(matcher.GetCharStats('H')[0], matcher.GetCharStats('o')[0]);

  // One rendered glyph, its ink box the only nugget, fits its own record
  // better than another letter's.
  std::unique_ptr<testing::TextRenderer> font =
      testing::TextRenderer::Open(testing::kDejaVuSansPath, 40);
  testing::RenderedLine truth;
  Pix* pix = font->RenderLine("H", 10, &truth);
  ASSERT_NE(pix, nullptr);
  pixDestroy(&pix);
  DetectionBox det;
  *det.mutable_box() =
      Box(truth.ink.x, truth.baseline - font->ascent(), truth.ink.w, font->line_height());
  *det.add_nuggets() = Box(truth.ink.x, truth.ink.y, truth.ink.w, truth.ink.h);
  EXPECT_LT(matcher.Distance(det, {'H'}), matcher.Distance(det, {'g'}));
  EXPECT_LT(matcher.Distance(det, {'H'}), 2300);
}

}  // namespace
}  // namespace scene
}  // namespace ocr
