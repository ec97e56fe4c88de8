/*
 * Folds repeated barcode hits into one list as they arrive. AddCandidate walks the list from the
 * front and acts on the first element that matches: 2D hits by touching boxes, format and value,
 * 1D hits by scan direction, format and value. A hit without a match goes to the end, so elements
 * stay in order of first arrival.
 */
#include "barcode/candidate_list.h"

#include <cmath>

namespace barcode {

CandidateBox ComputeCandidateBox(const BarcodeCandidate& c) {
  CandidateBox box{3.4028235e38f, 3.4028235e38f, 0.0f, 0.0f};
  for (const BarcodePoint& p : c.points) {
    if (p.x < box.min_x) box.min_x = p.x;
    if (p.y < box.min_y) box.min_y = p.y;
    if (p.x > box.max_x) box.max_x = p.x;
    if (p.y > box.max_y) box.max_y = p.y;
  }
  // A scan line lying flat at y = 50 becomes 50 to 51, which gives MergeCandidates a non-zero area
  // to divide by.
  if (box.max_x == box.min_x) box.max_x += 1;
  if (box.max_y == box.min_y) box.max_y += 1;
  return box;
}

bool SameFormatAndValue(const BarcodeCandidate& a, const BarcodeCandidate& b) {
  return a.format == b.format && a.rawValue == b.rawValue;
}

bool IsHorizontalScan(const BarcodeCandidate& c) {
  if (c.points.size() < 2) return false;
  return std::fabs(c.points[0].x - c.points[1].x) > std::fabs(c.points[0].y - c.points[1].y);
}

namespace {

bool BoxesIntersect(const CandidateBox& a, const CandidateBox& b) {
  return a.min_x <= b.max_x && a.max_x >= b.min_x && a.min_y <= b.max_y && a.max_y >= b.min_y;
}

}  // namespace

void AddCandidate(std::vector<BarcodeCandidate>* list, const BarcodeCandidate& c) {
  const CandidateBox box = ComputeCandidateBox(c);
  const bool c_1d = IsOneDFormat(c.format);
  for (BarcodeCandidate& e : *list) {
    const bool e_1d = IsOneDFormat(e.format);
    if (!c_1d && !e_1d) {
      if (BoxesIntersect(box, ComputeCandidateBox(e)) && SameFormatAndValue(c, e)) return;
    } else if (c_1d && e_1d) {
      // A pair of one 1D and one 2D candidate enters neither branch, so it never folds.
      if (IsHorizontalScan(c) == IsHorizontalScan(e) && SameFormatAndValue(e, c)) {
        e.confirmations += c.confirmations;
        // Appending keeps the element's first two points in front, so its scan direction reads the
        // same for later hits.
        e.points.insert(e.points.end(), c.points.begin(), c.points.end());
        return;
      }
    }
  }
  list->push_back(c);
}

void AddCandidates(std::vector<BarcodeCandidate>* list,
                   const std::vector<BarcodeCandidate>& others) {
  // `others` may alias `list`; copy first so the loop never reads moved
  // storage.
  if (&others == list) {
    const std::vector<BarcodeCandidate> copy = others;
    for (const BarcodeCandidate& c : copy) AddCandidate(list, c);
    return;
  }
  for (const BarcodeCandidate& c : others) AddCandidate(list, c);
}

}  // namespace barcode
