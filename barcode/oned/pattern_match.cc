/*
 * Holds the two 1D reader helpers that are not inline: one tests a format's bit against the
 * request, the other fills a hit from a decoded value and the runs it covers.
 */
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
  // The run past the last has no start, so a final run starting at 90 and 4 wide ends at 94.
  const int32_t x1 = end_run < n ? line.starts[end_run] : line.starts[n - 1] + line.lengths[n - 1];
  hit->rawValue = value;
  hit->format = format;
  hit->confirmations = 1;
  const float y = static_cast<float>(line.index);
  // Points are appended, so a hit that already held some would keep them in front.
  hit->points.push_back(BarcodePoint{static_cast<float>(x0), y});
  hit->points.push_back(BarcodePoint{static_cast<float>(x1), y});
}

}  // namespace oned
}  // namespace barcode
