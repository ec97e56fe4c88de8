#include "nn/matrix_product.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "Eigen/Core"
#include "gemmlowp/public/gemmlowp.h"
#include "gtest/gtest.h"
#include "nn/cpu_features.h"
#include "nn/float_gemm.h"
#include "nn/quantization.h"
#include "nn/testing/float_bits.h"
#include "nn/worker_threads.h"

namespace norvane {
namespace tessel {
namespace {

struct Operands {
  int32_t k, n, m;
  std::vector<float> left, right;
};

Operands Random(int32_t k, int32_t n, int32_t m, uint32_t seed, float lo = -1, float hi = 1) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(lo, hi);
  Operands o{k, n, m, std::vector<float>(static_cast<size_t>(k) * n),
             std::vector<float>(static_cast<size_t>(k) * m)};
  for (float& v : o.left) v = dist(rng);
  for (float& v : o.right) v = dist(rng);
  return o;
}

// C[n*M + m] = sum_k L[k + K*n] * R[k + K*m], in double.
std::vector<double> Reference(const Operands& o) {
  std::vector<double> c(static_cast<size_t>(o.n) * o.m, 0.0);
  for (int32_t n = 0; n < o.n; ++n) {
    for (int32_t m = 0; m < o.m; ++m) {
      double s = 0;
      for (int32_t k = 0; k < o.k; ++k) {
        s += static_cast<double>(o.left[k + o.k * n]) * o.right[k + o.k * m];
      }
      c[n * o.m + m] = s;
    }
  }
  return c;
}

void Describe(Operands* o, MatrixDescriptor* l, MatrixDescriptor* r, MatrixDescriptor* c,
              std::vector<float>* out) {
  out->assign(static_cast<size_t>(o->n) * o->m, -7.0f);
  l->rows = o->k;
  l->cols = o->n;
  l->data = o->left.data();
  r->rows = o->k;
  r->cols = o->m;
  r->data = o->right.data();
  c->rows = o->m;
  c->cols = o->n;
  c->data = out->data();
}

std::vector<float> Product(int32_t mode, Operands o) {
  MatrixDescriptor l, r, c;
  std::vector<float> out;
  Describe(&o, &l, &r, &c, &out);
  set_matrix_product_mode(mode);
  MatrixProduct(l, r, &c);
  set_matrix_product_mode(0);
  return out;
}

// A byte operand of `rows` x `cols` over [min, max].
MatrixDescriptor Bytes(int32_t rows, int32_t cols, uint8_t* bytes, float min, float max) {
  MatrixDescriptor d;
  d.rows = rows;
  d.cols = cols;
  d.bytes = bytes;
  d.has_range = true;
  d.min = min;
  d.max = max;
  return d;
}

// The integer pipeline's parameters for these ranges, formed as the library
// documents them.
struct PipelineParams {
  int32_t zl, zr, oc, mc;
};
PipelineParams Params(const MatrixDescriptor& l, const MatrixDescriptor& r,
                      const MatrixDescriptor& c) {
  const float rl = l.max - l.min, rr = r.max - r.min, rc = c.max - c.min;
  return {internal::RoundToInt32(l.min * (254.99998f / rl)),
          internal::RoundToInt32(r.min * (254.99998f / rr)),
          internal::RoundToInt32(-c.min / ((rr * rl) * 1.5378702e-05f)),
          internal::RoundToInt32(((rr * rl) * 0.003921569f / rc) * 2097152.0f)};
}

// Element (j, i) of the eight-bit product by the integer pipeline in 64 bits:
// the offset sum, its requantisation and that clamped to a byte. `lb` holds n
// rows of k, `rb` m rows of k.
struct ReferenceSum {
  int64_t sum, requantised, byte;
};
ReferenceSum PipelineByte(const std::vector<uint8_t>& lb, const std::vector<uint8_t>& rb, int32_t k,
                          int32_t j, int32_t i, const PipelineParams& p) {
  int64_t acc = 0;
  for (int32_t d = 0; d < k; ++d) {
    acc += (rb[i * k + d] + int64_t{p.zr}) * (lb[j * k + d] + int64_t{p.zl});
  }
  const int64_t q = ((acc + p.oc) * int64_t{p.mc} + (1 << 20)) >> 21;
  return {acc, q, std::min<int64_t>(std::max<int64_t>(q, 0), 255)};
}

class MatrixProductTest : public ::testing::Test {
 protected:
  void TearDown() override {
    set_matrix_product_mode(0);
    SetWorkerThreadCountOverride(0);
  }
};

TEST_F(MatrixProductTest, FloatModesMatchTheReference) {
  struct Shape {
    int32_t k, n, m;
  };
  // Depths below, at and above the eight-lane blocks; one left column (the
  // matrix-vector form); empty depth gives zeros.
  const Shape shapes[] = {{1, 1, 1},  {5, 3, 4},  {8, 2, 3}, {13, 4, 7},
                          {64, 1, 9}, {33, 6, 1}, {0, 2, 3}};
  for (const Shape& s : shapes) {
    const Operands o = Random(s.k, s.n, s.m, s.k * 131 + s.n * 7 + s.m);
    const std::vector<double> want = Reference(o);
    for (int32_t mode : {0, 1, 2, 3}) {
      const std::vector<float> got = Product(mode, o);
      for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_NEAR(got[i], want[i], 1e-5 * (1 + s.k)) << "mode " << mode << " k " << s.k;
      }
    }
    EXPECT_EQ(Product(0, o), Product(3, o));
    EXPECT_EQ(Product(1, o), Product(2, o));
  }
}

// One left column is a matrix-vector product: its bits are Eigen's for the
// same expression on both sides of Eigen's small-product size (depth + 1 +
// results against 20), with one result and with several. Several draws a
// shape: a changed order of sums does not show in every one.
TEST_F(MatrixProductTest, OneColumnFloatProductKeepsEigensBits) {
  using ConstColMajor = Eigen::Map<const Eigen::MatrixXf>;
  using RowMatrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
  struct Shape {
    int32_t k, m;
  } shapes[] = {{10, 8},  {10, 9}, {16, 2}, {17, 2},  {64, 3},  {64, 1},  {32, 1},   {3, 17},
                {100, 2}, {7, 40}, {5, 1},  {40, 16}, {64, 17}, {67, 24}, {259, 45}, {1024, 512}};
  std::mt19937 rng(21);
  for (const Shape& s : shapes) {
    for (int draw = 0; draw < 20; ++draw) {
      Operands o{s.k, 1, s.m, testing::Wide(s.k, &rng),
                 testing::Wide(static_cast<size_t>(s.k) * s.m, &rng)};
      RowMatrix want = RowMatrix::Zero(1, s.m);
      want.noalias() += ConstColMajor(o.left.data(), s.k, 1).transpose() *
                        ConstColMajor(o.right.data(), s.k, s.m);
      const std::vector<float> got = Product(0, o);
      ASSERT_TRUE(testing::SameBits(got, std::vector<float>(want.data(), want.data() + s.m)))
          << "k " << s.k << " m " << s.m << " draw " << draw;
    }
  }
}

TEST_F(MatrixProductTest, SparseLeftProductMatchesTheReference) {
  struct Case {
    int32_t k, n, m;
    double zeros;  // share of left entries set to zero
  };
  // A glyph crop's ink (a quarter non-zero), a rectified layer, a dense and
  // an all-zero operand; one left column; rows wider apart than M.
  const Case cases[] = {
      {1024, 5, 19, 0.75}, {64, 3, 33, 0.4}, {17, 4, 8, 0.0}, {40, 2, 5, 1.0}, {9, 1, 3, 0.5}};
  for (const Case& t : cases) {
    SCOPED_TRACE(t.k);
    Operands o = Random(t.k, t.n, t.m, t.k + t.n);
    std::mt19937 rng(t.m);
    std::bernoulli_distribution zero(t.zeros);
    for (float& v : o.left) {
      if (zero(rng)) v = 0.0f;
    }
    std::vector<float> by_row(static_cast<size_t>(t.k) * t.m);
    TransposeRows(o.right.data(), t.m, t.k, by_row.data());
    for (int32_t i = 0; i < t.k; ++i) {
      for (int32_t j = 0; j < t.m; ++j) ASSERT_EQ(by_row[i * t.m + j], o.right[i + t.k * j]);
    }
    const int32_t ldc = t.m + 2;
    std::vector<float> got(static_cast<size_t>(t.n) * ldc, -7.0f);
    SparseLeftProduct(o.left.data(), t.k, t.n, by_row.data(), t.m, got.data(), ldc);
    const std::vector<double> want = Reference(o);
    for (int32_t n = 0; n < t.n; ++n) {
      for (int32_t m = 0; m < t.m; ++m) {
        EXPECT_NEAR(got[n * ldc + m], want[n * t.m + m], 1e-5 * (1 + t.k));
      }
      // The gap between rows is not the product's.
      EXPECT_EQ(got[n * ldc + t.m], -7.0f);
      EXPECT_EQ(got[n * ldc + t.m + 1], -7.0f);
    }
  }
}

// The sparse product's own definition: each sum from zero, then sum + value
// times weight, unfused, over the non-zero values in the order of k.
std::vector<float> SparseDefinition(const Operands& o, const std::vector<float>& by_row) {
  std::vector<float> c(static_cast<size_t>(o.n) * o.m);
  for (int32_t n = 0; n < o.n; ++n) {
    for (int32_t m = 0; m < o.m; ++m) {
      volatile float s = 0.0f;  // each step rounded to float, never fused
      for (int32_t k = 0; k < o.k; ++k) {
        const float x = o.left[k + o.k * n];
        if (x == 0.0f) continue;
        const float p = x * by_row[static_cast<size_t>(k) * o.m + m];
        s = s + p;
      }
      c[n * o.m + m] = s;
    }
  }
  return c;
}

TEST_F(MatrixProductTest, SparseLeftProductIsBitForBitItsDefinition) {
  // Output widths around every register and pass boundary (8 and 16 lanes,
  // 32 of the four-lane blocks, passes of 96 and 256) and the page's shapes;
  // odd depths.
  const int32_t widths[] = {1,  3,  7,  8,   9,   15,  16,  17,  31,  32,  33,
                            95, 96, 97, 192, 255, 256, 257, 269, 297, 300, 529};
  for (int32_t m : widths) {
    for (int32_t k : {1, 37, 193}) {
      SCOPED_TRACE(::testing::Message() << "k " << k << " m " << m);
      const int32_t n = 3;
      Operands o = Random(k, n, m, k * 1000 + m, -3, 3);
      std::mt19937 rng(m);
      std::bernoulli_distribution zero(0.6);
      for (float& v : o.left) {
        if (zero(rng)) v = 0.0f;
      }
      o.left[0] = -0.0f;  // a negative zero is skipped like any zero
      // A run of paper: whole groups of zeros list nothing, and the entries
      // after them keep their places.
      if (k > 24) std::fill(o.left.begin() + 8, o.left.begin() + 24, 0.0f);
      std::vector<float> by_row(static_cast<size_t>(k) * m);
      TransposeRows(o.right.data(), m, k, by_row.data());
      const int32_t ldc = m + 3;
      const std::vector<float> want = SparseDefinition(o, by_row);
      // Every kernel this CPU can run.
      using internal::SparseKernel;
      for (SparseKernel kernel : {SparseKernel::kFourLanes, SparseKernel::kAvx2,
                                  SparseKernel::kAvx512, SparseKernel::kNeon}) {
#if defined(__x86_64__) && defined(__GNUC__)
        if (kernel == SparseKernel::kAvx2 && !__builtin_cpu_supports("avx2")) continue;
        if (kernel == SparseKernel::kAvx512 && !__builtin_cpu_supports("avx512f")) continue;
        if (kernel == SparseKernel::kNeon) continue;
#elif defined(__aarch64__)
        if (kernel == SparseKernel::kAvx2 || kernel == SparseKernel::kAvx512) continue;
#else
        if (kernel != SparseKernel::kFourLanes) continue;
#endif
        SCOPED_TRACE(kernel == SparseKernel::kAvx512 ? "AVX-512"
                     : kernel == SparseKernel::kAvx2 ? "AVX2"
                     : kernel == SparseKernel::kNeon ? "Advanced SIMD"
                                                     : "four lanes");
        std::vector<float> got(static_cast<size_t>(n) * ldc, -7.0f);
        internal::SparseLeftProductOn(kernel, o.left.data(), k, n, by_row.data(), m, got.data(),
                                      ldc);
        for (int32_t c = 0; c < n; ++c) {
          for (int32_t j = 0; j < m; ++j) {
            ASSERT_EQ(std::memcmp(&got[c * ldc + j], &want[c * m + j], sizeof(float)), 0)
                << "column " << c << " output " << j << ": " << got[c * ldc + j] << " vs "
                << want[c * m + j];
          }
          for (int32_t j = m; j < ldc; ++j) ASSERT_EQ(got[c * ldc + j], -7.0f) << "gap " << j;
        }
      }
    }
  }
}

// The register form turns 4 x 8 blocks: sizes around and below them, and
// values (NaN payloads, -0) that must move as bits.
TEST_F(MatrixProductTest, TransposeRowsMovesEveryValueAsBits) {
  const std::pair<int32_t, int32_t> sizes[] = {{1, 1},  {3, 7},   {4, 8}, {5, 9},
                                               {8, 16}, {13, 23}, {4, 3}, {2, 40}};
  for (const auto& [rows, cols] : sizes) {
    SCOPED_TRACE(::testing::Message() << rows << " x " << cols);
    std::vector<float> in(static_cast<size_t>(rows) * cols);
    for (size_t i = 0; i < in.size(); ++i) {
      in[i] = testing::FromBits(0x7fc00001u + 0x01010101u * static_cast<uint32_t>(i));
    }
    in[0] = -0.0f;
    std::vector<float> got(in.size(), 5.0f);
    TransposeRows(in.data(), rows, cols, got.data());
    for (int32_t r = 0; r < rows; ++r) {
      for (int32_t c = 0; c < cols; ++c) {
        ASSERT_EQ(testing::Bits(got[static_cast<size_t>(c) * rows + r]),
                  testing::Bits(in[static_cast<size_t>(r) * cols + c]))
            << r << ", " << c;
      }
    }
  }
}

TEST_F(MatrixProductTest, NonZeroShareCountsEntries) {
  const std::vector<float> v = {0.0f, 1.0f, -0.0f, -2.0f, 0.5f, 0.0f, 0.0f, 0.0f};
  EXPECT_DOUBLE_EQ(NonZeroShare(v.data(), 8), 3.0 / 8);
  EXPECT_DOUBLE_EQ(NonZeroShare(v.data(), 2), 0.5);
  EXPECT_DOUBLE_EQ(NonZeroShare(v.data(), 0), 0.0);
}

TEST_F(MatrixProductTest, UnknownModesLeaveTheResultAlone) {
  const Operands o = Random(4, 2, 2, 1);
  for (int32_t mode : {8, 9, -1}) {
    EXPECT_EQ(Product(mode, o), std::vector<float>(4, -7.0f)) << mode;
  }
}

TEST_F(MatrixProductTest, PlansSplitsAtTheThreshold) {
  struct Case {
    int32_t k, n, m, workers;
    bool split_right;
    int32_t slices;
  };
  const Case cases[] = {
      {100, 10, 100, 2, false, 2},               // exactly 100000 multiply-adds: split
      {100, 10, 99, 2, false, 1},                // one short: not split
      {100, 10, 100, 1, false, 1},               // one worker
      {100, 10, 100, 8, false, 2},               // never more than two slices
      {1000, 1, 100, 4, true, 2},                // one left column: the right columns are cut
      {100000, 1, 1, 4, true, 1},                // nothing to cut
      {1 << 20, 1 << 20, 1 << 20, 2, false, 2},  // sizes whose product leaves 32 bits
  };
  for (const Case& c : cases) {
    const internal::SplitPlan plan = internal::PlanSplit(c.k, c.n, c.m, c.workers);
    EXPECT_EQ(plan.slices, c.slices) << c.k << "x" << c.n << "x" << c.m << " / " << c.workers;
    if (c.slices > 1) {
      EXPECT_EQ(plan.split_right, c.split_right);
    }
  }
}

TEST_F(MatrixProductTest, SplitProductsEqualTheUnsplitOnes) {
  SetWorkerThreadCountOverride(2);
  if (GetWorkerThreadCount() < 2) GTEST_SKIP() << "one processor";
  // Uneven slices of left columns, and of right columns for one left column.
  for (const Operands& o : {Random(100, 11, 100, 5), Random(120, 1, 1001, 6)}) {
    for (int32_t mode : {1, 3}) {
      Operands copy = o;
      MatrixDescriptor l, r, c;
      std::vector<float> direct;
      Describe(&copy, &l, &r, &c, &direct);
      internal::ModeProduct(mode, l, r, &c, o.m);
      const std::vector<float> split = Product(mode, o);
      if (mode == 1) {
        EXPECT_EQ(split, direct) << "n " << o.n;  // the same loops, element by element
      } else {
        // Eigen may block the halves differently: the sums agree to rounding.
        for (size_t i = 0; i < direct.size(); ++i) EXPECT_NEAR(split[i], direct[i], 1e-4);
      }
    }
  }
  EXPECT_GE(internal::SplitWorkerCount(), 1);
  EXPECT_LE(internal::SplitWorkerCount(), 2);
}

// A right operand passed with its packed copy gives the bits of one passed
// without, whole or split over two workers by left or by right columns; and
// the float modes do read the copy (a copy of doubled weights doubles the
// result exactly), so that the comparison is not of one path with itself.
TEST_F(MatrixProductTest, KeptPackedWeightsGiveTheFreshBits) {
  struct Shape {
    int32_t k, n, m;
  };
  const Shape shapes[] = {{1024, 2, 256}, {1024, 3, 256}, {300, 17, 64},
                          {1024, 1, 256}, {64, 17, 12},   {200, 600, 16}};
  for (int32_t workers : {1, 2}) {
    SetWorkerThreadCountOverride(workers);
    for (const Shape& s : shapes) {
      Operands o = Random(s.k, s.n, s.m, s.k + 17 * s.n + s.m);
      std::vector<float> packed(o.right.size()), doubled(o.right.size());
      PackFloatProductWeights(o.right.data(), s.k, s.m, packed.data());
      for (size_t i = 0; i < packed.size(); ++i) doubled[i] = 2.0f * packed[i];
      for (int32_t mode : {0, 3}) {
        const std::vector<float> fresh = Product(mode, o);
        auto with_copy = [&](const std::vector<float>& copy) {
          MatrixDescriptor l, r, c;
          std::vector<float> out;
          Describe(&o, &l, &r, &c, &out);
          r.packed = copy.data();
          r.packed_stride = s.m;
          set_matrix_product_mode(mode);
          MatrixProduct(l, r, &c);
          set_matrix_product_mode(0);
          return out;
        };
        const std::vector<float> kept = with_copy(packed);
        ASSERT_EQ(kept.size(), fresh.size());
        EXPECT_EQ(memcmp(kept.data(), fresh.data(), sizeof(float) * fresh.size()), 0)
            << "workers " << workers << " mode " << mode << " k " << s.k << " n " << s.n << " m "
            << s.m;
        // Only slices of two or more rows take the packed kernel.
        const internal::SplitPlan plan = internal::PlanSplit(s.k, s.n, s.m, GetWorkerThreadCount());
        const int32_t fewest_rows = plan.split_right ? s.n : s.n / plan.slices;
        if (PackedFloatProductAvailable() && fewest_rows >= 2 && s.m % 8 == 0) {
          const std::vector<float> twice = with_copy(doubled);
          for (size_t i = 0; i < fresh.size(); ++i) ASSERT_EQ(twice[i], 2.0f * fresh[i]);
        }
      }
    }
  }
}

TEST_F(MatrixProductTest, FillingTheLeftOperandBySlicesKeepsTheBits) {
  SetWorkerThreadCountOverride(2);
  // Unsplit, split by left columns (odd count), split by right columns
  // (one left column), and eight-bit (never split).
  struct Row {
    Operands o;
    int32_t mode;
  };
  const Row rows[] = {{Random(7, 5, 3, 11), 3},
                      {Random(101, 13, 97, 12), 3},
                      {Random(101, 13, 97, 12), 1},
                      {Random(144, 333, 32, 13), 0},
                      {Random(120, 1, 1001, 14), 3}};
  for (const Row& row : rows) {
    const Operands& o = row.o;
    SCOPED_TRACE(::testing::Message() << o.k << "x" << o.n << "x" << o.m << " mode " << row.mode);
    const std::vector<float> want = Product(row.mode, o);
    Operands blank = o;
    std::fill(blank.left.begin(), blank.left.end(), std::nanf(""));
    MatrixDescriptor l, r, c;
    std::vector<float> got;
    Describe(&blank, &l, &r, &c, &got);
    std::vector<std::atomic<int>> fills(o.n);
    const LeftColumnFill fill = [&](int32_t first, int32_t count) {
      for (int32_t j = first; j < first + count; ++j) {
        fills[j].fetch_add(1);
        std::copy_n(o.left.data() + static_cast<size_t>(j) * o.k, o.k,
                    blank.left.data() + static_cast<size_t>(j) * o.k);
      }
    };
    set_matrix_product_mode(row.mode);
    MatrixProductFillingLeft(l, r, &c, fill);
    set_matrix_product_mode(0);
    for (int32_t j = 0; j < o.n; ++j) EXPECT_EQ(fills[j].load(), 1) << "column " << j;
    ASSERT_EQ(got.size(), want.size());
    EXPECT_EQ(0, std::memcmp(got.data(), want.data(), sizeof(float) * got.size()));
  }

  // The eight-bit product reads bytes, filled once on the caller.
  std::vector<uint8_t> lb(60 * 9), rb(60 * 5), want(9 * 5), got(9 * 5);
  for (size_t i = 0; i < lb.size(); ++i) lb[i] = static_cast<uint8_t>(i * 37 + 11);
  for (size_t i = 0; i < rb.size(); ++i) rb[i] = static_cast<uint8_t>(i * 53 + 5);
  std::vector<uint8_t> blank(lb.size(), 0);
  MatrixDescriptor l = Bytes(60, 9, lb.data(), -1, 2), r = Bytes(60, 5, rb.data(), -0.5f, 0.5f),
                   c = Bytes(5, 9, want.data(), -20, 20);
  set_matrix_product_mode(6);
  MatrixProduct(l, r, &c);
  l.bytes = blank.data();
  c.bytes = got.data();
  int calls = 0;
  MatrixProductFillingLeft(l, r, &c, [&](int32_t first, int32_t count) {
    ++calls;
    std::copy_n(lb.data() + first * 60, count * 60, blank.data() + first * 60);
  });
  set_matrix_product_mode(0);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(got, want);
}

// Quantised operands and the uniform eight-bit product of the library give
// exactly what gemmlowp's own standard pipeline gives.
TEST_F(MatrixProductTest, EightBitProductMatchesGemmlowpDirectly) {
  const int32_t k = 37, n = 5, m = 6;
  Operands o = Random(k, n, m, 9, -1.0f, 1.0f);
  const float lmin = -1, lmax = 1, rmin = -1, rmax = 1.0f;
  const std::vector<double> want = Reference(o);
  float cmin = 0, cmax = 0;
  for (double v : want) {
    cmin = std::min<float>(cmin, v);
    cmax = std::max<float>(cmax, v);
  }
  std::vector<uint8_t> lb(k * n), rb(k * m), cb(n * m), expected(n * m);
  QuantizeRange(lb.data(), o.left.data(), k * n, 256, lmin, lmax);
  QuantizeRange(rb.data(), o.right.data(), k * m, 256, rmin, rmax);
  MatrixDescriptor l = Bytes(k, n, lb.data(), lmin, lmax);
  MatrixDescriptor r = Bytes(k, m, rb.data(), rmin, rmax);
  MatrixDescriptor c = Bytes(m, n, cb.data(), cmin, cmax);
  for (int32_t mode : {6, 7}) {
    set_matrix_product_mode(mode);
    ASSERT_TRUE(PreferEightBitBuffers());
    MatrixProduct(l, r, &c);

    const PipelineParams p = Params(l, r, c);
    gemmlowp::GemmContext context;
    gemmlowp::MatrixMap<const uint8_t, gemmlowp::MapOrder::RowMajor> lhs(rb.data(), m, k, k);
    gemmlowp::MatrixMap<const uint8_t, gemmlowp::MapOrder::ColMajor> rhs(lb.data(), k, n, k);
    gemmlowp::MatrixMap<uint8_t, gemmlowp::MapOrder::ColMajor> res(expected.data(), m, n, m);
    gemmlowp::Gemm<uint8_t, gemmlowp::DefaultL8R8BitDepthParams>(&context, lhs, rhs, &res, p.zr,
                                                                 p.zl, p.oc, p.mc, 21);
    EXPECT_EQ(cb, expected) << "mode " << mode;
    // And the bytes stand for the float product. The product's zero offset
    // (from 254.99998) sits one code below the quantiser's, so each operand
    // carries a bias of up to one step into the sums.
    std::vector<float> back(n * m);
    DequantizeRange(back.data(), cb.data(), n * m, 256, cmin, cmax);
    for (int i = 0; i < n * m; ++i) EXPECT_NEAR(back[i], want[i], 0.25) << i;
  }
}

TEST_F(MatrixProductTest, PerColumnRangesOfEqualValuesMatchTheUniformProduct) {
  const int32_t k = 20, n = 3, m = 4;
  Operands o = Random(k, n, m, 11);
  std::vector<uint8_t> lb(k * n), rb(k * m), uniform(n * m), per_column(n * m);
  QuantizeRange(lb.data(), o.left.data(), k * n, 256, -1, 1);
  QuantizeRange(rb.data(), o.right.data(), k * m, 256, -1, 1);
  MatrixDescriptor l = Bytes(k, n, lb.data(), -1, 1);
  MatrixDescriptor r = Bytes(k, m, rb.data(), -1, 1);
  MatrixDescriptor c = Bytes(m, n, uniform.data(), -4, 4);
  set_matrix_product_mode(6);
  MatrixProduct(l, r, &c);
  r.column_mins.assign(m, -1);
  r.column_maxs.assign(m, 1);
  c.column_mins.assign(m, -4);
  c.column_maxs.assign(m, 4);
  r.min = r.max = c.min = c.max = 0;  // the per-column product ignores the scalars
  c.bytes = per_column.data();
  MatrixProduct(l, r, &c);
  EXPECT_EQ(per_column, uniform);
}

TEST_F(MatrixProductTest, ApproximateModesStayNearTheFloatProduct) {
  const Operands o = Random(50, 4, 6, 13);
  const std::vector<double> want = Reference(o);
  for (int32_t mode : {4, 5}) {
    const std::vector<float> got = Product(mode, o);
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 0.15) << mode;
  }
  // On-the-fly eight bits: float operands with ranges, float result.
  Operands copy = o;
  MatrixDescriptor l, r, c;
  std::vector<float> out;
  Describe(&copy, &l, &r, &c, &out);
  l.min = r.min = -1;
  l.max = r.max = 1;
  c.min = -6;
  c.max = 6;
  set_matrix_product_mode(6);
  MatrixProduct(l, r, &c);
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(out[i], want[i], 0.2);
}

