// Operator behaviour at the edges: known values, limits of the activations,
// reuse of output storage, and the refusal of malformed parameters and
// tensors (fatal, as the library treats malformed models).
#include <string.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nn/ops/lstm_base.h"
#include "nn/ops/ops_test_util.h"
#include "nn/proto/operator_params.pb.h"
#include "platform/android/log.h"

namespace norvane {
namespace tessel {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::FloatNear;
using testing::MakeOp;
using testing::OpRunner;
using ::testing::Pointwise;

// Builds the parameters for pooling as well as for Conv and LocallyConnected, which read the same
// extension. The explicit padding is written in every mode, so a test that wants it must also pass
// EXPLICIT.
OperatorProto PoolOp(const std::string& type, int k, int stride, Local2DConnection::Padding pad,
                     int explicit_pad = 0) {
  OperatorProto p = MakeOp(type);
  auto* c = p.MutableExtension(Local2DConnection::ext);
  c->set_ksize(k);
  c->set_stride(stride);
  c->set_padding(pad);
  c->set_pad(explicit_pad);
  return p;
}

TEST(ActivationTest, ClampsAndLimits) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Row {
    const char* type;
    std::vector<float> in, want;
  };
  // Each row pairs inputs with the wanted outputs, index by index. Relu1 clamps to [-1, 1], not to
  // [0, 1]. The value 89 lies just past the point, near 88.7, where a float exponential overflows,
  // so a tanh written as a quotient of exponentials would give NaN there, which FloatNear does not
  // accept. Softsign is x / (1 + |x|): 3 gives 3 / 4.
  const std::vector<Row> rows = {
      {"Relu1", {-3, 0.5f, 7}, {-1, 0.5f, 1}},
      {"Relu6", {-3, 2, 7}, {0, 2, 6}},
      {"Relu", {-3, 2}, {0, 2}},
      // Large inputs reach the limits instead of dividing infinities.
      {"TanhActivation",
       {-1e30f, -100, -89, 89, 100, 1e30f, inf, -inf},
       {-1, -1, -1, 1, 1, 1, 1, -1}},
      {"LogisticActivation", {-1e30f, -100, 100, 1e30f, inf, -inf}, {0, 0, 1, 1, 1, 0}},
      {"SoftsignActivation", {-1, 3}, {-0.5f, 0.75f}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.type);
    OpRunner r(MakeOp(row.type));
    r.In({1, 1, 1, static_cast<int32_t>(row.in.size())}, row.in).Run();
    EXPECT_THAT(r.Values(), Pointwise(FloatNear(1e-6f), row.want));
  }
}

TEST(ActivationTest, SoftmaxRowsAndBeta) {
  OpRunner single(MakeOp("SoftmaxActivation"));
  // Two rows of one value each: a lone value is its own maximum, so it becomes exp(0) / 1 = 1
  // whatever its size. Without subtracting the maximum first, exp(1000) would overflow to
  // infinity.
  single.In({1, 2, 1, 1}, {-50, 1e3f}).Run();
  EXPECT_THAT(single.Values(), ElementsAre(1.0f, 1.0f));

  // Beta multiplies the distance from the maximum before the exponential. The terms 1/4 and 1 sum
  // to 1.25, which gives 0.2 and 0.8; a beta of 1 would give 1/3 and 2/3 instead.
  OperatorProto p = MakeOp("SoftmaxActivation");
  p.MutableExtension(SoftmaxActivationParam::ext)->set_beta(2.0f);
  OpRunner r(p);
  r.In({1, 1, 1, 2}, {0, std::log(2.0f)}).Run();  // exp(2 * (x - max)) = 1/4, 1
  EXPECT_THAT(r.Values(), Pointwise(FloatNear(1e-6f), std::vector<float>{0.2f, 0.8f}));
}

// The bits of the definition: per row, expf(beta (x - max)), each over the
// row's sum taken in order, max as std::max_element finds it; rows of one
// value, of fewer and more values than a vector holds, values far below the
// maximum, and rows whose maximum is found past NaNs, among zeros of both
// signs, past infinities or in the last few values.
TEST(ActivationTest, SoftmaxKeepsTheBitsOfItsDefinition) {
  const auto check = [](int rows, int depth, float beta, const std::vector<float>& x) {
    std::vector<float> want(x.size());
    for (int r = 0; r < rows; ++r) {
      const float* row = x.data() + r * depth;
      float* o = want.data() + r * depth;
      // std::max_element moves on only when a later value compares greater. The first of equal
      // values therefore wins, a NaN in front stays the maximum because no comparison with it is
      // true, and a later NaN is skipped.
      const float top = *std::max_element(row, row + depth);
      float sum = 0.0f;
      for (int k = 0; k < depth; ++k) sum += o[k] = expf((row[k] - top) * beta);
      // The reciprocal is rounded once and then multiplied in. Dividing each value by the sum can
      // differ in the last bit, which the byte comparison below would report.
      for (int k = 0; k < depth; ++k) o[k] *= 1.0f / sum;
    }
    OperatorProto p = MakeOp("SoftmaxActivation");
    p.MutableExtension(SoftmaxActivationParam::ext)->set_beta(beta);
    OpRunner op(p);
    op.In({rows, 1, 1, depth}, x).Run();
    const std::vector<float> got = op.Values();
    ASSERT_EQ(got.size(), want.size());
    // Bytes are compared because float equality would fail on NaNs that agree and would accept a
    // zero of the wrong sign.
    EXPECT_EQ(0, memcmp(got.data(), want.data(), sizeof(float) * want.size()))
        << rows << " x " << depth << ", first value " << x[0];
  };
  // Depths 1, 3, 8, 9, 17 and 40 cover short rows, an exact multiple of eight and leftovers after
  // it. The product of beta and scale sets how far the exponents reach: 60 takes them to about
  // -120, where expf underflows to 0, and 0.25 * 200 = 50 to about -100, where the results are
  // subnormal.
  struct Case {
    int rows, depth;
    float beta, scale;
  } cases[] = {{1, 1, 1.0f, 1.0f},  {2, 3, 1.0f, 4.0f},   {3, 9, 0.5f, 20.0f},
               {1, 17, 2.0f, 8.0f}, {4, 40, 1.0f, 60.0f}, {2, 8, 0.25f, 200.0f}};
  for (const Case& c : cases) {
    std::vector<float> x(static_cast<size_t>(c.rows) * c.depth);
    for (size_t i = 0; i < x.size(); ++i) x[i] = c.scale * std::sin(0.7f * (i + 1));
    check(c.rows, c.depth, c.beta, x);
  }
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float snan = std::numeric_limits<float>::signaling_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // A NaN anywhere in a row makes the sum NaN and so the whole output row. The row of nothing but
  // -inf ends the same way, since -inf minus -inf is NaN, while a -inf below a finite maximum
  // contributes exp(-inf) = 0.
  const std::vector<float> specials[] = {
      {nan, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10},                  // a NaN first is the maximum
      {1, nan, 5, 2, 3, nan, 4, 0, -1, 2, 5, 1},             // passed over later
      {1, snan, 5, 2, 3, 4, 0, -1, 2, 1, 1, 1},              // a signalling one too
      {-0.0f, -3, -1, -2, 0.0f, -5, -4, -6, -7, -0.0f},      // zeros: the first
      {0.0f, -3, -1, -2, -0.0f, -5, -4, -6, -7, -8},         // of both orders
      {-inf, -2, -9, -3, -inf, -1, -4, -5, -6, -7, -8, -9},  // below infinities
      {1, 2, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6, 7, 9.25f, 9.5f},  // the last value
      {-inf, -inf, -inf, -inf, -inf, -inf, -inf, -inf, -inf},
  };
  for (const std::vector<float>& row : specials) {
    check(1, static_cast<int>(row.size()), 1.0f, row);
  }
}

TEST(ActivationTest, EmptyTensorGivesEmptyOutput) {
  OpRunner r(MakeOp("SoftmaxActivation"));
  // A height of 0 leaves no row to take a maximum of, yet the other three extents must come
  // through unchanged.
  r.In({2, 0, 3, 4}, {}).Run();
  EXPECT_EQ(r.OutShape(), (Shape{2, 0, 3, 4}));
}

TEST(CopyTest, EmptyInputEmptiesItsOutputAndDropoutLogsEveryRun) {
  OperatorProto p = MakeOp("Copy");
  OpRunner r(p, 2);
  // The second slot starts out holding a tensor, so finding it empty after the run proves that the
  // operator cleared it and did not merely leave it untouched.
  r.slot(1)->Reset(new Tensor<float>);
  r.In({1, 1, 1, 2}, {1, 2}).Empty().Run();
  EXPECT_THAT(r.Values(0), ElementsAre(1, 2));
  EXPECT_TRUE(r.slot(1)->empty());

  // Log records build up across the process, so lines from earlier runs have to go before
  // counting. Running one operator twice tells a message per run, two lines, from a message per
  // operator, which would give one.
  android_log::Clear();
  OpRunner d(MakeOp("Dropout"));
  d.In({1, 1, 1, 1}, {5});
  d.Run();
  d.Run();
  int lines = 0;
  for (const auto& rec : android_log::Records()) {
    if (rec.text.find("Dropout is not necessary in inference time. Consider removing it.") !=
        std::string::npos) {
      ++lines;
    }
  }
  EXPECT_EQ(lines, 2);
  EXPECT_THAT(d.Values(), ElementsAre(5));
}

TEST(ArithmeticTest, SecondOperandRepeats) {
  OpRunner sub(MakeOp("Sub"));
  // The three values of the second operand are used four times over the twelve of the first: 4 -
  // 1, 5 - 2 and 6 - 3 all give 3, and the last group 10 - 1, 11 - 2 and 12 - 3 gives 9.
  sub.In({1, 2, 2, 3}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}).In({1, 1, 1, 3}, {1, 2, 3}).Run();
  EXPECT_THAT(sub.Values(), ElementsAre(0, 0, 0, 3, 3, 3, 6, 6, 6, 9, 9, 9));
  OpRunner empty(MakeOp("Add"));
  // Both operands hold no values although their shapes differ. The count of the second is 0, so
  // the operator must get through without taking a remainder by it.
  empty.In({1, 0, 1, 1}, {}).In({0, 1, 1, 1}, {}).Run();
  EXPECT_EQ(empty.Out().count(), 0);
}

