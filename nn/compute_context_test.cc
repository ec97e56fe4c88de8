/*
 * Runs small graphs through ComputeContext and compares outputs, tensors, log lines and fatal
 * messages with worked values. Graphs come from ModelBuilder; most tests build one context and run
 * it once or twice. The probe operators copy their input and append what they saw to one global
 * record, which is how a test learns how often and in which mode each operator ran. Product mode
 * and the run settings are process-wide, so the fixture clears the record before a test and puts
 * those settings back after it.
 */
#include "nn/compute_context.h"

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "nn/compute_graph.h"
#include "nn/graph_test_util.h"
#include "nn/matrix_product.h"
#include "nn/registry.h"
#include "nn/testing/test_operators.h"
#include "platform/android/log.h"
#include "util/testing/scratch_dir.h"

namespace norvane {
namespace tessel {
namespace {

// What the probe operators saw, per run of the binary's tests.
struct Observed {
  // One entry per Compute call of any probe, in running order: a graph of two probes run once adds
  // two entries, and a calibration run adds its own.
  std::vector<int32_t> modes;          // matrix_product_mode during Compute
  std::vector<bool> calibrating;       // range_calibration_active during Compute
  std::vector<std::string> recording;  // "on <type>", "off <type>" calls
};
// Shared by all probe instances of all contexts, so a test that runs two contexts would see their
// entries mixed. SetUp empties it.
Observed g_seen;

// Copies its input; records ranges when a calibration is active.
class RangeProbe : public Operator {
 public:
  explicit RangeProbe(const OperatorProto& proto) : Operator(proto) {}
  void Compute(const InputList& in, OutputList* out) override {
    g_seen.modes.push_back(matrix_product_mode());
    g_seen.calibrating.push_back(range_calibration_active());
    // The class is registered under three type names, but only "RangeProbe" ever gains ranges, and
    // only from a calibration run. The other two stay without ranges however often they run, which
    // the mode override and death tests depend on.
    if (range_calibration_active() && proto().name() == "RangeProbe") has_ranges_ = true;
    (*out)[0]->Reset(in[0]->tensor()->Clone());
  }
  bool GetMinMaxRanges(std::vector<float>* a, std::vector<float>*, std::vector<float>*,
                       std::vector<float>*) override {
    // Before a calibration the lists stay as they came and the answer is false.
    if (has_ranges_) a->push_back(0);
    return has_ranges_;
  }
  void SetSlicedRangeRecording(bool on) override {
    g_seen.recording.push_back((on ? "on " : "off ") + proto().name());
  }

