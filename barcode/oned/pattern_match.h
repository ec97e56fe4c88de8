// What every 1D reader shares: the request test, turning a decoded symbol
// into a line hit, the fixed-point pattern score and the quiet-zone rules.
//
// A line is a RunList: run 0 is light, so bars sit at odd run indexes and
// spaces at even ones. Widths are compared in fixed point where 256 stands
// for one module (or a ratio of 1).
#ifndef BARCODE_ONED_PATTERN_MATCH_H_
#define BARCODE_ONED_PATTERN_MATCH_H_

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
inline int32_t PatternVariance(const std::vector<int32_t>& lengths, int32_t at,
                               const int32_t* pattern, int32_t count, int32_t max_individual);

// Index of the best of `pattern_count` patterns of `count` widths each
// (row-major in `patterns`) at run `at`: the first with the strictly
// smallest PatternVariance below `limit`; -1 when none is below it.
inline int32_t BestPattern(const std::vector<int32_t>& lengths, int32_t at, const int32_t* patterns,
                           int32_t pattern_count, int32_t count, int32_t max_individual,
                           int32_t limit);
// The same over `count` widths the caller holds at `c`.
inline int32_t BestPatternOfRuns(const int32_t* c, const int32_t* patterns, int32_t pattern_count,
                                 int32_t count, int32_t max_individual, int32_t limit);

// The line has runs at..at+count-1 and they match `pattern` with tolerance
// 0.7 module and an average below 0.42.
inline bool PatternOk(const RunList& line, int32_t at, const int32_t* pattern, int32_t count);

// Width in pixels of runs at..at+count-1 (count >= 1), which must exist.
inline int32_t RunsWidth(const RunList& line, int32_t at, int32_t count) {
  return line.starts[at + count - 1] + line.lengths[at + count - 1] - line.starts[at];
}

// True when run at+count+1 does not exist, or the light run at+count is at
// least as wide as runs at..at+count-1. Needs runs at..at+count-1 to exist.
inline bool QuietZoneAfter(const RunList& line, int32_t at, int32_t count);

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

// The first of i, i+2, i+4, ... below `end` that has QuietZoneBefore(line,
// ·, count, full); when none has, the first of them at or past `end`. Most
// bars of a line fail the test, and every reader asks it at each one: this
// tight loop keeps its state in registers where the readers' own loops
// spilled it. Needs count >= 1.
inline int32_t NextQuietZone(const RunList& line, int32_t i, int32_t end, int32_t count,
                             bool full = false) {
  if (i < 2 || i >= end) return i;
  const int32_t n = RunCount(line);
  const int32_t* lengths = line.lengths.data();
  const int32_t* starts = line.starts.data();
  // Below `inner` the run after the symbol's runs exists, so their width is
  // the distance between two starts; at `inner` they end the line; past it
  // they do not all exist and every test fails.
  const int32_t inner = std::min(end, n - count);
  // Widths and lengths are never negative, so half the width (rounded
  // down) is at most the light run L exactly when the width is at most
  // 2L + 1: the test needs no division.
  const int32_t extra = full ? 0 : 1;
#if defined(__SSE2__)
  // Four bars at a time: the even elements of two four-element loads are
  // the values of bars i, i+2, i+4 and i+6. Every load stays below
  // starts[i + count + 8], which exists while i + 7 < inner.
  const __m128i one_more = _mm_set1_epi32(extra);
  for (; i + 7 < inner; i += 8) {
    const auto evens = [](const int32_t* p) {
      const __m128 a = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
      const __m128 b = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4)));
      return _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    };
    const __m128i width = _mm_sub_epi32(evens(starts + i + count), evens(starts + i));
    __m128i light = evens(lengths + i - 1);
    if (!full) light = _mm_add_epi32(_mm_add_epi32(light, light), one_more);
    const int too_wide = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(width, light)));
    if (too_wide != 0xF) return i + 2 * __builtin_ctz(~too_wide & 0xF);
  }
#endif
  for (; i < inner; i += 2) {
    const int32_t light = full ? lengths[i - 1] : 2 * lengths[i - 1] + extra;
    if (starts[i + count] - starts[i] <= light) return i;
  }
  if (i == inner && i < end && QuietZoneBefore(line, i, count, full)) return i;
  if (i < end) i += (end - i + 1) / 2 * 2;
  return i;
}

// The four largest of the `count` widths at `w` into `top`, largest first
// (-1 for places beyond `count`). The compare-and-swap steps are mask
// arithmetic: on an ordinary line their outcome is random, and the branches
// a compiler makes of std::max and std::min mispredicted often.
template <int count>
inline void FourWidest(const int32_t* w, int32_t top[4]) {
  for (int k = 0; k < 4; ++k) top[k] = -1;
  for (int i = 0; i < count; ++i) {
    int32_t v = w[i];
    for (int k = 0; k < 4; ++k) {
      const int32_t swap = (top[k] ^ v) & -static_cast<int32_t>(v > top[k]);
      top[k] ^= swap;
      v ^= swap;
    }
  }
}

