// Geometry of the OCR library's boxes: corners, rotations and frame changes of
// rotated `BoundingBox` messages, unions, containment, quarter turns, moving,
// scaling, growing and clipping, overlap measures, conversions to and from
// leptonica's Box, Boxa and Pta, and the column reading order of a page.
//
// Conventions every function here follows:
// - Corners are, in order, top-left (left, top), top-right (left + width - 1,
//   top), bottom-right and bottom-left: right and bottom are inclusive.
// - `angle` is in degrees about the top-left corner, positive from +x towards
//   +y (clockwise on screen). An angle equal to 0 marks an unrotated box.
// - Arithmetic is single precision; every changed angle is stored folded into
//   [-180, 180); a rotated top-left corner is stored rounded to nearest, halves
//   to even. Results beyond the int32 range saturate.
// - Rotations and frame changes move `left`, `top` and `angle` only, never the
//   points of a curved box.
// - Precondition failures are fatal checks ("Check failed: ...").
// - A box that a function here has to create (a missing word, line or
//   detection box) gets all four required fields present, as 0.
//
// All functions are reentrant and keep no state. Leptonica objects returned
// here belong to the caller (boxDestroy, boxaDestroy, ptaDestroy).
#ifndef OCR_SCENE_PUBLIC_BOX_UTIL_H_
#define OCR_SCENE_PUBLIC_BOX_UTIL_H_

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "ocr/scene/proto/image_portable.pb.h"

struct Box;
struct Boxa;
struct Pix;
struct Pta;