TEST(ShapeTest, ConcatAxesAndFlattenedDepthConcat) {
  OperatorProto axis3 = MakeOp("Concat");
  axis3.MutableExtension(ConcatParam::ext)->set_concat_axis(3);
  OpRunner c(axis3);
  // Axis 3 is the depth, so the join happens pixel by pixel: one value from the first input, then
  // two from the second, as in 1, 10, 11.
  c.In({1, 2, 2, 1}, {1, 2, 3, 4}).In({1, 2, 2, 2}, {10, 11, 20, 21, 30, 31, 40, 41}).Run();
  EXPECT_THAT(c.Values(), ElementsAre(1, 10, 11, 2, 20, 21, 3, 30, 31, 4, 40, 41));

  OperatorProto flat = MakeOp("DepthConcat");
  flat.MutableExtension(DepthConcatParam::ext)->set_flatten(true);
  OpRunner d(flat);
  // Flattening turns each batch item into a single row before joining: 2 * 2 * 1 = 4 values and 3
  // more make a depth of 7. The differing heights and widths do not matter, but the batch sizes
  // must agree.
  d.In({2, 2, 2, 1}, {1, 2, 3, 4, 5, 6, 7, 8}).In({2, 1, 1, 3}, {9, 9, 9, 0, 0, 0}).Run();
  EXPECT_EQ(d.OutShape(), (Shape{2, 1, 1, 7}));
  EXPECT_THAT(d.Values(), ElementsAre(1, 2, 3, 4, 9, 9, 9, 5, 6, 7, 8, 0, 0, 0));
}

