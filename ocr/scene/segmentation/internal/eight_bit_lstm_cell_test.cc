#include "ocr/scene/segmentation/internal/eight_bit_lstm_cell.h"

#include <string.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "Eigen/Core"
#include "gtest/gtest.h"

namespace ocr {
namespace scene {
namespace internal {
namespace {

using RowMatrixF = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using ConstRowMapF = Eigen::Map<const RowMatrixF>;
using RowMapF = Eigen::Map<RowMatrixF>;

Eigen::ArrayXXf Sigmoid(const Eigen::ArrayXXf& z) { return 1.0f / (1.0f + (-z).exp()); }
Eigen::ArrayXXf Tanh(const Eigen::ArrayXXf& z) { return 1.0f - 2.0f / (1.0f + (2.0f * z).exp()); }

// The cell as whole-array expressions: the form whose bits the scores of
// existing models were made with.
void ArrayCell(const RowMatrixF& g, const float* c_prev_data, const float* pi, const float* pf,
               const float* po, float clip, int32_t y, int32_t u, float* c_out, float* m_out) {
  const ConstRowMapF c_prev(c_prev_data, y, u);
  const Eigen::Map<const Eigen::RowVectorXf> p_i(pi, u), p_f(pf, u), p_o(po, u);
  Eigen::ArrayXXf gi = g.leftCols(u).array() + (c_prev.array().rowwise() * p_i.array());
  Eigen::ArrayXXf gf = g.middleCols(u, u).array() + (c_prev.array().rowwise() * p_f.array());
  Eigen::ArrayXXf gc = g.middleCols(2 * u, u).array();
  gi = Sigmoid(gi);
  gf = Sigmoid(gf);
  gc = Tanh(gc);
  Eigen::ArrayXXf c = gf * c_prev.array() + gi * gc;
  if (clip > 0) c = c.max(-clip).min(clip);
  Eigen::ArrayXXf go = g.rightCols(u).array() + (c.rowwise() * p_o.array());
  go = Sigmoid(go);
  const Eigen::ArrayXXf m = go * Tanh(c);
  RowMapF(c_out, y, u) = c.matrix();
  RowMapF(m_out, y, u) = m.matrix();
}

// Shapes cover whole packets, a short row, a row shorter than one packet,
// and several rows whose column-major tail falls in the middle of a row;
// the spread reaches saturation of every exponential. A spread of 0 draws
// magnitudes 2^-20 .. 2^7.5, through the exponential's clamp and its
// subnormal results.
TEST(EightBitLstmCellTest, SameBitsAsTheArrayExpressions) {
  struct Case {
    int32_t rows, units;
    float clip, spread;
  };
  const Case cases[] = {
      {1, 64, 0.0f, 3.0f},   {1, 67, 0.0f, 3.0f},  {1, 3, 2.0f, 3.0f},    {3, 7, 0.0f, 3.0f},
      {2, 6, 0.5f, 3.0f},    {5, 33, 1.5f, 60.0f}, {4, 16, 0.0f, 200.0f}, {7, 1, 0.0f, 3.0f},
      {64, 256, 0.0f, 0.0f}, {9, 100, 4.0f, 0.0f},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.rows << " x " << k.units << " clip " << k.clip);
    std::mt19937 rng(k.rows * 1000 + k.units);
    std::uniform_real_distribution<float> uniform(-k.spread, k.spread), power(-20.0f, 7.5f);
    auto d = [&](std::mt19937& r) {
      if (k.spread > 0) return uniform(r);
      return (r() % 2 ? 1.0f : -1.0f) * std::exp2(power(r));
    };
    const int32_t n = k.rows * k.units;
    RowMatrixF g(k.rows, 4 * k.units);
    for (int32_t i = 0; i < g.size(); ++i) g.data()[i] = d(rng);
    std::vector<float> c_prev(n), pi(k.units), pf(k.units), po(k.units);
    for (float& v : c_prev) v = d(rng);
    for (auto* p : {&pi, &pf, &po}) {
      for (float& v : *p) v = k.spread > 0 ? d(rng) / k.spread : d(rng) / 64.0f;
    }
    std::vector<float> c_want(n), m_want(n), m_got(n);
    ArrayCell(g, c_prev.data(), pi.data(), pf.data(), po.data(), k.clip, k.rows, k.units,
              c_want.data(), m_want.data());
    // The cell state is updated in place, as the client does.
    std::vector<float> c_got = c_prev;
    EightBitLstmCell(g.data(), c_got.data(), pi.data(), pf.data(), po.data(), k.clip, k.rows,
                     k.units, c_got.data(), m_got.data());
    EXPECT_EQ(0, memcmp(c_want.data(), c_got.data(), sizeof(float) * n));
    EXPECT_EQ(0, memcmp(m_want.data(), m_got.data(), sizeof(float) * n));
  }
}

// Where a NaN or an infinity reaches the cell, each value is NaN exactly
// where the array form's is (the sign and payload of a NaN follow operand
// orders the compiler may swap), and every other value has the same bits,
// through the clip's max and min included, in packet lanes and in the tail.
TEST(EightBitLstmCellTest, NonFiniteValuesAsTheArrayExpressions) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  auto same = [](const std::vector<float>& want, const std::vector<float>& got) {
    for (size_t i = 0; i < want.size(); ++i) {
      const bool both_nan = std::isnan(want[i]) && std::isnan(got[i]);
      if (!both_nan && memcmp(&want[i], &got[i], sizeof(float)) != 0) return false;
    }
    return true;
  };
  for (float clip : {0.0f, 1.0f}) {
    const int32_t y = 2, u = 5;
    RowMatrixF g = RowMatrixF::Constant(y, 4 * u, 0.25f);
    g(0, 0) = nan;
    g(0, u + 1) = inf;
    g(1, 2 * u + 4) = -inf;
    g(1, 3 * u + 3) = nan;
    std::vector<float> c_prev = {0.5f, nan, -inf, 2.0f, -0.5f, 3.0f, -3.0f, nan, inf, 0.0f};
    const std::vector<float> pi(u, 0.5f), pf(u, -0.5f), po(u, 1.0f);
    std::vector<float> c_want(y * u), m_want(y * u), m_got(y * u);
    ArrayCell(g, c_prev.data(), pi.data(), pf.data(), po.data(), clip, y, u, c_want.data(),
              m_want.data());
    EightBitLstmCell(g.data(), c_prev.data(), pi.data(), pf.data(), po.data(), clip, y, u,
                     c_prev.data(), m_got.data());
    EXPECT_TRUE(same(c_want, c_prev)) << "clip " << clip;
    EXPECT_TRUE(same(m_want, m_got)) << "clip " << clip;
  }
}

}  // namespace
}  // namespace internal
}  // namespace scene
}  // namespace ocr
