// The finder search shared by the two in-house symbologies: five-run finder
// patterns (dark, light, dark core, light, dark) found in the row runs,
// confirmed down the core's column and again along its row, merged, and
// thinned out to the likeliest eight.
#ifndef BARCODE_SQUARE_SQUARE_FINDER_H_
#define BARCODE_SQUARE_SQUARE_FINDER_H_

#include <cstdint>
#include <vector>

#include "barcode/run_length_image.h"

namespace barcode {

// One finder candidate.
struct SquareFinder {
  // Centre in image pixels (continuous coordinates: pixel i covers [i, i+1)).
  float x = 0;
  float y = 0;
  // The width of the finder's five runs across, divided by 7.
  float size = 0;
  // How many detections merged into it.
  float hits = 0;
};

// What distinguishes one symbology's finders.
struct SquareFinderRules {
  // Whether five run widths (dark, light, dark, light, dark) have the
  // symbology's proportions.
  bool (*ratio)(const int32_t widths[5]);
  // The cross-checks give up on an inner light run longer than
  // light_limit_factor * c, and on an outer dark run longer than
  // outer_limit_factor * c, where c is the core's width in the row.
  int32_t light_limit_factor;
  int32_t outer_limit_factor;
};

// Finder candidates of `image`'s rows (whose row runs must be computed; rows
// never computed are skipped; the image's flags are ignored). Up to 8 found,
// they come in discovery order; from 9 on, outliers in size are dropped and
// at most 8 remain, the most often seen first.
std::vector<SquareFinder> FindSquareFinders(const RunLengthImage& image,
                                            const SquareFinderRules& rules);

}  // namespace barcode

#endif  // BARCODE_SQUARE_SQUARE_FINDER_H_
