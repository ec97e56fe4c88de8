// Overlap search among leptonica boxes.
#ifndef OCR_SCENE_UTILS_BOX_OVERLAP_H_
#define OCR_SCENE_UTILS_BOX_OVERLAP_H_

struct Box;
struct Boxa;

namespace ocr {
namespace scene {

// The index of the box of `boxes` of which `box` covers the largest fraction
// (intersection area over that box's area; 0 when they do not meet, and for
// boxes without area), provided the fraction exceeds `threshold`; a later box
// wins only with a strictly larger fraction. -1 when none exceeds the
// threshold, or when `box` or `boxes` is null. Neither argument is changed.
int FindBestOverlappingBox(const Box* box, const Boxa* boxes, float threshold);

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_UTILS_BOX_OVERLAP_H_
