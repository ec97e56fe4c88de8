// Generated test pages with their truth: text lines and vertical columns
// drawn through FreeType onto an 8-bit leptonica page, the ink box of every
// line and character kept as rotated rectangles (from the glyph ink boxes,
// not from font metrics), and the distortions a camera page suffers
// (rotation, blur, noise, JPEG, uneven light, low contrast, inversion), each
// carrying the truth along. Shared by the tests, tools and benchmarks of the
// text detectors; not part of any deliverable.
#ifndef OCR_SCENE_TESTING_PAGE_BUILDER_H_
#define OCR_SCENE_TESTING_PAGE_BUILDER_H_

#include <leptonica/allheaders.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/testing/line_match.h"
#include "ocr/scene/testing/text_render.h"

namespace ocr {
namespace scene {
namespace testing {

struct TruthLine {
  std::string text;  // UTF-8, as drawn
  bool vertical = false;
  // The union of the characters' ink boxes (turned with the page).
  RotatedRect box;
  // Each inked character's ink box in reading order; spaces have none.
  std::vector<RotatedRect> chars;
};

class Page {
 public:
  // A width x height page of grey `ground` (both at least 1).
  Page(int32_t width, int32_t height, uint8_t ground);
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  // The 8-bit page; owned by the page, valid until the next distortion.
  PIX* pix() const { return pix_.get(); }
  int32_t width() const;
  int32_t height() const;
  uint8_t ground() const { return ground_; }
  const std::vector<TruthLine>& lines() const { return lines_; }
  // The line boxes alone, for MatchLines.
  std::vector<RotatedRect> LineBoxes() const;

  // Draws `utf8` in grey `ink` with the pen from (x, baseline) and adds it
  // as a horizontal truth line. False, adding nothing to the truth, for
  // invalid UTF-8 or text that inks no pixel of the page.
  bool AddLine(const TextRenderer& font, const std::string& utf8, int32_t x, int32_t baseline,
               uint8_t ink);

  // Stacks the characters of `utf8` downwards from row `top`, each in a
  // square cell of the font's pixel size plus `gap` rows, its ink centred
  // on column `centre_x` and in the cell, and adds them as one vertical
  // truth line. False as for AddLine.
  bool AddColumn(const TextRenderer& font, const std::string& utf8, int32_t centre_x, int32_t top,
                 int32_t gap, uint8_t ink);

  // Paints the rectangle (clipped to the page) in grey `value`: a panel to
  // draw light text on. Truth is unchanged.
  void FillRect(int32_t x, int32_t y, int32_t w, int32_t h, uint8_t value);

  // Distortions. Each replaces the page's pixels; the truth follows.
  // Turns the page by `degrees` clockwise on screen about its centre, at
  // its size, bringing in white (black when the ground is dark).
  void Rotate(double degrees);
  // Mean over a (2 half + 1)-pixel square (leptonica's block convolution).
  void BlockBlur(int32_t half);
  // Adds Gaussian noise of deviation `sigma` grey levels, from `seed`.
  void AddNoise(double sigma, uint32_t seed);
  // Encodes as JPEG at `quality` and decodes again; false when leptonica
  // fails (the page is then unchanged).
  bool JpegRoundTrip(int32_t quality);
  // Multiplies each column by a gain running linearly from `left_gain` at
  // column 0 to `right_gain` at the last column.
  void IlluminationGradient(double left_gain, double right_gain);
  // Maps grey 0..255 linearly onto lo..hi.
  void ScaleContrast(uint8_t lo, uint8_t hi);
  // 255 - grey; the ground becomes 255 - ground.
  void Invert();

  // The page as PNG, and its truth as text: per line "line V x0 y0 x1 y1 x2
  // y2 x3 y3 TEXT" (V 1 for a column, the corners of the box), then per
  // character "char x0 y0 x1 y1 x2 y2 x3 y3". False on a write failure.
  bool WritePng(const std::string& path) const;
  bool WriteTruth(const std::string& path) const;

 private:
  void Replace(PIX* pix);

  // Qualified: tests that include this header keep a PixPtr of their own.
  scene::PixPtr pix_;
  uint8_t ground_ = 255;
  std::vector<TruthLine> lines_;
};

// Reads a file written by Page::WriteTruth; false when it cannot be read
// or a record is malformed.
bool ReadTruth(const std::string& path, std::vector<TruthLine>* lines);

}  // namespace testing
}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_TESTING_PAGE_BUILDER_H_