// Operands of one value (an all-zero input, constant weights) have an empty
// measured range; simulated and dynamic eight bits must then keep them as
// they are instead of dividing by the empty range.
TEST_F(MatrixProductTest, MeasuredEightBitModesKeepConstantOperands) {
  Operands o = Random(8, 3, 2, 5);
  std::fill(o.right.begin(), o.right.end(), 0.5f);
  Operands zeros = o;
  std::fill(zeros.left.begin(), zeros.left.end(), 0.0f);
  Operands both = o;
  std::fill(both.left.begin(), both.left.end(), -2.0f);
  for (int32_t mode : {4, 5}) {
    for (const Operands& x : {o, zeros, both}) {
      const std::vector<double> want = Reference(x);
      const std::vector<float> got = Product(mode, x);
      for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_NEAR(got[i], want[i], 0.05) << "mode " << mode << " at " << i;
      }
    }
  }
}

// Shallow products go to gemmlowp with their offsets; deep ones (whose int32
// sums could overflow) are summed in chunks. Both give the exact integer
// pipeline result.
TEST_F(MatrixProductTest, ShallowAndDeepEightBitProductsFollowTheIntegerPipeline) {
  for (int32_t k : {100, 20000}) {
    const int32_t n = 3, m = 2;
    std::mt19937 rng(k);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<uint8_t> lb(k * n), rb(k * m), cb(n * m);
    for (uint8_t& b : lb) b = byte(rng);
    for (uint8_t& b : rb) b = byte(rng);
    const float lmin = -1, lmax = 1, rmin = -0.5f, rmax = 1.5f;
    const float cmin = -200, cmax = 200;
    MatrixDescriptor l = Bytes(k, n, lb.data(), lmin, lmax);
    MatrixDescriptor r = Bytes(k, m, rb.data(), rmin, rmax);
    MatrixDescriptor c = Bytes(m, n, cb.data(), cmin, cmax);
    set_matrix_product_mode(6);
    MatrixProduct(l, r, &c);
    const PipelineParams p = Params(l, r, c);
    for (int32_t j = 0; j < n; ++j) {
      for (int32_t i = 0; i < m; ++i) {
        EXPECT_EQ(cb[j * m + i], PipelineByte(lb, rb, k, j, i, p).byte)
            << "k " << k << " at " << j << "," << i;
      }
    }
  }
}

