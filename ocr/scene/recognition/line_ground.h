// The ground of a text line's image cleared where no ink is near. Print over a
// photograph keeps the picture's shapes (windows, poles, cloud edges) as pale
// grey after the line's levels are stretched; a gap between two words that
// holds such a shape reads as a glyph or a touching pair ("pleaseJUsign").
#ifndef OCR_SCENE_RECOGNITION_LINE_GROUND_H_
#define OCR_SCENE_RECOGNITION_LINE_GROUND_H_

#include <leptonica/allheaders.h>

namespace ocr {
namespace scene {

// How far from ink (in pixels, each way) the ground is kept as it is: the
// anti-aliased and blurred edges of strokes.
constexpr int kGroundReachPixels = 2;

// A new 8-bit image of `line` (8 bits, no colormap, dark ink on light paper as
// NormalizeLineContrast leaves it) in which every pixel farther than
// kGroundReachPixels from ink is set to the paper's level. Ink is what lies
// darker than five eighths of the way from the ink's level to the paper's
// (LineLevels), so that the pale edges of strokes are kept whole beside their
// cores. Null when nothing would change, the line has no contrast, its ink is
// the lighter, or it is not 8 bits without colormap: the caller keeps the line
// as it is. On clean paper nothing changes.
Pix* ClearGroundAwayFromInk(Pix* line);

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_RECOGNITION_LINE_GROUND_H_
