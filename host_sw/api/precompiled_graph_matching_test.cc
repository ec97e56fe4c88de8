/*
 * Builds small requests of transfer and internal nodes, applies them to a graph parsed from
 * protobuf text, and checks the verdict, the filled records and the log. Most tests go through the
 * fixture's helpers: one makes nodes, one parses the stored text, optionally edited first, and one
 * assembles the compile info and makes the call. Log counts are cumulative, so tests that expect
 * an exact count clear the log first where earlier lines could interfere. Fatal paths are covered
 * by death tests.
 */
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "google/protobuf/text_format.h"
#include "gtest/gtest.h"
#include "host_sw/api/node.h"
#include "host_sw/api/precompiled_graph_loader.h"
#include "host_sw/api/testing/acquired_device_test.h"
#include "host_sw/api/testing/log_records.h"
#include "host_sw/api/testing/stored_transfer_nodes.h"
#include "platform/android/log.h"

namespace {

using osk_testing::CountLogged;

// A graph stored for a 64 x 32 input (channel 0) and output (channel 1) of
// 16-bit values, with one external symbol.
constexpr const char* kStored = osk_testing::kStoredTransferNodes;

// Owns the nodes it creates and the single scalar setting that every request passes. The device
// comes from the base fixture.
class MatchingTest : public osk_testing::AcquiredDeviceTest {
 protected:
  void TearDown() override {
    // Nodes go before the base fixture's own teardown runs, so tests never delete a node
    // themselves; a node made outside Transfer has to be added to nodes_ by hand.
    for (OskNodeHandle node : nodes_) OskQuarnDeleteNode(node);
    osk_testing::AcquiredDeviceTest::TearDown();
  }

  // Width is dimension 0 and height dimension 1. Only dimension 0 can be given a non-zero minimum,
  // which is enough to make the minima differ.
  OskNodeHandle Transfer(OskParameterUse use, uint64_t width, uint64_t height, int64_t min_x = 0) {
    OskCreateTransferNodeInfo info;
    OskQuarnDefaultCreateTransferNodeInfo(&info);
    info.use = use;
    info.parameter_type.shape = osk_testing::Shape({width, height}, {min_x, 0});
    OskNodeHandle node = nullptr;
    OskQuarnCreateTransferNode(&info, &node);
    nodes_.push_back(node);
    return node;
  }

  precompiled_graph_proto::PrecompiledGraph Stored(const std::string& text = kStored) {
    precompiled_graph_proto::PrecompiledGraph pcg;
    // The expectation is non-fatal, so after a parse error the test is marked failed but still
    // goes on with whatever was parsed.
    EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &pcg));
    return pcg;
  }

  // The request: the given nodes under the names, the symbol gain = `gain`.
  OskError Apply(const std::vector<OskNodeHandle>& nodes, const std::vector<const char*>& names,
                 OskCompiledGraph* graph, const precompiled_graph_proto::PrecompiledGraph& pcg,
                 int16_t gain = 3, int num_params = 1) {
    gain_ = gain;
    setting_ = OskParameterSetting{};
    // The name and the default value 3 agree with the stored symbol. The cleared setting has a
    // shape of zero dimensions, which the scalar check in the symbol comparison insists on.
    setting_.parameter_name = "gain";
    setting_.type.element_type = OSK_INT16;
    setting_.value = &gain_;
    OskCompileGraphInfo info{};
    info.device = device_;
    info.params = &setting_;
    // With a count of 0 the setting is still pointed to but doesn't take part, which is how a
    // missing parameter is simulated.
    info.params_count = num_params;
    return ApplyCompileGraphInfo(nodes.data(), names.data(), static_cast<int32_t>(nodes.size()),
                                 info, graph, pcg);
  }

  std::vector<OskNodeHandle> nodes_;
  int16_t gain_ = 0;
  OskParameterSetting setting_{};
};

