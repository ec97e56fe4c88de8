/*
 * Renders each printable ASCII character alone, measures its ink box against the line, and packs
 * the results into fixed-size binary records in one string. Measurements are scaled by the font's
 * line height, then clamped to a byte. The output message is touched only after the font opens.
 */
#include "tools/ocr_make_nuggets/nugget_table.h"

#include <stdint.h>

#include <algorithm>
#include <memory>
#include <string>

#include "leptonica/allheaders.h"
#include "ocr/scene/testing/text_render.h"

namespace ocr {
namespace nuggets {
namespace {

uint8_t Unsigned(int64_t v) {
  return static_cast<uint8_t>(std::min<int64_t>(255, std::max<int64_t>(0, v)));
}
// Negative values keep their two's complement bits, so -3 is stored as 253.
uint8_t Signed(int64_t v) {
  return static_cast<uint8_t>(
      static_cast<int8_t>(std::min<int64_t>(127, std::max<int64_t>(-128, v))));
}

}  // namespace

bool BuildNuggetTable(const std::string& font_path, int32_t pixel_size,
                      scene::CharNuggetSignals* signals) {
  std::unique_ptr<scene::testing::TextRenderer> font =
      scene::testing::TextRenderer::Open(font_path, pixel_size);
  if (font == nullptr) return false;
  const int64_t line_height = std::max(1, font->line_height());
  // Division truncates toward zero: 93 px in a 148 px line gives 79.
  auto units = [&](int64_t v) { return v * 127 / line_height; };
  std::string table;
  for (int32_t code = 32; code < 127; ++code) {
    const std::string text(1, static_cast<char>(code));
    scene::testing::RenderedLine line;
    Pix* pix = font->RenderLine(text, 0, &line);
    // A character that fails to render gets no record, so the table may be shorter.
    if (pix == nullptr || line.glyphs.empty()) {
      pixDestroy(&pix);
      continue;
    }
    pixDestroy(&pix);
    const scene::testing::RenderedGlyph& g = line.glyphs[0];
    const int64_t line_top = line.baseline - font->ascent();
    // Slots 4, 5 and 7 stay zero.
    uint8_t s[9] = {0};
    const bool inked = !g.ink.empty();
    s[0] = Unsigned(units(inked ? g.ink.h : 0));
    s[1] = Unsigned(units(inked ? g.ink.w : g.advance));
    s[2] = Unsigned(units(inked ? g.ink.y - line_top : 0));
    s[3] = Signed(units(inked ? g.ink.x - g.pen_x : 0));
    s[6] = Unsigned(units(g.advance));
    s[8] = inked ? 127 : 0;
    // The code goes first, low byte first, so 'A' starts 65, 0, 0, 0.
    for (int i = 0; i < 4; ++i) table += static_cast<char>((code >> (8 * i)) & 0xff);
    table.append(reinterpret_cast<const char*>(s), 9);
  }
  signals->Clear();
  signals->set_table(table);
  return true;
}

}  // namespace nuggets
}  // namespace ocr
