#include "barcode/oned/pattern_match.h"

#include <cstdlib>

namespace barcode {
namespace oned {

bool IsFormatRequested(const RecognitionOptions& options, int32_t format) {
  if (format == 0) return false;
  if (options.barcode_formats == 0) {
    return format != kFormatInHouse4000 && format != kFormatInHouse8000;
  }
  return (options.barcode_formats & format) != 0;
}

void EmitLineCandidate(const std::string& value, int32_t format, int32_t first_run, int32_t end_run,
                       const RunList& line, BarcodeCandidate* hit) {
  const int32_t n = RunCount(line);
  const int32_t x0 = line.starts[first_run];
  const int32_t x1 = end_run < n ? line.starts[end_run] : line.starts[n - 1] + line.lengths[n - 1];
  hit->rawValue = value;
  hit->format = format;
  hit->confirmations = 1;
  const float y = static_cast<float>(line.index);
  hit->points.push_back(BarcodePoint{static_cast<float>(x0), y});
  hit->points.push_back(BarcodePoint{static_cast<float>(x1), y});
}

namespace {

// The width of one module in 1/256 pixel. Lines are far shorter than 2^23
// pixels, so the division nearly always fits 32 bits (several times
// cheaper than a 64-bit one, with the same quotient).
inline int64_t UnitOf(int64_t total, int64_t modules) {
  if (total < (int64_t{1} << 23)) {
    return static_cast<uint32_t>(total * 256) / static_cast<uint32_t>(modules);
  }
  return (total * 256) / modules;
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
inline int32_t VarianceOfRuns(const int32_t* c, int64_t total, int64_t unit,
                              const int32_t* pattern, int32_t count, int32_t max_individual) {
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

}  // namespace

int32_t PatternVariance(const std::vector<int32_t>& lengths, int32_t at, const int32_t* pattern,
                        int32_t count, int32_t max_individual) {
  if (!RunsExist(lengths, at, count)) return kNoMatch;
  const int32_t* c = lengths.data() + at;
  const int64_t total = TotalOf(c, count), modules = ModulesOf(pattern, count);
  if (total < modules || modules <= 0) return kNoMatch;
  return VarianceOfRuns(c, total, UnitOf(total, modules), pattern, count, max_individual);
}

int32_t BestPattern(const std::vector<int32_t>& lengths, int32_t at, const int32_t* patterns,
                    int32_t pattern_count, int32_t count, int32_t max_individual, int32_t limit) {
  if (!RunsExist(lengths, at, count)) return -1;
  const int32_t* c = lengths.data() + at;
  const int64_t total = TotalOf(c, count);
  int32_t best = -1;
  // The patterns of one symbology mostly share their module count: divide
  // once per count, not once per pattern.
  int64_t unit_modules = -1, unit = 0;
  for (int32_t p = 0; p < pattern_count; ++p) {
    const int32_t* pattern = patterns + p * count;
    const int64_t modules = ModulesOf(pattern, count);
    if (total < modules || modules <= 0) continue;
    if (modules != unit_modules) {
      unit_modules = modules;
      unit = UnitOf(total, modules);
    }
    const int32_t v = VarianceOfRuns(c, total, unit, pattern, count, max_individual);
    if (v < limit) {
      limit = v;
      best = p;
    }
  }
  return best;
}

bool PatternOk(const RunList& line, int32_t at, const int32_t* pattern, int32_t count) {
  return PatternVariance(line.lengths, at, pattern, count, kTolerance70) < kLooseAverage;
}

bool QuietZoneAfter(const RunList& line, int32_t at, int32_t count) {
  const int32_t n = RunCount(line);
  if (at + count + 1 >= n) return true;
  return line.lengths[at + count] >= RunsWidth(line, at, count);
}

}  // namespace oned
}  // namespace barcode
