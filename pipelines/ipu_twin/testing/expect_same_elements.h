// Element-by-element comparison of two Halide buffers for the twin tests.
#ifndef PIPELINES_IPU_TWIN_TESTING_EXPECT_SAME_ELEMENTS_H_
#define PIPELINES_IPU_TWIN_TESTING_EXPECT_SAME_ELEMENTS_H_

#include <string>

#include "gtest/gtest.h"

namespace ipu_twin {
namespace testing {

// Fails the test where `actual` differs from `expected` over the elements of
// `expected`, naming the first `max_reported` by their coordinates:
// "<what> at x,y[,k]: actual vs expected".
template <typename Expected, typename Actual>
void ExpectSameElements(const std::string& what, Expected& expected, Actual& actual,
                        int max_reported = 5) {
  int mismatches = 0;
  const int dimensions = expected.dimensions();
  expected.for_each_element([&](const int* pos) {
    const auto want = expected(pos);
    const auto got = actual(pos);
    if (want == got || mismatches++ >= max_reported) return;
    std::string at;
    for (int d = 0; d < dimensions; ++d) at += (d ? "," : "") + std::to_string(pos[d]);
    ADD_FAILURE() << (what.empty() ? "" : what + " ") << "at " << at << ": " << +got << " vs "
                  << +want;
  });
}

}  // namespace testing
}  // namespace ipu_twin

#endif  // PIPELINES_IPU_TWIN_TESTING_EXPECT_SAME_ELEMENTS_H_