 private:
  bool has_ranges_ = false;
};

REGISTER_TESSEL_OPERATOR("RangeProbe", RangeProbe);
REGISTER_TESSEL_OPERATOR("RangelessProbe", RangeProbe);
// Only operators of type "Conv" record per-slice ranges.
REGISTER_TESSEL_OPERATOR("Conv", RangeProbe);

class ComputeContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::LinkTestOperators();
    g_seen = Observed();
  }
  void TearDown() override {
    // These settings outlive a context and a test; a mode left at 6 would make the next test
    // calibrate.
    set_matrix_product_mode(0);
    set_sliced_range_ops("");
    set_mode_override_op_index(-1);
  }
};

// Shapes are given as batch, height, width, depth, so {2, 1, 1, 3} is two rows of three values,
// and the output has two values per row.
TEST_F(ComputeContextTest, RunsTheModelOnACopyOfTheInputs) {
  ComputeGraph graph(SmallMlp().BuildEmbedded());
  std::unique_ptr<ComputeContext> context(graph.NewContext());
  auto x = FloatTensor({2, 1, 1, 3}, SmallMlpInput());
  context->ComputeWithTensor({x.get()});
  ASSERT_EQ(context->num_outputs(), 1);
  EXPECT_EQ(Values(context->GetOutput(0)), SmallMlpOutput());
  EXPECT_EQ(context->GetOutput(0)->Get<float>().depth(), 2);
  // The context's input is a clone; the caller's tensor is untouched.
  GenericTensor* own = context->FindTensor("x");
  ASSERT_NE(own, nullptr);
  // Equal values at different addresses show that the input was cloned.
  EXPECT_NE(&own->Get<float>(), &x->Get<float>());
  EXPECT_EQ(Values(own), SmallMlpInput());
  EXPECT_EQ(context->FindTensor("w1"), nullptr);  // parameters are not data tensors
  EXPECT_EQ(context->FindTensor("nothing"), nullptr);
  // Runs again with other values.
  auto x2 = FloatTensor({1, 1, 1, 3}, {0, 0, 0});
  // The batch shrinks from two rows to one, so tensors must take their size from each run. A zero
  // row gives 10 and 20 alone, with nothing left over from the first run.
  context->ComputeWithTensor({x2.get()});
  EXPECT_EQ(Values(context->GetOutput(0)), (std::vector<float>{10, 20}));
}

// Inputs handed over are moved in, not copied: the context runs on the very
// tensor given, with the results of a copied run, and the caller's entry is
// left empty. A lean context empties its inputs as it runs, so a calibration
// run first (an eight-bit mode) must leave the caller's values for the run
// after it.
TEST_F(ComputeContextTest, TakenInputsAreMovedInAndGiveTheCopiedResults) {
  for (bool lean : {false, true}) {
    ModelBuilder b = SmallMlp();
    b.LeanMode(lean);
    ComputeGraph graph(b.BuildEmbedded());
    std::unique_ptr<ComputeContext> context(graph.NewContext());
    // The second pass checks that a context whose input was moved in before accepts another tensor
    // in its place.
    for (int run = 0; run < 2; ++run) {
      auto x = FloatTensor({2, 1, 1, 3}, SmallMlpInput());
      // Kept before the call because x is empty afterwards; it is used only as an address to
      // compare with.
      const TensorBase* given = x->tensor();
      context->ComputeWithTakenTensors({x.get()});
      EXPECT_TRUE(x->empty());
      EXPECT_EQ(Values(context->GetOutput(0)), SmallMlpOutput()) << lean;
      // A lean context has already emptied "x" by now, so there is no tensor left to compare.
      if (!lean) {
        EXPECT_EQ(context->FindTensor("x")->tensor(), given);
      }
    }
  }

  ModelBuilder b;
  b.Input("x");
  b.Op("RangeProbe", {"x"}, {"y"});
  b.Output("y");
  b.LeanMode(true);
  ComputeGraph graph(b.BuildEmbedded());
  std::unique_ptr<ComputeContext> context(graph.NewContext());
  // Mode 6 with no ranges recorded yet makes one call run the graph twice. Together with lean mode
  // this is the hard case: the first run empties the context's input, and the second still has to
  // read 3 and 4.
  set_matrix_product_mode(6);
  auto x = FloatTensor({1, 1, 1, 2}, {3, 4});
  context->ComputeWithTakenTensors({x.get()});
  // True for the calibration run, false for the run whose output is returned.
  EXPECT_EQ(g_seen.calibrating, (std::vector<bool>{true, false}));
  EXPECT_EQ(Values(context->GetOutput(0)), (std::vector<float>{3, 4}));
  EXPECT_TRUE(x->empty());
}

TEST_F(ComputeContextTest, OperatorBindingsRunAStepByHand) {
  ComputeGraph graph(SmallMlp().BuildEmbedded());
  std::unique_ptr<ComputeContext> context(graph.NewContext());
  ASSERT_EQ(context->num_operators(), static_cast<int32_t>(graph.operators().size()));
  // The wiring is the context's own tensors: setting the input and running
  // every operator gives what ComputeWithTensor gives.
  context->FindTensor("x")->Reset(FloatTensor({2, 1, 1, 3}, SmallMlpInput())->tensor()->Clone());
  // Going through the operators by rising index is enough, because the graph accepts an operator
  // only when its inputs are defined before it.
  for (int32_t i = 0; i < context->num_operators(); ++i) {
    ComputeContext::OperatorBinding b = context->operator_binding(i);
    EXPECT_EQ(b.op, context->operators()[i]);
    EXPECT_EQ(b.inputs->size(), static_cast<size_t>(graph.operators()[i].input_size()));
    b.op->Compute(*b.inputs, b.outputs);
  }
  EXPECT_EQ(Values(context->GetOutput(0)), SmallMlpOutput());
  // Valid indices end at the count minus one, so the count itself is the first fatal one.
  EXPECT_DEATH(context->operator_binding(context->num_operators()), "operator index");
}

TEST_F(ComputeContextTest, TakesSerialisedInputs) {
  ComputeGraph graph(SmallMlp().BuildEmbedded());
  std::unique_ptr<ComputeContext> context(graph.NewContext());
  context->ComputeWithTensorProtos(
      {MakeTensorProto("x", {2, 1, 1, 3}, SmallMlpInput()).SerializeAsString()});
  EXPECT_EQ(Values(context->GetOutput(0)), SmallMlpOutput());
  // The byte 0xff announces that a further byte of the field tag follows; the message ends there,
  // so parsing fails.
  EXPECT_DEATH(context->ComputeWithTensorProtos({"\xff"}),
               "Check failed: tensor_proto.ParseFromString\\(inputs\\[i\\]\\)");
}

TEST_F(ComputeContextTest, ParametersFromAPackGiveTheSameResults) {
  const util::ScratchDir scratch("nn_context_");
  const std::string pack = scratch.File("parameters.pack");
  ComputeGraphProto model;
  ASSERT_TRUE(SmallMlp().BuildWithPack(pack, &model).ok());
  {
    // The inner scope destroys the graph, and with it the pack it opened, before the file is
    // unlinked.
    ComputeGraph graph(model);
    // The graph owns this context, so the test must not delete it; a second call gives the same
    // object.
    ComputeContext* context = graph.DefaultContext();
    EXPECT_EQ(graph.DefaultContext(), context);
    auto x = FloatTensor({2, 1, 1, 3}, SmallMlpInput());
    context->ComputeWithTensor({x.get()});
    EXPECT_EQ(Values(context->GetOutput(0)), SmallMlpOutput());
    context->ComputeWithTensor({x.get()});  // pages released after each operator come back
    EXPECT_EQ(Values(context->GetOutput(0)), SmallMlpOutput());
  }
  unlink(pack.c_str());
}

TEST_F(ComputeContextTest, LeanModeEmptiesTensorsAfterTheirLastReader) {
  for (bool lean : {false, true}) {
    ModelBuilder b = SmallMlp();
    b.LeanMode(lean);
    ComputeGraph graph(b.BuildEmbedded());
    std::unique_ptr<ComputeContext> context(graph.NewContext());
    auto x = FloatTensor({2, 1, 1, 3}, SmallMlpInput());
    context->ComputeWithTensor({x.get()});
    // "x" and "h" are read by operators and by nobody after them, so lean mode empties both. The
    // output is kept for the caller, and parameters stay filled for the next run.
    EXPECT_EQ(context->FindTensor("h")->empty(), lean) << lean;
    EXPECT_EQ(context->FindTensor("x")->empty(), lean) << lean;
    EXPECT_EQ(Values(context->GetOutput(0)), SmallMlpOutput()) << lean;
    EXPECT_FALSE(graph.FindParameter("w1")->empty());
  }
}

TEST_F(ComputeContextTest, OutputIndexOutOfRangeGivesNull) {
  ComputeGraph graph(SmallMlp().BuildEmbedded());
  std::unique_ptr<ComputeContext> context(graph.NewContext());
  // The model has one output, so -1 and 1 are the nearest indices on either side of the valid 0.
  for (int32_t index : {-1, 1}) {
    // Cleared on each pass, so that the message found belongs to this index and not to the one
    // before.
    android_log::Clear();
    EXPECT_EQ(context->GetOutput(index), nullptr);
    ASSERT_FALSE(android_log::Records().empty());
    EXPECT_NE(android_log::Records().back().text.find("Index exceeds output size."),
              std::string::npos);
  }
}

TEST_F(ComputeContextTest, RecurrentStatesTakeTheInputBatchAndCarryOver) {
  ModelBuilder b;
  b.Input("x").RnnState("s", {1, 1, 1, 2}, {10, 20});
  // The operator reads and writes "s". That is allowed only because "s" is a recurrent state;
  // another name could not be written again.
  b.Op("TestAdd", {"s", "x"}, {"s"});
  b.Output("s");
  ComputeGraph graph(b.BuildEmbedded());
  std::unique_ptr<ComputeContext> context(graph.NewContext());
  auto x = FloatTensor({3, 1, 1, 2}, {1, 2, 3, 4, 5, 6});
  context->ComputeWithTensor({x.get()});
  // The single initial row {10, 20} is used for each of the three input rows: 10+1 and 20+2, 10+3
  // and 20+4, 10+5 and 20+6.
  EXPECT_EQ(Values(context->GetOutput(0)), (std::vector<float>{11, 22, 13, 24, 15, 26}));
  context->ComputeWithTensor({x.get()});
  // The second run adds the same input to the carried state: 11+1=12, 22+2=24, 13+3=16, up to
  // 26+6=32.
  EXPECT_EQ(Values(context->GetOutput(0)), (std::vector<float>{12, 24, 16, 28, 20, 32}));
  // A fresh context starts again from the initial values.
  std::unique_ptr<ComputeContext> fresh(graph.NewContext());
  auto one = FloatTensor({1, 1, 1, 2}, {0, 0});
  fresh->ComputeWithTensor({one.get()});
  EXPECT_EQ(Values(fresh->GetOutput(0)), (std::vector<float>{10, 20}));
}

TEST_F(ComputeContextTest, EightBitModeCalibratesOnceInFloat) {
  ModelBuilder b;
  b.Input("x");
  b.Op("RangeProbe", {"x"}, {"y"});
  b.Output("y");
  ComputeGraph graph(b.BuildEmbedded());
  std::unique_ptr<ComputeContext> context(graph.NewContext());
  EXPECT_FALSE(context->HasMinMax());
  set_matrix_product_mode(6);
  auto x = FloatTensor({1, 1, 1, 1}, {1});
  context->ComputeWithTensor({x.get()});
  // The calibration run sees mode 0, the real run the mode that was set, and the caller finds mode
  // 6 still in place afterwards.
  EXPECT_EQ(g_seen.modes, (std::vector<int32_t>{0, 6}));
  EXPECT_EQ(g_seen.calibrating, (std::vector<bool>{true, false}));
  EXPECT_EQ(matrix_product_mode(), 6);
  EXPECT_TRUE(context->HasMinMax());
  context->ComputeWithTensor({x.get()});
  // Two entries from the first call and one from the second: the ranges are known by then, so no
  // calibration precedes it.
  EXPECT_EQ(g_seen.modes.size(), 3u);  // later runs run once
}

TEST_F(ComputeContextTest, SlicedRangeRecordingWrapsOnlyConvOperators) {
  ModelBuilder b;
  b.Input("x");
  // Graph indices are 0 for this Conv, 1 for the RangeProbe and 2 for the last Conv.
  b.Op("Conv", {"x"}, {"a"});
  b.Op("RangeProbe", {"a"}, {"b"});
  b.Op("Conv", {"b"}, {"c"});
  b.Output("c");
  ComputeGraph graph(b.BuildEmbedded());
  std::unique_ptr<ComputeContext> context(graph.NewContext());
  auto x = FloatTensor({1, 1, 1, 1}, {1});
  set_sliced_range_ops("all");
  context->ComputeWithTensor({x.get()});
  EXPECT_EQ(g_seen.recording,
            (std::vector<std::string>{"on Conv", "off Conv", "on Conv", "off Conv"}));
  g_seen.recording.clear();
  // Index 1 is listed but is not of type "Conv", so only operator 2 is switched on and off: one
  // pair of calls instead of two.
  set_sliced_range_ops("1,2");
  context->ComputeWithTensor({x.get()});
  EXPECT_EQ(g_seen.recording, (std::vector<std::string>{"on Conv", "off Conv"}));
  g_seen.recording.clear();
  set_sliced_range_ops("");
  context->ComputeWithTensor({x.get()});
  EXPECT_TRUE(g_seen.recording.empty());
}

TEST_F(ComputeContextTest, ModeOverrideAppliesToEveryOtherOperator) {
  ModelBuilder b;
  b.Input("x");
  b.Op("RangelessProbe", {"x"}, {"a"});
  b.Op("RangelessProbe", {"a"}, {"b"});
  b.Output("b");
  ComputeGraph graph(b.BuildEmbedded());
  std::unique_ptr<ComputeContext> context(graph.NewContext());
  auto x = FloatTensor({1, 1, 1, 1}, {1});
  set_matrix_product_mode(1);
  set_mode_override_op_index(1);
  context->ComputeWithTensor({x.get()});
  // Operator 1 is the exempt one and keeps mode 1, while operator 0 runs in mode 3. The mode seen
  // by the caller is 1 again after the run.
  EXPECT_EQ(g_seen.modes, (std::vector<int32_t>{3, 1}));
  EXPECT_EQ(matrix_product_mode(), 1);
}

TEST_F(ComputeContextTest, TimingLogsEveryRun) {
  ComputeGraph graph(SmallMlp().BuildEmbedded());
  std::unique_ptr<ComputeContext> context(graph.NewContext());
  auto x = FloatTensor({2, 1, 1, 3}, SmallMlpInput());
  set_tensor_timing_enabled(true);
  android_log::Clear();
  context->ComputeWithTensor({x.get()});
  // TearDown does not reset this setting, so the test turns it off itself.
  set_tensor_timing_enabled(false);
  int lines = 0;
  for (const auto& r : android_log::Records()) {
    // The duration between the two pieces differs from run to run, so only the fixed text around
    // it is matched.
    if (r.text.find("ComputeContext::ComputeWithTensor took ") != std::string::npos &&
        r.text.find("ms.") != std::string::npos) {
      ++lines;
    }
  }
  EXPECT_EQ(lines, 1);
  android_log::Clear();
  context->ComputeWithTensor({x.get()});
  EXPECT_TRUE(android_log::Records().empty());
}

TEST(ComputeContextSettingsTest, ParsesOperatorIndexLists) {
  struct Case {
    const char* text;
    std::set<int32_t> expected;
  };
  // Reading stops at the first bad piece and keeps what came before: "1,x,2" gives 1 and never
  // reaches 2. A number beyond int32 counts as bad, so "99999999999,1" gives nothing, while a
  // negative number is accepted.
  const Case cases[] = {
      {"all", {}},    {"", {}},    {"3", {3}},        {"0,2,5", {0, 2, 5}},
      {"1,x,2", {1}}, {"4,", {4}}, {"-1,7", {-1, 7}}, {"99999999999,1", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(internal::ParseOperatorIndexList(c.text), c.expected) << c.text;
  }
}

// EXPECT_DEATH runs its statement in a child process, so a mode set inside it does not reach later
// tests, and no fixture is needed to restore it.
TEST(ComputeContextDeathTest, MisuseAndBrokenModelsAreFatal) {
  testing::LinkTestOperators();
  ComputeGraph graph(SmallMlp().BuildEmbedded());
  std::unique_ptr<ComputeContext> context(graph.NewContext());
  EXPECT_DEATH(context->ComputeWithTensor({}), "inputs.size\\(\\) == inputs_.size\\(\\)");

  ModelBuilder unknown;
  unknown.Input("x");
  unknown.Op("Nope", {"x"}, {"y"});
  // Building the graph succeeds, since it checks names and not operator types. The type is looked
  // up when a context creates its operators.
  ComputeGraph unknown_graph(unknown.BuildEmbedded());
  EXPECT_DEATH(delete unknown_graph.NewContext(), "Key Nope not found.");

  // A recurrent model takes its state batch from its first input.
  ModelBuilder no_input;
  no_input.RnnState("s", {1, 1, 1, 1});
  no_input.Op("TestAdd", {"s", "s"}, {"s"});
  ComputeGraph no_input_graph(no_input.BuildEmbedded());
  std::unique_ptr<ComputeContext> no_input_context(no_input_graph.NewContext());
  // The empty input list matches the graph's zero inputs, so the run gets past the size check and
  // fails for want of a batch size.
  EXPECT_DEATH(no_input_context->ComputeWithTensor({}), "needs a graph input");

  ModelBuilder rangeless;
  rangeless.Input("x");
  // This type never reports ranges, so even after the calibration run none are known and the check
  // fails.
  rangeless.Op("RangelessProbe", {"x"}, {"y"});
  ComputeGraph rangeless_graph(rangeless.BuildEmbedded());
  std::unique_ptr<ComputeContext> rangeless_context(rangeless_graph.NewContext());
  auto x = FloatTensor({1, 1, 1, 1}, {1});
  EXPECT_DEATH(
      {
        set_matrix_product_mode(7);
        rangeless_context->ComputeWithTensor({x.get()});
      },
      "Check failed: HasMinMax\\(\\)");
}

}  // namespace
}  // namespace tessel
}  // namespace norvane
