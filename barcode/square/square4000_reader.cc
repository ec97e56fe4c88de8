/*
 * Reads a symbol by trial: any three finders may be its corners, and the Reed-Solomon check words
 * decide whether a guess was right. For each ordered triple, Read maps the reference plane onto
 * the image, samples the header and payload cells through that map and passes the bits to
 * DecodeSquare4000. The first triple that decodes is added to the list and ends the search.
 */
#include "barcode/square/square4000_reader.h"

#include <cstdlib>
#include <string>
#include <utility>

#include "barcode/candidate_list.h"
#include "barcode/common/galois_field.h"
#include "barcode/common/perspective_transform.h"
#include "barcode/square/square4000_layout.h"
#include "barcode/common/finder_search.h"
#include "barcode/square/square_cells.h"

namespace barcode {

bool IsFinderRatio4000(const int32_t widths[5]) { return HasFinderProportions(widths, 7); }

const SquareFinderRules kSquare4000FinderRules = {IsFinderRatio4000, 1, 1};

bool DecodeSquare4000(const BitVector& header, const BitVector& payload,
                      BarcodeCandidate* candidate) {
  std::vector<int32_t> header_words, payload_words;
  // The order matters: header_words may be read only after its block was corrected, and the longer
  // payload is tried only once the header holds.
  if (!CorrectBlock(header, GaloisField::Field16(), kSquare4000HeaderWords,
                    kSquare4000HeaderWordBits, kSquare4000HeaderCheckWords, &header_words) ||
      header_words[0] > 1 ||
      !CorrectBlock(payload, GaloisField::Field64(), kSquare4000PayloadWords,
                    kSquare4000PayloadWordBits, kSquare4000PayloadCheckWords, &payload_words)) {
    return false;
  }
  std::string text;
  bool all_zero = true;
  // The text is the first 12 of the 30 words. If these are all zero, so are the check words, so
  // testing the text alone is enough.
  for (int32_t k = 0; k < kSquare4000TextLength; ++k) {
    text.push_back(kSquare4000Alphabet[payload_words[k]]);
    all_zero = all_zero && payload_words[k] == 0;
  }
  // A blank area between three finder-like blobs samples as all zeros, which
  // is a code word.
  if (all_zero) return false;
  candidate->format = kFormatInHouse4000;
  candidate->rawValue = std::move(text);
  return true;
}

void Square4000Reader::Read(const RunLengthImage& image, std::vector<BarcodeCandidate>* list) {
  const std::vector<SquareFinder> finders = FindSquareFinders(image, kSquare4000FinderRules);
  const int32_t n = static_cast<int32_t>(finders.size());
  if (n < 3) return;
  float reference[8];
  for (int32_t k = 0; k < 4; ++k) {
    reference[2 * k] = static_cast<float>(kSquare4000Finders[k].x);
    reference[2 * k + 1] = static_cast<float>(kSquare4000Finders[k].y);
  }
  // Nothing tells which finder is F0, F1 or F2, so each order is tried: 6 for three finders, 24
  // for four.
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t j = 0; j < n; ++j) {
      if (j == i) continue;
      for (int32_t k = 0; k < n; ++k) {
        if (k == i || k == j) continue;
        const SquareFinder& a = finders[i];
        const SquareFinder& b = finders[j];
        const SquareFinder& c = finders[k];
        // The fourth point is a + c - b, matching F3 in the reference. Both figures are
        // parallelograms, so the map covers rotation, scale and skew but no foreshortening.
        const float image_points[8] = {
            a.x, a.y, b.x, b.y, c.x, c.y, a.x + c.x - b.x, a.y + c.y - b.y};
        PerspectiveTransform transform;
        if (!PerspectiveTransform::FromQuadrilaterals(reference, image_points, &transform)) {
          continue;
        }
        const BitVector header =
            SampleCells(image, transform, kSquare4000HeaderTable, kSquare4000HeaderCells);
        const BitVector payload =
            SampleCells(image, transform, kSquare4000PayloadTable, kSquare4000PayloadCells);
        BarcodeCandidate candidate;
        if (!DecodeSquare4000(header, payload, &candidate) ||
            !MapCorners(transform, kSquare4000Extent, &candidate.points)) {
          continue;
        }
        AddCandidate(list, candidate);
        return;
      }
    }
  }
}

}  // namespace barcode