TEST(ShapeTest, DepthSplitLeavesExtraSlotsAlone) {
  OperatorProto p = MakeOp("DepthSplit");
  p.MutableExtension(DepthSplitParam::ext)->set_groups(2);
  OpRunner r(p, 3);
  // Two groups of 6 / 2 = 3 values fill the first two slots. The third gets a tensor beforehand so
  // that its address can be compared after the run; a cleared or replaced tensor would show.
  r.slot(2)->Reset(new Tensor<float>);
  const TensorBase* untouched = r.slot(2)->tensor();
  r.In({1, 1, 1, 6}, {1, 2, 3, 4, 5, 6}).Run();
  EXPECT_THAT(r.Values(0), ElementsAre(1, 2, 3));
  EXPECT_THAT(r.Values(1), ElementsAre(4, 5, 6));
  EXPECT_EQ(r.slot(2)->tensor(), untouched);
}

TEST(PoolingTest, PaddedWindows) {
  const float lowest = std::numeric_limits<float>::lowest();
  std::vector<float> ones(9, 1.0f);
  // SAME 3x3 stride 1 on 3x3 ones: padding does not count for the average,
  // counts as zeros for L2.
  OpRunner avg(PoolOp("AveragePool", 3, 1, Local2DConnection::SAME));
  avg.In({1, 3, 3, 1}, ones).Run();
  EXPECT_THAT(avg.Values(), ElementsAreArray(ones));
  OpRunner l2(PoolOp("L2Pool", 3, 1, Local2DConnection::SAME));
  l2.In({1, 3, 3, 1}, ones).Run();
  // A corner window covers 4 of the ones, an edge window 6 and the centre 9. L2 divides by the
  // full 9 each time, hence sqrt(4/9), sqrt(6/9) and 1, where the average above divides by the
  // covered count and stays at 1.
  const float c = std::sqrt(4.0f / 9), e = std::sqrt(6.0f / 9);
  EXPECT_THAT(l2.Values(),
              Pointwise(FloatNear(1e-6f), std::vector<float>{c, e, c, e, 1, e, c, e, c}));

  // EXPLICIT padding as large as the window leaves windows of padding only.
  OpRunner mx(PoolOp("MaxPool", 2, 2, Local2DConnection::EXPLICIT, 2));
  // Padding 2 makes 2 rows into 6, so three windows start at -2, 0 and 2. Only the middle one in
  // both directions, index 4 of the 3x3 output, sees the input, and it sees all of it.
  mx.In({1, 2, 2, 1}, {1, 2, 3, 4}).Run();
  EXPECT_EQ(mx.OutShape(), (Shape{1, 3, 3, 1}));
  // With no value in the window, the maximum keeps its starting value.
  EXPECT_EQ(mx.Values()[0], lowest);
  EXPECT_EQ(mx.Values()[4], 4.0f);
  OpRunner av(PoolOp("AveragePool", 2, 2, Local2DConnection::EXPLICIT, 2));
  av.In({1, 2, 2, 1}, {1, 2, 3, 4}).Run();
  // An average over no values is 0 / 0, so NaN is the expected result here, while the centre gives
  // (1 + 2 + 3 + 4) / 4 = 2.5.
  EXPECT_TRUE(std::isnan(av.Values()[0]));
  EXPECT_EQ(av.Values()[4], 2.5f);
}

TEST(PoolingTest, NegativePaddingKeepsRowsOutsideEveryWindowOut) {
  // VALID 3x3 stride 3 on 7 columns: out 2, pad (3*1 + 3 - 7) / 2 = 0 ... on
  // 8 columns out = ceil(6/3) = 2, pad = (3 + 3 - 8) / 2 = -1: the windows
  // cover columns 1..3 and 4..6, so column 0 (the largest value) and column
  // 7 take part in none.
  OpRunner r(PoolOp("MaxPool", 3, 3, Local2DConnection::VALID));
  // The large values sit in the two columns that must be left out, so a shifted window shows at
  // once: with the padding clamped to 0 the windows would cover columns 0..2 and 3..5 and give 100
  // and 5.
  std::vector<float> row = {100, 1, 2, 3, 4, 5, 6, 99};
  std::vector<float> in;
  for (int y = 0; y < 3; ++y) in.insert(in.end(), row.begin(), row.end());
  r.In({1, 3, 8, 1}, in).Run();
  EXPECT_EQ(r.OutShape(), (Shape{1, 1, 2, 1}));
  EXPECT_THAT(r.Values(), ElementsAre(3, 6));
}

TEST(NormalizationTest, KnownValues) {
  OpRunner l2(MakeOp("L2Normalization"));
  // The length of (3, 4) is 5, so the result is 3 / 5 and 4 / 5.
  l2.In({1, 1, 1, 2}, {3, 4}).Run();
  EXPECT_THAT(l2.Values(), Pointwise(FloatNear(1e-7f), std::vector<float>{0.6f, 0.8f}));

  OperatorProto lrn = MakeOp("LocalRespNorm");
  auto* prm = lrn.MutableExtension(LocalRespNormParam::ext);
  // Range 1 reaches one channel to either side, so both channels share the sum 1 + 4 = 5. With
  // bias 0, alpha 1 and beta 1 the divisor is that sum itself, giving 1 / 5 and 2 / 5.
  prm->set_range(1);
  prm->set_alpha(1);
  prm->set_bias(0);
  prm->set_beta(1);
  OpRunner r(lrn);
  r.In({1, 1, 1, 2}, {1, 2}).Run();
  EXPECT_THAT(r.Values(), Pointwise(FloatNear(1e-7f), std::vector<float>{0.2f, 0.4f}));
}

TEST(InterpTest, RowsOfKnownRatios) {
  OperatorProto p = MakeOp("Interp");
  // An extent n above 1 grows to (n - 1) * zoom + 1, because the end points are kept and the steps
  // between them are divided: 2 rows become 3, with 2 halfway between 0 and 4. An extent of 1 has
  // no neighbour to blend with and is repeated zoom times.
  p.MutableExtension(InterpParam::ext)->set_zoom_factor(2);
  OpRunner r(p);
  r.In({1, 2, 1, 1}, {0, 4}).Run();  // a width of 1 is zoomed to 2 copies
  EXPECT_THAT(r.Values(), ElementsAre(0, 0, 2, 2, 4, 4));
  OperatorProto three = MakeOp("Interp");
  three.MutableExtension(InterpParam::ext)->set_zoom_factor(3);
  OpRunner one_row(three);
  one_row.In({1, 1, 1, 2}, {5, 6}).Run();
  EXPECT_EQ(one_row.OutShape(), (Shape{1, 3, 3, 2}));
  // Each of the 3 * 3 pixels must repeat the two channels of the single input pixel, in their
  // order.
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(one_row.Values()[2 * i], 5);
    EXPECT_EQ(one_row.Values()[2 * i + 1], 6);
  }
}

