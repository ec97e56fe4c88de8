/*
 * Renders UTF-8 text with FreeType and reports which pixels it inked. Open prepares a face at one
 * pixel size; DrawLine decodes the text, lets FreeType rasterise each character, blends its
 * coverage into the image and grows the ink boxes from the pixels it touches. RenderLine sizes a
 * new image from Advance and the font metrics, then calls DrawLine. The const methods still load
 * glyphs into the face's single shared slot, so one renderer must not be used by two threads at
 * once.
 */
#include "ocr/scene/testing/text_render.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>

namespace ocr {
namespace scene {
namespace testing {

const char kDejaVuSansPath[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char kWqyZenHeiPath[] = "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc";

void InkBox::Add(const InkBox& o) {
  // An unset box sits at (0, 0); merging it as if it were real would stretch the union to the
  // image origin.
  if (o.empty()) return;
  if (empty()) {
    *this = o;
    return;
  }
  // The far edges are worked out first because they need the old x and y. {10, 5, 4, 4} with {12,
  // 3, 6, 4} has far edges 18 and 9, giving {10, 3, 8, 6}.
  const int32_t x1 = std::max(x + w, o.x + o.w), y1 = std::max(y + h, o.y + o.h);
  x = std::min(x, o.x);
  y = std::min(y, o.y);
  w = x1 - x;
  h = y1 - y;
}

bool DecodeUtf8(const std::string& utf8, std::vector<char32_t>* out) {
  out->clear();
  const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
  const size_t n = utf8.size();
  for (size_t i = 0; i < n;) {
    const unsigned char b = s[i];
    // The lead byte's high bits give the sequence length; 0 marks a byte that cannot start one,
    // such as 0x80 or 0xFF. The length is checked against the end before any continuation byte is
    // read.
    int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > n) return false;
    // The mask keeps the payload bits: 0x1F, 0x0F or 0x07 for two to four bytes. E4 B8 AD starts
    // as 4, becomes 0x138, then 0x4E2D. On failure, out holds the code points decoded so far.
    char32_t c = len == 1 ? b : b & (0x7F >> len);
    for (int k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      c = c << 6 | (s[i + k] & 0x3F);
    }
    out->push_back(c);
    i += len;
  }
  return true;
}

// Owns the FreeType handles. The face belongs to the library and is released first; the null
// checks cover an Open that stopped halfway.
struct TextRenderer::Library {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  ~Library() {
    if (face != nullptr) FT_Done_Face(face);
    if (library != nullptr) FT_Done_FreeType(library);
  }
};

std::unique_ptr<TextRenderer> TextRenderer::Open(const std::string& font_path,
                                                 int32_t pixel_size, int32_t face_index) {
  std::unique_ptr<TextRenderer> r(new TextRenderer());
  r->ft_.reset(new Library());
  // The size is tested first, since a negative one would become huge in the unsigned cast. The
  // conditions run in order, each relying on the handle made before it; a width of 0 tells
  // FreeType to use the height for both.
  if (pixel_size <= 0 || FT_Init_FreeType(&r->ft_->library) != 0 ||
      FT_New_Face(r->ft_->library, font_path.c_str(), face_index, &r->ft_->face) != 0 ||
      FT_Set_Pixel_Sizes(r->ft_->face, 0, static_cast<FT_UInt>(pixel_size)) != 0) {
    return nullptr;
  }
  r->pixel_size_ = pixel_size;
  return r;
}

// Defined here because destroying ft_ needs the complete Library type, which the header just
// declares.
TextRenderer::~TextRenderer() = default;

bool TextRenderer::HasGlyph(char32_t code) const {
  return FT_Get_Char_Index(ft_->face, code) != 0;
}

int32_t TextRenderer::ascent() const {
  // Metrics are in 1/64 pixel; adding 63 before the shift rounds up, so 1409 (just over 22) gives
  // 23 and RenderLine does not cut off a partial row.
  return static_cast<int32_t>((ft_->face->size->metrics.ascender + 63) >> 6);
}

int32_t TextRenderer::descent() const {
  // FreeType gives the descender as negative below the baseline, hence the sign change.
  return static_cast<int32_t>((-ft_->face->size->metrics.descender + 63) >> 6);
}

int32_t TextRenderer::line_height() const {
  return static_cast<int32_t>((ft_->face->size->metrics.height + 63) >> 6);
}

int32_t TextRenderer::Advance(const std::string& utf8) const {
  std::vector<char32_t> codes;
  if (!DecodeUtf8(utf8, &codes)) return 0;
  int32_t advance = 0;
  for (char32_t c : codes) {
    if (FT_Load_Char(ft_->face, c, FT_LOAD_DEFAULT) != 0) continue;
    // Rounds each glyph rather than the sum, exactly as DrawLine moves its pen, so the two agree
    // on where the text ends.
    advance += static_cast<int32_t>((ft_->face->glyph->advance.x + 32) >> 6);
  }
  return advance;
}

namespace {

// Moves channel value v towards ink by coverage a (0..255), rounded.
uint32_t Blend(uint32_t v, uint32_t ink, uint32_t a) {
  // Adding 127 rounds the division. Coverage 0 returns v and 255 returns ink exactly.
  return (v * (255 - a) + ink * a + 127) / 255;
}

}  // namespace

bool TextRenderer::DrawLine(PIX* pix, const std::string& utf8, int32_t x, int32_t baseline,
                            uint32_t ink, RenderedLine* out) const {
  const int32_t depth = pixGetDepth(pix);
  if (depth != 8 && depth != 32) return false;
  std::vector<char32_t> codes;
  // Decoding comes before any drawing, so invalid text leaves the image untouched.
  if (!DecodeUtf8(utf8, &codes)) return false;
  RenderedLine line;
  line.text = utf8;
  line.baseline = baseline;
  const int32_t width = pixGetWidth(pix), height = pixGetHeight(pix);
  const int32_t wpl = pixGetWpl(pix);
  l_uint32* data = pixGetData(pix);
  FT_Face face = ft_->face;
  int32_t pen = x;
  for (char32_t c : codes) {
    RenderedGlyph g;
    g.code = c;
    g.pen_x = pen;
    if (FT_Load_Char(face, c, FT_LOAD_RENDER) == 0) {
      const FT_Bitmap& bm = face->glyph->bitmap;
      const int32_t left = pen + face->glyph->bitmap_left;
      const int32_t top = baseline - face->glyph->bitmap_top;
      // Inverted limits mark a glyph without ink: x0 <= x1 holds below only after a pixel was
      // written.
      int32_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
      for (int32_t r = 0; r < static_cast<int32_t>(bm.rows); ++r) {
        const int32_t y = top + r;
        if (y < 0 || y >= height) continue;
        l_uint32* row = data + static_cast<int64_t>(y) * wpl;
        for (int32_t k = 0; k < static_cast<int32_t>(bm.width); ++k) {
          const int32_t px = left + k;
          const uint32_t a = bm.buffer[r * bm.pitch + k];
          // Pixels without coverage are skipped, so the box fits the visible ink and not the glyph
          // bitmap.
          if (a == 0 || px < 0 || px >= width) continue;
          if (depth == 8) {
            SET_DATA_BYTE(row, px, Blend(GET_DATA_BYTE(row, px), ink & 0xFF, a));
          } else {
            const uint32_t v = row[px];
            uint32_t blended = 0;
            for (int shift = 8; shift <= 24; shift += 8) {
              blended |= Blend((v >> shift) & 0xFF, (ink >> shift) & 0xFF, a) << shift;
            }
            // The three colour channels are blended separately; the low byte is carried over
            // unchanged.
            row[px] = blended | (v & 0xFF);
          }
          x0 = std::min(x0, px);
          x1 = std::max(x1, px);
          y0 = std::min(y0, y);
          y1 = std::max(y1, y);
        }
      }
      if (x0 <= x1) g.ink = {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
      g.advance = static_cast<int32_t>((face->glyph->advance.x + 32) >> 6);
    }
    pen += g.advance;
    line.ink.Add(g.ink);
    // A character that fails to load is still recorded, with no ink and no advance, so glyphs
    // match code points one to one.
    line.glyphs.push_back(g);
  }
  if (out != nullptr) *out = std::move(line);
  return true;
}

PIX* TextRenderer::RenderLine(const std::string& utf8, int32_t margin, RenderedLine* out) const {
  std::vector<char32_t> codes;
  if (!DecodeUtf8(utf8, &codes)) return nullptr;
  // Glyphs may reach left of the pen or past the advance: a few pixels of
  // slack per side keep their ink on the image.
  const int32_t slack = pixel_size_ / 4 + 1;
  // At size 24 the slack is 7; with a margin of 4 the pen starts at column 11 and the image is 22
  // pixels wider than the advance.
  const int32_t w = std::max(1, Advance(utf8) + 2 * (margin + slack));
  const int32_t h = ascent() + descent() + 2 * margin;
  PIX* pix = pixCreate(w, h, 8);
  pixSetAllArbitrary(pix, 255);
  DrawLine(pix, utf8, margin + slack, margin + ascent(), 0, out);
  // The caller owns the returned image.
  return pix;
}

}  // namespace testing
}  // namespace scene
}  // namespace ocr
