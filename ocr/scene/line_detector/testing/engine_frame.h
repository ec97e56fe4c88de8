// One mode-1 frame of the line-detector engine over a leptonica page, as
// the detector runs it, with each found line described as a rotated box.
// For tests, tools and benchmarks.
#ifndef OCR_SCENE_LINE_DETECTOR_TESTING_ENGINE_FRAME_H_
#define OCR_SCENE_LINE_DETECTOR_TESTING_ENGINE_FRAME_H_

#include <leptonica/allheaders.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ocr/scene/line_detector/frame_records.h"
#include "ocr/scene/line_detector/line_finder.h"

namespace kyro {
namespace testing {

// The arena size the detector gives its engine by default.
constexpr int64_t kDefaultArenaBytes = 67108864;

// A found line: the box of its glyph quads in the frame of the line's
// direction d and of d turned a quarter clockwise on screen, given as its
// top-left corner in the image, its extents along the two axes and the
// angle of d in degrees.
struct FoundLine {
  float left = 0.0f;
  float top = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
  float angle = 0.0f;
  int32_t glyphs = 0;
  int32_t polarity = 0;
  int32_t orientation = 0;
};

FoundLine DescribeLine(const TextLine& line);

// "left top width height angle glyphs polarity orientation", the numbers
// with one decimal.
std::string FormatLine(const FoundLine& line);

// An 8-bit copy of `pix` (colour converted to grey) padded on the right
// and bottom to multiples of 32 by repeating the last column and row, as
// the detector prepares its page. Null when leptonica fails.
PIX* GrayPaddedPage(PIX* pix);

struct FrameRun {
  int32_t status = 0;
  std::vector<FoundLine> lines;
};

// Runs BeginFrame, DoOCR and EndFrame of a mode-1 engine for `language` on
// an arena of `arena_bytes` over GrayPaddedPage(pix), the passes' items on
// `run_items` (empty: in turn).
FrameRun RunFrame(PIX* pix, const std::string& language, int64_t arena_bytes = kDefaultArenaBytes,
                  const ItemRunner& run_items = {});

}  // namespace testing
}  // namespace kyro

#endif  // OCR_SCENE_LINE_DETECTOR_TESTING_ENGINE_FRAME_H_
