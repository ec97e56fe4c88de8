/*
 * Checks the fast dense-layer kernels against slower references. The sixteen-bit dot products and
 * the input conversion run beside their Plain forms, the conversion also against a table of
 * expected values. FloatDense is compared byte by byte with Eigen's product, and AppendSparse with
 * the plain loop defined here. Random inputs come from generators with fixed seeds, so a failing
 * case repeats on the next run.
 */
#include "ocr/scene/classifiers/tessel_classifier_client_kernels.h"

#include <string.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "Eigen/Core"
#include "gtest/gtest.h"

namespace ocr {
namespace scene {
namespace dense_internal {
namespace {

// The plain loop AppendSparse replaced: the reference its lists are held to.
bool AppendSparsePlain(const float* values, int32_t num_classes, float threshold, bool strict,
                       bool keep_top, int32_t first_class, ScorePairs* out) {
  // A NaN score fails both comparisons, so it is not listed as a passing class.
  auto passes = [&](float s) { return strict ? s > threshold : s >= threshold; };
  bool passed_from_first = false;
  int32_t best = -1;
  float best_score = -1.0f;
  for (int32_t i = 0; i < num_classes; ++i) {
    const float s = values[i];
    if (passes(s)) {
      out->emplace_back(s, i);
      if (i >= first_class) passed_from_first = true;
    }
    // The first candidate is taken whatever its score, and a later one must be strictly greater,
    // so the first of equal scores stays. A leading NaN also stays, since no comparison with it
    // holds: {nan, 0.3, nan, 0.3} from class 0 at threshold 0.5 keeps (nan, 0).
    if (i >= first_class && (best < 0 || s > best_score)) {
      best = i;
      best_score = s;
    }
  }
  if (passed_from_first || !keep_top) return false;
  // Without a candidate this appends the starting pair. For {0.6, 0.7} with threshold 0.5 and
  // first_class 2, both classes pass but lie below 2, so (-1, -1) follows them.
  out->emplace_back(best_score, best);
  return true;
}

// Lengths around the sixteen-value runs and the classifier's 576; extreme
// rows whose pair sums wrap; four distinct rows and one row four times.
TEST(DenseInt16KernelsTest, DotsMatchThePlainLoop) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> any(-32768, 32767);
  for (int32_t n : {0, 1, 15, 16, 17, 33, 576}) {
    // Fills 0 and 1 are random draws. Fill 2 makes each product 2^30, so two of them already
    // exceed int32 and four wrap to 0; for n = 33 the sum modulo 2^32 is 2^30.
    for (int fill = 0; fill < 3; ++fill) {
      SCOPED_TRACE(::testing::Message() << "n " << n << " fill " << fill);
      std::vector<int16_t> x(n), w(4 * static_cast<size_t>(n));
      for (int16_t& v : x) v = fill == 2 ? -32768 : static_cast<int16_t>(any(rng));
      for (int16_t& v : w) v = fill == 2 ? -32768 : static_cast<int16_t>(any(rng));
      const int16_t* distinct[4] = {&w[0], &w[n], &w[2 * n], &w[3 * n]};
      const int16_t* repeated[4] = {&w[n], &w[n], &w[n], &w[n]};
      for (const int16_t* const* rows : {distinct, repeated}) {
        uint32_t want[4], got[4];
        Int16Dots4Plain(x.data(), rows, n, want);
        Int16Dots4(x.data(), rows, n, got);
        for (int r = 0; r < 4; ++r) EXPECT_EQ(want[r], got[r]) << "row " << r;
      }
    }
  }
}

TEST(DenseInt16KernelsTest, InputConversionTruncatesSaturatesAndZeroesNaN) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float in;
    int16_t want;
  };
  // The values sit on either side of a step: 0.0039 * 256 is about 0.998 and gives 0, -0.0039063 *
  // 256 is just past -1 and gives -1, and 127.99 * 256 is about 32765.4 and gives 32765.
  const Case cases[] = {
      {0.0f, 0},         {-0.0f, 0},         {1.0f, 256},      {-1.0f, -256},     {0.00390f, 0},
      {-0.00390f, 0},    {-0.0039063f, -1},  {127.99f, 32765}, {127.998f, 32767}, {128.0f, 32767},
      {-128.0f, -32768}, {-128.01f, -32768}, {1e9f, 32767},    {-1e9f, -32768},   {inf, 32767},
      {-inf, -32768},    {nan, 0},           {3e38f, 32767},
  };
  // Every position of an eight-value run and of the tail sees every case.
  std::vector<float> in;
  std::vector<int16_t> want;
  for (int shift = 0; shift < 9; ++shift) {
    for (int i = 0; i < shift; ++i) {
      in.push_back(0.5f);
      want.push_back(128);
    }
    for (const Case& c : cases) {
      in.push_back(c.in);
      want.push_back(c.want);
    }
  }
  // The 198 values leave a tail of six after the runs of eight; five fewer leave a tail of one.
  for (size_t n : {in.size(), in.size() - 5}) {
    // No case expects 99, so an output that was not written shows up.
    std::vector<int16_t> got(n, 99), plain(n, 99);
    ToInt16(in.data(), n, got.data());
    ToInt16Plain(in.data(), n, plain.data());
    for (size_t i = 0; i < n; ++i) {
      EXPECT_EQ(want[i], got[i]) << "value " << in[i] << " at " << i;
      EXPECT_EQ(want[i], plain[i]) << "value " << in[i] << " at " << i;
    }
  }
}

// One and several rows; the classifier's 576 -> 32 -> 12 layers, outputs
// past a group of eight, and shapes Eigen forms as small products; values
// over several binades so that another order of sums shows.
TEST(DenseFloatKernelTest, SameBitsAsEigensProduct) {
  using RowMatrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
  // The shape with in_dim 0 has empty sums: the outputs must still be written, as zeros over the
  // 5.0 they start with.
  struct Case {
    int n, in_dim, out_dim;
  } cases[] = {{1, 576, 32}, {1, 32, 12}, {64, 576, 32}, {64, 32, 12}, {2, 7, 3},  {1, 5, 1},
               {3, 100, 8},  {5, 5, 40},  {1, 13, 17},   {17, 31, 24}, {9, 0, 16}, {1, 3, 4}};
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> v(-1.0f, 1.0f);
  std::uniform_int_distribution<int> e(-8, 8);
  auto wide = [&](size_t count) {
    std::vector<float> out(count);
    for (float& x : out) x = std::ldexp(v(rng), e(rng));
    return out;
  };
  for (const Case& c : cases) {
    const std::vector<float> in = wide(static_cast<size_t>(c.n) * c.in_dim);
    const std::vector<float> w = wide(static_cast<size_t>(c.out_dim) * c.in_dim);
    std::vector<float> want(static_cast<size_t>(c.n) * c.out_dim, 5.0f), got = want;
    Eigen::Map<RowMatrix>(want.data(), c.n, c.out_dim).noalias() =
        Eigen::Map<const RowMatrix>(in.data(), c.n, c.in_dim) *
        Eigen::Map<const RowMatrix>(w.data(), c.out_dim, c.in_dim).transpose();
    FloatDense(in.data(), c.n, w.data(), c.in_dim, c.out_dim, got.data());
    // Comparing bytes also tells 0.0 from -0.0, which a float comparison would accept as equal.
    EXPECT_EQ(memcmp(got.data(), want.data(), sizeof(float) * want.size()), 0)
        << c.n << " x " << c.in_dim << " -> " << c.out_dim;
  }
}

// Scores at and around the threshold, NaN, none passing from the first
// class on (the kept top class, NaN among the candidates), first classes
// outside the row, and a list that already holds pairs; the softmax rows of
// the glyph classifier (a few hundred classes, nearly all above zero).
TEST(SparseScoresTest, SameListAsThePlainLoop) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::vector<float> values;
    float threshold;
    int32_t first_class;
  } cases[] = {
      {{0.5f, 0.0f, -0.0f, 0.25f, 0.0f}, 0.0f, 1},
      {{0.1f, 0.9f, 0.9f, 0.2f}, 0.9f, 0},
      {{0.9f, 0.1f, 0.2f, 0.05f}, 0.5f, 1},
      {{nan, 0.3f, nan, 0.3f}, 0.5f, 0},
      {{0.7f, nan, 0.2f, 0.4f}, 0.5f, 1},
      {{0.6f, 0.7f}, 0.5f, -3},
      {{0.6f, 0.7f}, 0.5f, 2},
      {{0.6f, 0.7f}, 0.5f, 9},
      {{}, 0.0f, 0},
      {{-1.0f, -2.0f, -1.0f}, 0.0f, 0},
  };
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> p(0.0f, 1.0f);
  std::vector<Case> all(std::begin(cases), std::end(cases));
  // About a tenth of the scores are exactly 0 and the rest lie below 0.001. At threshold 0 the
  // strict form therefore drops just the zeros, while 5e-4 splits the others roughly in half.
  for (int n : {17, 200, 577}) {
    Case c{std::vector<float>(n), 0.0f, 3};
    for (float& v : c.values) v = p(rng) < 0.1f ? 0.0f : p(rng) * 1e-3f;
    all.push_back(c);
    c.threshold = 5e-4f;
    all.push_back(c);
  }
  // The scores are compared as bytes because a kept top score can be NaN, which is unequal to
  // itself.
  auto same = [](const ScorePairs& a, const ScorePairs& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (memcmp(&a[i].first, &b[i].first, sizeof(float)) != 0 || a[i].second != b[i].second) {
        return false;
      }
    }
    return true;
  };
  for (size_t k = 0; k < all.size(); ++k) {
    const Case& c = all[k];
    for (bool strict : {false, true}) {
      for (bool keep_top : {false, true}) {
        // Twenty held pairs exceed the list's inline capacity of 16, so appending starts from heap
        // storage; with none held it starts inline.
        for (int held : {0, 20}) {
          SCOPED_TRACE(::testing::Message() << "case " << k << " strict " << strict << " keep_top "
                                            << keep_top << " held " << held);
          ScorePairs want, got;
          for (int i = 0; i < held; ++i) want.emplace_back(0.5f, -7 - i);
          got = want;
          const int32_t n = static_cast<int32_t>(c.values.size());
          const bool want_top = AppendSparsePlain(c.values.data(), n, c.threshold, strict, keep_top,
                                                  c.first_class, &want);
          const bool got_top =
              AppendSparse(c.values.data(), n, c.threshold, strict, keep_top, c.first_class, &got);
          EXPECT_EQ(want_top, got_top);
          EXPECT_TRUE(same(want, got));
        }
      }
    }
  }
}

}  // namespace
}  // namespace dense_internal
}  // namespace scene
}  // namespace ocr
