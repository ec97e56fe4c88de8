// The two binarisers that turn a grey BarcodeImage into the bits of a
// RunLengthImage. Both fill only the bits; the caller computes the runs.
#ifndef BARCODE_BINARIZER_H_
#define BARCODE_BINARIZER_H_

#include "barcode/barcode_image.h"
#include "barcode/run_length_image.h"

namespace barcode {

// One threshold per 8x8 block, smoothed over 5x5 blocks. Returns false and
// leaves `out` untouched when the image is smaller than 40 pixels in either
// dimension (or has no pixels); otherwise Init-s `out`, fills its bits and
// returns true. The image's pixels must cover height rows of `stride` bytes.
bool BlockBinarizer(const BarcodeImage& image, RunLengthImage* out);

// One threshold per row from a 32-bucket histogram, with a sharpening pixel
// test. Init-s `out`, fills its bits and returns true (flat rows and rows
// narrower than 3 pixels stay light).
bool HistogramRowBinarizer(const BarcodeImage& image, RunLengthImage* out);

// One threshold per 8x8 block, halfway between the darkest and the lightest
// pixel of the 5x5 blocks around it (a window with no more than 24 between
// them is light). Returns false and leaves `out` untouched when the image is
// smaller than 40 pixels in either dimension (or has no pixels); otherwise
// Init-s `out`, fills its bits and returns true.
bool MidRangeBinarizer(const BarcodeImage& image, RunLengthImage* out);

}  // namespace barcode

#endif  // BARCODE_BINARIZER_H_
