// The array exponential against expf on every one of the 2^32 float inputs
// (NaNs, infinities, subnormals and both overflow edges among them), and on
// arrays whose length leaves a tail after the last whole vector.
#include "nn/vector_expf.h"

#include <math.h>

#include <atomic>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "nn/testing/float_bits.h"

namespace norvane {
namespace tessel {
namespace {

using testing::Bits;
using testing::FromBits;

// Compares every vector width with one call of expf per input, over the inputs
// 0, step, 2*step, ... below 2^32; returns the mismatches and the first one.
struct SweepResult {
  uint64_t mismatches = 0;
  uint64_t first_bad = ~uint64_t{0};
};

SweepResult SweepAgainstExpf(uint64_t step) {
  constexpr uint64_t kBlock = 1 << 16;
  constexpr int kThreads = 4;
  std::atomic<uint64_t> mismatches{0};
  std::atomic<uint64_t> first_bad{~uint64_t{0}};
#if defined(__aarch64__)
  const int widths[] = {128};
#else
  const int widths[] = {512, 256};
#endif
  constexpr uint64_t kEnd = uint64_t{1} << 32;
  auto sweep = [&](int part) {
    std::vector<float> want(kBlock), got(kBlock);
    for (uint64_t start = part * kBlock * step; start < kEnd; start += kThreads * kBlock * step) {
      uint64_t n = 0;
      for (; n < kBlock && start + n * step < kEnd; ++n) {
        want[n] = expf(FromBits(static_cast<uint32_t>(start + n * step)));
      }
      for (int bits : widths) {
        for (uint64_t i = 0; i < n; ++i) got[i] = FromBits(static_cast<uint32_t>(start + i * step));
        ExpfInPlaceAtWidth(bits, got.data(), static_cast<int64_t>(n));
        for (uint64_t i = 0; i < n; ++i) {
          if (Bits(got[i]) != Bits(want[i]) && mismatches++ == 0) first_bad = start + i * step;
        }
      }
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(sweep, t);
  for (std::thread& t : threads) t.join();
  return {mismatches.load(), first_bad.load()};
}

TEST(ExpfInPlaceTest, EveryInputHasTheBitsOfExpf) {
  // Without vectors every value goes through expf itself: nothing to compare.
  // Under qemu-aarch64 the sweep takes about 8 minutes of four threads, so the
  // CI's cross run takes the sampled sweep below instead.
  if (ExpfInPlaceVectorBits() == 0) GTEST_SKIP() << "expf per value on this processor";
  const SweepResult r = SweepAgainstExpf(1);
  EXPECT_EQ(r.mismatches, 0u) << "first at input bits 0x" << std::hex << r.first_bad;
}

TEST(ExpfInPlaceTest, SampledInputsHaveTheBitsOfExpf) {
  // A prime step under 2^23 meets every exponent of both signs with a spread of
  // mantissas, the overflow and underflow edges among them.
  if (ExpfInPlaceVectorBits() == 0) GTEST_SKIP() << "expf per value on this processor";
  const SweepResult r = SweepAgainstExpf(4093);
  EXPECT_EQ(r.mismatches, 0u) << "first at input bits 0x" << std::hex << r.first_bad;
}

TEST(ExpfInPlaceTest, TailsAndSpecialValuesInPlace) {
  const float cases[] = {0.0f,      -0.0f,   1.0f,    -1.0f,   88.0f,  88.72284f, 89.0f,
                         -87.5f,    -103.0f, -103.5f, -104.0f, 1e-30f, -1e-42f,   INFINITY,
                         -INFINITY, NAN,     0.5f,    -3.25f,  20.0f};
  const int count = sizeof(cases) / sizeof(cases[0]);
  for (int bits : {512, 256, 128, 0}) {
    for (int n = 0; n <= count; ++n) {
      std::vector<float> v(cases, cases + n);
      ExpfInPlaceAtWidth(bits, v.data(), n);
      for (int i = 0; i < n; ++i) {
        EXPECT_EQ(Bits(v[i]), Bits(expf(cases[i])))
            << "bits " << bits << " n " << n << " value " << cases[i];
      }
    }
  }
}

}  // namespace
}  // namespace tessel
}  // namespace norvane