// Every channel of every row is x * scale + bias rounded once, bit for bit
// std::fma, in the vector body and the tail of a row: values chosen so that
// a multiply and an add rounded apart give 0 instead of 2^-24.
TEST(ScaleAndBiasTest, RoundsOnceLikeFma) {
  constexpr int kRows = 3, kDepth = 11;
  // The exact square is 1 + 2^-11 + 2^-24. The last term is half a unit in the last place of a
  // float, so rounding the product alone drops it, and adding -(1 + 2^-11) then leaves 0. A single
  // rounding at the end keeps 2^-24.
  const float near_one = 1.0f + std::ldexp(1.0f, -12);
  std::vector<float> x(kRows * kDepth), scale(kDepth), bias(kDepth);
  for (int i = 0; i < kRows * kDepth; ++i) x[i] = i % 2 == 0 ? near_one : 0.37f * i - 2.0f;
  for (int c = 0; c < kDepth; ++c) {
    scale[c] = c % 2 == 0 ? near_one : 1.5f - 0.1f * c;
    bias[c] = c % 2 == 0 ? -(1.0f + std::ldexp(1.0f, -11)) : 0.25f * c;
  }
  std::unique_ptr<Operator> op(OperatorRegistry::CreateOperator(MakeOp("ScaleAndBias")));
  auto in = testing::MakeFloat({kRows, 1, 1, kDepth}, x);
  auto s = testing::MakeFloat({1, 1, 1, kDepth}, scale);
  auto b = testing::MakeFloat({1, 1, 1, kDepth}, bias);
  GenericTensor y;
  Operator::OutputList out = {&y};
  op->Compute({in.get(), s.get(), b.get()}, &out);
  const Tensor<float>& t = y.Get<float>();
  ASSERT_EQ(t.count(), kRows * kDepth);
  for (int i = 0; i < kRows * kDepth; ++i) {
    const int c = i % kDepth;
    EXPECT_EQ(t.data()[i], std::fma(x[i], scale[c], bias[c])) << i;
    // x alternates over the whole buffer but scale and bias over the channel. With 11 channels the
    // parities disagree in the middle row, so this exact case arises in the first and last rows;
    // the comparison with std::fma above covers the rest.
    if (i % 2 == 0 && c % 2 == 0) {
      EXPECT_EQ(t.data()[i], std::ldexp(1.0f, -24)) << i;
    }
  }
}

TEST(GemmTest, TransposedInputAndEstimate) {
  // With transpose_input the features of (1, 2, 2, 2) are taken depth-major:
  // (a0, a2, a4, a6, a1, a3, a5, a7). One-hot weight rows read them back.
  OperatorProto p = MakeOp("Gemm");
  p.MutableExtension(GemmParam::ext)->set_transpose_input(true);
  std::vector<float> w(64, 0.0f);
  // Weight row j has its 1 at feature j, so output j is feature j as the operator ordered it. With
  // zero biases the output shows the transposed order directly.
  for (int j = 0; j < 8; ++j) w[j * 8 + j] = 1;
  OpRunner r(p);
  r.In({1, 2, 2, 2}, {0, 1, 2, 3, 4, 5, 6, 7})
      .In({8, 1, 1, 8}, w)
      .In({1, 1, 1, 8}, std::vector<float>(8, 0))
      .Run();
  EXPECT_THAT(r.Values(), ElementsAre(0, 2, 4, 6, 1, 3, 5, 7));
  Operator::InputList in;
  auto x = testing::MakeFloat({2, 1, 1, 3}, {1, 2, 3, 4, 5, 6});
  auto wt = testing::MakeFloat({4, 1, 1, 3}, std::vector<float>(12, 1));
  auto b = testing::MakeFloat({1, 1, 1, 4}, {0, 0, 0, 0});
  GenericTensor y;
  Operator::OutputList out = {&y};
  std::unique_ptr<Operator> op(OperatorRegistry::CreateOperator(MakeOp("Gemm")));
  op->Compute({x.get(), wt.get(), b.get()}, &out);
  // Two rows times four outputs times three features, with a multiply and an add for each, make
  // 48. One bias addition for each of the 8 outputs brings the count to 56.
  EXPECT_EQ(op->EstimateOperationCount({x.get(), wt.get(), b.get()}, out), 2 * 2 * 4 * 3 + 2 * 4);
}