// The sums are requantised eight at a time where the processor has a vector
// form, the rest one at a time: every width across a few such blocks, with
// one range for all columns and a range of its own for each, and result
// ranges narrow enough that bytes clamp at both ends.
TEST_F(MatrixProductTest, RequantisedBytesFollowTheIntegerPipelineAtEveryWidth) {
  const int32_t k = 64;
  std::mt19937 rng(17);
  std::uniform_int_distribution<int> byte(0, 255);
  for (bool per_column : {false, true}) {
    for (int32_t n : {1, 3}) {
      bool clamped_low = false, clamped_high = false;
      for (int32_t m = 1; m <= 19; ++m) {
        std::vector<uint8_t> lb(k * n), rb(k * m), cb(n * m);
        for (uint8_t& b : lb) b = byte(rng);
        for (uint8_t& b : rb) b = byte(rng);
        MatrixDescriptor l = Bytes(k, n, lb.data(), -1, 1);
        MatrixDescriptor r = Bytes(k, m, rb.data(), -0.5f, 1.5f);
        MatrixDescriptor c = Bytes(m, n, cb.data(), -1, 1);
        // Column i's ranges, and the descriptors that give its parameters.
        std::vector<MatrixDescriptor> rc(m, r), cc(m, c);
        if (per_column) {
          for (int32_t i = 0; i < m; ++i) {
            rc[i].min = -0.25f * (i % 5);
            rc[i].max = 1.0f + 0.5f * (i % 3);
            cc[i].min = -1.0f - 0.25f * (i % 4);
            cc[i].max = 0.5f + 0.25f * (i % 7);
            r.column_mins.push_back(rc[i].min);
            r.column_maxs.push_back(rc[i].max);
            c.column_mins.push_back(cc[i].min);
            c.column_maxs.push_back(cc[i].max);
          }
        }
        set_matrix_product_mode(6);
        MatrixProduct(l, r, &c);
        for (int32_t j = 0; j < n; ++j) {
          for (int32_t i = 0; i < m; ++i) {
            const PipelineParams p = Params(l, rc[i], cc[i]);
            const ReferenceSum want = PipelineByte(lb, rb, k, j, i, p);
            clamped_low |= want.requantised < 0;
            clamped_high |= want.requantised > 255;
            ASSERT_EQ(cb[j * m + i], want.byte) << (per_column ? "per column " : "uniform ") << n
                                                << "x" << m << " at " << j << "," << i;
          }
        }
      }
      EXPECT_TRUE(clamped_low && clamped_high) << n << " rows";
    }
  }
}

