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

int32_t PatternVariance(const std::vector<int32_t>& lengths, int32_t at, const int32_t* pattern,
                        int32_t count, int32_t max_individual) {
  if (at < 0 || count <= 0 ||
      static_cast<int64_t>(at) + count > static_cast<int64_t>(lengths.size())) {
    return kNoMatch;
  }
  const int32_t* c = lengths.data() + at;
  int64_t total = 0, modules = 0;
  for (int32_t i = 0; i < count; ++i) {
    total += c[i];
    modules += pattern[i];
  }
  if (total < modules || modules <= 0) return kNoMatch;
  const int64_t unit = (total * 256) / modules;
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
  const int64_t limit = (unit * max_individual) >> 8;
  int64_t sum = 0;
  for (int32_t i = 0; i < count; ++i) {
    const int64_t d = std::llabs(static_cast<int64_t>(c[i]) * 256 - pattern[i] * unit);
    if (d > limit) return kNoMatch;
    sum += d;
  }
  return static_cast<int32_t>(sum / total);
}

int32_t BestPattern(const std::vector<int32_t>& lengths, int32_t at, const int32_t* patterns,
                    int32_t pattern_count, int32_t count, int32_t max_individual, int32_t limit) {
  int32_t best = -1;
  for (int32_t p = 0; p < pattern_count; ++p) {
    const int32_t v = PatternVariance(lengths, at, patterns + p * count, count, max_individual);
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
