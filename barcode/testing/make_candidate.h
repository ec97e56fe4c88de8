// A reader hit built field by field, for tests of the candidate list and of
// merging.
#ifndef BARCODE_TESTING_MAKE_CANDIDATE_H_
#define BARCODE_TESTING_MAKE_CANDIDATE_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "barcode/barcode_result.h"

namespace barcode {
namespace testing {

inline BarcodeCandidate MakeCandidate(int32_t format, const std::string& value,
                                      std::vector<BarcodePoint> points, int32_t confirmations = 1) {
  BarcodeCandidate c;
  c.format = format;
  c.rawValue = value;
  c.points = std::move(points);
  c.confirmations = confirmations;
  return c;
}

}  // namespace testing
}  // namespace barcode

#endif  // BARCODE_TESTING_MAKE_CANDIDATE_H_
