// What the tests of the driver's IPU road hand it: the curves of N
// exposures, a map and an input, and the check that two runs timed the
// same phases.
#ifndef TONEMAP_HDR_RAW_TESTING_H_
#define TONEMAP_HDR_RAW_TESTING_H_

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "HalideBuffer.h"
#include "gtest/gtest.h"
#include "image/timing_table.h"

namespace tavik {
namespace testing {

// N tone curves (gains 1, 2, 4, ... under a square root), weights around
// 4096 / N, the square as inverse and a 64 x 48 map of random weights.
struct FusionCurves {
  FusionCurves(int n, std::mt19937& rng)
      : tone(4096, n), weights(4096, std::max(n - 1, 1)), inverse(4096), lerp(64, 48) {
    for (int k = 0; k < n; ++k)
      for (int i = 0; i < 4096; ++i)
        tone(i, k) = static_cast<int16_t>(4095 * std::sqrt(std::min(i << k, 4095) / 4095.0));
    for (int k = 0; k < weights.dim(1).extent(); ++k)
      for (int i = 0; i < 4096; ++i) weights(i, k) = static_cast<int16_t>(4096 / n - 100 + i % 200);
    for (int i = 0; i < 4096; ++i) inverse(i) = static_cast<int16_t>(i * int64_t{i} / 4095);
    lerp.for_each_value([&](uint8_t& v) { v = static_cast<uint8_t>(rng()); });
  }
  Halide::Runtime::Buffer<int16_t> tone, weights, inverse;
  Halide::Runtime::Buffer<uint8_t> lerp;
};

// A ramp with noise in each of the input's channels.
inline void FillFusionInput(Halide::Runtime::Buffer<int16_t>& input, std::mt19937& rng) {
  input.for_each_element([&](int x, int y, int c) {
    input(x, y, c) = static_cast<int16_t>((x * 5 + y * 3 + 400 * c + (rng() & 255)) % 4096);
  });
}

// The four phases of a successful run, in the same order in both tables:
// each line's label, its first 60 characters, before the milliseconds.
inline void ExpectSamePhases(const TimingTable& expected, const TimingTable& actual) {
  const std::vector<std::string> want = expected.Lines(), got = actual.Lines();
  ASSERT_EQ(want.size(), 4u);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i].substr(0, 60), want[i].substr(0, 60));
  EXPECT_EQ(got[0].rfind("   Exposure fusion - begin ", 0), 0u) << got[0];
  EXPECT_EQ(got[3].rfind("  Local tonemapping - total ", 0), 0u) << got[3];
}

}  // namespace testing
}  // namespace tavik

#endif  // TONEMAP_HDR_RAW_TESTING_H_