namespace ocr {
namespace scene {

// ---- Corners, rotation and frames ----

// Writes the four corners as (x, y) pairs into corners[0..7], rotated about
// the top-left corner when the angle is not 0.
void GetBoundingBoxCorners(const BoundingBox& box, float corners[8]);

// (min, max) of the rotated corners' x (along_y false) or y coordinates; NaN
// corners are ignored. Other pieces call this GetBoxCornerRange.
std::pair<float, float> GetBoundingBoxExtent(const BoundingBox& box, bool along_y);

// "%d %d - %d %d [%f]" of left, top, width, height and angle.
std::string BoundingBoxToString(const BoundingBox& box);

// Turns the box about (center_x, center_y) by `angle` degrees: the top-left
// corner moves, width and height stay, the angle adds up. Angle 0 changes
// nothing.
void RotateBoundingBox(BoundingBox* box, float center_x, float center_y, float angle);

// Expresses `box` in the frame of `reference_box` (its top-left corner at the
// origin, its angle 0). Fatal for a curved reference.
void TransformToReferenceFrame(const BoundingBox& reference_box, BoundingBox* box);
// The inverse, up to the rounding of the corner. Fatal for a curved reference
// ("Unsupported", or the curved-box check when `box` is curved too).
void TransformFromReferenceFrame(const BoundingBox& reference_box, BoundingBox* box);

// The same for a word (its box, then every symbol box), a line (its box and
// every word) and a detection (its box and every nugget). With an unrotated
// reference they only translate (a curved reference is accepted into the
// frame this way). TransformLineFromReferenceFrame with a detection's box is
// what other pieces call AlignLineToBox.
void TransformWordToReferenceFrame(const BoundingBox& reference_box, WordBox* word);
void TransformWordFromReferenceFrame(const BoundingBox& reference_box, WordBox* word);
void TransformLineToReferenceFrame(const BoundingBox& reference_box, LineBox* line);
void TransformLineFromReferenceFrame(const BoundingBox& reference_box, LineBox* line);
void TransformDetectionBoxToReferenceFrame(const BoundingBox& reference_box,
                                           DetectionBox* detection);
void TransformDetectionBoxFromReferenceFrame(const BoundingBox& reference_box,
                                             DetectionBox* detection);

// *bounding_box2 (not null) becomes the unrotated union of the hulls of both
// boxes. A first box of width or height 0 leaves box 2 alone; an empty box 2
// becomes a copy of box 1 (angle and curved box included).
void UnionBoundingBoxes(const BoundingBox& bounding_box1, BoundingBox* bounding_box2);
// The union taken in the reference box's frame and mapped back; an
// unrotated union carries the reference's angle.
void UnionBoundingBoxesInFrame(const BoundingBox& reference_box, const BoundingBox& bounding_box1,
                               BoundingBox* bounding_box2);

// Whether every corner of `box` lies inside `container`, judged in the
// container's frame; the exclusive right and bottom edges are outside.
bool BoundingBoxContains(const BoundingBox& container, const BoundingBox& box);

// ---- Quarter turns ----

// A new point array turned by `quads` quarter turns (-4..7; -1 means 3, 4
// means 0) inside a width x height image.
Pta* RotatePtaOrth(const Pta* pta, int width, int height, int quads);
// Turns the box with the image by `quads` (0..3) quarter turns.
void RotateBoxOrth(int quads, int width, int height, BoundingBox* box);
// Re-describes the same rectangle with its corner number `shift` (-4..3) as
// the top-left corner; odd shifts swap width and height.
void ShiftBoundingBoxCorners(int shift, BoundingBox* box);

// The rows at which the box's upper and lower edges cross column x:
// out[0] upper, out[1] lower (the lower edge is `height`, not height - 1,
// below the upper one).
void VerticalExtentAtColumn(const BoundingBox& box, int x, int out[2]);

// A new point array of the box outline drawn with line width `width`; with
// `with_curve`, also the outlines of the curved box's band segments.
Pta* BoundingBoxOutlinePoints(const BoundingBox& box, int width, bool with_curve);

// ---- Collecting boxes ----

// New arrays of the leptonica boxes of a line, its words and their symbols
// (LineBoxesToBoxa), of the line's words only (LineWordsToBoxa; empty for a
// line without words), or of a word and its symbols. `use_orig` takes
// `orig_image_box`, which must then be present. Boxes that leptonica refuses
// (wholly at negative coordinates, say) are left out.
Boxa* LineBoxesToBoxa(const LineBox& line, bool use_orig);
Boxa* LineWordsToBoxa(const LineBox& line, bool use_orig);
Boxa* WordBoxesToBoxa(const WordBox& word, bool use_orig);
// Append copies of the same boxes to *boxes (not null).
void LineBoxesToBoundingBoxes(const LineBox& line, bool use_orig, std::vector<BoundingBox>* boxes);
void WordBoxesToBoundingBoxes(const WordBox& word, bool use_orig, std::vector<BoundingBox>* boxes);

// ---- Conversions and hulls ----

// Copies x, y, w, h; clears the angle; keeps the curved box.
void BoxToBoundingBox(const Box* box, BoundingBox* bounding_box);
// A new leptonica box: the box itself when unrotated, else the hull of its
// corners rounded half up, with leptonica's creation rules (negative parts
// cut off; null when nothing is left).
Box* BoundingBoxToBox(const BoundingBox& bounding_box);
// The same hull, never clipped (negative coordinates kept). Never null.
Box* BoundingBoxHull(const BoundingBox& bounding_box);
// Replaces the box by its unrotated hull: floor of the smallest corner
// coordinates, ceil of the spans plus 1. Other pieces call this
// StraightenBoundingBox.
void MakeBoundingBoxAxisAligned(BoundingBox* box);
// Whether the hull of the rotated corners lies inside a width x height image.
bool IsBoundingBoxInsideImage(const BoundingBox& box, int width, int height);

// ---- Moving, scaling, growing and clipping ----

// Moves the box and its curve points. The word, line and detection forms
// move all of their boxes except `orig_image_box`.
void TranslateBoundingBox(int dx, int dy, BoundingBox* box);
void TranslateWordBox(int dx, int dy, WordBox* word);
void TranslateLineBox(int dx, int dy, LineBox* line);
void TranslateDetectionBox(int dx, int dy, DetectionBox* detection);

// Scales both corners (truncated) and the curved band; a curved box needs
// scale_x == scale_y (fatal otherwise). The angle stays.
void ScaleBoundingBox(BoundingBox* box, float scale_x, float scale_y);
// All boxes of the word or line; `orig_image_box` too when `with_orig`.
void ScaleWordBox(bool with_orig, WordBox* word, float scale_x, float scale_y);
void ScaleLineBox(bool with_orig, LineBox* line, float scale_x, float scale_y);
// The box and the nuggets by (scale, scale).
void ScaleDetectionBox(DetectionBox* detection, float scale);

// Grows the rotated box by the margins on every side (negative margins
// shrink it; a negative size is fatal).
void ExtendBoundingBox(int margin_x, int margin_y, BoundingBox* bounding_box);
// Grows it by the largest fraction (up to 1) of the margins that keeps every
// corner inside [0, width - 1] x [0, height - 1]; unchanged when no positive
// fraction exists. Other pieces call this FitRotatedBoxInImage.
void ExtendBoundingBoxInImage(int width, int height, int margin_x, int margin_y,
                              BoundingBox* bounding_box);
// A new box: grown by the margins when `box` lies inside the image, then
// clipped to it; null when nothing is left.
Box* ExtendAndClipBox(const Box* box, const Pix* pix, int margin_x, int margin_y);

// Clips a rotated box to the image, keeping the larger of the clips along its
// two axes.
void ClipBoundingBoxToImage(int width, int height, BoundingBox* box);
// Clips along the box's own x (along_x) or y axis; true when the clean clip
// changed the box. A box wholly outside becomes all zero; a clip that is not
// clean falls back to the clipped unrotated hull.
bool ClipBoundingBoxToImageAlongAxis(int width, int height, bool along_x, BoundingBox* box);

// ---- Overlaps ----

// The fraction of box2's area that box1 covers (0 for no overlap). Other
// pieces call this BoundingBoxOverlapArea; here that name is the area.
float BoundingBoxOverlapFraction(const BoundingBox& box1, const BoundingBox& box2);
// The area in pixels that both boxes share. The fraction is
// BoundingBoxOverlapFraction.
float BoundingBoxOverlapArea(const BoundingBox& box1, const BoundingBox& box2);
// (shared area / box1's area, shared area / box2's area); both 0 without
// overlap. `overlap_fractions` must not be null.
void ComputeOverlapFractions(const BoundingBox& box1, const BoundingBox& box2,
                             std::pair<float, float>* overlap_fractions);
// *box2 becomes the part of box2 inside box1, in box1's orientation; all
// zero when they do not overlap. The curved box is not touched.
void IntersectBoundingBoxes(const BoundingBox& box1, BoundingBox* box2);

// Sum of width x height of every symbol box of every word. Other pieces call
// this SymbolBoxesArea.
float SumSymbolBoxAreas(const LineBox& line);
// Summed shared area of the symbol boxes of overlapping words of two lines.
float SymbolOverlapArea(const LineBox& line1, const LineBox& line2);

// Measures over leptonica boxes.
// max(share of a covered by b, share of b covered by a).
float MaxBoxOverlapFraction(const Box* a, const Box* b);
// Index of the entry that `box` covers the largest share of, if that share
// exceeds `threshold`; -1 otherwise (ties keep the earlier index).
int FindMostOverlappedBox(const Box* box, const Boxa* boxa, float threshold);
// Overlap area over the area of the smallest box holding both; 0 without
// overlap.
float BoxOverlapToBoundingRatio(const Box* box1, const Box* box2);
// The largest of those ratios over the array, 0 when empty. Other pieces call
// this MaxOverlapRatioWithBoxa.
float MaxBoxOverlapToBoundingRatio(const Box* box, const Boxa* boxa);

// ---- Enclosing boxes ----

// The smallest box at the (upper) median angle of `boxes` that holds them
// all; `*box` is untouched for an empty list.
void GetEnclosingBoundingBox(const std::vector<BoundingBox>& boxes, BoundingBox* box);
// Rebuilds each word box from its symbols and the line box from its words, in
// the line's own frame. For a curved line, the line box becomes the hull of
// its word boxes (false, and nothing changed, when there is none).
bool RecomputeLineBoxes(LineBox* line);

// ---- Reading order ----

// Replaces *order with the indices of `boxes` in reading order: columns split
// at gaps at least the average box height wide, read left to right, each by
// top row (then index). A box belongs to the column its hull's right end
// falls in. Memory is proportional to the number of boxes.
void ComputeColumnReadingOrder(const std::vector<BoundingBox>& boxes, std::vector<int32_t>* order);

class BoxUtil {
 public:
  // A new point array of the four corners, rotated about the first.
  static Pta* BoxToPta(const BoundingBox& box);
  // Intersection over union; 0 when the union has no area.
  static float OverlapRatio(const BoundingBox& box1, const BoundingBox& box2);
};

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_PUBLIC_BOX_UTIL_H_
