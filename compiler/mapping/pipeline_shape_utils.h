// Coordinate arithmetic and the even range split shared by the pipeline shape
// calculator and splitter.
//
// Coordinates are int32, but the products and sums of the coordinate
// transforms are formed in int64 and checked to fit before they are stored,
// so image sizes from a request can never wrap. Every failure is a fatal check.
#ifndef COMPILER_MAPPING_PIPELINE_SHAPE_UTILS_H_
#define COMPILER_MAPPING_PIPELINE_SHAPE_UTILS_H_

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "base/logging.h"
#include "base/math_helpers.h"
#include "base/range.h"

namespace mapping {

// Upper bound on the number of pieces of one split (stripes of an image, or
// nodes sharing a seed range). A request whose width would need more stripes
// is refused rather than building an unbounded list of shapes.
constexpr int32_t kMaxNumSplits = 1024;

// a / b rounded toward minus infinity; b must not be 0 (checked).
inline int64_t FloorDiv(int64_t a, int64_t b) {
  CHECK_NE(b, 0);
  const int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// a / b rounded toward plus infinity; b must not be 0 (checked).
inline int64_t CeilDiv(int64_t a, int64_t b) {
  CHECK_NE(b, 0);
  const int64_t q = a / b;
  return (a % b != 0 && ((a < 0) == (b < 0))) ? q + 1 : q;
}

// 4 * floor(x / 4).
inline int64_t Floor4(int64_t x) { return 4 * FloorDiv(x, 4); }

using base::CheckedInt32;

// Builds a range from int64 bounds; fatal unless both fit in int32.
inline base::Range MakeRange(int64_t start, int64_t end) {
  return base::Range(CheckedInt32(start), CheckedInt32(end));
}

// The overlap of two overlapping ranges (larger start, smaller end).
base::Range IntersectRanges(const base::Range& a, const base::Range& b);

// Cuts `range` into `num_splits` pieces of an equal size rounded up to a
// multiple of `split_alignment`; trailing pieces that would start past the
// range are pulled back to start no later than its last `split_alignment`
// positions (so they may overlap). Needs 1 <= num_splits <= kMaxNumSplits,
// split_alignment > 0, and the range's start and length multiples of
// split_alignment ("range.length() % split_alignment == 0",
// "range.start() % split_alignment == 0"); all fatal otherwise.
std::vector<base::Range> SplitRangeEvenly(const base::Range& range, int32_t num_splits,
                                          int32_t split_alignment);

}  // namespace mapping

#endif  // COMPILER_MAPPING_PIPELINE_SHAPE_UTILS_H_