// Output parameters at the ends of what int32 holds: multipliers just inside
// and just past the largest one the product requantises in int32 after a
// clamp, zero, negative (an inverted result range) and INT32_MIN, and offsets
// that saturate. Operand bytes near the zero point give sums of a few units,
// so that results land inside the byte range as well as past both ends.
TEST_F(MatrixProductTest, ExtremeOutputParametersFollowTheIntegerPipeline) {
  const int32_t k = 3, n = 9, m = 9;
  std::mt19937 rng(23);
  const uint8_t near[] = {0, 255, 125, 126, 127, 128, 129, 130, 1, 254};
  std::uniform_int_distribution<int> pick(0, sizeof near - 1);
  std::vector<uint8_t> lb(k * n), rb(k * m);
  for (uint8_t& b : lb) b = near[pick(rng)];
  for (uint8_t& b : rb) b = near[pick(rng)];
  struct Case {
    float cmin, cmax;
    const char* what;
  };
  const Case cases[] = {
      {0, 1.5327e-5f, "multiplier 2146310784: one unit of the sum inside the clamp"},
      {0, 1.5325e-5f, "multiplier 2146590720: past the clamped form"},
      {-1e-3f, -1e-3f + 3e-5f, "multiplier near 2^30, offset 16"},
      {0, 1e-3f, "multiplier 32896502: a few units per byte"},
      {0, 1, "multiplier 32897"},
      {0.5f, 1.5f, "multiplier 32897, offset -8128"},
      {0, 1e8f, "multiplier 0"},
      {1, -1, "negative multiplier"},
      {1e-20f, -1e-20f, "multiplier INT32_MIN"},
      {0, 1e-20f, "multiplier INT32_MAX"},
      {-3e4f, -3e4f + 1, "multiplier 32897, offset 487687456"},
      {-2e5f, -2e5f + 1, "multiplier 32897, offset INT32_MAX"},
      {2e5f, 2e5f + 1, "multiplier 32897, offset INT32_MIN"},
  };
  for (const Case& cs : cases) {
    MatrixDescriptor l = Bytes(k, n, lb.data(), -1, 1);
    MatrixDescriptor r = Bytes(k, m, rb.data(), -1, 1);
    for (int32_t mode : {6, 7}) {
      std::vector<uint8_t> cb(n * m, 7);
      MatrixDescriptor c = Bytes(m, n, cb.data(), cs.cmin, cs.cmax);
      set_matrix_product_mode(mode);
      MatrixProduct(l, r, &c);
      const PipelineParams p = Params(l, r, c);
      for (int32_t j = 0; j < n; ++j) {
        for (int32_t i = 0; i < m; ++i) {
          const ReferenceSum want = PipelineByte(lb, rb, k, j, i, p);
          ASSERT_EQ(cb[j * m + i], want.byte)
              << cs.what << ", mode " << mode << " at " << j << "," << i << " (sum " << want.sum
              << ", offset " << p.oc << ", multiplier " << p.mc << ")";
        }
      }
    }
  }
}

