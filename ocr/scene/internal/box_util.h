// The box utilities (see ocr/scene/public/box_util.h) and the helpers the
// other utilities of the OCR library share with them.
#ifndef OCR_SCENE_INTERNAL_BOX_UTIL_H_
#define OCR_SCENE_INTERNAL_BOX_UTIL_H_

#include <stdint.h>

#include <memory>

#include "ocr/scene/public/box_util.h"
#include "util/geometry2d/r2.h"

namespace ocr {
namespace scene {

// a folded into [-180, 180): the IEEE remainder by 360, then 180 -> -180.
float FoldAngle(float a);

// Float to int32 conversions that saturate (NaN gives 0): to nearest with
// halves to even, toward zero, and half up (the integer part of v + 0.5 in
// double, leptonica's rule for integer points).
int32_t RoundHalfEvenToInt(float v);
int32_t TruncateToInt(float v);
int32_t RoundHalfUpToInt(double v);
// int64 to int32, saturating.
int32_t SaturateToInt(int64_t v);

// The rectangle (left, top) to (left + width, top + height) of box2, rotated
// by box2's angle, expressed in box1's frame and clipped to box1's rectangle;
// null when nothing is left. Owned by the caller.
std::unique_ptr<R2Polygon> ClipBoundingBoxPolygon(const BoundingBox& box1, const BoundingBox& box2);

// The word box becomes the union of its symbol boxes (nothing without
// symbols); the line box the union of its word boxes.
void UnionSymbolBoxesIntoWordBox(WordBox* word);
void UnionWordBoxesIntoLineBox(LineBox* line);

// The box of a word, line or detection for writing: a missing one is created
// with all four required fields present (0).
BoundingBox* MutableBoxOf(SymbolBox* symbol);
BoundingBox* MutableBoxOf(WordBox* word);
BoundingBox* MutableBoxOf(LineBox* line);
BoundingBox* MutableBoxOf(DetectionBox* detection);

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_INTERNAL_BOX_UTIL_H_
