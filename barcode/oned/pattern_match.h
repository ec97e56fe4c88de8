// What every 1D reader shares: the request test, turning a decoded symbol
// into a line hit, the fixed-point pattern score and the quiet-zone rules.
//
// A line is a RunList: run 0 is light, so bars sit at odd run indexes and
// spaces at even ones. Widths are compared in fixed point where 256 stands
// for one module (or a ratio of 1).
#ifndef BARCODE_ONED_PATTERN_MATCH_H_
#define BARCODE_ONED_PATTERN_MATCH_H_

#include <cstdint>
#include <string>
#include <vector>

#include "barcode/barcode_image.h"
#include "barcode/barcode_result.h"
#include "barcode/run_length_image.h"

namespace barcode {
namespace oned {

// The score of an impossible match.
constexpr int32_t kNoMatch = 0x7FFFFFFF;
// Per-element tolerances: 0.7 and 0.8 module.
constexpr int32_t kTolerance70 = 179;
constexpr int32_t kTolerance80 = 204;
// Average-deviation limits: 0.25 and 0.42 module.
constexpr int32_t kStrictAverage = 64;
constexpr int32_t kLooseAverage = 107;

// Format 0 is never requested; with barcode_formats 0 every format but the
// two in-house ones is; otherwise the format's bit must be in the set.
bool IsFormatRequested(const RecognitionOptions& options, int32_t format);

// Sets `hit` to a fresh 1D read: value and format, confirmations 1, and the
// two points (starts[first_run], index) and (starts[end_run], index), the
// second at the end of the line when end_run is past the last run. Needs
// 0 <= first_run < number of runs.
void EmitLineCandidate(const std::string& value, int32_t format, int32_t first_run, int32_t end_run,
                       const RunList& line, BarcodeCandidate* hit);

// Score of the `count` run lengths from `at` against `pattern` (widths in
// modules), in 1/256 module of average deviation per pixel; kNoMatch when the
// runs do not exist, are narrower in total than the pattern's modules, when
// two elements of the same parity and the same pattern width differ by 3/4
// module or more, or when one element deviates by more than `max_individual`
// (1/256 module).
int32_t PatternVariance(const std::vector<int32_t>& lengths, int32_t at, const int32_t* pattern,
                        int32_t count, int32_t max_individual);

// Index of the best of `pattern_count` patterns of `count` widths each
// (row-major in `patterns`) at run `at`: the first with the strictly
// smallest PatternVariance below `limit`; -1 when none is below it.
int32_t BestPattern(const std::vector<int32_t>& lengths, int32_t at, const int32_t* patterns,
                    int32_t pattern_count, int32_t count, int32_t max_individual, int32_t limit);

// The line has runs at..at+count-1 and they match `pattern` with tolerance
// 0.7 module and an average below 0.42.
bool PatternOk(const RunList& line, int32_t at, const int32_t* pattern, int32_t count);

// Width in pixels of runs at..at+count-1 (count >= 1), which must exist.
inline int32_t RunsWidth(const RunList& line, int32_t at, int32_t count) {
  return line.starts[at + count - 1] + line.lengths[at + count - 1] - line.starts[at];
}

// True when run at+count+1 does not exist, or the light run at+count is at
// least as wide as runs at..at+count-1. Needs runs at..at+count-1 to exist.
bool QuietZoneAfter(const RunList& line, int32_t at, int32_t count);

// The leading quiet zone of a symbol starting at run i: true for i < 2;
// otherwise the light run i-1 must be at least half (or, with `full`, the
// whole) width of runs i..i+count-1. False when those runs do not exist.
// Inline: every reader asks it at every bar of every line.
inline bool QuietZoneBefore(const RunList& line, int32_t i, int32_t count, bool full = false) {
  if (i < 2) return true;
  if (i + count > static_cast<int32_t>(line.lengths.size())) return false;
  const int32_t width = RunsWidth(line, i, count);
  return line.lengths[i - 1] >= (full ? width : width / 2);
}

// Number of runs of a line.
inline int32_t RunCount(const RunList& line) { return static_cast<int32_t>(line.lengths.size()); }

}  // namespace oned
}  // namespace barcode

#endif  // BARCODE_ONED_PATTERN_MATCH_H_
