// The recognition driver's last steps over the candidate list: overlapping
// duplicates are suppressed, then the survivors are ordered for the caller.
#ifndef BARCODE_CANDIDATE_MERGE_H_
#define BARCODE_CANDIDATE_MERGE_H_

#include <cstdint>
#include <vector>

#include "barcode/barcode_result.h"

namespace barcode {

// Suppresses overlapping duplicates in place, keeping list order among the
// survivors. Two candidates overlap when their boxes intersect by more than
// 0.7 of the smaller box's area. Of two overlapping 2D candidates with the
// same format and value the later goes; any other pair with a 2D member
// stays. Of two overlapping 1D candidates (values not compared) the one with
// more confirmations stays, the later on a tie, taking the earlier one's
// place in the list.
void MergeCandidates(std::vector<BarcodeCandidate>* candidates);

// Twice the box centre's offset from the image centre (width x height),
// each axis truncated to an integer (clamped to int32), squared and summed.
// Unsigned: two squares of -2^31 sum to 2^63.
uint64_t CentreOffsetKey(int32_t width, int32_t height, const BarcodeCandidate& c);

// The order of SortCandidates: QR Code candidates first, then by
// CentreOffsetKey, smaller first. A strict weak order.
bool CandidateBefore(const BarcodeCandidate& a, const BarcodeCandidate& b, int32_t width,
                     int32_t height);

// Sorts by CandidateBefore; the order of equal candidates is unspecified.
void SortCandidates(std::vector<BarcodeCandidate>* candidates, int32_t width, int32_t height);

}  // namespace barcode

#endif  // BARCODE_CANDIDATE_MERGE_H_