// Ranges come from models: empty, inverted or extreme ones give saturated
// bytes, never undefined arithmetic.
TEST_F(MatrixProductTest, DegenerateRangesSaturate) {
  const int32_t k = 40000, n = 2, m = 2;  // deeper than one int32 accumulation chunk
  std::vector<uint8_t> lb(k * n, 255), rb(k * m, 255), cb(n * m, 7);
  struct Ranges {
    float lmin, lmax, cmin, cmax;
  };
  const Ranges cases[] = {{0, 0, 0, 0},
                          {1, -1, 5, -5},
                          {1e30f, 1e30f + 1e24f, -1e-30f, 1e-30f},
                          {-1, 1, 0, 1e-20f},
                          {0, 1, 0, 1}};
  for (const Ranges& rg : cases) {
    MatrixDescriptor l = Bytes(k, n, lb.data(), rg.lmin, rg.lmax);
    MatrixDescriptor r = Bytes(k, m, rb.data(), rg.lmin, rg.lmax);
    MatrixDescriptor c = Bytes(m, n, cb.data(), rg.cmin, rg.cmax);
    set_matrix_product_mode(6);
    MatrixProduct(l, r, &c);
  }
  // All-255 operands over [0, 1] give 40000 against a result range [0, 1].
  EXPECT_EQ(cb, std::vector<uint8_t>(n * m, 255));
}

