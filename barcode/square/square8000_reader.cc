/*
 * Locates a 0x8000 symbol by trying finder assignments until one decodes. The finder candidates
 * come from the row runs, and the reference grid is built once per image. Each ordered choice of
 * four finders then gives a perspective transform, through which the header and payload cells are
 * sampled into bits. Whether an assignment was right is decided by the Reed-Solomon checks in
 * DecodeSquare8000, not by the geometry. Nothing is kept between calls.
 */
#include "barcode/square/square8000_reader.h"

#include <cstdlib>
#include <string>
#include <utility>

#include "barcode/candidate_list.h"
#include "barcode/common/galois_field.h"
#include "barcode/common/perspective_transform.h"
#include "barcode/square/square8000_layout.h"
#include "barcode/common/finder_search.h"
#include "barcode/square/square_cells.h"

namespace barcode {

namespace {

std::vector<CellPoint> ReferencePoints(const std::vector<CellPoint>& grid, int32_t lines) {
  std::vector<CellPoint> points;
  points.reserve(grid.size());
  for (const CellPoint& cell : grid) points.push_back(Square8000Reference(cell, lines));
  return points;
}

}  // namespace

bool IsFinderRatio8000(const int32_t widths[5]) { return HasFinderProportions(widths, 11); }

// With a core 6 pixels wide in the row, the cross-checks allow light runs up to 18 pixels and
// outer dark runs up to 6.
const SquareFinderRules kSquare8000FinderRules = {IsFinderRatio8000, 3, 1};

bool DecodeSquare8000(const BitVector& header, const BitVector& payload,
                      BarcodeCandidate* candidate) {
  // The header's data words carry nothing the reader uses, but a header that
  // is no code word marks a wrong finder assignment early.
  std::vector<int32_t> header_words, payload_words;
  // The short circuit skips the payload block when the header fails. Four check words can mend at
  // most 2 wrong header words, 17 at most 8 payload words.
  if (!CorrectBlock(header, GaloisField::Field16(), kSquare8000HeaderWords,
                    kSquare8000HeaderWordBits, kSquare8000HeaderCheckWords, &header_words) ||
      !CorrectBlock(payload, GaloisField::Field64(), kSquare8000PayloadWords,
                    kSquare8000PayloadWordBits, kSquare8000PayloadCheckWords, &payload_words)) {
    return false;
  }
  std::string text;
  bool all_zero = true;
  // The text is stored backwards: word 11 gives the first character and word 0 the last. The check
  // words from 12 on are not read here.
  for (int32_t k = kSquare8000TextLength - 1; k >= 0; --k) {
    text.push_back(Square8000Character(payload_words[k]));
    all_zero = all_zero && payload_words[k] == 0;
  }
  // Blank cells between four finder-like blobs sample as all zeros, which is
  // a code word.
  if (all_zero) return false;
  candidate->format = kFormatInHouse8000;
  candidate->rawValue = std::move(text);
  return true;
}

void Square8000Reader::Read(const RunLengthImage& image, std::vector<BarcodeCandidate>* list) {
  const std::vector<SquareFinder> finders = FindSquareFinders(image, kSquare8000FinderRules);
  const int32_t n = static_cast<int32_t>(finders.size());
  if (n < 4) return;
  // The reference grid is scaled to the image's line count.
  const int32_t lines = image.height;
  // These points depend only on the line count, so they are computed once and serve every
  // assignment below.
  const std::vector<CellPoint> header = ReferencePoints(Square8000HeaderCells(), lines);
  const std::vector<CellPoint> payload = ReferencePoints(Square8000PayloadCells(), lines);
  CellPoint corners[4];
  float reference[8];
  for (int32_t k = 0; k < 4; ++k) {
    // The extent runs clockwise while the finders run row by row, so index 2 is the bottom right
    // corner here but the bottom left finder below.
    corners[k] = Square8000Reference(kSquare8000Extent[k], lines);
    const CellPoint finder = Square8000Reference(kSquare8000Finders[k], lines);
    reference[2 * k] = static_cast<float>(finder.x);
    reference[2 * k + 1] = static_cast<float>(finder.y);
  }
  // The order i, j, k, l is top left, top right, bottom left, bottom right, so a turned symbol is
  // met by another ordering. FindSquareFinders returns at most 8 finders, which bounds the search
  // at 8 * 7 * 6 * 5 = 1680 assignments.
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t j = 0; j < n; ++j) {
      if (j == i) continue;
      for (int32_t k = 0; k < n; ++k) {
        if (k == i || k == j) continue;
        for (int32_t l = 0; l < n; ++l) {
          if (l == i || l == j || l == k) continue;
          const float image_points[8] = {finders[i].x, finders[i].y, finders[j].x, finders[j].y,
                                         finders[k].x, finders[k].y, finders[l].x, finders[l].y};
          PerspectiveTransform transform;
          if (!PerspectiveTransform::FromQuadrilaterals(reference, image_points, &transform)) {
            continue;
          }
          const BitVector header_bits =
              SampleCells(image, transform, header.data(), static_cast<int32_t>(header.size()));
          const BitVector payload_bits =
              SampleCells(image, transform, payload.data(), static_cast<int32_t>(payload.size()));
          BarcodeCandidate candidate;
          if (!DecodeSquare8000(header_bits, payload_bits, &candidate) ||
              !MapCorners(transform, corners, &candidate.points)) {
            continue;
          }
          AddCandidate(list, candidate);
          // The first symbol that decodes ends the search, so one call adds at most one.
          return;
        }
      }
    }
  }
}

}  // namespace barcode
