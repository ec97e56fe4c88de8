#include "tools/ocr_make_glyph_classifier/ordered_product.h"

#include <Eigen/Dense>
#include <cmath>
#include <cstring>
#include <random>

#include "gtest/gtest.h"

namespace ocr {
namespace glyphs {
namespace {

using Matrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// Values of many magnitudes and signs, a third of them zero (ink-free
// pixels, units the rectifier cut): any change of the order of a sum, of
// Eigen's blocks along it, or a fused multiply-add shows in the low bits.
Matrix Values(int rows, int cols, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  std::uniform_int_distribution<int> zero(0, 2), scale(-6, 6);
  Matrix m(rows, cols);
  for (int i = 0; i < m.size(); ++i) {
    m.data()[i] = zero(random) == 0 ? 0.0f : std::ldexp(value(random), scale(random));
  }
  return m;
}

bool SameBits(const Matrix& a, const Matrix& b) {
  return a.rows() == b.rows() && a.cols() == b.cols() &&
         std::memcmp(a.data(), b.data(), sizeof(float) * a.size()) == 0;
}

TEST(OrderedProductTest, GivesEigensBitsForTheTrainingProducts) {
  if (!OrderedProductAvailable()) GTEST_SKIP() << "no AVX-512 on this machine";
  using Vector = Eigen::Matrix<float, 1, Eigen::Dynamic>;
  // Shares of a batch of every size modulo 8, up to a whole batch (the last
  // batch of a pass is short); a hidden layer of double-lane widths and one
  // with a single-lane rest; the crop's 1024 pixels (more than one of Eigen's
  // blocks along the sum) and a depth inside one block. Where the product
  // does not fit, the trainer keeps Eigen's: Eigen sums the last rows of a
  // share that is not a multiple of 8 in another order.
  int fitted = 0;
  for (int hidden : {192, 48}) {
    for (int pixels : {1024, 96}) {
      const Matrix w = Values(hidden, pixels, 2), wt = w.transpose();
      const Vector b = Values(1, hidden, 4);
      for (int rows : {1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 15, 16, 35, 36, 40, 64}) {
        SCOPED_TRACE(testing::Message() << rows << " x " << hidden << " x " << pixels);
        const Matrix batch = Values(rows + 3, pixels, 1), d = Values(rows, hidden, 3);
        const auto x = batch.middleRows(3, rows);
        // The forward product as the trainer takes it, inside an expression.
        if (OrderedProductFits(rows, hidden, pixels)) {
          ++fitted;
          const Matrix forward = (x * w.transpose()).rowwise() + b;
          Matrix h(rows, hidden);
          OrderedProduct(x.data(), pixels, 1, wt.data(), rows, hidden, pixels, h.data());
          h.rowwise() += b;
          EXPECT_TRUE(SameBits(h, forward));
        }
        // The weights' gradient, d^T x, reading d by columns.
        if (OrderedProductFits(hidden, pixels, rows)) {
          ++fitted;
          const Matrix gradient = d.transpose() * x;
          Matrix g(hidden, pixels);
          OrderedProduct(d.data(), 1, hidden, x.data(), hidden, pixels, rows, g.data());
          EXPECT_TRUE(SameBits(g, gradient));
        }
      }
    }
  }
  // The trainer's shapes: a whole share of a batch, both products.
  EXPECT_TRUE(OrderedProductFits(64, 192, 1024));
  EXPECT_TRUE(OrderedProductFits(192, 1024, 64));
  EXPECT_GT(fitted, 0);
}

}  // namespace
}  // namespace glyphs
}  // namespace ocr
