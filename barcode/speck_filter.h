// Specks: single pixels far darker or lighter than every pixel around them
// (dust, print specks, hot pixels). Each one splits a bar or a space in two
// on every line through it, so a specked symbol reads nowhere; the grey
// image is cleaned of them before it is binarised again.
#ifndef BARCODE_SPECK_FILTER_H_
#define BARCODE_SPECK_FILTER_H_

#include <cstdint>
#include <vector>

#include "barcode/barcode_image.h"

namespace barcode {

// Copies `image` into `out` (width x height, stride = width) with every
// speck replaced by the median of its eight neighbours. A speck is a pixel
// more than 16 grey levels darker than all its eight neighbours but the
// `alike` darkest, or lighter than all but the `alike` lightest (0 to 2:
// 1 finds two specks side by side, 2 clumps of three as well, but takes
// more pixels of the corners of modules two pixels wide for specks). The
// image's border pixels are copied as they are. Returns the number of
// specks that stood out by more than 48 levels: a frame without specks has
// next to none (sensor noise and edges stay inside their neighbours'
// range), so the caller can tell whether a look at the cleaned image is
// worth it. An image smaller than 3x3 or without pixels, or `alike` outside
// 0..2, gives an empty `out` and 0.
int32_t RemoveSpecks(const BarcodeImage& image, int32_t alike, std::vector<uint8_t>* out);

}  // namespace barcode

#endif  // BARCODE_SPECK_FILTER_H_