// Defined here so that every reader's call, with its count known, is
// inlined and unrolled: the readers try a pattern at nearly every bar.
namespace internal {

// The width of one module in 1/256 pixel. Lines are far shorter than 2^23
// pixels, so the division nearly always fits 32 bits (several times
// cheaper than a 64-bit one, with the same quotient).
inline int64_t UnitOf(int64_t total, int64_t modules) {
  if (total < (int64_t{1} << 23)) {
    return static_cast<uint32_t>(total * 256) / static_cast<uint32_t>(modules);
  }
  return (total * 256) / modules;
}

// True when the first element is certainly more than `max_individual` away
// from its width, judged without the division that makes the unit: with
// T = 256 * total and m modules, the unit lies in (T/m - 1, T/m], which
// bounds both the deviation and the limit. False says nothing. Only for
// small counts and widths, where no product can overflow.
inline bool FirstSurelyTooFar(const int32_t* c, const int32_t* pattern, int64_t total,
                              int64_t modules, int32_t max_individual) {
  if (total >= (int64_t{1} << 23) || modules >= 256 || pattern[0] < 0 || max_individual < 0) {
    return false;
  }
  const int64_t t = total * 256;
  const int64_t gap = std::llabs(static_cast<int64_t>(c[0]) * 256 * modules - pattern[0] * t);
  return 256 * (gap - pattern[0] * modules) > t * max_individual;
}

inline int64_t ModulesOf(const int32_t* pattern, int32_t count) {
  int64_t modules = 0;
  for (int32_t i = 0; i < count; ++i) modules += pattern[i];
  return modules;
}

// PatternVariance once the runs are known to exist, `total` is their width
// and `unit` is UnitOf(total, the pattern's modules), which the caller
// checked are positive and at most `total`. The per-element test runs first:
// on the runs of an ordinary line it fails at once, and every failure gives
// the same kNoMatch whichever test finds it.
inline int32_t VarianceOfRuns(const int32_t* c, int64_t total, int64_t unit, const int32_t* pattern,
                              int32_t count, int32_t max_individual) {
  const int64_t limit = (unit * max_individual) >> 8;
  int64_t sum = 0;
  for (int32_t i = 0; i < count; ++i) {
    const int64_t d = std::llabs(static_cast<int64_t>(c[i]) * 256 - pattern[i] * unit);
    if (d > limit) return kNoMatch;
    sum += d;
  }
  // Elements meant to be equally wide must not differ by 3/4 module or more.
  const int64_t consistency = (unit * 3) >> 2;
  for (int32_t j = 0; j < count; ++j) {
    for (int32_t k = j + 2; k < count; k += 2) {
      if (pattern[j] == pattern[k] &&
          std::llabs(static_cast<int64_t>(c[j]) - c[k]) * 256 >= consistency) {
        return kNoMatch;
      }
    }
  }
  return static_cast<int32_t>(sum / total);
}

inline bool RunsExist(const std::vector<int32_t>& lengths, int32_t at, int32_t count) {
  return at >= 0 && count > 0 &&
         static_cast<int64_t>(at) + count <= static_cast<int64_t>(lengths.size());
}

inline int64_t TotalOf(const int32_t* c, int32_t count) {
  int64_t total = 0;
  for (int32_t i = 0; i < count; ++i) total += c[i];
  return total;
}

}  // namespace internal

inline int32_t PatternVariance(const std::vector<int32_t>& lengths, int32_t at,
                               const int32_t* pattern, int32_t count, int32_t max_individual) {
  if (!internal::RunsExist(lengths, at, count)) return kNoMatch;
  const int32_t* c = lengths.data() + at;
  const int64_t total = internal::TotalOf(c, count), modules = internal::ModulesOf(pattern, count);
  if (total < modules || modules <= 0) return kNoMatch;
  if (internal::FirstSurelyTooFar(c, pattern, total, modules, max_individual)) return kNoMatch;
  return internal::VarianceOfRuns(c, total, internal::UnitOf(total, modules), pattern, count,
                                  max_individual);
}

inline int32_t BestPatternOfRuns(const int32_t* c, const int32_t* patterns, int32_t pattern_count,
                                 int32_t count, int32_t max_individual, int32_t limit) {
  const int64_t total = internal::TotalOf(c, count);
  int32_t best = -1;
  // The patterns of one symbology mostly share their module count: divide
  // once per count, not once per pattern.
  int64_t unit_modules = -1, unit = 0;
  for (int32_t p = 0; p < pattern_count; ++p) {
    const int32_t* pattern = patterns + p * count;
    const int64_t modules = internal::ModulesOf(pattern, count);
    if (total < modules || modules <= 0) continue;
    if (modules != unit_modules) {
      if (internal::FirstSurelyTooFar(c, pattern, total, modules, max_individual)) continue;
      unit_modules = modules;
      unit = internal::UnitOf(total, modules);
    }
    const int32_t v = internal::VarianceOfRuns(c, total, unit, pattern, count, max_individual);
    if (v < limit) {
      limit = v;
      best = p;
    }
  }
  return best;
}

inline int32_t BestPattern(const std::vector<int32_t>& lengths, int32_t at, const int32_t* patterns,
                           int32_t pattern_count, int32_t count, int32_t max_individual,
                           int32_t limit) {
  if (!internal::RunsExist(lengths, at, count)) return -1;
  return BestPatternOfRuns(lengths.data() + at, patterns, pattern_count, count, max_individual,
                           limit);
}

inline bool PatternOk(const RunList& line, int32_t at, const int32_t* pattern, int32_t count) {
  return PatternVariance(line.lengths, at, pattern, count, kTolerance70) < kLooseAverage;
}

inline bool QuietZoneAfter(const RunList& line, int32_t at, int32_t count) {
  const int32_t n = RunCount(line);
  if (at + count + 1 >= n) return true;
  return line.lengths[at + count] >= RunsWidth(line, at, count);
}

}  // namespace oned
}  // namespace barcode

#endif  // BARCODE_ONED_PATTERN_MATCH_H_