// Rows of mostly zeros (a glyph crop's ink) take the sparse product over
// regrouped weights; the result is the dense one, also when new weights
// arrive in the storage of the old ones.
TEST(GemmTest, SparseInputsMatchTheDenseProduct) {
  constexpr int kRows = 3, kFeatures = 96, kOutputs = 7;
  std::vector<float> x(kRows * kFeatures, 0.0f), w(kOutputs * kFeatures), w2(w.size());
  // At most one feature in five is nonzero, and some of these are 0 as well: i % 7 == 2 gives 0.25
  // * 2 - 0.5 = 0.
  for (int i = 0; i < kRows * kFeatures; i += 5) x[i] = 0.25f * (i % 7) - 0.5f;
  for (size_t i = 0; i < w.size(); ++i) {
    w[i] = std::sin(0.37f * static_cast<float>(i));
    w2[i] = std::cos(0.11f * static_cast<float>(i));
  }
  const std::vector<float> bias = {1, 2, 3, 4, 5, 6, 7};
  // The reference sums in double and rounds once at the end, so the tolerance of 1e-4 is left for
  // the float sums of the operator, whose order of addition may differ.
  auto dense = [&](const std::vector<float>& weights) {
    std::vector<float> y(kRows * kOutputs);
    for (int r = 0; r < kRows; ++r) {
      for (int o = 0; o < kOutputs; ++o) {
        double s = bias[o];
        for (int f = 0; f < kFeatures; ++f) {
          s += static_cast<double>(x[r * kFeatures + f]) * weights[o * kFeatures + f];
        }
        y[r * kOutputs + o] = static_cast<float>(s);
      }
    }
    return y;
  };
  std::unique_ptr<Operator> op(OperatorRegistry::CreateOperator(MakeOp("Gemm")));
  auto in = testing::MakeFloat({kRows, 1, 1, kFeatures}, x);
  auto b = testing::MakeFloat({1, 1, 1, kOutputs}, bias);
  // One operator serves all three passes, while the weight tensor is destroyed at the end of each,
  // so the allocator may give the next one the same address. Weights regrouped in an earlier pass
  // and recognised by address alone would then yield the previous product. The order w, w2, w
  // changes the values at each step.
  for (const std::vector<float>* weights : {&w, &w2, &w}) {
    auto wt = testing::MakeFloat({kOutputs, 1, 1, kFeatures}, *weights);
    GenericTensor y;
    Operator::OutputList out = {&y};
    op->Compute({in.get(), wt.get(), b.get()}, &out);
    const Tensor<float>& t = y.Get<float>();
    EXPECT_THAT(std::vector<float>(t.data(), t.data() + t.count()),
                Pointwise(FloatNear(1e-4f), dense(*weights)));
  }
}

TEST(EstimateTest, OperationCountsAfterARun) {
  OperatorProto dmult = MakeOp("DepthwiseConv");
  dmult.MutableExtension(DepthwiseConvParam::ext)->set_depth_multiplier(2);
  OperatorProto zoom = MakeOp("Interp");
  zoom.MutableExtension(InterpParam::ext)->set_zoom_factor(2);
  struct Row {
    const char* name;
    OperatorProto proto;
    std::vector<Shape> shapes;
    int32_t want;
  };
  // The shapes list the inputs in operator order, and the wanted counts follow from the output
  // shape. For Conv, a 3x3 window on 4x4 leaves 2x2 positions times 3 filters = 12 outputs; each
  // takes 2 * 9 multiply-add pairs and one bias addition, so 432 + 12 = 444.
  const std::vector<Row> rows = {
      // 2x2 outputs of 3 channels, 2x2 windows.
      {"MaxPool", PoolOp("MaxPool", 2, 2, Local2DConnection::VALID), {{1, 4, 4, 3}}, 12 * 4},
      {"BatchNormalization",
       MakeOp("BatchNormalization"),
       {{2, 1, 2, 3}, {1, 1, 2, 3}, {1, 1, 2, 3}, {1, 1, 2, 3}},
       3 * 12},
      // (1, 3, 3, 1) output.
      {"Interp", zoom, {{1, 2, 2, 1}}, 7 * 9},
      // 2 x B*OH*OW*C*M*KH*KW = 2 * (1*2*2*4) * 3*3.
      {"DepthwiseConv", dmult, {{1, 4, 4, 2}, {1, 3, 3, 4}}, 2 * 16 * 9},
      // 2 * outputs * C * KH * KW + outputs with a bias: (1, 2, 2, 3) outputs.
      {"Conv",
       PoolOp("Conv", 3, 1, Local2DConnection::VALID),
       {{1, 4, 4, 2}, {3, 3, 3, 2}, {1, 1, 1, 3}},
       2 * 12 * 2 * 9 + 12},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // This vector owns the tensors, while the operator's list holds plain pointers to them.
    // Growing the vector moves the owners but not the tensors, so pointers taken earlier in the
    // loop stay valid.
    std::vector<std::unique_ptr<GenericTensor>> inputs;
    Operator::InputList in;
    for (const Shape& shape : row.shapes) {
      inputs.push_back(testing::MakeFloat(
          shape,
          std::vector<float>(static_cast<size_t>(shape[0]) * shape[1] * shape[2] * shape[3], 1)));
      in.push_back(inputs.back().get());
    }
    GenericTensor y;
    Operator::OutputList out = {&y};
    std::unique_ptr<Operator> op(OperatorRegistry::CreateOperator(row.proto));
    // The run has to precede the estimate, which is handed the outputs and is compared with counts
    // that depend on their shapes.
    op->Compute(in, &out);
    EXPECT_EQ(op->EstimateOperationCount(in, out), row.want);
  }
  // Before any run the locally connected estimate leaves an empty float
  // output behind and counts nothing.
  std::unique_ptr<Operator> lc(
      OperatorRegistry::CreateOperator(PoolOp("LocallyConnected", 1, 1, Local2DConnection::VALID)));
  auto x = testing::MakeFloat({1, 1, 1, 1}, {1});
  GenericTensor y;
  // The same tensor stands for input, filter and bias, as no value is computed from it. Reading y
  // as float afterwards also checks that the estimate gave the slot its type.
  EXPECT_EQ(lc->EstimateOperationCount({x.get(), x.get(), x.get()}, {&y}), 0);
  EXPECT_EQ(y.Get<float>().count(), 0);
}

TEST(ConvTest, OneByOneShortcutMatchesGeneralPathAndBorderHoldsBias) {
  const std::vector<float> x = {1, 2, 3, 4, 5, 6, 7, 8};  // (1, 2, 2, 2)
  const std::vector<float> f = {1, -1, 0.5f, 2};          // (2, 1, 1, 2)
  OpRunner shortcut(PoolOp("Conv", 1, 1, Local2DConnection::VALID));
  // Filter 0 gives 1 - 2 + 10 = 9 at the first pixel and the same at the others, since each pair
  // differs by 1. Filter 1 gives 0.5 * 1 + 2 * 2 + 20 = 24.5 and grows by 0.5 * 2 + 2 * 2 = 5 per
  // pixel.
  shortcut.In({1, 2, 2, 2}, x).In({2, 1, 1, 2}, f).In({1, 1, 1, 2}, {10, 20}).Run();
  EXPECT_THAT(shortcut.Values(), ElementsAre(9, 24.5f, 9, 29.5f, 9, 34.5f, 9, 39.5f));
  OpRunner padded(PoolOp("Conv", 1, 1, Local2DConnection::EXPLICIT, 1));
  padded.In({1, 2, 2, 2}, x).In({2, 1, 1, 2}, f).In({1, 1, 1, 2}, {10, 20}).Run();
  EXPECT_EQ(padded.OutShape(), (Shape{1, 4, 4, 2}));
  const std::vector<float> v = padded.Values();
  // The padding ring contributes zeros, so a border pixel is left with the two biases alone. The
  // inner pixels have to agree with the unpadded run, although the padding rules out a plain
  // pixel-by-pixel product over the input.
  EXPECT_EQ(v[0], 10);
  EXPECT_EQ(v[1], 20);
  EXPECT_EQ(v[(1 * 4 + 1) * 2 + 1], 24.5f);  // pixel (1, 1) is input (0, 0)
}

