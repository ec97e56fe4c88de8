// One entry point that scales a leptonica image by two factors with a chosen
// method:
//   0 leptonica pixScale; 1 leptonica pixScaleGeneral without sharpening
//   (falling back to 3 when it gives no image); 2 ScaleCubic; 3 ScaleArea;
//   4 ScaleBilinear; 5 ScaleNearest (see image_scale.h).
#ifndef OCR_SCENE_UTILS_IMAGE_SCALE_PIX_H_
#define OCR_SCENE_UTILS_IMAGE_SCALE_PIX_H_

struct Pix;

namespace ocr {
namespace scene {

// A new image owned by the caller. The input must exist, have a positive
// size and a depth of 8 to 32, and both scales must be positive (fatal
// checks); another method number is fatal ("oops, unknown scale method: ").
// Methods 2-5 give an image of the input's depth and of width
// round(scale_x x width), height round(scale_y x height) (half away from
// zero, at least 1); for depths 16 and 24, which the own scalers do not
// read, they hand the image to leptonica's pixScale.
Pix* ScalePixByMethod(int method, const Pix* in, float scale_x, float scale_y);

// pixCreateNoInit (pixels undefined; freed by pixDestroy), with the storage
// of a frame-sized image asked for in 2 MiB pages where the kernel gives
// them: fresh 4 KiB pages fault one by one as a pass first writes them, at
// more cost than most passes over a camera frame. Null when the heap cannot
// give it.
Pix* CreatePixNoInitForFrame(int width, int height, int depth);

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_UTILS_IMAGE_SCALE_PIX_H_
