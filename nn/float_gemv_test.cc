// The row-major matrix-vector kernel against Eigen's product, bit for bit:
// rows past a group of eight or sixteen (packed: runs of eight, four and one
// block), columns past a group of four, strides longer than a row, and
// values wide enough that a changed order of sums shows.
#include "nn/float_gemv.h"

#include <string.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "Eigen/Core"
#include "gtest/gtest.h"
#include "nn/testing/float_bits.h"

namespace norvane {
namespace tessel {
namespace {

using RowMatrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

using testing::SameBits;
using testing::Wide;

TEST(RowMajorGemvTest, SameBitsAsEigensProduct) {
  if (!kGemvSumsAsEigen) GTEST_SKIP() << "this build's Eigen sums in other packets";
  struct Case {
    int rows, cols, pad;
  } cases[] = {{2, 17, 0},   {3, 16, 1}, {7, 13, 3},  {8, 12, 0},  {15, 5, 2},  {16, 4, 0},
               {17, 31, 1},  {24, 1, 0}, {33, 64, 4}, {64, 32, 0}, {64, 65, 3}, {129, 7, 1},
               {256, 96, 0}, {40, 2, 5}, {19, 3, 0},  {52, 9, 2}};
  std::mt19937 rng(5);
  for (const Case& c : cases) {
    const int stride = c.cols + c.pad;
    const std::vector<float> a = Wide(static_cast<size_t>(c.rows) * stride, &rng);
    const std::vector<float> x = Wide(c.cols, &rng);
    const std::vector<float> y0 = Wide(c.rows, &rng);
    Eigen::Map<const RowMatrix, 0, Eigen::OuterStride<>> am(a.data(), c.rows, c.cols,
                                                            Eigen::OuterStride<>(stride));
    Eigen::Map<const Eigen::VectorXf> xm(x.data(), c.cols);
    std::vector<float> want = y0;
    Eigen::Map<Eigen::VectorXf>(want.data(), c.rows).noalias() += am * xm;
    std::vector<float> got = y0;
    AddRowMajorGemv(a.data(), c.rows, c.cols, stride, x.data(), got.data());
    EXPECT_TRUE(SameBits(got, want)) << c.rows << " x " << c.cols << " stride " << stride;
    // The packed form of the same rows, at every vector width.
    std::vector<float> dense(static_cast<size_t>(c.rows) * c.cols);
    for (int i = 0; i < c.rows; ++i) {
      std::copy(a.begin() + i * stride, a.begin() + i * stride + c.cols,
                dense.begin() + i * c.cols);
    }
    const std::vector<float> packed = PackGemvBlocks(dense.data(), c.rows, c.cols);
    ASSERT_EQ(packed.size(), static_cast<size_t>((c.rows / 4) * (c.cols / 4) * 16));
    for (int bits : {512, 256, 128}) {
      got = y0;
      AddPackedGemvAtWidth(bits, packed.data(), dense.data(), c.rows, c.cols, x.data(), got.data());
      EXPECT_TRUE(SameBits(got, want)) << "packed at " << bits << ", " << c.rows << " x " << c.cols;
    }
  }
}

// The AVX-512 form against Eigen's product: rows past a pass of eight and a
// block of four (and fewer than four, left to the SSE form), columns past a
// load of sixteen and a group of four, on both sides of the second block's
// lag of 256 columns, strides longer than a row; and the shapes it leaves.
TEST(RowMajorGemvTest, WideSameBitsAsEigensProduct) {
  if (!kGemvSumsAsEigen) GTEST_SKIP() << "this build's Eigen sums in other packets";
  const int row_counts[] = {2, 3, 4, 5, 7, 8, 9, 12, 13, 16, 21, 512};
  const int col_counts[] = {64, 65, 67, 68, 79, 83, 96, 255, 256, 257, 272, 275, 531, 1024};
  std::mt19937 rng(7);
  for (int rows : row_counts) {
    for (int cols : col_counts) {
      for (int pad : {0, 3}) {
        const int stride = cols + pad;
        const std::vector<float> a = Wide(static_cast<size_t>(rows) * stride, &rng);
        const std::vector<float> x = Wide(cols, &rng);
        const std::vector<float> y0 = Wide(rows, &rng);
        Eigen::Map<const RowMatrix, 0, Eigen::OuterStride<>> am(a.data(), rows, cols,
                                                                Eigen::OuterStride<>(stride));
        std::vector<float> want = y0;
        Eigen::Map<Eigen::VectorXf>(want.data(), rows).noalias() +=
            am * Eigen::Map<const Eigen::VectorXf>(x.data(), cols);
        std::vector<float> got = y0;
        if (!AddWideRowMajorGemv(a.data(), rows, cols, stride, x.data(), got.data())) {
          EXPECT_TRUE(SameBits(got, y0));
          GTEST_SKIP() << "no AVX-512 on this processor";
        }
        EXPECT_TRUE(SameBits(got, want)) << rows << " x " << cols << " stride " << stride;
      }
    }
  }
  // Fewer columns stay with the other forms.
  const int64_t cols = kWideColumns - 1;
  const std::vector<float> a = Wide(8 * cols, &rng), x = Wide(cols, &rng), y0 = Wide(8, &rng);
  std::vector<float> got = y0;
  EXPECT_FALSE(AddWideRowMajorGemv(a.data(), 8, cols, cols, x.data(), got.data()));
  EXPECT_TRUE(SameBits(got, y0));
}

// The fused form of 64-bit ARM: rows past a group of eight and an odd last
// row (whose pair of columns past the groups of four takes two lanes),
// columns past the sixteen of one load and past a group of four, strides
// longer than a row.
TEST(RowMajorGemvTest, FusedSameBitsAsEigensProduct) {
  struct Case {
    int rows, cols, pad;
  } cases[] = {{2, 18, 0},  {3, 18, 1}, {3, 19, 0}, {5, 17, 2},     {9, 30, 0},  {16, 64, 3},
               {17, 35, 1}, {23, 6, 0}, {31, 2, 4}, {512, 1024, 0}, {33, 67, 0}, {7, 14, 0}};
  std::mt19937 rng(9);
  for (const Case& c : cases) {
    const int stride = c.cols + c.pad;
    const std::vector<float> a = Wide(static_cast<size_t>(c.rows) * stride, &rng);
    const std::vector<float> x = Wide(c.cols, &rng);
    const std::vector<float> y0 = Wide(c.rows, &rng);
    std::vector<float> got = y0;
    const bool served =
        AddRowMajorGemvFused(a.data(), c.rows, c.cols, stride, x.data(), got.data());
#if defined(__aarch64__)
    ASSERT_TRUE(served);
#else
    EXPECT_FALSE(served);
    EXPECT_TRUE(SameBits(got, y0));
    continue;
#endif
    Eigen::Map<const RowMatrix, 0, Eigen::OuterStride<>> am(a.data(), c.rows, c.cols,
                                                            Eigen::OuterStride<>(stride));
    Eigen::Map<const Eigen::VectorXf> xm(x.data(), c.cols);
    std::vector<float> want = y0;
    Eigen::Map<Eigen::VectorXf>(want.data(), c.rows).noalias() += am * xm;
    EXPECT_TRUE(SameBits(got, want)) << c.rows << " x " << c.cols << " stride " << stride;
  }
}

}  // namespace
}  // namespace tessel
}  // namespace norvane
