// Text rendered through FreeType onto leptonica images, for tests, tools and
// benchmarks of the OCR library: UTF-8 text in a TrueType font at a pixel
// size, with the truth of what was drawn (each glyph's ink box and advance,
// the line's ink box and text). Not part of any deliverable.
#ifndef OCR_SCENE_TESTING_TEXT_RENDER_H_
#define OCR_SCENE_TESTING_TEXT_RENDER_H_

#include <leptonica/allheaders.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ocr {
namespace scene {
namespace testing {

// Fonts installed by the set-up script (fonts-dejavu-core, fonts-wqy-zenhei).
extern const char kDejaVuSansPath[];
extern const char kWqyZenHeiPath[];  // Chinese, Japanese kana and Hangul

// An ink box in image pixels, inclusive of x and y, exclusive of x + w and
// y + h; w = h = 0 when nothing was inked (a space).
struct InkBox {
  int32_t x = 0;
  int32_t y = 0;
  int32_t w = 0;
  int32_t h = 0;

  bool empty() const { return w <= 0 || h <= 0; }
  // The smallest box holding both (an empty box adds nothing).
  void Add(const InkBox& other);
};

struct RenderedGlyph {
  char32_t code = 0;
  int32_t pen_x = 0;    // pen position before the glyph
  int32_t advance = 0;  // pixels the pen moved for it
  InkBox ink;           // pixels whose coverage reached the image, clipped
};

struct RenderedLine {
  std::string text;  // the UTF-8 text drawn
  int32_t baseline = 0;
  std::vector<RenderedGlyph> glyphs;  // one per code point, spaces included
  InkBox ink;                         // of all glyphs
};

class TextRenderer {
 public:
  // A renderer of the font file at `font_path` (face `face_index` of a
  // collection) at `pixel_size` pixels per em, or null when FreeType cannot
  // open it.
  static std::unique_ptr<TextRenderer> Open(const std::string& font_path, int32_t pixel_size,
                                            int32_t face_index = 0);
  ~TextRenderer();
  TextRenderer(const TextRenderer&) = delete;
  TextRenderer& operator=(const TextRenderer&) = delete;

  // The font has a glyph of its own for `code` (not the missing-glyph box).
  bool HasGlyph(char32_t code) const;
  // Font metrics at this size, in pixels: ascent above and descent below
  // the baseline (both positive), and the line height.
  int32_t ascent() const;
  int32_t descent() const;
  int32_t line_height() const;
  int32_t pixel_size() const { return pixel_size_; }

  // The pen advance of `utf8` in pixels (no kerning, as DrawLine).
  int32_t Advance(const std::string& utf8) const;

  // Draws `utf8` onto `pix` (8 or 32 bpp) with the pen from (x, baseline):
  // each pixel moves from its value towards `ink` by the glyph's coverage,
  // so dark text on light ground and light on dark both work (`ink` is a
  // grey value for 8 bpp, 0xRRGGBB00 for 32 bpp). Ink outside the image is
  // dropped. Fills `out` (may be null) with the truth; false for another
  // depth or invalid UTF-8.
  bool DrawLine(PIX* pix, const std::string& utf8, int32_t x, int32_t baseline, uint32_t ink,
                RenderedLine* out) const;

  // `utf8` in black on a new white 8-bit image just large enough for the
  // line plus `margin` pixels on every side. Null on invalid UTF-8.
  PIX* RenderLine(const std::string& utf8, int32_t margin, RenderedLine* out) const;

 private:
  TextRenderer() = default;

  struct Library;
  std::unique_ptr<Library> ft_;
  int32_t pixel_size_ = 0;
};

// Decodes UTF-8 into code points; false on a malformed sequence.
bool DecodeUtf8(const std::string& utf8, std::vector<char32_t>* out);

}  // namespace testing
}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_TESTING_TEXT_RENDER_H_
