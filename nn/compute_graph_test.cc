/*
 * Builds ComputeGraphs from small models and checks what they record about tensors, where initial
 * states and parameter values come from, and which errors end the process. A ModelBuilder yields
 * the message, some tests then edit it, and the constructor runs on it either in the test itself
 * or in the child process of a death test. The structural errors form one table, and each entry
 * goes through both the constructor and Loads, so that the two cannot drift apart. The pack tests
 * write their files into one scratch directory shared by the whole program.
 */
#include "nn/compute_graph.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "base/vlog_is_on.h"
#include "gtest/gtest.h"
#include "nn/compute_context.h"
#include "nn/graph_test_util.h"
#include "nn/testing/test_operators.h"
#include "platform/android/log.h"
#include "util/testing/scratch_dir.h"

namespace norvane {
namespace tessel {
namespace {

// `name` in the program's own directory, which goes at exit.
std::string GraphTempPath(const std::string& name) {
  static const util::ScratchDir dir("nn_graph_");
  return dir.File(name);
}

// Finds a substring in any record still held, so a test clears the log first; otherwise a line
// from an earlier graph could satisfy it.
bool LogHas(const std::string& text) {
  for (const auto& r : android_log::Records()) {
    if (r.text.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(ComputeGraphTest, RecordsNamesAndUsageCounts) {
  testing::LinkTestOperators();
  ModelBuilder b = SmallMlp();
  // No operator reads this state, yet it must still be listed as a data tensor and carry
  // kKeepCount.
  b.RnnState("s", {1, 1, 1, 2});
  std::string why;
  EXPECT_TRUE(ComputeGraph::Loads(b.BuildEmbedded(), &why)) << why;
  ComputeGraph graph(b.BuildEmbedded());
  EXPECT_EQ(graph.inputs(), std::vector<std::string>{"x"});
  EXPECT_EQ(graph.outputs(), std::vector<std::string>{"y"});
  EXPECT_EQ(graph.operators().size(), 2u);
  EXPECT_EQ(graph.data_tensors(), (std::set<std::string>{"h", "s", "x", "y"}));
  const auto& counts = graph.usage_counts();
  EXPECT_EQ(counts.at("x"), 1);
  EXPECT_EQ(counts.at("h"), 1);
  EXPECT_EQ(counts.at("w1"), 1);
  EXPECT_EQ(counts.at("y"), ComputeGraph::kKeepCount);
  EXPECT_EQ(counts.at("s"), ComputeGraph::kKeepCount);
  const GenericTensor* w1 = graph.FindParameter("w1");
  ASSERT_NE(w1, nullptr);
  EXPECT_EQ(Values(w1), (std::vector<float>{1, 0, -1, 0.5f, 0.5f, 0.5f}));
  // Data tensors and parameters are looked up apart: a graph input is not found as a parameter.
  EXPECT_EQ(graph.FindParameter("x"), nullptr);
}

TEST(ComputeGraphTest, NoParametersNeedNoSource) {
  // The lines checked below are written only at a raised verbosity. The level belongs to the
  // process, so it is put back at the end; the EXPECTs between do not return early and cannot skip
  // that.
  base_logging::SetVerboseLevel(1);
  android_log::Clear();
  ModelBuilder b;
  b.Input("x");
  b.Op("TestAdd", {"x", "x"}, {"y"});
  b.Output("y");
  ComputeGraph graph(b.BuildEmbedded());
  EXPECT_TRUE(LogHas("No parameters to load."));
  EXPECT_TRUE(LogHas("Creating operator #0: TestAdd"));
  base_logging::SetVerboseLevel(0);
}

TEST(ComputeGraphTest, RecurrentStatesStartFromTheirDataOrZeros) {
  ModelBuilder b;
  // The shape of s holds 1*1*2*1 = 2 values, matching its data; z has room for two values but
  // gives none, so it starts as two zeros.
  b.Input("x").RnnState("s", {1, 1, 2, 1}, {3, 4}).RnnState("z", {1, 2, 1, 1});
  b.Op("TestAdd", {"s", "x"}, {"s"});  // writing a state is allowed
  b.Output("s");
  ComputeGraph graph(b.BuildEmbedded());
  EXPECT_EQ(Values(graph.rnn_init_states().at("s").get()), (std::vector<float>{3, 4}));
  EXPECT_EQ(Values(graph.rnn_init_states().at("z").get()), (std::vector<float>{0, 0}));
}

TEST(ComputeGraphTest, AHugeStateWithoutDataIsRefusedBeforeAllocating) {
  ModelBuilder b;
  // 65536 * 65536 is 2^32 values, 16 GiB as floats, and a 32-bit product would wrap to 0. With no
  // data there is no length to compare the shape with, so only a size limit can refuse it.
  b.Input("x").RnnState("z", {1, 65536, 65536, 1});
  b.Op("TestAdd", {"z", "x"}, {"z"});
  b.Output("z");
  ComputeGraphProto model = b.BuildEmbedded();
  EXPECT_DEATH({ ComputeGraph graph(model); }, "Initial state without data is too large");
}

TEST(ComputeGraphTest, ParametersFromATensorPackAreBorrowed) {
  const std::string pack = GraphTempPath("params.pack");
  ComputeGraphProto model;
  ASSERT_TRUE(SmallMlp().BuildWithPack(pack, &model).ok());
  {
    // The inner scope destroys the graph, and with it the mapping, before the file is unlinked.
    ComputeGraph graph(model);
    ASSERT_NE(graph.tensor_pack(), nullptr);
    const GenericTensor* w1 = graph.FindParameter("w1");
    EXPECT_FALSE(w1->Get<float>().owns_data());
    // Equal addresses show that the parameter points into the mapped pack and is not a copy.
    EXPECT_EQ(w1->Get<float>().data(), graph.tensor_pack()->Get("w1")->data());
    EXPECT_EQ(Values(w1), (std::vector<float>{1, 0, -1, 0.5f, 0.5f, 0.5f}));
  }
  unlink(pack.c_str());
}

// Structural errors of a model end the process with their own texts.
TEST(ComputeGraphDeathTest, StructuralErrorsAreFatal) {
  struct Case {
    const char* what;
    ComputeGraphProto model;
    // A regular expression searched for in the child's stderr, hence the escaped parentheses and
    // bars in the texts below.
    const char* message;
  };
  std::vector<Case> cases;
  auto add = [&cases](const char* what, const ModelBuilder& b, const char* message) {
    cases.push_back({what, b.BuildEmbedded(), message});
  };
  {
    ModelBuilder b;
    b.Input("x").RnnState("s", {1, 1, 1, 1}).RnnState("s", {1, 1, 1, 1});
    add("state twice", b, "Rnn state s defined twice.");
  }
  {
    ModelBuilder b;
    b.Input("x").Parameter("x", {1, 1, 1, 1}, {1});
    add("parameter named like an input", b,
        "Parameter x also defined as a normal data tensor. This should not happen: a tensor can "
        "only be defined once.");
  }
  {
    ModelBuilder b;
    b.Parameter("p", {1, 1, 1, 1}, {1}).Parameter("p", {1, 1, 1, 1}, {1});
    add("parameter twice", b, "Parameter p defined twice.");
  }
  {
    ModelBuilder b;
    b.Input("x");
    // The second operator does make "later", but operators are checked in their listed order, so
    // it does not exist yet here.
    b.Op("TestAdd", {"x", "later"}, {"y"});
    b.Op("TestAdd", {"x", "x"}, {"later"});
    add("input made later", b,
        "Check failed: data_tensors_.count\\(input_str\\) == 1 \\|\\| "
        "parameter_map_.count\\(input_str\\) == 1 Input later does not exist.");
  }
  {
    ModelBuilder b;
    b.Input("x");
    b.Op("TestAdd", {"x", "x"}, {"x"});
    add("output over an input", b,
        "Check failed: data_tensors_.count\\(output_str\\) == 0 \\|\\| "
        "rnn_init_states_.count\\(output_str\\) == 1 Output x already exists, and is not an RNN "
        "state.");
  }
  {
    // Otherwise the first reader would see the (still empty) output in place
    // of the parameter.
    ModelBuilder b = SmallMlp();
    b.Op("TestAdd", {"y", "y"}, {"w1"});
    add("output over a parameter", b, "Output w1 already exists, and is not an RNN state.");
  }
  {
    ModelBuilder b;
    b.Input("x");
    b.Op("TestAdd", {"x", "x"}, {"y"});
    b.Output("z");
    add("missing output", b, "1 == data_tensors_.count\\(output_str\\).*Output not found: z");
  }
  {
    ModelBuilder b;
    b.Input("x").RnnState("s", {2, 1, 1, 1});
    add("state batch 2", b,
        "src_state.batch\\(\\) == 1 The initialization state has to have batch size 1.");
  }
  {
    ModelBuilder b;
    b.Input("x").RnnState("s", {1, 1, 1, 3}, {1, 2});
    add("state data short", b,
        "float_state->count\\(\\) == src_state.data_size\\(\\) Source state has incorrect size of "
        "data.");
    // The shape asks for 2^60 floats against one given value. The mismatch has to be found from
    // the shape alone, before any memory is requested.
    ModelBuilder huge;
    huge.Input("x").RnnState("s", {1, 1 << 20, 1 << 20, 1 << 20}, {1});
    add("state data short of a huge shape", huge, "Source state has incorrect size of data.");
  }
  {
    // From here the errors are made by editing a built message: the declared parameters stay as
    // they were and only the embedded values or the source change. Each case starts from a new
    // SmallMlp so that errors do not add up.
    ComputeGraphProto m = SmallMlp().BuildEmbedded();
    *m.add_embedded_params() = MakeTensorProto("extra", {1, 1, 1, 1}, {1});
    cases.push_back({"undeclared embedded", m, "Found unused or duplicate parameter: extra"});
    m = SmallMlp().BuildEmbedded();
    *m.add_embedded_params() = m.embedded_params(0);
    cases.push_back({"duplicate embedded", m, "Found unused or duplicate parameter: w1"});
    m = SmallMlp().BuildEmbedded();
    m.mutable_embedded_params(1)->clear_name();
    cases.push_back({"nameless embedded", m, "Check failed: tensor.has_name\\(\\)"});
    m = SmallMlp().BuildEmbedded();
    // This leaves b declared but without values. The loader lists the missing names and returns
    // false, and only then does the constructor's check fail, so the pattern spans both messages
    // in that order.
    m.mutable_embedded_params()->RemoveLast();
    cases.push_back({"parameter not provided", m,
                     "Some parameters are not initialized from sources:(.|\n)*\tb(.|\n)*Check "
                     "failed: LoadParamsFromSource\\(proto\\)"});
    m = SmallMlp().BuildEmbedded();
    m.set_source_type(ComputeGraphProto::SSTABLE);
    cases.push_back({"sstable", m,
                     "Android does not support sstable source yet.(.|\n)*Check failed: "
                     "LoadParamsFromSource\\(proto\\)"});
    m = SmallMlp().BuildEmbedded();
    m.clear_source_type();
    cases.push_back({"no source", m, "The compute graph has parameters, but no source provided."});
    m = SmallMlp().BuildEmbedded();
    // w1 keeps its shape of six values but now carries five.
    m.mutable_embedded_params(0)->mutable_data()->RemoveLast();
    cases.push_back({"embedded parameter short of its values", m,
                     "tensor_proto.data_size\\(\\) == count\\(\\)"});
  }
  for (const Case& c : cases) {
    EXPECT_DEATH({ ComputeGraph graph(c.model); }, c.message) << c.what;
    // Asked first, the same graph is refused in the constructor's words (up
    // to the name after them).
    std::string why;
    EXPECT_FALSE(ComputeGraph::Loads(c.model, &why)) << c.what;
    // Cuts at the first colon or " (", whichever comes earlier: "Found unused or duplicate
    // parameter: extra" would leave "Found unused or duplicate parameter". With neither present
    // both finds give npos and the whole text stays.
    std::string words = why.substr(0, std::min(why.find(':'), why.find(" (")));
    // An empty pattern would match any output, and the last check would then prove nothing.
    ASSERT_FALSE(words.empty()) << c.what;
    std::string pattern;
    for (char ch : words) {
      // Escapes regex characters so that the words match literally; count() becomes count\(\).
      if (std::strchr(".[]{}()\\*+?^$|", ch) != nullptr) pattern += '\\';
      pattern += ch;
    }
    EXPECT_DEATH({ ComputeGraph graph(c.model); }, pattern) << c.what << ": " << why;
  }
}

TEST(ComputeGraphDeathTest, APackMayHoldOnlyDeclaredParameters) {
  const std::string pack = GraphTempPath("extra.pack");
  ModelBuilder b = SmallMlp();
  b.Parameter("unused", {1, 1, 1, 1}, {0});
  ComputeGraphProto model;
  ASSERT_TRUE(b.BuildWithPack(pack, &model).ok());
  // Building with the declaration puts the value into the pack; dropping it afterwards works
  // because "unused" was added last. Loads is not asked here, since it does not open packs.
  model.mutable_parameter()->RemoveLast();  // "unused" is in the pack only
  EXPECT_DEATH({ ComputeGraph graph(model); }, "1 == parameter_map_.count\\(key\\)");
  unlink(pack.c_str());
}

}  // namespace
}  // namespace tessel
}  // namespace norvane
