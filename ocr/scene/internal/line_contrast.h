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
// The same within `region` of `line` (clipped to it); false, leaving *levels
// alone, when `line` is not 8 bits without colormap or under 2 x 2 pixels
// lie in the region.
bool MeasureLineLevelsIn(Pix* line, const Box* region, LineLevels* levels);

// The mean width in pixels of the strokes of `line` (8 bits, no colormap)
// within `region` (clipped to it): its ink, the pixels beyond halfway from
// the paper's level to the ink's, over the runs of ink across and down. 0
// without ink, contrast or 2 x 2 pixels in the region.
double LineStrokeWidthIn(Pix* line, const Box* region);

// A new 8-bit image of `line` (8 bits, no colormap) with its ink mapped to 0
// and its paper to 255 linearly (clamped), inverted first when the ink is
// the lighter. Null when `line` is not 8 bits or has no contrast to stretch
// (ink and paper a few levels apart): the caller keeps the line as it is.
Pix* NormalizeLineContrast(Pix* line);
// The same with the levels measured in `region` of `line` alone (clipped to
// it; the whole line when null or under 2 x 2 pixels there): a short tilted
// line's crop is mostly paper around the line's box, and its few percent of
// darkest pixels are no longer ink.
Pix* NormalizeLineContrastIn(Pix* line, const Box* region);

// The deviation of the sensor noise on `line` (8 bits, no colormap), in grey
// levels: from the lower quartile of the size of a second difference over 3x3
// pixels, which is 0 on flat paper and inside strokes, so that the edges of
// the glyphs (a minority of a line's pixels) and sparse specks do not count.
// 0 for a line under 3x3 pixels.
double LineNoiseDeviation(Pix* line);

// The share of the pixels of `line` (8 bits, no colormap) that stand far
// beyond all of their eight neighbours: specks of salt and pepper. 0 for a
// line under 3x3 pixels.
double LineSpeckShare(Pix* line);

// A new 8-bit image of `line` without its noise: through a 3x3 median when
// it is specked, else smoothed over 3x3 pixels (weights 1 2 1 each way) when
// its noise deviation is above a few grey levels. Grain and specks break
// strokes and fill gaps for the segmenter and the classifiers, while a clean
// line keeps every pixel (a median would also take away hairlines). Null when the line is clean
// enough or not 8 bits without colormap: the caller keeps the line as it is.
Pix* SuppressLineNoise(Pix* line);
// The same for specks alone: the 3x3 median when `line` is specked, else
// null. A line of wide strokes turned level has had its grain averaged by
// the turn's interpolation; smoothed once more, its strokes grew so soft that
// marks were read in its word gaps.
Pix* SuppressLineSpecks(Pix* line);

// A new 8-bit image of `line` with its ground brought to one level along the
// line: the ground's level is measured in windows about as wide as the line
// is high and followed between their centres, and each pixel is divided by
// it (light falls on ink and paper alike). A shadow across a line otherwise
// leaves one end too dark for one pair of levels. Null when the ground is
// even (within a few levels), or `line` is not 8 bits without colormap.
Pix* EvenLineLight(Pix* line);

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_INTERNAL_LINE_CONTRAST_H_