TEST(ConvTest, PatchBufferFollowsInputSize) {
  OpRunner r(PoolOp("Conv", 3, 1, Local2DConnection::SAME));
  std::vector<float> f(9, 1.0f);
  // With ones in both input and filter, each output counts the input pixels under its window: 4 in
  // a corner, 6 on an edge, 9 in the centre. No bias input is given, which Conv accepts.
  r.In({1, 3, 3, 1}, std::vector<float>(9, 1.0f)).In({1, 3, 3, 1}, f).Run();
  EXPECT_THAT(r.Values(), ElementsAre(4, 6, 4, 6, 9, 6, 4, 6, 4));
}

// Inputs 3 to 17 of a one-unit, one-feature LSTM: every weight and peephole
// 1, every bias and recurrent weight 0.
void AddUnitLstmWeights(OpRunner* r) {
  // Each gate takes three inputs and, except for gate 2, a peephole: 4 * 3 + 3 = 15. The inputs
  // are found by position, so the caller must already have added exactly three, the value and two
  // empty ones.
  for (int gate = 0; gate < 4; ++gate) {
    r->In({1, 1, 1, 1}, {1}).In({1, 1, 1, 1}, {0}).In({1, 1, 1, 1}, {0});
    if (gate != 2) r->In({1, 1, 1, 1}, {1});
  }
}

TEST(LstmTest, ZeroStateStepAndClipping) {
  // No recurrence, and no peephole effect on a zero state.
  auto run = [](bool clip, float x_value, std::vector<float>* h, std::vector<float>* c) {
    OperatorProto p = MakeOp("LSTM");
    if (clip) p.MutableExtension(LSTMParam::ext)->set_clip_lstm_c(0.1f);
    OpRunner r(p, 2);
    // The LSTM's output slots must hold state of the right size on entry, so both are filled with
    // zeros before the run: slot 0 for the output and slot 1 for the cell.
    r.slot(0)->Reset(testing::NewFloat({1, 1, 1, 1}, {0}));
    r.slot(1)->Reset(testing::NewFloat({1, 1, 1, 1}, {0}));
    r.In({1, 1, 1, 1}, {x_value}).Empty().Empty();
    AddUnitLstmWeights(&r);
    r.Run();
    *h = r.Values(0);
    *c = r.Values(1);
  };
  std::vector<float> h, c;
  run(false, 2.0f, &h, &c);
  // The input gate is sigmoid(2), about 0.88, and the candidate is tanh(2), about 0.96, so the
  // cell becomes about 0.85; the forget gate multiplies a zero state and adds nothing. The output
  // gate's peephole reads this new cell value, which is why want_c appears inside its sigmoid as
  // well as in the tanh.
  const double s = 1 / (1 + std::exp(-2.0)), want_c = s * std::tanh(2.0);
  EXPECT_NEAR(c[0], want_c, 1e-6);
  EXPECT_NEAR(h[0], 1 / (1 + std::exp(-(2.0 + want_c))) * std::tanh(want_c), 1e-6);
  // The cell value of about 0.85 is cut to 0.1. The expected output uses 0.1 in both the gate and
  // the tanh, so clipping must come before the output is computed.
  run(true, 2.0f, &h, &c);
  EXPECT_FLOAT_EQ(c[0], 0.1f);
  EXPECT_NEAR(h[0], 1 / (1 + std::exp(-(2.0 + 0.1))) * std::tanh(0.1), 1e-6);
}

TEST(OutputStorageTest, ElementwiseInPlaceIsKeptOtherReuseRefused) {
  // A recurrent state updated in place by an element-wise operator.
  auto state = testing::MakeFloat({1, 1, 1, 2}, {-1, 2});
  // Input and output are the same GenericTensor, so the result lands in the storage being read.
  // That works for Relu because each output value depends on the input value at its own position
  // alone.
  Operator::OutputList out = {state.get()};
  std::unique_ptr<Operator> relu(OperatorRegistry::CreateOperator(MakeOp("Relu")));
  relu->Compute({state.get()}, &out);
  EXPECT_THAT(std::vector<float>(state->Get<float>().data(), state->Get<float>().data() + 2),
              ElementsAre(0, 2));
  // A window operator would free or overwrite what it still reads.
  std::unique_ptr<Operator> pool(
      OperatorRegistry::CreateOperator(PoolOp("MaxPool", 1, 1, Local2DConnection::VALID)));
  // A 1x1 window with stride 1 keeps the shape, so the refusal comes from the operator not
  // allowing reuse, not from a shape mismatch. The call dies in a child process, leaving the state
  // of this process as it was.
  EXPECT_DEATH(pool->Compute({state.get()}, &out),
               "An operator output may not be one of its own inputs here.");
}

// One refusal: the steps to run and a regular expression for the fatal message. Many messages
// quote the failed condition, so its parentheses, brackets and asterisks are escaped.
struct DeathCase {
  const char* name;
  std::function<void()> run;
  const char* message;
};

