/*
 * Thins out a gathered candidate list and puts it in order. MergeCandidates compares each element
 * with those behind it by box and erases or replaces in place, then SortCandidates ranks what is
 * left by QR format and distance from the image centre. Merging depends on list position, because
 * a later 2D repeat goes while a later 1D candidate wins a tie, so sorting first could change
 * which ones survive.
 */
#include "barcode/candidate_merge.h"

#include <algorithm>
#include <cmath>

#include "barcode/candidate_list.h"
#include "barcode/corner_points.h"

namespace barcode {

namespace {

// Areas in double: box sides of finite floats cannot overflow there.
double Area(const CandidateBox& b) {
  return (static_cast<double>(b.max_x) - b.min_x) * (static_cast<double>(b.max_y) - b.min_y);
}

bool Intersect(const CandidateBox& a, const CandidateBox& b) {
  return a.min_x <= b.max_x && a.max_x >= b.min_x && a.min_y <= b.max_y && a.max_y >= b.min_y;
}

// True when the boxes share more than 0.7 of the smaller one's area.
bool Overlap(const CandidateBox& a, const CandidateBox& b) {
  // Disjoint boxes have to leave here: with gaps on both axes the two negative sides below would
  // multiply to a positive area.
  if (!Intersect(a, b)) return false;
  const double shared =
      (static_cast<double>(std::min(a.max_x, b.max_x)) - std::max(a.min_x, b.min_x)) *
      (static_cast<double>(std::min(a.max_y, b.max_y)) - std::max(a.min_y, b.min_y));
  // Dividing by the smaller area makes a small box wholly inside a large one score 1, whatever
  // their sizes.
  return shared / std::min(Area(a), Area(b)) > 0.7;
}

}  // namespace

void MergeCandidates(std::vector<BarcodeCandidate>* candidates) {
  std::vector<BarcodeCandidate>& list = *candidates;
  size_t i = 0;
  while (i < list.size()) {
    CandidateBox bi = ComputeCandidateBox(list[i]);
    bool restart = false;
    size_t j = i + 1;
    while (j < list.size()) {
      if (!Overlap(bi, ComputeCandidateBox(list[j]))) {
        ++j;
        continue;
      }
      const bool i_2d = !IsOneDFormat(list[i].format);
      const bool j_2d = !IsOneDFormat(list[j].format);
      if (i_2d && j_2d && SameFormatAndValue(list[i], list[j])) {
        // The erase moves the next element into slot j, so j must not advance.
        list.erase(list.begin() + j);
      } else if (i_2d || j_2d) {
        ++j;
      } else if (list[i].confirmations > list[j].confirmations) {
        list.erase(list.begin() + j);
      } else {
        // The later one wins a tie and takes the earlier one's place; its
        // new box must be compared with everything after it again.
        list[i] = std::move(list[j]);
        list.erase(list.begin() + j);
        restart = true;
        break;
      }
    }
    // After a restart the same i is taken again with the winner's box. Each restart has erased an
    // element, so the loop ends.
    if (!restart) ++i;
  }
}

uint64_t CentreOffsetKey(int32_t width, int32_t height, const BarcodeCandidate& c) {
  const CandidateBox b = ComputeCandidateBox(c);
  // This is the width minus twice the box centre: a box from 10 to 30 in a width of 100 gives 60,
  // its centre 20 being 30 away from 50.
  const int64_t x = TruncateToInt32((static_cast<float>(width) - b.max_x) - b.min_x);
  const int64_t y = TruncateToInt32((static_cast<float>(height) - b.max_y) - b.min_y);
  // Negating in 64 bits matters for -2^31, whose magnitude does not fit an int32.
  const uint64_t ax = static_cast<uint64_t>(x < 0 ? -x : x);
  const uint64_t ay = static_cast<uint64_t>(y < 0 ? -y : y);
  return ax * ax + ay * ay;
}

bool CandidateBefore(const BarcodeCandidate& a, const BarcodeCandidate& b, int32_t width,
                     int32_t height) {
  const bool a_qr = a.format == kFormatQrCode;
  const bool b_qr = b.format == kFormatQrCode;
  if (a_qr != b_qr) return a_qr;
  return CentreOffsetKey(width, height, a) < CentreOffsetKey(width, height, b);
}

void SortCandidates(std::vector<BarcodeCandidate>* candidates, int32_t width, int32_t height) {
  std::sort(candidates->begin(), candidates->end(),
            [width, height](const BarcodeCandidate& a, const BarcodeCandidate& b) {
              return CandidateBefore(a, b, width, height);
            });
}

}  // namespace barcode
