// Grey scaling with leptonica's arithmetic, row by row. pixScaleGeneral
// without sharpening reads each output pixel's sources one at a time; here a
// source row is first weighted along x once (kept while the next output row
// needs it too), and the rows are then blended along y in vector-wide
// integer steps. The integer sums are the same, so the bytes are.
#ifndef OCR_SCENE_UTILS_GREY_SCALE_GENERAL_H_
#define OCR_SCENE_UTILS_GREY_SCALE_GENERAL_H_

struct Pix;

namespace ocr {
namespace scene {

// A new image (caller owns it) equal to pixScaleGeneral(in, scale_x,
// scale_y, 0, 0): its pixels, padding bits (zero), size, resolution, text and
// input format. The 8-bit images without colour map, scaled by other than
// leptonica's special factors (1, 2 and 4 up; 1/2, 1/4, 1/8, 1/16 down, and
// factors below 0.02) to sides of at most 2^20, are computed here: linear
// interpolation in sixteenths of a pixel when the larger factor is at least
// 0.7, else the area map; every other case is pixScaleGeneral's own. Null as
// pixScaleGeneral gives it (no image, a factor not above 0, a size that
// scales to nothing) or when the heap cannot give the image.
Pix* ScaleGreyGeneral(const Pix* in, float scale_x, float scale_y);

// Whether ScaleGreyGeneral computes this scaling itself; if so, the size of
// its image.
bool OwnGreyScaleSize(const Pix* in, float scale_x, float scale_y, int* width, int* height);

// Columns [first, first + count) of ScaleGreyGeneral(in, scale_x, scale_y),
// as an image `count` wide (its pixels and padding as they would be there),
// made without the other columns. Null where ScaleGreyGeneral leaves the
// scaling to leptonica, for columns outside the image, or when the heap
// cannot give the image.
Pix* ScaleGreyGeneralColumns(const Pix* in, float scale_x, float scale_y, int first, int count);

// The pixels of ScaleGreyGeneral(crop, scale_x, scale_y), where `crop` is
// the region x, y, width x height of the 8-bit `in` (inside it) as an image
// of its own, each times `unit`, row after row into `out`: read straight
// from `in`, with neither the crop nor the scaled image made. Only where the
// linear scaler makes that image at out_width x out_height (at most 256
// wide); false otherwise, with nothing written.
bool ScaleGreyRegionLinear(const Pix* in, int x, int y, int width, int height, float scale_x,
                           float scale_y, int out_width, int out_height, float unit, float* out);

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_UTILS_GREY_SCALE_GENERAL_H_