TEST_F(MatchingTest, ExtentsAndMinimaOfTheRequestAgainstTheStoredGraph) {
  struct Case {
    const char* what;
    uint64_t in_w, in_h, out_w, out_h;
    int64_t in_min_x;
    OskError result;
    OskFindPcgResult extents, minima;
    const char* error;
  };
  // The stored nodes are both 64 x 32. An output of 128 x 16 is larger in one dimension and
  // smaller in the other, hence mixed; an input of 32 x 32 is only smaller and still succeeds; an
  // output of 64 x 64 exceeds the stored height and fails.
  const Case cases[] = {
      {"same", 64, 32, 64, 32, 0, OSK_SUCCESS, OSK_PCG_HAS_SAME_DIMENSIONS,
       OSK_PCG_HAS_SAME_DIMENSIONS, nullptr},
      {"one min differs", 64, 32, 64, 32, 4, OSK_SUCCESS, OSK_PCG_HAS_SAME_DIMENSIONS,
       OSK_PCG_HAS_UNEQUAL_DIMENSIONS, nullptr},
      {"one node smaller", 32, 32, 64, 32, 0, OSK_SUCCESS, OSK_PCG_HAS_LARGER_DIMENSIONS,
       OSK_PCG_HAS_SAME_DIMENSIONS, nullptr},
      {"larger and smaller", 64, 32, 128, 16, 0, OSK_FAILURE, OSK_PCG_HAS_UNEQUAL_DIMENSIONS,
       OSK_PCG_HAS_SAME_DIMENSIONS,
       "Input transfer_nodes is unequal (some nodes are larger, and some are smaller) compared "
       "to pcg transfer_nodes"},
      {"larger", 64, 32, 64, 64, 0, OSK_FAILURE, OSK_PCG_HAS_SMALLER_DIMENSIONS,
       OSK_PCG_HAS_SAME_DIMENSIONS,
       "Actual dimensions in transfer_nodes bigger than maximum dimension"},
  };
  for (const Case& c : cases) {
    android_log::Clear();
    OskCompiledGraph graph("graph");
    OskNodeHandle in = Transfer(OSK_MEMORY_READ, c.in_w, c.in_h, c.in_min_x);
    OskNodeHandle out = Transfer(OSK_MEMORY_WRITE, c.out_w, c.out_h);
    // The output is passed first on purpose of order independence: entries are found by name and
    // direction, not by position.
    EXPECT_EQ(Apply({out, in}, {"output", "input"}, &graph, Stored()), c.result) << c.what;
    EXPECT_EQ(graph.pcg_extent_comparison, c.extents) << c.what;
    EXPECT_EQ(graph.pcg_min_comparison, c.minima) << c.what;
    if (c.error != nullptr) {
      EXPECT_EQ(CountLogged(c.error), 1) << c.what;
    }
    EXPECT_EQ(graph.device, device_);
    // The records: stored names and channels, the request's type.
    const GraphTransferNode& record = graph.transfer_nodes.at(in);
    EXPECT_EQ(record.parameter_name, "input_param");
    ASSERT_EQ(record.dma_channel.size(), 1u);
    // In the case with the smaller input this expects 32, not the stored 64, which shows that the
    // requested type replaced the stored one.
    EXPECT_EQ(record.parameter_type.shape.dim[0].extent, c.in_w);
    EXPECT_EQ(graph.transfer_nodes.at(out).dma_channel[0].channel_id, 1);
  }
}

TEST_F(MatchingTest, UnknownStoredSizeKindIsIncompatible) {
  std::string text = kStored;
  // The 17 characters replaced are just the kind, so the extent of 32 stays in the text. The
  // request keeps its own kind, and the two no longer agree.
  text.replace(text.find("kind: ACTUAL_SIZE extent: 32"), 17, "kind: UNKNOWN_SIZE");
  OskCompiledGraph graph("graph");
  EXPECT_EQ(Apply({Transfer(OSK_MEMORY_READ, 64, 32), Transfer(OSK_MEMORY_WRITE, 64, 32)},
                  {"input", "output"}, &graph, Stored(text)),
            OSK_FAILURE);
  EXPECT_EQ(graph.pcg_extent_comparison, OSK_PCG_IS_INCOMPATIBLE);
  EXPECT_EQ(CountLogged("Input transfer_nodes incompatible with pcg transfer_nodes"), 1);
}

TEST_F(MatchingTest, MissingDeviceResourceRejectsWithoutChanges) {
  std::string text = kStored;
  text.replace(text.find("channel_id: 1"), 13, "channel_id: 9999");
  OskCompiledGraph graph("graph");
  android_log::Clear();
  // Only the input is requested, yet the unavailable channel belongs to the stored output:
  // resources are checked for the whole graph before any node is matched.
  EXPECT_EQ(Apply({Transfer(OSK_MEMORY_READ, 64, 32)}, {"input"}, &graph, Stored(text)),
            OSK_FAILURE);
  EXPECT_EQ(CountLogged("Device does not have DMA channel: 9999 required by precompiled_graph"), 1);
  EXPECT_EQ(CountLogged("does not contain all resources required by precompiled graph"), 1);
  EXPECT_EQ(CountLogged("Device: 0x"), 1);
  EXPECT_EQ(graph.device, nullptr);
  EXPECT_EQ(graph.pcg_extent_comparison, OSK_PCG_UNKNOWN_DIMENSIONS);
  EXPECT_EQ(graph.pcg_min_comparison, OSK_PCG_UNKNOWN_DIMENSIONS);
}

