// Finds PDF417 start and stop patterns in the run lists of a binarised
// image, chains them into vertical tracks and pairs them into outlines.
#ifndef BARCODE_PDF417_PDF417_DETECTOR_H_
#define BARCODE_PDF417_PDF417_DETECTOR_H_

#include <cstdint>
#include <vector>

#include "barcode/barcode_result.h"
#include "barcode/run_length_image.h"

namespace barcode {

// A chain of pattern hits on nearby lines; x is the pattern's first pixel
// on its line and width its extent.
struct PatternTrack {
  int32_t first_x = 0;
  int32_t first_line = 0;
  int32_t first_width = 0;
  int32_t last_x = 0;
  int32_t last_line = 0;
  int32_t last_width = 0;
  int32_t line_count = 0;
};

// Eight points in the run-length image's coordinates (x along the line, y
// the line): 0 top-left, 1 bottom-left, 2 top-right, 3 bottom-right corner,
// 4/5 top/bottom end of the start pattern's inner edge, 6/7 those of the
// stop pattern's inner edge. "Top" is the symbol's first row.
struct SymbolOutline {
  BarcodePoint points[8];
};

// Outlines of every plausible start/stop pairing, normal pairs first, then
// upside-down ones.
std::vector<SymbolOutline> FindStartStopPatterns(const RunLengthImage& rli);

// Extends the first track that the hit continues, else starts a new one.
void AddToTrack(std::vector<PatternTrack>* tracks, int32_t line, int32_t x, int32_t width);

// At least 5 lines and steep enough.
bool IsUsableTrack(const PatternTrack& track);

// The top and left edges meet at a right angle within about 10 degrees.
bool IsRectangularOutline(const SymbolOutline& outline);

// The intersection of the line through (ax, ay), (bx, by) with the line
// through (cx, cy), (dx, dy); (0, 0) for parallel lines.
BarcodePoint IntersectLines(int32_t ax, int32_t ay, int32_t bx, int32_t by, int32_t cx, int32_t cy,
                            int32_t dx, int32_t dy);

}  // namespace barcode

#endif  // BARCODE_PDF417_PDF417_DETECTOR_H_
