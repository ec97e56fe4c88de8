/*
 * Tests the compiled graph through real node handles: its starting values, node lookups and dump,
 * DMA channel and MIPI bookkeeping, STP program copies, and what the two delete calls leave
 * behind. The fixture makes the nodes, keeps their handles and deletes them after the test body,
 * so a graph only refers to nodes and does not own them. Refusals are checked as death tests,
 * which run the statement in a child process, so the objects in the test itself stay as they were.
 */
#include "host_sw/api/compiled_graph.h"

#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "hardware/lib/ion/ion.h"
#include "host_sw/api/graph.h"
#include "host_sw/api/testing/recording_ion.h"

namespace {

class CompiledGraphTest : public ::testing::Test {
 protected:
  // The recording ion is installed before the test body runs, so it is already in place when a
  // test adds programs to a graph.
  void SetUp() override {
    ion_internal::ResetInterfaceGeneration();
    osk_testing::InstallRecordingIon(false);
  }
  // Runs after the test body, when the graphs local to it are gone, so those graphs never hold a
  // handle to a deleted node.
  void TearDown() override {
    for (OskNodeHandle node : nodes_) OskQuarnDeleteNode(node);
  }

  // A transfer node of `width` x `height` made with the node entries.
  OskNodeHandle Node(uint64_t width, uint64_t height, OskParameterUse use = OSK_MEMORY_READ) {
    OskCreateTransferNodeInfo info;
    OskQuarnDefaultCreateTransferNodeInfo(&info);
    info.use = use;
    info.parameter_type.shape.dimensions = 2;
    info.parameter_type.shape.dim[0].extent = width;
    info.parameter_type.shape.dim[1].extent = height;
    // The second dimension starts at 8 rather than 0, so a dump that lost the minimum would show:
    // a height of 4 prints as [8:4].
    info.parameter_type.shape.dim[1].min = 8;
    OskNodeHandle node = nullptr;
    EXPECT_EQ(OskQuarnCreateTransferNode(&info, &node), OSK_SUCCESS);
    nodes_.push_back(node);
    return node;
  }

  GraphTransferNode& Add(OskCompiledGraph* graph, OskNodeHandle node, const std::string& stage,
                         const std::string& parameter) {
    // Indexing creates the entry when the node is new to the graph. The type is copied from the
    // node, which gives the dump its shape.
    GraphTransferNode& entry = graph->transfer_nodes[node];
    entry.pipeline_node_name = stage;
    entry.parameter_name = parameter;
    entry.parameter_type = node->parameter_type();
    return entry;
  }

  // Programs differ in name and fill byte, so a test can tell which one a graph kept.
  static StpProgram Program(const std::string& name, char fill) {
    return StpProgram{name, 1, std::string(40, fill)};
  }