TEST_F(MatchingTest, ExternalSymbolsMustMatchTheSettings) {
  struct Case {
    int16_t gain;
    int num_params;
    const char* error;
  };
  // The first case stops at the symbol count, the second passes the count and the name and fails
  // on the value, 4 against 3.
  const Case cases[] = {
      {3, 0, "Symbol size mismatch: proto has 1 symbols, but compiled graph has 0 parameters."},
      {4, 1, "Mismatched external symbol values; proto: 3, compile graph info: 4, name gain"},
  };
  for (const Case& c : cases) {
    android_log::Clear();
    OskCompiledGraph graph("graph");
    EXPECT_EQ(Apply({Transfer(OSK_MEMORY_READ, 64, 32)}, {"input"}, &graph, Stored(), c.gain,
                    c.num_params),
              OSK_FAILURE);
    EXPECT_EQ(CountLogged(c.error), 1) << c.error;
    EXPECT_EQ(CountLogged("Verifying external symbols failed"), 1);
    // Both fields are incompatible here, unlike after a node mismatch, where the minima are merely
    // reported as unequal.
    EXPECT_EQ(graph.pcg_extent_comparison, OSK_PCG_IS_INCOMPATIBLE);
    EXPECT_EQ(graph.pcg_min_comparison, OSK_PCG_IS_INCOMPATIBLE);
  }
}

// Run in a process of its own with HL_IPU_VERIFY_PRECOMPILED_GRAPH=nodes
// (read once per process): the wrong symbol value passes, the nodes are
// still matched.
TEST_F(MatchingTest, NodesOnlyVerificationSkipsSymbols) {
  const char* verify = std::getenv("HL_IPU_VERIFY_PRECOMPILED_GRAPH");
  // Under any other setting the symbols would be verified and the call below would fail, so the
  // test is skipped.
  if (verify == nullptr || std::strcmp(verify, "nodes") != 0) GTEST_SKIP();
  OskCompiledGraph graph("graph");
  // A gain of 4 and a count of 0 would each fail verification on their own.
  EXPECT_EQ(Apply({Transfer(OSK_MEMORY_READ, 64, 32)}, {"input"}, &graph, Stored(), 4, 0),
            OSK_SUCCESS);
  EXPECT_EQ(CountLogged("Verifying external symbols failed"), 0);
  EXPECT_EQ(graph.pcg_extent_comparison, OSK_PCG_HAS_SAME_DIMENSIONS);
  // The height of 64 exceeds the stored 32, so this failure comes from the node comparison and
  // shows that it still runs.
  EXPECT_EQ(Apply({Transfer(OSK_MEMORY_READ, 64, 64)}, {"input"}, &graph, Stored(), 4, 0),
            OSK_FAILURE);
}

TEST_F(MatchingTest, InternalNodesAreEnteredFirstNameKept) {
  OskCreatePaddingNodeInfo padding{};
  padding.padding_region = osk_testing::Shape({10, 20}, {}, OSK_MAX_SIZE);
  OskNodeHandle first = nullptr, second = nullptr;
  OskQuarnCreateInternalNode(&padding, &first);
  OskQuarnCreateInternalNode(&padding, &second);
  nodes_.push_back(first);
  nodes_.push_back(second);
  OskCompiledGraph graph("graph");
  // An entry left from before must vanish, since the map is cleared before the request's internal
  // nodes are entered.
  graph.internal_nodes["stale"] = first;
  // Both internal nodes are named "pad", so one entry is expected, and it has to be the first
  // node.
  EXPECT_EQ(Apply({first, Transfer(OSK_MEMORY_READ, 64, 32), second}, {"pad", "input", "pad"},
                  &graph, Stored()),
            OSK_SUCCESS);
  ASSERT_EQ(graph.internal_nodes.size(), 1u);
  EXPECT_EQ(graph.internal_nodes.at("pad"), first);
}

TEST_F(MatchingTest, StoredDataThisBuildCannotHoldIsFatal) {
  OskCompiledGraph graph("graph");
  std::string bad_index = kStored;
  bad_index.replace(bad_index.find("index: 1"), 8, "index: 4");
  // The statement of a death test runs in a child process, so neither the node it creates nor its
  // changes to the graph reach this one.
  EXPECT_DEATH(Apply({Transfer(OSK_MEMORY_READ, 64, 32)}, {"input"}, &graph, Stored(bad_index)),
               "Stored dimension index outside 0-3: 4");
  EXPECT_DEATH(Apply({Transfer(OSK_MEMORY_READ, 64, 32)}, {"nowhere"}, &graph, Stored()),
               "Could not find GraphTransferNode: nowhere in precompiled graph proto");

  OskCreatePaddingNodeInfo padding{};
  padding.padding_region = osk_testing::Shape({10, 20}, {}, OSK_MAX_SIZE);
  OskNodeHandle internal = nullptr;
  OskQuarnCreateInternalNode(&padding, &internal);
  nodes_.push_back(internal);
  // With nothing but an internal node there is no extent to judge, and the matching ends in its
  // fatal default branch.
  EXPECT_DEATH(Apply({internal}, {"pad"}, &graph, Stored()), "Unreachable code ");
}

}  // namespace
