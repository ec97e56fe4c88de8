// Eight-bit Gemm and Conv: ranges from the model and from calibration,
// per-channel ranges, degenerate ranges, and calibration of one context
// running beside eight-bit runs of another.
#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nn/compute_context.h"
#include "nn/compute_graph.h"
#include "nn/matrix_product.h"
#include "nn/ops/ops_test_util.h"
#include "nn/proto/operator_params.pb.h"
#include "nn/toolkit/model_builder.h"

namespace norvane {
namespace tessel {
namespace {

using ::testing::ElementsAre;
using testing::MakeFloat;
using testing::MakeOp;
using testing::OpRunner;

// Sets the process-wide product mode for one test and restores it.
class ModeSetting {
 public:
  explicit ModeSetting(int32_t mode) : saved_(matrix_product_mode()) {
    set_matrix_product_mode(mode);
  }
  ~ModeSetting() { set_matrix_product_mode(saved_); }

 private:
  const int32_t saved_;
};

void SetRanges(OperatorProto* p, std::vector<float> in_mins, std::vector<float> in_maxs,
               std::vector<float> out_mins, std::vector<float> out_maxs) {
  for (float v : in_mins) p->add_input_mins(v);
  for (float v : in_maxs) p->add_input_maxs(v);
  for (float v : out_mins) p->add_output_mins(v);
  for (float v : out_maxs) p->add_output_maxs(v);
}

struct Ranges {
  std::vector<float> in_mins, in_maxs, out_mins, out_maxs;
};

bool GetRanges(Operator* op, Ranges* r) {
  return op->GetMinMaxRanges(&r->in_mins, &r->in_maxs, &r->out_mins, &r->out_maxs);
}

TEST(EightBitRangesTest, ModelRangesNeedTwoTwoOneOneEntries) {
  OperatorProto p = MakeOp("Gemm");
  SetRanges(&p, {0, -1}, {6, 1}, {-3}, {3});
  std::unique_ptr<Operator> op(OperatorRegistry::CreateOperator(p));
  Ranges r;
  ASSERT_TRUE(GetRanges(op.get(), &r));
  EXPECT_THAT(r.in_mins, ElementsAre(0, -1));
  EXPECT_THAT(r.in_maxs, ElementsAre(6, 1));
  EXPECT_THAT(r.out_mins, ElementsAre(-3));
  EXPECT_THAT(r.out_maxs, ElementsAre(3));

  OperatorProto three = MakeOp("Conv");
  SetRanges(&three, {0, -1, 2}, {6, 1, 3}, {-3}, {3});
  std::unique_ptr<Operator> none(OperatorRegistry::CreateOperator(three));
  Ranges untouched;
  untouched.in_mins = {42};
  EXPECT_FALSE(GetRanges(none.get(), &untouched));
  EXPECT_THAT(untouched.in_mins, ElementsAre(42));
}

TEST(EightBitRangesTest, CalibrationRecordsThenWidensDataRangesOnly) {
  OpRunner r(MakeOp("Gemm"));
  r.In({1, 1, 1, 2}, {0, 1}).In({1, 1, 1, 2}, {2, -3});
  set_range_calibration_active(true);
  r.Run();
  set_range_calibration_active(false);
  Ranges got;
  ASSERT_TRUE(GetRanges(r.op(), &got));
  EXPECT_THAT(got.in_mins, ElementsAre(0, -3));
  EXPECT_THAT(got.in_maxs, ElementsAre(1, 2));
  EXPECT_THAT(got.out_mins, ElementsAre(-3));
  EXPECT_THAT(got.out_maxs, ElementsAre(-3));

  // A second run over [-2, 0.5] with other weights: the data and output
  // ranges widen, the weight range stays that of the first run.
  auto x = MakeFloat({1, 1, 1, 2}, {-2, 0.5f});
  auto w = MakeFloat({1, 1, 1, 2}, {10, 10});
  GenericTensor y;
  Operator::OutputList out = {&y};
  set_range_calibration_active(true);
  r.op()->Compute({x.get(), w.get()}, &out);
  set_range_calibration_active(false);
  ASSERT_TRUE(GetRanges(r.op(), &got));
  EXPECT_THAT(got.in_mins, ElementsAre(-2, -3));
  EXPECT_THAT(got.in_maxs, ElementsAre(1, 2));
  EXPECT_THAT(got.out_mins, ElementsAre(-15));
  EXPECT_THAT(got.out_maxs, ElementsAre(-3));
}

TEST(EightBitRangesTest, ConvRecordsPerChannelRanges) {
  OperatorProto p = MakeOp("Conv");
  OpRunner r(p);
  // Two 1x1 filters over two channels.
  r.In({1, 1, 2, 2}, {1, 2, -1, 3}).In({2, 1, 1, 2}, {1, 0, -2, 0.5f});
  Tensor<float> ranges;
  EXPECT_FALSE(r.op()->GetSlicedRanges(&ranges));
  set_range_calibration_active(true);
  r.op()->SetSlicedRangeRecording(true);
  r.Run();
  r.op()->SetSlicedRangeRecording(false);
  set_range_calibration_active(false);
  ASSERT_TRUE(r.op()->GetSlicedRanges(&ranges));
  EXPECT_EQ(ranges.batch(), 2);
  EXPECT_EQ(ranges.depth(), 4);
  // Outputs: pixel 0 (1, -1), pixel 1 (-1, 3.5).
  EXPECT_THAT(std::vector<float>(ranges.data(), ranges.data() + 8),
              ElementsAre(0, 1, -1, 1, -2, 0.5f, -1, 3.5f));
}

// x (2 rows of 4) times 3 weight rows, float and eight-bit.
struct GemmData {
  std::vector<float> x = {0.5f, -1, 0.25f, 1, -0.75f, 0.5f, 1, -0.5f};
  std::vector<float> w = {1, -0.5f, 0.25f, 0.75f, -1, 1, 0.5f, -0.25f, 0.5f, 0.5f, -1, 1};
  std::vector<float> bias = {0.1f, -0.2f, 0.3f};
};

std::vector<float> RunGemm(const OperatorProto& p, const GemmData& d) {
  OpRunner r(p);
  r.In({2, 1, 1, 4}, d.x).In({3, 1, 2, 2}, d.w).In({1, 1, 1, 3}, d.bias).Run();
  return r.Values();
}

TEST(EightBitProductTest, GemmWithModelRangesIsCloseToFloat) {
  GemmData d;
  const std::vector<float> exact = RunGemm(MakeOp("Gemm"), d);
  OperatorProto p = MakeOp("Gemm");
  SetRanges(&p, {-1, -1}, {1, 1}, {-3}, {3});
  ModeSetting eight_bit(6);
  const std::vector<float> q = RunGemm(p, d);
  ASSERT_EQ(q.size(), exact.size());
  // Four taps, each at most one input and one weight step (2/255) off, and
  // one output step (6/255).
  for (size_t i = 0; i < q.size(); ++i) EXPECT_NEAR(q[i], exact[i], 0.08) << i;
}

TEST(EightBitProductTest, DegenerateRangesDoNotDivideByZero) {
  // Ranges of a constant model: every range empty. The output is then the
  // bias (the product of zeros) and finite.
  GemmData d;
  d.x.assign(8, 0.0f);
  OperatorProto p = MakeOp("Gemm");
  SetRanges(&p, {0, 0.5f}, {0, 0.5f}, {0}, {0});
  ModeSetting eight_bit(6);
  const std::vector<float> q = RunGemm(p, d);
  for (size_t i = 0; i < q.size(); ++i) {
    ASSERT_TRUE(std::isfinite(q[i])) << i;
    EXPECT_NEAR(q[i], d.bias[i % 3], 0.01) << i;
  }
  // Inverted and non-finite model ranges are made usable too.
  OperatorProto bad = MakeOp("Conv");
  SetRanges(&bad, {1, NAN}, {-1, INFINITY}, {5}, {-5});
  OpRunner conv(bad);
  conv.In({1, 2, 2, 1}, {1, 0, -1, 0.5f}).In({1, 1, 1, 1}, {1}).Run();
  for (float v : conv.Values()) EXPECT_TRUE(std::isfinite(v));
}

TEST(EightBitProductTest, ConvPaddingCodesZeroAndSlicedRangesApply) {
  // 3x3 SAME over [-1, 1] data: the border windows read padding, which must
  // stand for 0.0 in the byte patches as it does in float.
  std::vector<float> x(16), f(18);
  for (int i = 0; i < 16; ++i) x[i] = std::sin(i * 0.7f);
  for (int i = 0; i < 18; ++i) f[i] = std::cos(i * 1.3f) * (i < 9 ? 1.0f : 0.25f);
  auto conv = [&](const OperatorProto& p) {
    OpRunner r(p);
    r.In({1, 4, 4, 1}, x).In({2, 3, 3, 1}, f).Run();
    return r.Values();
  };
  OperatorProto base = MakeOp("Conv");
  auto* c = base.MutableExtension(Local2DConnection::ext);
  c->set_ksize(3);
  c->set_padding(Local2DConnection::SAME);
  const std::vector<float> exact = conv(base);
  float out_min = 0, out_max = 0;
  for (float v : exact) {
    out_min = std::min(out_min, v);
    out_max = std::max(out_max, v);
  }
  OperatorProto uniform = base;
  SetRanges(&uniform, {-1, -1}, {1, 1}, {out_min}, {out_max});
  // Per output channel: the second filter is four times smaller, so its own
  // weight range keeps its precision.
  OperatorProto sliced = uniform;
  float ch_min[2] = {0, 0}, ch_max[2] = {0, 0};
  for (size_t i = 0; i < exact.size(); ++i) {
    ch_min[i % 2] = std::min(ch_min[i % 2], exact[i]);
    ch_max[i % 2] = std::max(ch_max[i % 2], exact[i]);
  }
  const float ranges[] = {-1, 1, ch_min[0], ch_max[0], -0.25f, 0.25f, ch_min[1], ch_max[1]};
  *sliced.mutable_sliced_ranges() =
      MakeTensorProto("", {2, 1, 1, 4}, std::vector<float>(ranges, ranges + 8));
  ModeSetting eight_bit(6);
  const std::vector<float> u = conv(uniform), s = conv(sliced);
  float worst_u = 0, worst_s_small = 0, worst_u_small = 0;
  for (size_t i = 0; i < exact.size(); ++i) {
    worst_u = std::max(worst_u, std::fabs(u[i] - exact[i]));
    if (i % 2 == 1) {
      worst_u_small = std::max(worst_u_small, std::fabs(u[i] - exact[i]));
      worst_s_small = std::max(worst_s_small, std::fabs(s[i] - exact[i]));
    }
  }
  // Nine taps of at most one input and one weight step each, plus an
  // output step.
  EXPECT_LT(worst_u, 0.25f);
  EXPECT_LT(worst_s_small, worst_u_small);
}

// Weights that are a data tensor (here swapped between runs) and change size
// must be quantised again: bytes of the first weights are too few for the
// second.
TEST(EightBitProductTest, GemmRequantisesWeightsThatChange) {
  OperatorProto p = MakeOp("Gemm");
  SetRanges(&p, {-1, -1}, {1, 1}, {-3}, {3});
  std::unique_ptr<Operator> op(OperatorRegistry::CreateOperator(p));
  auto x = MakeFloat({1, 1, 1, 4}, {0.5f, -0.25f, 1, 0});
  auto one_row = MakeFloat({1, 1, 1, 4}, {1, 1, 1, 1});
  auto three_rows = MakeFloat({3, 1, 1, 4}, {-1, 0, 0.5f, 1, 0.25f, 1, -0.5f, 0, 1, -1, 1, -1});
  GenericTensor y;
  Operator::OutputList out = {&y};
  ModeSetting eight_bit(6);
  op->Compute({x.get(), one_row.get()}, &out);
  ASSERT_EQ(y.Get<float>().count(), 1);
  EXPECT_NEAR(y.Get<float>().data()[0], 1.25f, 0.08);
  op->Compute({x.get(), three_rows.get()}, &out);
  const Tensor<float>& t = y.Get<float>();
  ASSERT_EQ(t.count(), 3);
  const float expected[] = {0.0f, -0.625f, 1.75f};
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(t.data()[i], expected[i], 0.08) << i;
}

TEST(EightBitProductDeathTest, EightBitWithoutRangesIsRefused) {
  ModeSetting eight_bit(6);
  GemmData d;
  EXPECT_DEATH(RunGemm(MakeOp("Gemm"), d), "An eight-bit Gemm needs ranges: calibrate first");
}

// A model without ranges calibrates on its first eight-bit run; meanwhile
// another context runs an eight-bit model with ranges on another thread. The
// calibration's float mode and recording must stay on its own thread: the
// other run keeps its eight-bit results and its ranges, although its input
// lies partly outside them (recording would widen them).
TEST(EightBitConcurrencyTest, CalibrationDoesNotLeakIntoOtherContexts) {
  GemmData d;
  ModelBuilder calibrated;
  calibrated.Input("x").Parameter("w", {3, 1, 2, 2}, d.w);
  OperatorProto* op = calibrated.Op("Gemm", {"x", "w"}, {"y"});
  SetRanges(op, {-1, -1}, {1, 1}, {-3}, {3});
  calibrated.Output("y");
  // Larger products keep the calibration run busy for a while.
  constexpr int kDepth = 256, kRows = 64, kCols = 128;
  std::vector<float> big_w(kCols * kDepth), big_x(kRows * kDepth);
  for (size_t i = 0; i < big_w.size(); ++i) big_w[i] = std::sin(0.1f * i);
  for (size_t i = 0; i < big_x.size(); ++i) big_x[i] = std::cos(0.3f * i);
  ComputeGraph with_ranges(calibrated.BuildEmbedded());
  auto x = MakeFloat({2, 1, 1, 4}, {2, -1.5f, 0.25f, 1, -0.75f, 0.5f, 1, -0.5f});
  auto big = MakeFloat({kRows, 1, 1, kDepth}, big_x);
  ComputeGraphProto calibrating_model;
  {
    // kDepth -> kCols, then seven layers of kCols -> kCols.
    ModelBuilder b;
    std::vector<float> square(kCols * kCols);
    for (size_t i = 0; i < square.size(); ++i) square[i] = std::sin(0.7f * i) / kCols;
    b.Input("x")
        .Parameter("w0", {kCols, 1, 1, kDepth}, big_w)
        .Parameter("w", {kCols, 1, 1, kCols}, square);
    b.Op("Gemm", {"x", "w0"}, {"y0"});
    for (int layer = 1; layer < 8; ++layer) {
      b.Op("Gemm", {"y" + std::to_string(layer - 1), "w"}, {"y" + std::to_string(layer)});
    }
    b.Output("y7");
    calibrating_model = b.BuildEmbedded();
  }
  ComputeGraph without_ranges(calibrating_model);

  ModeSetting eight_bit(6);
  std::unique_ptr<ComputeContext> reference_context(with_ranges.NewContext());
  reference_context->ComputeWithTensor({x.get()});
  const Tensor<float>& ref = reference_context->GetOutput(0)->Get<float>();
  const std::vector<float> want(ref.data(), ref.data() + ref.count());

  std::atomic<bool> done{false};
  std::thread calibrating([&] {
    for (int run = 0; run < 40; ++run) {
      std::unique_ptr<ComputeContext> c(without_ranges.NewContext());
      c->ComputeWithTensor({big.get()});
    }
    done = true;
  });
  std::unique_ptr<ComputeContext> runner(with_ranges.NewContext());
  int mismatches = 0;
  for (int i = 0; i < 1000000 && !done.load(); ++i) {
    runner->ComputeWithTensor({x.get()});
    const Tensor<float>& y = runner->GetOutput(0)->Get<float>();
    if (std::vector<float>(y.data(), y.data() + y.count()) != want) ++mismatches;
  }
  calibrating.join();
  EXPECT_EQ(mismatches, 0);
  Ranges r;
  ASSERT_TRUE(GetRanges(runner->operators()[0], &r));
  EXPECT_THAT(r.in_mins, ElementsAre(-1, -1));
  EXPECT_THAT(r.in_maxs, ElementsAre(1, 1));
}

}  // namespace
}  // namespace tessel
}  // namespace norvane