  std::vector<OskNodeHandle> nodes_;
};

TEST_F(CompiledGraphTest, NewGraphIsEmpty) {
  OskCompiledGraph graph("g");
  EXPECT_FALSE(graph.is_cached);
  EXPECT_EQ(graph.pcg_extent_comparison, OSK_PCG_UNKNOWN_DIMENSIONS);
  EXPECT_EQ(graph.pcg_min_comparison, OSK_PCG_UNKNOWN_DIMENSIONS);
  EXPECT_EQ(graph.dma_region_width_words, -1);
  EXPECT_EQ(graph.dma_sheet_height_rows, -1);
  EXPECT_EQ(graph.dma_region_height_rows, -1);
  EXPECT_EQ(graph.pipeline_ir(), nullptr);
  EXPECT_FALSE(graph.has_pipeline_bundle());
  EXPECT_TRUE(graph.stripe_configurations().empty());
  EXPECT_EQ(FLAGS_dma_retry_interval_override, 0);
  // No hook: both notifications do nothing.
  graph.StartHook();
  graph.CompleteHook();
}

TEST_F(CompiledGraphTest, LookupsTakeTheFirstNodeInMapOrder) {
  OskCompiledGraph graph("g");
  OskNodeHandle a = Node(16, 8);
  OskNodeHandle b = Node(32, 8);
  // The map is ordered by handle value, which depends on where the nodes were allocated, so the
  // expected order is worked out at run time.
  OskNodeHandle first = std::min(a, b), second = std::max(a, b);
  // Added in reverse, so a lookup that followed insertion order would return the wrong entry. Both
  // share the parameter name, and the smaller handle must win.
  Add(&graph, second, "stage_second", "input");
  Add(&graph, first, "stage_first", "input");
  EXPECT_EQ(graph.FindTransferNodeByParameterName("input"), &graph.transfer_nodes[first]);
  EXPECT_EQ(graph.FindTransferNode("stage_second"), &graph.transfer_nodes[second]);
  // Names must match in full; a prefix of an existing name finds nothing.
  EXPECT_EQ(graph.FindTransferNode("stage"), nullptr);
  EXPECT_EQ(graph.FindTransferNodeByParameterName("inpu"), nullptr);
}

TEST_F(CompiledGraphTest, DumpListsEachNodeInMapOrder) {
  OskCompiledGraph graph("g");
  OskNodeHandle a = Node(16, 8);
  OskNodeHandle b = Node(32, 4);
  Add(&graph, std::min(a, b), "dma_in", "in");
  Add(&graph, std::max(a, b), "dma_out", "out");
  // Each dimension prints as [min:extent], so 16 by 8 gives [0:16][8:8] and 32 by 4 gives
  // [0:32][8:4].
  const std::string first = std::min(a, b) == a ? "[0:16][8:8]" : "[0:32][8:4]";
  const std::string second = std::min(a, b) == a ? "[0:32][8:4]" : "[0:16][8:8]";
  EXPECT_EQ(graph.DumpTransferNodes(), "  Node: in(dma_in) (2)" + first + ",uint16\n" +
                                           "  Node: out(dma_out) (2)" + second + ",uint16\n");
}

TEST_F(CompiledGraphTest, ChannelsFollowTheDirection) {
  GraphTransferNode node;
  DmaChannelInfo channel;
  channel.channel_id = 5;
  channel.linebuffer_address.pool_id = 1;
  channel.linebuffer_address.lb_id = 2;
  // With its default terminals the node is not directed towards the IPU, so it refuses input
  // channels and takes output ones.
  EXPECT_DEATH(node.AddInputChannel(channel), "DMA_DIRECTION_TO_IPU == direction\\(\\)");
  node.AddOutputChannel(channel);
  // Changing the source terminal changes what direction() reports, and the same channel is now
  // accepted as an input.
  node.source_terminal = DMA_CHANNEL_TERMINAL_MIPI;
  node.AddInputChannel(channel);
  EXPECT_EQ(node.dma_channel.size(), 2u);
  EXPECT_EQ(node.FindDmaChannel(channel.linebuffer_address), 5);
  hardware::LinebufferAddress other = channel.linebuffer_address;
  // One differing field is enough for the address not to match, and a lookup without a match is
  // fatal.
  other.ptr_id = 1;
  EXPECT_DEATH(node.FindDmaChannel(other), "Cannot find DMA channel for lb address: ");
}

TEST_F(CompiledGraphTest, MipiStreamNeedsMipiTerminalThenValidId) {
  GraphTransferNode dram;
  dram.source_terminal = DMA_CHANNEL_TERMINAL_DRAM;
  MipiStreamInfo invalid;
  // The stream is invalid as well, but the terminal check fires first. The MIPI node below gets
  // past it and fails on the stream id.
  EXPECT_DEATH(dram.SetMipiStreamInfo(invalid), "DMA_CHANNEL_TERMINAL_MIPI == external_terminal");
  GraphTransferNode mipi;
  mipi.source_terminal = DMA_CHANNEL_TERMINAL_MIPI;
  EXPECT_DEATH(mipi.SetMipiStreamInfo(invalid),
               "stream_info.stream_id != MipiStreamInfo::INVALID_STREAM_ID");
  MipiStreamInfo stream;
  stream.stream_id = 2;
  stream.image_width = 4032;
  stream.segments_per_row = 3;
  mipi.SetMipiStreamInfo(stream);
  EXPECT_EQ(mipi.mipi_stream.image_width, 4032);
  EXPECT_EQ(mipi.mipi_stream.segments_per_row, 3);
}

TEST_F(CompiledGraphTest, StpProgramsKeepTheFirstAndCopy) {
  OskCompiledGraph graph("g");
  graph.AddStpProgram(1, Program("first", 'a'));
  // A second program for STP 1 is ignored in both tables, so the name and the loaded image stay
  // those of the first.
  graph.AddStpProgram(1, Program("second", 'b'));
  ASSERT_EQ(graph.stp_programs.size(), 1u);
  EXPECT_EQ(graph.stp_programs[1].name, "first");
  EXPECT_EQ(graph.stp_ram_images[1].first, "first");
  EXPECT_TRUE(graph.stp_ram_images[1].second.loaded());
  const OskDeviceBufferHandle buffer = graph.stp_ram_images[1].second.buffer();

  // Copying a graph onto itself must leave its programs and buffers as they are.
  graph.CopyStpPrograms(graph);
  EXPECT_EQ(graph.stp_programs[1].name, "first");
  EXPECT_EQ(graph.stp_ram_images[1].second.buffer(), buffer);

  OskCompiledGraph other("other");
  // The copy replaces the table instead of merging into it: STP 2 disappears, and STP 1 shares the
  // source graph's device buffer.
  other.AddStpProgram(2, Program("stale", 'c'));
  other.CopyStpPrograms(graph);
  EXPECT_EQ(other.stp_programs.count(2), 0u);
  EXPECT_EQ(other.stp_programs[1].name, "first");
  EXPECT_EQ(other.stp_ram_images[1].second.buffer(), buffer);
}

TEST_F(CompiledGraphTest, CachedGraphReturnsToItsHandle) {
  auto* graph = new OskCompiledGraph("cached");
  graph->is_cached = true;
  graph->AddStpProgram(1, Program("p", 'a'));
  // A non-null marker; the test only watches it go back to null.
  graph->device = reinterpret_cast<OskAbstractDevice*>(0x1000);
  graph->pcg_extent_comparison = OSK_PCG_HAS_SAME_DIMENSIONS;
  Add(graph, Node(16, 8), "dma_in", "in");
  graph->internal_nodes["pad"] = nullptr;
  // Deleting a cached graph clears its device, nodes and comparison result but keeps the object
  // and its STP programs. The second pass shows that deleting an already cleared graph succeeds
  // too.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(OskDeleteCompiledGraph(graph), OSK_SUCCESS);
    EXPECT_EQ(graph->device, nullptr);
    EXPECT_TRUE(graph->transfer_nodes.empty());
    EXPECT_TRUE(graph->internal_nodes.empty());
    EXPECT_EQ(graph->pcg_extent_comparison, OSK_PCG_UNKNOWN_DIMENSIONS);
    EXPECT_EQ(graph->stp_programs.size(), 1u);
    EXPECT_EQ(graph->stp_ram_images.size(), 1u);
  }
  // With the flag off the same call gives the object up for good, so nothing may read the graph
  // after it.
  graph->is_cached = false;
  EXPECT_EQ(OskDeleteCompiledGraph(graph), OSK_SUCCESS);
  EXPECT_EQ(OskDeleteCompiledGraph(nullptr), OSK_SUCCESS);
}

TEST_F(CompiledGraphTest, DeleteGraphFreesItsIr) {
  EXPECT_EQ(OskDeleteGraph(nullptr), OSK_SUCCESS);
  auto* graph = new OskGraph;
  graph->name = "graph0_test";
  graph->pipeline_ir = std::make_unique<pipeline_ir::PipelineIr>();
  graph->pipeline_ir->mutable_pipeline_shape();
  // The fixture deletes this node in TearDown, so deleting the graph must not do it first.
  OskNodeHandle node = Node(16, 8);
  graph->transfer_nodes[node].parameter_name = "in";
  EXPECT_EQ(OskDeleteGraph(graph), OSK_SUCCESS);
  // The node survives its graph.
  EXPECT_EQ(node->parameter_type().shape.dim[0].extent, 16u);
  EXPECT_TRUE(FLAGS_dump_path.empty());
  EXPECT_TRUE(FLAGS_dump_image.empty());
}

}  // namespace
