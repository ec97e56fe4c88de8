// The contrast of one text line's image brought to the form the segmenter
// and the classifiers were made for: dark ink on white paper over the whole
// grey range. Photographed paper is never white, and a page may carry light
// text on a dark ground; each line is judged on its own, so one page may
// hold both.
#ifndef OCR_SCENE_INTERNAL_LINE_CONTRAST_H_
#define OCR_SCENE_INTERNAL_LINE_CONTRAST_H_

#include <leptonica/allheaders.h>

namespace ocr {
namespace scene {

// The levels of a line image (8 bits, no colormap): `paper` is the median,
// since ink covers less of a line's box than its ground; `ink` is the level
// a few percent of the pixels reach on the side away from the paper.
// `inverted` when the ink is lighter than the paper.
struct LineLevels {
  int paper = 255;
  int ink = 0;
  bool inverted = false;
};
LineLevels MeasureLineLevels(Pix* line);

// A new 8-bit image of `line` (8 bits, no colormap) with its ink mapped to 0
// and its paper to 255 linearly (clamped), inverted first when the ink is
// the lighter. Null when `line` is not 8 bits or has no contrast to stretch
// (ink and paper a few levels apart): the caller keeps the line as it is.
Pix* NormalizeLineContrast(Pix* line);

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_INTERNAL_LINE_CONTRAST_H_
