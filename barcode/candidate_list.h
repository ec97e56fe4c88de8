// The candidate list: every reader adds its hits here, and repeats of the
// same code fold into one element.
#ifndef BARCODE_CANDIDATE_LIST_H_
#define BARCODE_CANDIDATE_LIST_H_

#include <vector>

#include "barcode/barcode_result.h"

namespace barcode {

// Axis-aligned box of a candidate's points.
struct CandidateBox {
  float min_x, min_y, max_x, max_y;
};

// Box of all points. A box with no extent on an axis is widened to one pixel
// on it; maxima never drop below 0, so a candidate without points gives
// min = FLT_MAX, max = 1.
CandidateBox ComputeCandidateBox(const BarcodeCandidate& c);

// Same format and byte-identical value.
bool SameFormatAndValue(const BarcodeCandidate& a, const BarcodeCandidate& b);

// True when the first two points run more along x than along y. Needs at
// least two points (every 1D candidate has them); false otherwise.
bool IsHorizontalScan(const BarcodeCandidate& c);

// Adds `c` to `list`, folding repeats:
// - a 2D candidate equal to a 2D element whose box touches or overlaps its
//   own is dropped;
// - a 1D candidate equal to a 1D element of the same scan orientation is
//   merged into it wherever it lies: confirmations add up and c's points are
//   appended to the element's;
// otherwise a copy of `c` is appended.
void AddCandidate(std::vector<BarcodeCandidate>* list, const BarcodeCandidate& c);

// AddCandidate for each element of `others`, in order.
void AddCandidates(std::vector<BarcodeCandidate>* list,
                   const std::vector<BarcodeCandidate>& others);

}  // namespace barcode

#endif  // BARCODE_CANDIDATE_LIST_H_
