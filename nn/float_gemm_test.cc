// The Eigen-order float product against Eigen's own, bit for bit: depths
// past Eigen's depth block and past its eight-step peeling, pixel counts
// past a group of four and past Eigen's pixel block, channel counts of one
// and more registers and of each of Eigen's row panels, result rows longer
// than the channels; and the shapes it must leave to Eigen.
#include "nn/float_gemm.h"

#include <string.h>

#include <cmath>
#include <random>
#include <vector>

#include "Eigen/Core"
#include "gtest/gtest.h"

namespace norvane {
namespace tessel {
namespace {

using ConstColMajor = Eigen::Map<const Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic>>;
using RowMajorOut =
    Eigen::Map<Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>, 0,
               Eigen::OuterStride<>>;

// Magnitudes over several binades, so that sums in another order round
// differently.
std::vector<float> Wide(size_t n, std::mt19937* rng) {
  std::uniform_real_distribution<float> v(-1.0f, 1.0f);
  std::uniform_int_distribution<int> e(-8, 8);
  std::vector<float> out(n);
  for (float& x : out) x = std::ldexp(v(*rng), e(*rng));
  return out;
}

TEST(EigenOrderFloatProductTest, SameBitsAsEigensProduct) {
  struct Case {
    int k, n, m, pad;
  } cases[] = {{1, 30, 8, 0},
               {3, 5, 16, 2},
               {9, 2, 24, 0},
               {144, 1024, 32, 0},
               {72, 4096, 16, 0},
               {576, 256, 64, 0},
               {13, 7, 40, 3},
               {2000, 9, 16, 1},
               {4099, 6, 8, 0},
               {700, 33, 48, 5},
               {17, 1000, 128, 0},
               // On 64-bit ARM: channel panels of twelve, eight and four (the
               // last with two alternating sums over whole eights of depth,
               // then the rest), pixel groups of four and the lone pixels
               // after them, depth blocks, and pixel blocks.
               {13, 6, 16, 0},
               {8, 5, 40, 1},
               {256, 64, 256, 0},
               {1500, 37, 520, 0},
               {576, 1024, 64, 0},
               {300, 2000, 24, 0}};
  std::mt19937 rng(3);
  for (const Case& cs : cases) {
    const int ldc = cs.m + cs.pad;
    const std::vector<float> l = Wide(static_cast<size_t>(cs.k) * cs.n, &rng);
    const std::vector<float> r = Wide(static_cast<size_t>(cs.k) * cs.m, &rng);
    // What lies between the rows must stay as it was.
    const std::vector<float> before = Wide(static_cast<size_t>(cs.n) * ldc, &rng);
    std::vector<float> want = before, got = before;
    RowMajorOut(want.data(), cs.n, cs.m, Eigen::OuterStride<>(ldc)).noalias() =
        ConstColMajor(l.data(), cs.k, cs.n).transpose() * ConstColMajor(r.data(), cs.k, cs.m);
#if defined(__x86_64__) && defined(__GNUC__)
    if (!__builtin_cpu_supports("avx")) GTEST_SKIP() << "no AVX";
#elif !defined(__aarch64__)
    GTEST_SKIP() << "Eigen's blocked sums are reproduced on x86-64 and 64-bit ARM only";
#endif
    ASSERT_TRUE(EigenOrderFloatProduct(l.data(), r.data(), got.data(), cs.k, cs.n, cs.m, ldc))
        << cs.k << " " << cs.n << " " << cs.m;
    EXPECT_EQ(memcmp(got.data(), want.data(), sizeof(float) * want.size()), 0)
        << "k " << cs.k << " n " << cs.n << " m " << cs.m;
  }
}

TEST(EigenOrderFloatProductTest, LeavesOtherShapesToEigen) {
  struct Case {
    int k, n, m;
  } cases[] = {{64, 1, 64}, {64, 8, 12}, {64, 8, 4}, {4, 4, 8}, {0, 8, 8}, {64, 9, 1}};
  std::vector<float> l(64 * 9, 1.0f), r(64 * 64, 1.0f), c(9 * 64, 7.0f);
  for (const Case& cs : cases) {
    EXPECT_FALSE(EigenOrderFloatProduct(l.data(), r.data(), c.data(), cs.k, cs.n, cs.m, cs.m))
        << cs.k << " " << cs.n << " " << cs.m;
  }
  for (float v : c) ASSERT_EQ(v, 7.0f);
}

// Weights packed once and read in place give what a fresh packing gives, on
// every column run of the packed operand: one to seventeen rows, channels in
// whole registers and not (both sides must then decline and write nothing),
// a run that starts inside the operand as a split product's second slice.
TEST(EigenOrderFloatProductTest, WeightsPackedOnceGiveTheFreshBits) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (!__builtin_cpu_supports("avx")) GTEST_SKIP() << "no AVX";
#elif !defined(__aarch64__)
  GTEST_SKIP() << "Eigen's blocked sums are reproduced on x86-64 and 64-bit ARM only";
#endif
  struct Case {
    int k, n, m, first, columns;  // product over columns [first, first + m) of `columns`
  } cases[] = {{64, 1, 16, 0, 16},      {64, 2, 16, 0, 16},        {300, 3, 24, 0, 24},
               {1024, 17, 256, 0, 256}, {1024, 17, 128, 128, 256}, {40, 17, 12, 0, 12},
               {40, 3, 20, 4, 24},      {4099, 2, 8, 8, 24},       {576, 17, 64, 32, 96}};
  std::mt19937 rng(11);
  for (const Case& cs : cases) {
    const std::vector<float> l = Wide(static_cast<size_t>(cs.k) * cs.n, &rng);
    const std::vector<float> r = Wide(static_cast<size_t>(cs.k) * cs.columns, &rng);
    std::vector<float> packed(r.size());
    PackFloatProductWeights(r.data(), cs.k, cs.columns, packed.data());
    const std::vector<float> before = Wide(static_cast<size_t>(cs.n) * cs.m, &rng);
    std::vector<float> fresh = before, kept = before;
    const bool served =
        EigenOrderFloatProduct(l.data(), r.data() + static_cast<size_t>(cs.first) * cs.k,
                               fresh.data(), cs.k, cs.n, cs.m, cs.m);
    EXPECT_EQ(EigenOrderFloatProductPacked(l.data(), packed.data() + cs.first, cs.columns,
                                           kept.data(), cs.k, cs.n, cs.m, cs.m),
              served)
        << "k " << cs.k << " n " << cs.n << " m " << cs.m;
    EXPECT_EQ(served, cs.n >= 2 && cs.m % 8 == 0) << "k " << cs.k << " n " << cs.n << " m " << cs.m;
    EXPECT_EQ(memcmp(kept.data(), fresh.data(), sizeof(float) * fresh.size()), 0)
        << "k " << cs.k << " n " << cs.n << " m " << cs.m << " first " << cs.first;
    if (!served) {
      EXPECT_EQ(memcmp(kept.data(), before.data(), sizeof(float) * before.size()), 0);
    }
  }
}

}  // namespace
}  // namespace tessel
}  // namespace norvane
