/*
 * Checks the int8 quantisation, interleaving, matrix product and dense layer kernels against plain
 * loops written here from their definitions. Seeded generators make the inputs, Interleaved puts
 * row-major weights into the layout a kernel reads, and NaiveDot gives the reference sum from the
 * row-major copy. The kernel tests run the scalar path and, where the processor has it, the SIMD
 * path on the same data, and compare with exact equality, floats included. The expected values
 * must therefore round in the same places as the kernels do. Further tests pin hand-worked
 * saturation and rounding values, accumulation, and the fatal checks on row counts.
 */
#include "ocr/scene/utils/quant_util.h"

#include <stdint.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "gtest/gtest.h"

namespace ocr {
namespace scene {
namespace {

TEST(QuantizeToInt8Test, RoundsHalfAwayFromZeroAndClamps) {
  const float scale = 4.0f;
  struct Case {
    float x;
    int8_t q;
  };
  // The scale is a power of two, so dividing by it here and multiplying by it in the quantiser are
  // both exact and 0.5 arrives as a true half. 127.4 reaches 127 by rounding, 200 by the clamp.
  const Case cases[] = {{0.5f / scale, 1},       {-0.5f / scale, -1}, {200.0f / scale, 127},
                        {-200.0f / scale, -128}, {0.0f, 0},           {0.37f / scale, 0},
                        {1.5f / scale, 2},       {-1.5f / scale, -2}, {127.4f / scale, 127}};
  for (const Case& c : cases) {
    // 99 is none of the expected results, so an output left unwritten fails.
    int8_t q = 99;
    QuantizeToInt8(&c.x, 1, 1, &q, scale);
    EXPECT_EQ(q, c.q) << c.x;
  }
  const float nan = std::nanf("");
  int8_t q = 99;
  QuantizeToInt8(&nan, 1, 1, &q, scale);
  EXPECT_EQ(q, 0);
}

// A whole row goes through the four-at-a-time form where the processor has
// it: every value, the row's tail included, must be the one-value result
// (halves, clamps, NaN, infinities, signed zeros, huge values).
TEST(QuantizeToInt8Test, RowsGiveTheOneValueResults) {
  // 0.49999997 is the largest float below one half: adding 0.5 in float arithmetic gives 1.0, so
  // rounding by add and truncate would return 1 instead of 0. 3.0e9 lies beyond the int32 range,
  // where a conversion made before the clamp would go wrong.
  const float special[] = {0.5f,    -0.5f,   1.5f,        -1.5f,        2.5f,   126.5f,
                           127.49f, 127.5f,  -128.5f,     -128.49f,     0.0f,   -0.0f,
                           1e30f,   -1e30f,  INFINITY,    -INFINITY,    NAN,    -NAN,
                           1e-40f,  -1e-40f, 0.49999997f, -0.49999997f, 3.0e9f, -3.0e9f};
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> d(-300.0f, 300.0f);
  std::vector<float> row(special, special + sizeof(special) / sizeof(special[0]));
  // With the 24 special values the row has 227 entries, 56 groups of four and a tail of three. The
  // lengths tried below leave tails of three and two, and a row of three that is all tail.
  for (int i = 0; i < 203; ++i) row.push_back(d(rng));
  for (float scale : {1.0f, 127.0f, 0.25f}) {
    for (size_t n : {row.size(), row.size() - 1, size_t{3}}) {
      std::vector<int8_t> q(n, 99);
      QuantizeToInt8(row.data(), 1, static_cast<int32_t>(n), q.data(), scale);
      for (size_t i = 0; i < n; ++i) {
        ASSERT_EQ(q[i], quant_internal::QuantizeValue(row[i], scale))
            << row[i] << " x " << scale << " at " << i << " of " << n;
      }
    }
  }
}

std::vector<float> RandomFloats(int n, std::mt19937* rng) {
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (float& x : v) x = d(*rng);
  return v;
}

// Draws through int because the standard distribution is not defined for 8-bit types. Both bounds
// are inclusive, so -128 can occur, and symmetric weights have to replace it afterwards.
std::vector<int8_t> RandomBytes(int n, std::mt19937* rng) {
  std::uniform_int_distribution<int> d(-128, 127);
  std::vector<int8_t> v(n);
  for (int8_t& x : v) x = static_cast<int8_t>(d(*rng));
  return v;
}

// Layout A or B written straight from its definition.
std::vector<int8_t> Interleaved(const std::vector<int8_t>& m, int rows, int dim, int block) {
  std::vector<int8_t> out(m.size());
  for (int g = 0; g < rows / 4; ++g) {
    for (int b = 0; b < dim / block; ++b) {
      for (int r = 0; r < 4; ++r) {
        for (int k = 0; k < block; ++k) {
          // With dim 64 and block 32, the value at g 0, b 1, r 2, k 5 goes from 2 * 64 + 32 + 5 =
          // 165 to 128 + 64 + 5 = 197. Rows beyond a multiple of four, or columns beyond a
          // multiple of the block, would stay zero, so callers pass whole groups and blocks.
          out[g * dim * 4 + b * block * 4 + r * block + k] = m[(4 * g + r) * dim + block * b + k];
        }
      }
    }
  }
  return out;
}

TEST(QuantizeRowsAndInterleaveTest, RowMajorUnlessDimIsAMultipleOf32) {
  std::mt19937 rng(1);
  for (int dim : {48, 64}) {
    for (int rows : {4, 6, 8}) {
      // Six rows are valid only for the row-major result; with dim 64 they would end the process.
      if (dim == 64 && rows % 4 != 0) continue;
      const std::vector<float> in = RandomFloats(rows * dim, &rng);
      std::vector<float> scales(rows);
      // A different scale for each row exposes a kernel that applies the wrong one. Row 7 gets
      // 190, so its larger inputs also reach the clamp.
      for (int r = 0; r < rows; ++r) scales[r] = 50.0f + 20.0f * r;
      std::vector<int8_t> row_major(rows * dim);
      for (int r = 0; r < rows; ++r) {
        QuantizeToInt8(&in[r * dim], 1, dim, &row_major[r * dim], scales[r]);
      }
      std::vector<int8_t> out(rows * dim);
      QuantizeRowsAndInterleave(in.data(), dim, rows, scales.data(), out.data());
      EXPECT_EQ(out, dim == 64 ? Interleaved(row_major, rows, dim, 32) : row_major)
          << dim << " x " << rows;
    }
  }
}

TEST(QuantizeRowsAndInterleaveTest, InterleavedRowsMustComeInFours) {
  std::vector<float> in(6 * 32, 0.5f), scales(6, 1.0f);
  std::vector<int8_t> out(6 * 32);
  // The pattern contains the text of the checked expression, so renaming its arguments in the
  // implementation breaks this test.
  EXPECT_DEATH(QuantizeRowsAndInterleave(in.data(), 32, 6, scales.data(), out.data()),
               "quant_util\\.cc:[0-9]+ Check failed: Interleave4Int8\\(quantized, batch, dim, "
               "output\\) \n");
  std::vector<int8_t> m(6 * 32);
  EXPECT_FALSE(Interleave4Int8(m.data(), 6, 32, out.data()));
}

TEST(Interleave4Int8Test, LayoutAByteForByte) {
  std::mt19937 rng(2);
  // Two row groups and three column blocks, so swapping the order of groups and blocks would
  // change the bytes.
  const std::vector<int8_t> m = RandomBytes(8 * 96, &rng);
  std::vector<int8_t> out(m.size());
  ASSERT_TRUE(Interleave4Int8(m.data(), 8, 96, out.data()));
  EXPECT_EQ(out, Interleaved(m, 8, 96, 32));
}

// The reference product, with the 16-bit pair saturation when asked.
int32_t NaiveDot(const int8_t* x, const int8_t* w, int n, bool pair_saturation) {
  int32_t acc = 0;
  for (int k = 0; k < n; k += 2) {
    // For odd n the last column forms a pair with zero.
    int32_t p = int32_t{x[k]} * w[k] + (k + 1 < n ? int32_t{x[k + 1]} * w[k + 1] : 0);
    // Just the upper bound can take effect for int8 inputs: two products of -128 and -128 give
    // 32768, while the lowest pair, 2 * -128 * 127 = -32512, still fits.
    if (pair_saturation) p = std::min(32767, std::max(-32768, p));
    acc += p;
  }
  return acc;
}

// One shape for the parameterised tests. A dim that is a multiple of 32 selects layout A for the
// matrix product, and the dense layers take the shape only if it fits layout B.
struct KernelCase {
  int batch, dim, out_dim;
  bool extreme;  // every value -128: each pair saturates
};

// Printed by its fields: the default printer dumps the struct's bytes, the
// padding after `extreme` included, and those would go into CTest's names.
void PrintTo(const KernelCase& c, std::ostream* os) {
  *os << "batch" << c.batch << "_dim" << c.dim << "_out" << c.out_dim
      << (c.extreme ? "_extreme" : "");
}

class QuantKernelTest : public ::testing::TestWithParam<KernelCase> {};

// Symmetric weights stop at -127; their extreme case pairs -128 inputs with
// -127 weights, the largest pair the unsigned-times-signed form must hold.
void CheckMatMul(const KernelCase& c, bool symmetric) {
  // Seeding from the shape gives a case the same data whichever tests run before it.
  std::mt19937 rng(c.dim * 7 + c.out_dim);
  std::vector<int8_t> x = RandomBytes(c.batch * c.dim, &rng);
  std::vector<int8_t> w = RandomBytes(c.out_dim * c.dim, &rng);
  if (c.extreme) {
    std::fill(x.begin(), x.end(), -128);
    std::fill(w.begin(), w.end(), -128);
  }
  // Must follow the extreme fill, which writes -128. The largest pair is then 2 * 128 * 127 =
  // 32512, within 16 bits.
  if (symmetric) std::replace(w.begin(), w.end(), int8_t{-128}, int8_t{-127});
  const std::vector<float> mult = RandomFloats(c.out_dim, &rng);
  // Non-zero starting outputs reveal a kernel that overwrites instead of adding.
  const std::vector<float> start = RandomFloats(c.batch * c.out_dim, &rng);
  std::vector<float> want = start;
  for (int b = 0; b < c.batch; ++b) {
    for (int o = 0; o < c.out_dim; ++o) {
      const int32_t acc = NaiveDot(&x[b * c.dim], &w[o * c.dim], c.dim, false);
      // std::fma rounds once; a separate multiply and add could differ in the last bit and fail
      // the exact comparison. The cast loses nothing: at dim 256 the sum is at most 256 * 16384 =
      // 2^22, which a float holds exactly.
      want[b * c.out_dim + o] = std::fma(mult[o], static_cast<float>(acc), want[b * c.out_dim + o]);
    }
  }
  const std::vector<int8_t> weights = c.dim % 32 == 0 ? Interleaved(w, c.out_dim, c.dim, 32) : w;
  for (bool simd : {false, true}) {
    if (simd && !CpuHasSimd()) continue;
    std::vector<float> got = start;
    if (symmetric) {
      quant_internal::Int8MatMulAccumulateSymmetric(simd, x.data(), weights.data(), mult.data(),
                                                    c.batch, c.dim, c.out_dim, got.data());
    } else {
      quant_internal::Int8MatMulAccumulate(simd, x.data(), weights.data(), mult.data(), c.batch,
                                           c.dim, c.out_dim, got.data());
    }
    for (size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i], want[i]) << "simd " << simd << " at " << i;
    }
  }
}

TEST_P(QuantKernelTest, MatMulMatchesNaiveLoopOnBothPaths) { CheckMatMul(GetParam(), false); }

TEST_P(QuantKernelTest, SymmetricMatMulMatchesNaiveLoopOnBothPaths) {
  CheckMatMul(GetParam(), true);
}

TEST_P(QuantKernelTest, DenseLayersMatchNaiveLoopOnBothPaths) {
  const KernelCase c = GetParam();
  // Layout B cannot hold the 20 x 5 shape, so that case ends here.
  if (c.dim % 16 != 0 || c.out_dim % 4 != 0) return;
  std::mt19937 rng(c.dim * 3 + c.out_dim);
  std::vector<int8_t> x = RandomBytes(c.batch * c.dim, &rng);
  std::vector<int8_t> w = RandomBytes(c.out_dim * c.dim, &rng);
  if (c.extreme) {
    std::fill(x.begin(), x.end(), -128);
    std::fill(w.begin(), w.end(), -128);
  }
  std::vector<int32_t> bias(c.out_dim);
  // Biases lie within -10000 and 10000 with both signs, starting -10000, -2081, 5838, so they push
  // activations to either side of zero.
  for (int o = 0; o < c.out_dim; ++o) bias[o] = (o * 7919) % 20001 - 10000;
  // The smaller multiplier keeps extreme activations below the clamp: at dim 64 the sum is 32 *
  // 32767 = 1048544, giving about 104.9, where 3e-4 would give about 315.
  const float multiplier = c.extreme ? 1e-4f : 3e-4f;
  std::vector<float> want_d(c.batch * c.out_dim);
  std::vector<int8_t> want_q(c.batch * c.out_dim);
  for (int b = 0; b < c.batch; ++b) {
    for (int o = 0; o < c.out_dim; ++o) {
      const int32_t acc = NaiveDot(&x[b * c.dim], &w[o * c.dim], c.dim, true);
      const float d =
          std::fma(static_cast<float>(acc), multiplier, static_cast<float>(bias[o]) * multiplier);
      want_d[b * c.out_dim + o] = d;
      // The half is added in double, so a value just under one half does not round up to 1. The
      // minimum comes before the cast because larger values do not fit int8.
      want_q[b * c.out_dim + o] =
          d < 0 ? 0 : static_cast<int8_t>(std::min(127.0, std::trunc(double{d} + 0.5)));
    }
  }
  const std::vector<int8_t> weights = Interleaved(w, c.out_dim, c.dim, 16);
  for (bool simd : {false, true}) {
    if (simd && !CpuHasSimd()) continue;
    std::vector<float> got_d(want_d.size());
    std::vector<int8_t> got_q(want_q.size());
    quant_internal::BiasLayer(simd, x.data(), weights.data(), bias.data(), c.batch, c.dim,
                              c.out_dim, got_d.data(), multiplier);
    quant_internal::ReluLayer(simd, x.data(), weights.data(), bias.data(), c.batch, c.dim,
                              c.out_dim, got_q.data(), multiplier);
    EXPECT_EQ(got_d, want_d) << "simd " << simd;
    EXPECT_EQ(got_q, want_q) << "simd " << simd;
    for (int8_t q : got_q) ASSERT_TRUE(q >= 0 && q <= 127);
  }
}

// Dims 48 and 20 take the row-major matrix product, the others layout A.
INSTANTIATE_TEST_SUITE_P(Shapes, QuantKernelTest,
                         ::testing::Values(KernelCase{1, 32, 4, false},
                                           KernelCase{3, 96, 16, false},
                                           KernelCase{2, 48, 8, false}, KernelCase{2, 20, 5, false},
                                           KernelCase{2, 256, 12, false},
                                           KernelCase{2, 64, 8, true}, KernelCase{1, 48, 4, true},
                                           KernelCase{1, 64, 24, false},
                                           KernelCase{1, 32, 12, true}));

TEST(QuantKernelTest, PairSaturationChangesTheSumOfMinusOneTwentyEights) {
  // 16 columns of (-128)(-128): each pair sums to 32768, saturated to 32767.
  std::vector<int8_t> x(16, -128), w(4 * 16, -128);
  std::vector<int32_t> bias(4, 0);
  std::vector<float> out(4);
  BiasLayer(x.data(), w.data(), bias.data(), 1, 16, 4, out.data(), 1.0f);
  // Exact pairs would give 262144; saturation takes one off each of the eight, leaving 262136.
  EXPECT_EQ(out[0], 8 * 32767.0f);
  std::vector<float> mm(4, 0.0f), mult(4, 1.0f);
  std::vector<int8_t> wa(4 * 32, -128), xa(32, -128);
  Int8MatMulAccumulate(xa.data(), wa.data(), mult.data(), 1, 32, 4, mm.data());
  EXPECT_EQ(mm[0], 32 * 16384.0f);  // the matrix product stays exact
}

TEST(ReluLayerTest, RoundsAndClampsTheActivation) {
  // One column of weight 1; the bias sets the pre-activation.
  std::vector<int8_t> x(16, 0), w(4 * 16, 0);
  struct Case {
    int32_t bias;
    int8_t q;
  };
  // Inputs and weights are zero, so the activation is the bias times 0.1: 1265 gives 126.5 and
  // rounds to 127, 1264 gives 126.4 and stays 126, and 5 gives 0.5 and becomes 1.
  const Case cases[] = {{1265, 127}, {1264, 126}, {-5, 0}, {100000, 127}, {4, 0}, {5, 1}};
  for (const Case& c : cases) {
    std::vector<int32_t> bias(4, c.bias);
    std::vector<int8_t> out(4, 99);
    ReluLayer(x.data(), w.data(), bias.data(), 1, 16, 4, out.data(), 0.1f);
    EXPECT_EQ(out[0], c.q) << c.bias;
  }
  // In-dim 0: the output is the bias term alone.
  std::vector<int32_t> bias(4, 7);
  std::vector<float> out(4);
  BiasLayer(x.data(), w.data(), bias.data(), 1, 0, 4, out.data(), 0.5f);
  EXPECT_EQ(out[3], 3.5f);
}

TEST(Int8MatMulAccumulateTest, TwiceDoublesTheContribution) {
  std::mt19937 rng(5);
  for (int dim : {32, 40}) {
    const std::vector<int8_t> x = RandomBytes(2 * dim, &rng);
    const std::vector<int8_t> w = RandomBytes(8 * dim, &rng);
    // A power-of-two multiplier on integer sums this small leaves no rounding error, so two calls
    // give exactly double. The weights need no interleaving, since both results read them the same
    // way.
    const std::vector<float> mult(8, 0.25f);
    std::vector<float> once(16, 0.0f), twice(16, 0.0f);
    Int8MatMulAccumulate(x.data(), w.data(), mult.data(), 2, dim, 8, once.data());
    Int8MatMulAccumulate(x.data(), w.data(), mult.data(), 2, dim, 8, twice.data());
    Int8MatMulAccumulate(x.data(), w.data(), mult.data(), 2, dim, 8, twice.data());
    for (int i = 0; i < 16; ++i) EXPECT_EQ(twice[i], 2 * once[i]);
  }
  // Six outputs at dim 32 break the groups of four that layout A needs.
  std::vector<int8_t> x(32), w(6 * 32);
  std::vector<float> mult(6), out(6);
  EXPECT_DEATH(Int8MatMulAccumulate(x.data(), w.data(), mult.data(), 1, 32, 6, out.data()),
               "Check failed: out_dim & 3 == 0 \n");
}

TEST(CpuTest, TypeFollowsTheFeatureTest) {
  EXPECT_EQ(CpuHasSimd(), CpuHasSimd());
  EXPECT_EQ(CpuType(), CpuHasSimd() ? 3 : 4);
}

}  // namespace
}  // namespace scene
}  // namespace ocr
