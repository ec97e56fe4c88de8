// A slightly tilted text line read along its own angle. The line detector
// boxes a tilted line upright, so its crop holds a slanted band of glyphs
// taller than any upright line; the segmenter cuts and the classifiers read
// upright glyphs. The detector's glyph boxes give the line's slope: the crop
// is turned level about its centre and the line's box redrawn around the
// turned glyphs, with the detector's padding.
#ifndef OCR_SCENE_INTERNAL_LINE_DESKEW_H_
#define OCR_SCENE_INTERNAL_LINE_DESKEW_H_

#include <leptonica/allheaders.h>

#include "ocr/scene/proto/image_portable.pb.h"

namespace ocr {
namespace scene {

// The slope (dy / dx, y down) of the line through the centres of the
// detection's glyph boxes: the median slope between pairs at least two line
// heights apart; for a line too short for that, between pairs four median
// glyph heights apart, when that gives a tilt of 3 degrees or more. False
// with fewer than four glyph boxes or pairs.
bool EstimateLineSlope(const DetectionBox& detection, double* slope);

// Whether DeskewLineCrop turns the line of `detection` (its slope between
// 0.5 and 15 degrees either way), and the slope.
bool LineNeedsTurn(const DetectionBox& detection, double* slope);

// When the slope of `detection` is between 0.5 and 15 degrees either way:
// a new image of `crop` (8 bits, dark ink on a light ground) turned level
// about its centre, at its size, white brought in, and in *box a new box of
// the line in it. `region` is the crop's region of the page and `scale` the crop's scale
// (crop = (page - region's top left) x scale); `line_box` is the line's box
// in the crop as cut. Null, leaving *box alone, when the line needs no turn
// or cannot be turned.
Pix* DeskewLineCrop(Pix* crop, const Box* line_box, const DetectionBox& detection,
                    const BoundingBox& region, float scale, Box** box);
// The same at a slope already estimated (LineNeedsTurn).
Pix* DeskewLineCropAtSlope(Pix* crop, const Box* line_box, const DetectionBox& detection,
                           const BoundingBox& region, float scale, double slope, Box** box);

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_INTERNAL_LINE_DESKEW_H_