TEST_F(MatrixProductTest, OnlyModesSixAndSevenPreferBytes) {
  for (int32_t mode = -1; mode <= 9; ++mode) {
    set_matrix_product_mode(mode);
    EXPECT_EQ(PreferEightBitBuffers(), mode == 6 || mode == 7) << mode;
  }
}

// Our own eight-bit kernels (x86-64) against gemmlowp's on the same
// descriptors, byte for byte, each kernel the processor has forced. Operands
// of random bytes with many 0s and 255s; result rows wider than the product
// (their spare bytes must stay as they were).
class OwnByteKernelTest : public MatrixProductTest {
 protected:
  struct Ranges {
    const char* what;
    float lmin, lmax, rmin, rmax, cmin, cmax;
    bool per_column;
  };

  void SetUp() override {
#if defined(__x86_64__) && defined(__GNUC__)
    if (HasAvx2()) kernels_.push_back(internal::ByteKernel::kAvx2);
    if (HasAvx512Vnni()) kernels_.push_back(internal::ByteKernel::kAvx512Vnni);
#endif
    if (kernels_.empty()) GTEST_SKIP() << "no own eight-bit kernel on this processor";
  }

  // Checks every kernel against gemmlowp on one product; false after the
  // first difference.
  bool Matches(const Ranges& rg, int32_t k, int32_t n, int32_t m, int32_t extra_ldc, bool reduced,
               uint32_t seed, int fill = -1) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> byte(-64, 255 + 64);
    auto draw = [&] {
      return static_cast<uint8_t>(fill >= 0 ? fill : std::min(255, std::max(0, byte(rng))));
    };
    std::vector<uint8_t> lb(static_cast<size_t>(k) * n), rb(static_cast<size_t>(k) * m);
    for (uint8_t& b : lb) b = draw();
    for (uint8_t& b : rb) b = draw();
    MatrixDescriptor l = Bytes(k, n, lb.data(), rg.lmin, rg.lmax);
    MatrixDescriptor r = Bytes(k, m, rb.data(), rg.rmin, rg.rmax);
    MatrixDescriptor c = Bytes(m, n, nullptr, rg.cmin, rg.cmax);
    if (rg.per_column) {
      for (int32_t i = 0; i < m; ++i) {
        r.column_mins.push_back(rg.rmin - 0.25f * (i % 3));
        r.column_maxs.push_back(rg.rmax + 0.5f * (i % 2));
        c.column_mins.push_back(rg.cmin * (1.0f + 0.25f * (i % 4)));
        c.column_maxs.push_back(rg.cmax * (1.0f + 0.5f * (i % 3)));
      }
    }
    const int32_t ldc = m + extra_ldc;
    std::vector<uint8_t> want(static_cast<size_t>(n) * ldc, 0xA5);
    c.bytes = want.data();
    internal::EightBitProductOn(internal::ByteKernel::kGemmlowp, reduced, l, r, &c, ldc);
    for (internal::ByteKernel kernel : kernels_) {
      std::vector<uint8_t> got(want.size(), 0xA5);
      c.bytes = got.data();
      internal::EightBitProductOn(kernel, reduced, l, r, &c, ldc);
      for (size_t i = 0; i < got.size(); ++i) {
        if (got[i] == want[i]) continue;
        ADD_FAILURE() << rg.what << ", kernel " << static_cast<int>(kernel) << ", k " << k << " n "
                      << n << " m " << m << " ldc " << ldc << (reduced ? " (mode 7)" : "")
                      << ": byte " << i << " is " << int{got[i]} << ", gemmlowp's " << int{want[i]};
        return false;
      }
    }
    return true;
  }

  std::vector<internal::ByteKernel> kernels_;
};

