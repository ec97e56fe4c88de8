/*
 * Intersects coordinate ranges and cuts an aligned range into equal aligned pieces, checking the
 * inputs first, computing bounds in int64 and narrowing them to int32 only when a piece is stored.
 */
#include "compiler/mapping/pipeline_shape_utils.h"

#include <algorithm>
#include <sstream>

namespace mapping {

base::Range IntersectRanges(const base::Range& a, const base::Range& b) {
  return base::Range(std::max(a.start, b.start), std::min(a.end, b.end));
}

std::vector<base::Range> SplitRangeEvenly(const base::Range& range, int32_t num_splits,
                                          int32_t split_alignment) {
  VLOG(2) << "Split range evenly: " << range << ", num_splits " << num_splits << ", alignment "
          << split_alignment;
  // Both come from the reshape info or the stripe count: check them before
  // the remainders below divide by them.
  CHECK_GT(split_alignment, 0);
  CHECK_GT(num_splits, 0);
  CHECK_LE(num_splits, kMaxNumSplits);
  CHECK(range.length() % split_alignment == 0);
  CHECK_AS(range.start % split_alignment == 0, "range.start() % split_alignment == 0");
  const int64_t length = range.length();

  // For 4032 positions in 2 pieces with alignment 64, the share of 2016 rounds up to 2048.
  const int64_t size = base::round_up_to_remainder(CeilDiv(length, num_splits), split_alignment, 0);
  std::vector<base::Range> pieces;
  pieces.reserve(num_splits);
  for (int32_t i = 0; i < num_splits; ++i) {
    // The cap is the start of the last aligned unit, so a piece that is pulled back still starts
    // on the alignment and is not empty.
    const int64_t start =
        std::min<int64_t>(range.start + i * size, int64_t{range.end} - split_alignment + 1);
    const int64_t end = std::min<int64_t>(range.end, start + size - 1);
    pieces.push_back(MakeRange(start, end));
  }
  // As size is at least length / num_splits, the pieces together must reach past the end.
  const int64_t split_point = range.start + num_splits * size;
  CHECK_AS(split_point > range.end, "split_point > range.end()")
      << "(" << split_point << " vs. " << range.end << ")";

  if (VLOG_IS_ON(2)) {
    std::ostringstream os;
    os << "  split ranges:";
    for (const base::Range& piece : pieces) os << " " << piece;
    VLOG(2) << os.str();
  }
  return pieces;
}

}  // namespace mapping