TEST(MalformedParametersDeathTest, AreRefused) {
  auto pool = [](const std::string& type, int k, int stride) {
    // Captured by value, because the returned function is called from the case table after the
    // arguments have gone. A negative k leaves the size unset, which is a different case from
    // setting it to 0.
    return [=] {
      OperatorProto p = MakeOp(type);
      auto* c = p.MutableExtension(Local2DConnection::ext);
      if (k >= 0) c->set_ksize(k);
      c->set_stride(stride);
      OpRunner r(p);
      r.In({1, 4, 4, 1}, std::vector<float>(16, 1)).Run();
    };
  };
  auto with = [](OperatorProto p, std::function<void(OpRunner&)> inputs) {
    // The operator is created inside the returned function, so a failure at creation and one at
    // the run both fall within the death statement. The protos are copied in and can be changed
    // for other cases afterwards.
    return [=] {
      OpRunner r(p);
      inputs(r);
      r.Run();
    };
  };
  OperatorProto no_interp = MakeOp("Interp");
  OperatorProto zoom0 = MakeOp("Interp");
  zoom0.MutableExtension(InterpParam::ext)->set_zoom_factor(0);
  OperatorProto zoom2 = MakeOp("Interp");
  zoom2.MutableExtension(InterpParam::ext)->set_zoom_factor(2);
  OperatorProto dmax0 = MakeOp("DepthwiseMax");
  dmax0.MutableExtension(DepthwiseMaxParam::ext)->set_pool_size(0);
  OperatorProto lstm_note = MakeOp("LSTM");
  // Setting an unrelated field makes the extension present while the clip value stays unset, the
  // combination that the check is about.
  lstm_note.MutableExtension(LSTMParam::ext)->set_note("x");
  OperatorProto reshape31 = MakeOp("Reshape");
  // One value fewer than the input's 32, so the shape gets past the limit on larger outputs and
  // reaches the test for equal counts.
  reshape31.MutableExtension(OutputShapeParam::ext)->set_depth(31);
  reshape31.MutableExtension(OutputShapeParam::ext)->set_height(1);
  reshape31.MutableExtension(OutputShapeParam::ext)->set_width(1);
  // Shapes that would allocate gigabytes if taken from the model unchecked.
  OperatorProto reshape_huge = MakeOp("Reshape");
  reshape_huge.MutableExtension(OutputShapeParam::ext)->set_depth(40000);
  reshape_huge.MutableExtension(OutputShapeParam::ext)->set_height(40000);
  reshape_huge.MutableExtension(OutputShapeParam::ext)->set_width(40000);
  OperatorProto zoom_huge = MakeOp("Interp");
  // On a 2x2 input this asks for 20001 * 20001 pixels, about 4e8 values.
  zoom_huge.MutableExtension(InterpParam::ext)->set_zoom_factor(20000);
  OperatorProto gemm_shape = MakeOp("Gemm");
  gemm_shape.MutableExtension(OutputShapeParam::ext)->set_height(2);
  gemm_shape.MutableExtension(OutputShapeParam::ext)->set_width(2);
  gemm_shape.MutableExtension(OutputShapeParam::ext)->set_depth(1);
  OperatorProto concat = MakeOp("Concat");
  concat.MutableExtension(ConcatParam::ext)->set_concat_axis(1);
  OperatorProto dconv = MakeOp("DepthwiseConv");
  OperatorProto flat_concat = MakeOp("DepthConcat");
  flat_concat.MutableExtension(DepthConcatParam::ext)->set_flatten(true);
  // The padding fits 32 bits, but the first window would start at -2000000000, below the lower
  // limit of -1073741824 in CheckWindowCoordinates.
  OperatorProto huge_pad = PoolOp("Conv", 1, 1000, Local2DConnection::EXPLICIT, 2000000000);
  OperatorProto lc = PoolOp("LocallyConnected", 1, 1, Local2DConnection::VALID);
  OperatorProto lrn = MakeOp("LocalRespNorm");
  lrn.MutableExtension(LocalRespNormParam::ext)->set_range(3);
  const std::vector<DeathCase> cases = {
      {"zero pool size", pool("MaxPool", 0, 1), "stride <= kheight"},
      {"no pool window", pool("AveragePool", -1, 1), "stride <= kheight"},
      {"stride past window", pool("L2Pool", 2, 3), "stride <= kheight"},
      {"depthwise max pool size 0", [=] { OpRunner r(dmax0); }, "pool_size_ > 0"},
      {"depthwise max without param", [] { OpRunner r(MakeOp("DepthwiseMax")); },
       "proto.HasExtension\\(DepthwiseMaxParam::ext\\)"},
      {"interp without param", [=] { OpRunner r(no_interp); },
       "proto.HasExtension\\(InterpParam::ext\\)"},
      {"interp zoom 0", [=] { OpRunner r(zoom0); }, "zoom_factor_ >= 1"},
      {"interp of an empty extent",
       with(zoom2,
            [](OpRunner& r) {
              r.In({1, 0, 3, 1}, {});
            }),
       "at least one row and one column"},
      {"lrn without range", [] { OpRunner r(MakeOp("LocalRespNorm")); }, "range_ > 0"},
      {"lrn depth below range",
       with(lrn,
            [](OpRunner& r) {
              r.In({1, 1, 1, 2}, {1, 2});
            }),
       "data_in.rows\\(\\) >= range_"},
      {"lstm clip unset", [=] { OpRunner r(lstm_note); }, "clip_lstm_c should be positive if set."},
      {"reshape without param", [] { OpRunner r(MakeOp("Reshape")); },
       "proto.HasExtension\\(OutputShapeParam::ext\\)"},
      {"reshape count",
       with(reshape31,
            [](OpRunner& r) {
              r.In({1, 4, 4, 2}, std::vector<float>(32, 0));
            }),
       "tensor_in.count\\(\\) == tensor_out->count\\(\\)"},
      {"reshape beyond the input",
       with(reshape_huge,
            [](OpRunner& r) {
              r.In({1, 4, 4, 2}, std::vector<float>(32, 0));
            }),
       "holds more than the input's 32 values"},
      {"interp zoomed past the output limit",
       with(zoom_huge,
            [](OpRunner& r) {
              r.In({1, 2, 2, 1}, {1, 2, 3, 4});
            }),
       "Interp output too large"},
      {"flattened depth concat of an input without batch items",
       with(flat_concat,
            [](OpRunner& r) {
              r.In({0, 1, 1, 2}, {}).In({2, 1, 1, 1}, {1, 2});
            }),
       "current.batch\\(\\) == in_batch"},
      {"window coordinates past 32 bits",
       with(huge_pad,
            [](OpRunner& r) {
              r.In({1, 2, 2, 1}, {1, 2, 3, 4}).In({1, 1, 1, 1}, {1});
            }),
       "Window geometry out of range"},
      {"concat first input empty",
       with(concat,
            [](OpRunner& r) {
              r.In({1, 0, 2, 1}, {}).In({1, 1, 2, 1}, {1, 2});
            }),
       "current_in_shape\\[dim\\] > 0"},
      {"add count",
       with(MakeOp("Add"),
            [](OpRunner& r) {
              // Repeating needs a whole number of rounds, and 6 % 4 leaves 2.
              r.In({1, 1, 1, 6}, std::vector<float>(6, 0))
                  .In({1, 1, 1, 4}, std::vector<float>(4, 0));
            }),
       "tensor_in_a.count\\(\\) % tensor_in_b.count\\(\\) == 0"},
      {"gemm bias J+1",
       with(MakeOp("Gemm"),
            [](OpRunner& r) {
              // Three weight rows make three outputs. Gemm wants exactly that many biases and
              // refuses a fourth, unlike AddChannelBias, which accepts surplus values.
              r.In({1, 1, 1, 2}, {1, 1})
                  .In({3, 1, 1, 2}, std::vector<float>(6, 1))
                  .In({1, 1, 1, 4}, std::vector<float>(4, 0));
            }),
       "c.rows\\(\\) == bias.count\\(\\)"},
      {"gemm weight rows short",
       with(MakeOp("Gemm"),
            [](OpRunner& r) {
              r.In({1, 1, 1, 4}, std::vector<float>(4, 1))
                  .In({2, 1, 1, 3}, std::vector<float>(6, 1));
            }),
       "Gemm weight rows must be as long as the input rows"},
      {"gemm shape param",
       with(gemm_shape,
            [](OpRunner& r) {
              // The requested output shape holds 2 * 2 * 1 = 4 values, but the weights have 5
              // rows.
              r.In({1, 1, 1, 1}, {1}).In({5, 1, 1, 1}, std::vector<float>(5, 1));
            }),
       "tensor_in_b.batch\\(\\) == param_.height\\(\\) \\* param_.width\\(\\) \\* "
       "param_.depth\\(\\)"},
      {"conv bias short",
       with(PoolOp("Conv", 1, 1, Local2DConnection::VALID),
            [](OpRunner& r) {
              // Two biases for three filters. A single one would not do for this case, since it
              // would be applied to all channels.
              r.In({1, 1, 1, 1}, {1}).In({3, 1, 1, 1}, {1, 2, 3}).In({1, 1, 1, 2}, {1, 2});
            }),
       "The bias needs one value per output channel"},
      {"depthwise bias short",
       with(dconv,
            [](OpRunner& r) {
              r.In({1, 2, 2, 3}, std::vector<float>(12, 1))
                  .In({1, 1, 1, 3}, {1, 1, 1})
                  .In({1, 1, 1, 2}, {1, 2});
            }),
       "The bias needs one value per output channel"},
      {"depthwise filter batch",
       with(dconv,
            [](OpRunner& r) {
              r.In({1, 2, 2, 1}, std::vector<float>(4, 1)).In({2, 1, 1, 1}, {1, 1});
            }),
       "filter_in.batch\\(\\) == 1"},
      {"locally connected bias short",
       with(lc,
            [](OpRunner& r) {
              // Filters and biases belong to single output positions here: a 2x2 output of depth 1
              // has four filters and needs four biases, not one per channel.
              r.In({1, 2, 2, 1}, std::vector<float>(4, 1))
                  .In({4, 1, 1, 1}, std::vector<float>(4, 1))
                  .In({1, 1, 1, 3}, {1, 2, 3});
            }),
       "The bias needs one value per output value"},
      {"locally connected without bias",
       with(lc,
            [](OpRunner& r) {
              r.In({1, 2, 2, 1}, std::vector<float>(4, 1))
                  .In({4, 1, 1, 1}, std::vector<float>(4, 1));
            }),
       "in.size\\(\\) == 3"},
      {"scale and bias short",
       with(MakeOp("ScaleAndBias"),
            [](OpRunner& r) {
              r.In({1, 1, 1, 3}, {1, 2, 3}).In({1, 1, 1, 3}, {1, 1, 1}).In({1, 1, 1, 2}, {0, 0});
            }),
       "ScaleAndBias needs one bias per channel"},
      {"batch norm shapes",
       with(MakeOp("BatchNormalization"),
            [](OpRunner& r) {
              // The multiplier has the same three values' worth of storage as the mean, but laid
              // out along the width. Equal counts are not enough; the shapes themselves must
              // match.
              r.In({1, 1, 1, 3}, {1, 2, 3})
                  .In({1, 1, 1, 3}, {0, 0, 0})
                  .In({1, 1, 3, 1}, {1, 1, 1})
                  .In({1, 1, 1, 3}, {0, 0, 0});
            }),
       "HaveSameShape\\(mean, multiplier\\)"},
  };
  for (const DeathCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case dies in its own child process, so the loop carries on and a wrong message is
    // reported with the name of its case.
    EXPECT_DEATH(c.run(), c.message);
  }
}

TEST(LstmDeathTest, StateOfTheWrongSizeIsRefused) {
  OpRunner r(MakeOp("LSTM"), 2);
  // One batch item and one unit call for a single value, and this slot holds three. The cell state
  // in slot 1 has the right size, so the message has to name the output state.
  r.slot(0)->Reset(testing::NewFloat({1, 1, 1, 3}, {0, 0, 0}));
  r.slot(1)->Reset(testing::NewFloat({1, 1, 1, 1}, {0}));
  r.In({1, 1, 1, 1}, {1}).Empty().Empty();
  AddUnitLstmWeights(&r);
  EXPECT_DEATH(r.Run(), "LSTM output state must hold 1 rows of 1 values");
}

}  // namespace
}  // namespace tessel
}  // namespace norvane