// Every depth from 1 to 70 (the vector steps and their tails), a few deep
// ones, the left and right widths of whole and partial tiles, zero points at
// both ends of the byte range, per-column parameters, output ranges that
// clamp at both ends, and a multiplier too large for the clamped int32 form.
TEST_F(OwnByteKernelTest, MatchGemmlowpOverSizesOffsetsAndOutputs) {
  const Ranges ranges[] = {
      {"offsets -127", -1, 1, -1, 1, -8, 8, false},
      {"offsets 0", 0, 1, 0, 2, 0, 12, false},
      {"offsets -255, per column", -1, 0, -2, 0, 0, 6, true},
      {"offsets 255", 1, 2, 2, 3, 0, 300, false},
      {"per-column ranges", -1, 1, -0.5f, 1.5f, -4, 4, true},
      {"narrow outputs", -1, 1, -0.5f, 1.5f, -0.5f, 0.5f, true},
      {"multiplier past the clamped form", -1, 1, -1, 1, 0, 1.5325e-5f, false},
      {"multipliers past the clamped form, per column", -1, 1, -1, 1, 0, 1.5325e-5f, true},
  };
  uint32_t seed = 1;
  for (const Ranges& rg : ranges) {
    for (int32_t n : {1, 2, 3, 5}) {
      for (int32_t m : {1, 3, 5, 9}) {
        for (int32_t k = 1; k <= 70; ++k) {
          ASSERT_TRUE(Matches(rg, k, n, m, k % 3, k % 5 == 0, ++seed));
        }
        for (int32_t k : {255, 1000, 4099}) ASSERT_TRUE(Matches(rg, k, n, m, 1, false, ++seed));
      }
    }
  }
}

// Zero points at the largest the int32 path takes at a depth, where the
// sums come within 10% of INT32_MAX, and one past it (the 64-bit path);
// constant operands of 0 and 255 for the largest and smallest sums.
TEST_F(OwnByteKernelTest, MatchGemmlowpAtTheEdgesOfInt32) {
  const int32_t k = 64;
  const int32_t largest = static_cast<int32_t>(std::sqrt(INT32_MAX / k)) - 255;  // 5537
  for (int32_t z : {largest, largest + 1}) {
    const float min = -z / 254.99998f;
    const Ranges rg = {"largest zero points", min, min + 1, min, min + 1, 0, 40000, false};
    MatrixDescriptor l = Bytes(k, 1, nullptr, rg.lmin, rg.lmax);
    MatrixDescriptor c = Bytes(1, 1, nullptr, rg.cmin, rg.cmax);
    const PipelineParams p = Params(l, l, c);
    ASSERT_EQ(p.zl, -z);
    ASSERT_EQ(p.zr, -z);
    for (int fill : {0, 255, -1}) {
      for (int32_t n : {1, 4, 7}) ASSERT_TRUE(Matches(rg, k, n, 6, 2, false, z + n, fill));
    }
  }
}

// Products large enough to be split over worker threads, by left columns and
// (one left column) by right columns, give the bytes of one thread.
TEST_F(OwnByteKernelTest, MatchGemmlowpSplitOrNot) {
  const Ranges rg = {"split", -1, 1, -0.5f, 1.5f, -6, 6, true};
  for (int32_t threads : {1, 4}) {
    SetWorkerThreadCountOverride(threads);
    ASSERT_TRUE(Matches(rg, 576, 45, 65, 3, false, 5));
    ASSERT_TRUE(Matches(rg, 1024, 1, 1601, 0, true, 6));
    ASSERT_TRUE(Matches(rg, 300, 130, 257, 1, false, 7));
  }
}

// Through MatrixProduct, against the integer pipeline in 64 bits: the
// deepest products the int32 path takes at zero points 0 and 255 with
// operands of 0 or 255 (sums a few units below INT32_MAX) and one deeper
// (the 64-bit path); depths past the 16 KB block of right columns, so that
// the right columns go four at a time; and a depth of one or two over
// hundreds of thousands of columns, split over worker threads; by the
// kernel MatrixProduct takes and by each one forced. The result
// range spans the sums with a margin, so that a byte step is a few units of
// the sum (a wrapped, misplaced or shortened sum changes the byte), never a
// range that saturates every result.
TEST_F(MatrixProductTest, EightBitProductsAtTheEdgesOfDepthAndWidth) {
  struct Case {
    const char* what;
    int32_t k, n, m;
    float min, max;  // both operands'
    int fill;        // every operand byte, or -1 for random ones
    // Sums past INT32_MAX, which no int32 offset brings into the byte
    // range: every result saturates (the sum wrapped would give 0).
    bool saturates;
  };
  const Case cases[] = {
      {"zero points 0, deepest int32", 33025, 2, 5, 0, 1, 255, false},
      {"zero points 0, one deeper", 33026, 2, 5, 0, 1, 255, true},
      {"zero points 0, one deeper, random", 33026, 2, 5, 0, 1, -1, false},
      {"zero points 0, deep random", 20000, 3, 9, 0, 1, -1, false},
      {"zero points 0, deepest int32, random", 33025, 2, 6, 0, 1, -1, false},
      {"zero points 255, deepest int32", 8256, 5, 3, 1, 2, 255, false},
      {"zero points 255, zero bytes", 8256, 5, 3, 1, 2, 0, false},
      {"zero points -255, zero bytes", 8256, 1, 6, -1, 0, 0, false},
      {"depth 1, wide right", 1, 3, 700001, -1, 1, -1, false},
      {"depth 2, wide left", 2, 400001, 2, 0, 1, -1, false},
  };
  SetWorkerThreadCountOverride(4);
  for (const Case& cs : cases) {
    std::mt19937 rng(cs.k);
    // Random bytes lean to 255, so that deep sums come near INT32_MAX.
    std::uniform_int_distribution<int> byte(cs.k > 30000 ? 200 : 0, 255);
    std::vector<uint8_t> lb(static_cast<size_t>(cs.k) * cs.n), rb(static_cast<size_t>(cs.k) * cs.m);
    for (uint8_t& b : lb) b = static_cast<uint8_t>(cs.fill >= 0 ? cs.fill : byte(rng));
    for (uint8_t& b : rb) b = static_cast<uint8_t>(cs.fill >= 0 ? cs.fill : byte(rng));
    MatrixDescriptor l = Bytes(cs.k, cs.n, lb.data(), cs.min, cs.max);
    MatrixDescriptor r = Bytes(cs.k, cs.m, rb.data(), cs.min, cs.max);
    // The sums, from the operands' zero points alone.
    const PipelineParams zero_points = Params(l, r, Bytes(1, 1, nullptr, 0, 1));
    std::vector<int64_t> sums(static_cast<size_t>(cs.n) * cs.m);
    for (int32_t j = 0; j < cs.n; ++j) {
      for (int32_t i = 0; i < cs.m; ++i) {
        sums[static_cast<size_t>(j) * cs.m + i] = PipelineByte(lb, rb, cs.k, j, i, zero_points).sum;
      }
    }
    const auto [low, high] = std::minmax_element(sums.begin(), sums.end());
    const double margin = std::max<double>(1000, (*high - *low) / 20.0);
    const double unit = static_cast<double>(cs.max - cs.min) * (cs.max - cs.min) / 65025.0;
    MatrixDescriptor c = Bytes(cs.m, cs.n, nullptr, static_cast<float>((*low - margin) * unit),
                               static_cast<float>((*high + margin) * unit));
    const PipelineParams p = Params(l, r, c);
    std::vector<uint8_t> want(sums.size());
    bool inside = false;
    for (int32_t j = 0; j < cs.n; ++j) {
      for (int32_t i = 0; i < cs.m; ++i) {
        const int64_t byte = PipelineByte(lb, rb, cs.k, j, i, p).byte;
        want[static_cast<size_t>(j) * cs.m + i] = static_cast<uint8_t>(byte);
        inside |= byte > 0 && byte < 255;
      }
    }
    // Rows of the result `ldc` bytes apart, the spare ones left as they were.
    auto check = [&](const char* how, const std::vector<uint8_t>& got, int32_t ldc) {
      for (int32_t j = 0; j < cs.n; ++j) {
        for (int32_t i = 0; i < ldc; ++i) {
          const uint8_t expected = i < cs.m ? want[static_cast<size_t>(j) * cs.m + i] : 7;
          if (got[static_cast<size_t>(j) * ldc + i] == expected) continue;
          ADD_FAILURE() << cs.what << ", " << how << ": at " << j << "," << i << " "
                        << int{got[static_cast<size_t>(j) * ldc + i]} << " for " << int{expected};
          return;
        }
      }
    };
    std::vector<uint8_t> cb(sums.size(), 7);
    c.bytes = cb.data();
    set_matrix_product_mode(6);
    MatrixProduct(l, r, &c);
    check("MatrixProduct", cb, cs.m);
    // And each kernel forced, those MatrixProduct does not take among them,
    // into result rows wider than the product.
    std::vector<internal::ByteKernel> kernels = {internal::ByteKernel::kGemmlowp};
#if defined(__x86_64__) && defined(__GNUC__)
    if (HasAvx2()) kernels.push_back(internal::ByteKernel::kAvx2);
    if (HasAvx512Vnni()) kernels.push_back(internal::ByteKernel::kAvx512Vnni);
#endif
    for (internal::ByteKernel kernel : kernels) {
      const int32_t ldc = cs.m + 3;
      std::vector<uint8_t> rows(static_cast<size_t>(cs.n) * ldc, 7);
      c.bytes = rows.data();
      internal::EightBitProductOn(kernel, false, l, r, &c, ldc);
      check(kernel == internal::ByteKernel::kGemmlowp ? "gemmlowp"
            : kernel == internal::ByteKernel::kAvx2   ? "AVX2"
                                                      : "AVX-512 VNNI",
            rows, ldc);
    }
    EXPECT_NE(inside, cs.saturates) << cs.what;
  }
}

