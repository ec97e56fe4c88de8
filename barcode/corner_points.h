// The four corner points of a recognised barcode, from its candidate's
// points.
#ifndef BARCODE_CORNER_POINTS_H_
#define BARCODE_CORNER_POINTS_H_

#include <cstdint>
#include <vector>

#include "barcode/barcode_result.h"

namespace barcode {

// Top-left, top-right, bottom-right, bottom-left (image y grows downwards)
// of `c`:
// - a 2D candidate: its first four points, ordered;
// - a 1D candidate read on one line (two points): that segment widened to a
//   band 3 pixels to each side;
// - a 1D candidate confirmed on several lines: its first and last two points.
// A candidate with fewer points than it should have (readers never make
// one) repeats its last point, or gives (0, 0) without any.
std::vector<BarcodePoint> ComputeCornerPoints(const BarcodeCandidate& c);

// A coordinate as an integer: truncated toward zero, clamped to the int32
// range (readers may produce points far outside the image); NaN gives 0.
int32_t TruncateToInt32(float v);

}  // namespace barcode

#endif  // BARCODE_CORNER_POINTS_H_
