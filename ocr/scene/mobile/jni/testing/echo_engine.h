// A test-only engine registered as "LexigramEngine" (never shipped): it echoes
// every given detection and assist box back as a result line in the engine
// image's coordinates, and reports what it received, so that tests can check
// the request marshalling end to end.
//
// Settings bytes (the configuration file's contents) steer it: "echo:fail_init"
// makes IsInitialized false; "echo:block" makes every recognition wait until
// processing is disabled (then it fails with CANCELLED); "echo:hold_init"
// makes the construction wait until EchoReleaseHeldInits.
//
// A recognition answers, for each given detection i and then each assist box
// i, a line whose box is the box as handed over and whose text is
// "det <i> sum <S>" or "assist <i> sum <S>", S the sum of the 0xRRGGBBAA
// words of the pixels inside EchoPixelHull of the box (clipped to the
// image). Its status message is "echo <width>x<height> sum <S>" over the
// whole image, with code 0. A detection whose script is "echo:empty" gives a
// line without text. Detection answers one box covering the image.
#ifndef OCR_SCENE_MOBILE_JNI_TESTING_ECHO_ENGINE_H_
#define OCR_SCENE_MOBILE_JNI_TESTING_ECHO_ENGINE_H_

#include <stdint.h>

#include "ocr/scene/proto/image_portable.pb.h"

struct Pix;

namespace ocr {
namespace scene {
namespace mobile {

// Engines created so far in this process.
int EchoEnginesCreated();

// Waits until a construction is held by "echo:hold_init"; EchoReleaseHeldInits
// lets every held one go on (later ones are held again).
void EchoAwaitHeldInit();
void EchoReleaseHeldInits();

// The pixel rectangle a box covers: its corners (right = left + width - 1)
// rounded to the nearest pixel, so that the float error of a turned box adds
// no row or column.
BoundingBox EchoPixelHull(const BoundingBox& box);

// Sum of the pixel words of `pix` (32 bits deep) in the rectangle, clipped.
uint64_t EchoPixelSum(const Pix* pix, int64_t left, int64_t top, int64_t width, int64_t height);

}  // namespace mobile
}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_MOBILE_JNI_TESTING_ECHO_ENGINE_H_