TEST(WorkerThreadsTest, ParsesTheEnvironmentLikeStrtol) {
  struct Case {
    const char* text;
    int32_t value;
  };
  const Case cases[] = {
      {nullptr, 0},
      {"", 0},
      {"abc", 0},
      {"3", 3},
      {"  +4x", 4},
      {"-2", -2},
      {"99999999999", 2147483647},
      {"-99999999999", -2147483647 - 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(internal::ParseThreadCount(c.text), c.value) << (c.text ? c.text : "null");
  }
}

// Every task runs exactly once per call, whether its worker takes it or the
// caller takes it back from a worker not yet awake: tasks of uneven lengths,
// many calls in a row, so that both happen.
TEST(WorkerThreadsTest, EveryTaskRunsOnceWhoeverTakesIt) {
  constexpr int kRounds = 3000, kTasks = 3;
  std::atomic<int> runs[kTasks] = {};
  std::atomic<int> first_off_caller{0};
  const std::thread::id caller = std::this_thread::get_id();
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::function<void()>> tasks;
    for (int t = 0; t < kTasks; ++t) {
      tasks.push_back([&, t, round] {
        volatile int spin = 0;
        for (int i = 0; i < (round % 7) * 200 * (t + 1); ++i) spin = spin + 1;
        if (t == 0 && std::this_thread::get_id() != caller) first_off_caller.fetch_add(1);
        runs[t].fetch_add(1);
      });
    }
    internal::RunOnSplitWorkers(tasks);
    for (int t = 0; t < kTasks; ++t) ASSERT_EQ(runs[t].load(), round + 1) << "task " << t;
  }
  EXPECT_EQ(first_off_caller.load(), 0) << "the first task runs on the calling thread";
}

// Calls from two threads run at once: each call's first task waits for
// the other call's first task to have started. With one set of workers
// behind one lock, the second call could not start before the first one
// ended, and the first waited in vain.
TEST(WorkerThreadsTest, CallsFromTwoThreadsRunAtOnce) {
  std::mutex mu;
  std::condition_variable changed;
  int started = 0;
  std::atomic<int> met{0}, runs{0};
  auto call = [&] {
    std::vector<std::function<void()>> tasks = {
        [&] {
          std::unique_lock<std::mutex> lock(mu);
          ++started;
          changed.notify_all();
          if (changed.wait_for(lock, std::chrono::seconds(10), [&] { return started == 2; })) {
            met.fetch_add(1);
          }
          runs.fetch_add(1);
        },
        [&] { runs.fetch_add(1); }};
    internal::RunOnSplitWorkers(tasks);
  };
  std::thread other(call);
  call();
  other.join();
  EXPECT_EQ(met.load(), 2);
  EXPECT_EQ(runs.load(), 4);
  EXPECT_GE(internal::SplitWorkerCount(), 2);
}

TEST(WorkerThreadsTest, CountsStayBetweenOneAndTheProcessors) {
  EXPECT_EQ(internal::ClampThreadCount(3, 8), 3);
  EXPECT_EQ(internal::ClampThreadCount(1000000, 8), 8);
  EXPECT_EQ(internal::ClampThreadCount(-5, 8), 1);
  EXPECT_EQ(internal::ClampThreadCount(0, 8), 1);
  SetWorkerThreadCountOverride(1);
  EXPECT_EQ(GetWorkerThreadCount(), 1);
  SetWorkerThreadCountOverride(1 << 30);
  EXPECT_GE(GetWorkerThreadCount(), 1);
  EXPECT_LE(GetWorkerThreadCount(), 1 << 16);
  SetWorkerThreadCountOverride(0);
}

}  // namespace
}  // namespace tessel
}  // namespace norvane
