/*
 * Checks the target as a whole: which nodes and connections it creates, which misuse ends the
 * process, how mapping and resetting behave, and what a fully mapped stencil pipeline prints. Most
 * tests build a target from a built-in hardware description through MakeTarget, map fixture stages
 * and buffers onto its nodes, and allocate resources before looking at the results. Several
 * expectations depend on creation or mapping order, so reordering the set-up calls changes the
 * expected ids, addresses and text.
 */
#include "compiler/mapping/ipu_target.h"

#include <memory>
#include <string>
#include <vector>

#include "compiler/mapping/dma_node.h"
#include "compiler/mapping/ipu_target_test_util.h"
#include "compiler/mapping/storage_node.h"
#include "compiler/representation/testing/fixtures.h"
#include "gtest/gtest.h"

namespace mapping {
namespace {

using representation_testing::BufferNamed;
using representation_testing::MakeStencilPipeline;
using representation_testing::PipelineBuilder;

// Supplies the DMA description found inside the IPU description, plus fixed MIPI channels 4 and 5
// and interrupts 30 and 31. Tests that need the two DMA descriptions to differ call Create
// themselves.
std::unique_ptr<IpuTarget> MakeTarget(const hardware::IpuDescription& desc,
                                      const std::vector<int32_t>& stps,
                                      const std::vector<int32_t>& lbps,
                                      const std::vector<int32_t>& channels = {0, 1, 2, 3}) {
  return IpuTarget::Create(desc, desc.dma_desc, stps, lbps, channels, {4, 5}, {30, 31});
}

TEST(IpuTargetTest, TwoStpsOneLbp) {
  const hardware::IpuDescription desc = BuiltinDescription(kNoChainingHardwareId);
  const std::unique_ptr<IpuTarget> target = MakeTarget(desc, {1, 2}, {1});
  const hardware::NocDescription& noc = *desc.noc_desc;

  // Two compute nodes, one storage node and the DMA node. This is an assertion because the code
  // below indexes all four entries.
  ASSERT_EQ(target->nodes().size(), 4u);
  struct NodeCase {
    IpuNodeType type;
    int32_t id;
    int32_t noc_id;
  };
  // Compute nodes get their network id from the NoC description, so the expected value is looked
  // up there too; the storage and DMA nodes here have network ids equal to their own ids.
  const NodeCase nodes[] = {{STP_NODE, 1, noc.GetComputeNodeId(1)},
                            {STP_NODE, 2, noc.GetComputeNodeId(2)},
                            {LBP_NODE, 1, 1},
                            {DMA_NODE, 0, 0}};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE("node " + std::to_string(i));
    EXPECT_EQ(target->nodes()[i]->type(), nodes[i].type);
    EXPECT_EQ(target->nodes()[i]->id(), nodes[i].id);
    EXPECT_EQ(target->nodes()[i]->noc_id(), nodes[i].noc_id);
  }
  EXPECT_EQ(target->GetNumComputeNodes(), 2);
  EXPECT_EQ(target->GetNumStorageNodes(), 1);
  ASSERT_EQ(target->dma_nodes().size(), 1u);

  // Held as base pointers so that they compare directly with what a connection returns as its
  // producer and consumer.
  IpuNode* stp1 = target->nodes()[0].get();
  IpuNode* stp2 = target->nodes()[1].get();
  IpuNode* lbp = target->nodes()[2].get();
  IpuNode* dma = target->nodes()[3].get();
  struct ConnectionCase {
    IpuNode* producer;
    IpuNode* consumer;
    int32_t weight;
  };
  // Listed in the order Create makes them: for the one storage node, each compute node in both
  // directions, then the DMA node. The weights come from the same cost functions, with the
  // producer's id as first argument, so swapped arguments would show wherever the costs differ.
  const ConnectionCase connections[] = {
      {stp1, lbp, noc.GetStpToLbpCost(1, 1)}, {lbp, stp1, noc.GetLbpToStpCost(1, 1)},
      {stp2, lbp, noc.GetStpToLbpCost(2, 1)}, {lbp, stp2, noc.GetLbpToStpCost(1, 2)},
      {dma, lbp, noc.GetDmaToLbpCost(0, 1)},  {lbp, dma, noc.GetLbpToDmaCost(1, 0)},
  };
  // One storage node times three partners times two directions.
  ASSERT_EQ(target->connections().size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE("connection " + std::to_string(i));
    const IpuConnection& c = *target->connections()[i];
    EXPECT_EQ(c.producer(), connections[i].producer);
    EXPECT_EQ(c.consumer(), connections[i].consumer);
    EXPECT_EQ(c.weight(), connections[i].weight);
  }
  // The second STP is farther from the pool on this ring: weights differ.
  EXPECT_NE(connections[0].weight, connections[2].weight);
  // Each node lists its own ends in creation order.
  EXPECT_EQ(
      lbp->input_connections(),
      (std::vector<IpuConnection*>{target->connections()[0].get(), target->connections()[2].get(),
                                   target->connections()[4].get()}));
  // The first compute node takes connections 0 and 1, so the second one's outgoing connection is
  // at index 2.
  EXPECT_EQ(stp2->output_connections(),
            std::vector<IpuConnection*>{target->connections()[2].get()});

  // The target keeps its own copy of the description, NoC included.
  EXPECT_NE(target->ipu_desc().noc_desc.get(), desc.noc_desc.get());
  // The pointers differ but the contents must agree; the node count stands in for the whole
  // description.
  EXPECT_EQ(target->ipu_desc().noc_desc->num_noc_nodes_, desc.noc_desc->num_noc_nodes_);
  EXPECT_EQ(target->GetNumGeneralDmaChannels(0), 4);
  EXPECT_EQ(target->dma_nodes()[0]->allocated_mipi_channels(), (std::vector<int32_t>{4, 5}));
  EXPECT_EQ(target->dma_nodes()[0]->mipi_interrupts(), (std::vector<int32_t>{30, 31}));
  // -1 fails the lower bound, and 1 fails the upper one because the list holds a single DMA node.
  EXPECT_DEATH(target->GetNumGeneralDmaChannels(-1), "Check failed: dma_node_id >= 0 ");
  EXPECT_DEATH(target->GetNumGeneralDmaChannels(1), "Check failed: dma_node_id < ");
}

TEST(IpuTargetTest, NodeAndConnectionCounts) {
  const hardware::IpuDescription desc = BuiltinDescription(kChainingHardwareId);
  struct Case {
    std::vector<int32_t> stps;
    std::vector<int32_t> lbps;
  };
  // Covers a target with only the DMA node, one without storage, one without compute nodes, and
  // two mixed ones. The ids needn't start at 1.
  const Case cases[] = {{{}, {}}, {{1, 2, 3}, {}}, {{4}, {1, 2}}, {{1, 2, 3}, {2, 3}}, {{}, {5}}};
  for (const Case& c : cases) {
    const size_t s = c.stps.size();
    const size_t l = c.lbps.size();
    SCOPED_TRACE(std::to_string(s) + " STPs, " + std::to_string(l) + " LBPs");
    const std::unique_ptr<IpuTarget> target = MakeTarget(desc, c.stps, c.lbps);
    EXPECT_EQ(target->nodes().size(), s + l + 1);
    // Each storage node pairs with s compute nodes and the one DMA node, in both directions. For 3
    // STPs and 2 LBPs this is 16, for no STPs and 1 LBP it is 2, and without LBPs it is 0.
    EXPECT_EQ(target->connections().size(), 2 * l * (s + 1));
    EXPECT_EQ(target->compute_nodes().size(), s);
    EXPECT_EQ(target->storage_nodes().size(), l);
  }
}

TEST(IpuTargetTest, MisuseIsFatal) {
  const hardware::IpuDescription desc = BuiltinDescription(kNoChainingHardwareId);
  const std::unique_ptr<IpuTarget> target = MakeTarget(desc, {1, 2}, {1});
  IpuNode* stp1 = target->compute_nodes()[0];
  IpuNode* stp2 = target->compute_nodes()[1];
  IpuNode* lbp = target->storage_nodes()[0];
  IpuNode* dma = target->dma_nodes()[0];
  // EXPECT_DEATH takes a regular expression, so the parentheses and bars are escaped. The text is
  // the condition in Connect as written there, so editing that condition means editing this string
  // as well.
  const char kPairCheck[] =
      "Check failed: \\(producer->IsComputeNode\\(\\) && consumer->IsStorageNode\\(\\)\\) \\|\\| "
      "\\(producer->IsStorageNode\\(\\) && consumer->IsComputeNode\\(\\)\\) \\|\\| "
      "\\(producer->IsDmaNode\\(\\) && consumer->IsStorageNode\\(\\)\\) \\|\\| "
      "\\(producer->IsStorageNode\\(\\) && consumer->IsDmaNode\\(\\)\\) ";
  EXPECT_DEATH(target->Connect(stp1, stp2, 1), kPairCheck);
  EXPECT_DEATH(target->Connect(dma, stp1, 1), kPairCheck);
  EXPECT_DEATH(target->Connect(lbp, lbp, 1), kPairCheck);
  // The death tests above run their statement in a child process, so their calls leave this
  // target's connections unchanged.
  const size_t before = target->connections().size();
  // Create has already connected this pair. A repeated call appends a second connection instead of
  // replacing the first or being refused.
  target->Connect(stp2, lbp, 7);
  EXPECT_EQ(target->connections().size(), before + 1);
  EXPECT_EQ(lbp->input_connections().back()->weight(), 7);

  // Down-casts: the right kind is the node itself, any other kind is fatal.
  EXPECT_EQ(stp1->AsComputeNode(), stp1);
  EXPECT_EQ(lbp->AsStorageNode(), lbp);
  EXPECT_EQ(dma->AsDmaNode(), dma);
  EXPECT_DEATH(stp1->AsStorageNode(), "Unreachable code ");
  EXPECT_DEATH(stp1->AsDmaNode(), "Unreachable code ");
  EXPECT_DEATH(lbp->AsComputeNode(), "Unreachable code ");
  EXPECT_DEATH(dma->AsStorageNode(), "Unreachable code ");
  // A compute node rejects buffer allocation outright, even with nothing mapped, while the storage
  // and DMA nodes below fail only because a wrong item is on their lists.
  EXPECT_DEATH(stp1->AllocateBufferResources(), "Unimplemented code ");
  EXPECT_EQ(stp1->AllocationReport(), "Compute node 1:\n");
  EXPECT_EQ(dma->AllocationReport(), "Dma node 0:\n\n");

  // Storage and DMA nodes refuse what they never hold.
  std::unique_ptr<PipelineBuilder> b = MakeStencilPipeline();
  // Mapping itself accepts the stage; the mistake surfaces only when resources are allocated.
  lbp->MapStage(b->stage("blur"));
  EXPECT_DEATH(lbp->AllocateStageResources(), "Check failed: mapped_stages_.empty\\(\\) ");
  dma->MapSlice(b->buffer("input"), 0);
  EXPECT_DEATH(dma->AllocateBufferResources(), "Check failed: mapped_slices_.empty\\(\\) ");
}

TEST(IpuTargetTest, LbpSpanningFollowsTheDescriptions) {
  hardware::IpuDescription desc = BuiltinDescription(kChainingHardwareId);
  // The two flags are set to opposite values in both rounds, so a node that read the other kind's
  // description would fail. The storage node reports false either way.
  for (bool spanning : {false, true}) {
    desc.stp_desc.lbp_spanning_supported_ = spanning;
    desc.dma_desc.lbp_spanning_supported = !spanning;
    const std::unique_ptr<IpuTarget> target = MakeTarget(desc, {1}, {1});
    EXPECT_EQ(target->compute_nodes()[0]->SupportsLbpSpanning(), spanning);
    EXPECT_EQ(target->dma_nodes()[0]->SupportsLbpSpanning(), !spanning);
    EXPECT_FALSE(target->storage_nodes()[0]->SupportsLbpSpanning());
  }
  // The target reads the DMA description it is given, not the copy inside
  // the IPU description.
  hardware::DmaDescription dma_desc = desc.dma_desc;
  // Flipping the flag makes the two DMA descriptions disagree, so the expectations below can tell
  // which one was used.
  dma_desc.supports_multiple_linebuffers = !desc.dma_desc.supports_multiple_linebuffers;
  // Empty channel and interrupt lists are accepted when a target is created.
  const std::unique_ptr<IpuTarget> target = IpuTarget::Create(desc, dma_desc, {1}, {1}, {}, {}, {});
  EXPECT_EQ(target->supports_multiple_linebuffers(), dma_desc.supports_multiple_linebuffers);
  EXPECT_EQ(target->dma_nodes()[0]->dma_desc().supports_multiple_linebuffers,
            dma_desc.supports_multiple_linebuffers);
}

TEST(IpuTargetTest, MapSliceChecksTheSliceId) {
  // The description is a temporary that is gone after this statement, which works because the
  // target keeps copies.
  const std::unique_ptr<IpuTarget> target =
      MakeTarget(BuiltinDescription(kChainingHardwareId), {1}, {1});
  PipelineBuilder b;
  representation_testing::BufferSpec desc = BufferNamed("sliced");
  // Gives the buffer two slices, as the "2 vs. 2" in the expected message shows, so 0 and 1 are
  // the valid ids.
  desc.slice_id_width = 1;
  PipelineBuffer* buffer = b.AddBuffer(desc);
  // The casts give both elements one type, without which the braced list could not be deduced.
  for (IpuNode* node : {static_cast<IpuNode*>(target->compute_nodes()[0]),
                        static_cast<IpuNode*>(target->dma_nodes()[0])}) {
    // The highest valid id is accepted, and the next one up is fatal.
    node->MapSlice(buffer, 1);
    EXPECT_DEATH(node->MapSlice(buffer, 2),
                 "Check failed: slice_id < num_slices\\(\\) \\(2 vs. 2\\)");
    EXPECT_DEATH(node->MapSlice(buffer, -1), "Check failed: slice_id >= 0 ");
  }
}

TEST(IpuTargetTest, ResetUnmapsEverything) {
  const std::unique_ptr<IpuTarget> target =
      MakeTarget(BuiltinDescription(kChainingHardwareId), {1}, {1});
  std::unique_ptr<PipelineBuilder> b = MakeStencilPipeline();
  IpuNode* stp = target->compute_nodes()[0];
  StorageNode* lbp = target->storage_nodes()[0];
  DmaNode* dma = target->dma_nodes()[0];
  MapStageOn(stp, b->stage("blur"));
  MapStageOn(dma, b->stage("in"));
  MapStageOn(dma, b->stage("out"));
  MapSliceOn(lbp, b->buffer("input"));
  MapSliceOn(lbp, b->buffer("output"));
  // Allocation fills the channel and line-buffer maps, so that the reset has more to undo than the
  // mapping lists.
  dma->AllocateStageResources();
  lbp->AllocateBufferResources();
  // Without these assertions, the checks for emptiness after the reset could pass on maps that
  // were never filled.
  ASSERT_EQ(dma->channel_id_map().size(), 2u);
  ASSERT_EQ(lbp->allocation_map().size(), 2u);
  ASSERT_GT(lbp->used_size(), 0);

  for (const std::unique_ptr<IpuNode>& node : target->nodes()) node->Reset();
  for (const std::unique_ptr<IpuNode>& node : target->nodes()) {
    EXPECT_TRUE(node->mapped_stages().empty());
    EXPECT_TRUE(node->mapped_slices().empty());
  }
  // Stages are cleared at index 0 and buffers at their slice id, which is also 0 for these two, so
  // the first entry is the one to look at.
  for (const char* name : {"blur", "in", "out"}) EXPECT_EQ(b->stage(name)->ipu_nodes()[0], nullptr);
  for (const char* name : {"input", "output"}) EXPECT_EQ(b->buffer(name)->ipu_nodes()[0], nullptr);
  EXPECT_TRUE(dma->channel_id_map().empty());
  EXPECT_TRUE(lbp->allocation_map().empty());
  EXPECT_EQ(lbp->used_size(), 0);
  // The ids written into the buffers stay, and so do the general channels.
  EXPECT_EQ(b->buffer("input")->preferred_mapping().address.lb_id, 0);
  EXPECT_EQ(target->GetNumGeneralDmaChannels(0), 4);
}

// The stencil fixture mapped by hand onto hardware id 9 (chaining pools):
// the blur on STP 1, both transfers on the DMA node, both buffers on LBP 1.
TEST(IpuTargetTest, StencilPipelineEndToEnd) {
  // The second STP is left without stages to show how an empty node prints. The general channels
  // 2, 3 and 6 have a gap and don't start at 0, so a channel id can't be confused with its list
  // index.
  const std::unique_ptr<IpuTarget> target =
      MakeTarget(BuiltinDescription(kChainingHardwareId), {1, 2}, {1}, {2, 3, 6});
  std::unique_ptr<PipelineBuilder> b = MakeStencilPipeline();
  ComputeNode* stp = target->compute_nodes()[0];
  StorageNode* lbp = target->storage_nodes()[0];
  DmaNode* dma = target->dma_nodes()[0];
  PipelineBuffer* input = b->buffer("input");
  PipelineBuffer* output = b->buffer("output");
  ASSERT_TRUE(lbp->CanMapSlice(output, 0));
  // The output goes first although its buffer id is the higher one. Mapping order and buffer-id
  // order therefore differ, and the checks below can tell them apart.
  MapSliceOn(lbp, output);
  ASSERT_TRUE(lbp->CanMapSlice(input, 0));
  MapSliceOn(lbp, input);
  MapStageOn(stp, b->stage("blur"));
  MapStageOn(dma, b->stage("in"));
  MapStageOn(dma, b->stage("out"));

  for (const std::unique_ptr<IpuNode>& node : target->nodes()) {
    // Compute nodes are skipped because their buffer allocation is fatal and their stage
    // allocation does nothing. The storage and DMA nodes can take both calls, since the list each
    // of them must keep empty is empty here.
    if (!node->IsComputeNode()) node->AllocateStageResources();
    if (!node->IsComputeNode()) node->AllocateBufferResources();
    // Validation comes after a node's own allocation, as it judges the result of it.
    node->ValidateAllocation();
  }

  // input: 72 columns (-4..67) x 8 rows = 18 x 2 blocks of 32 bytes;
  // output: 64 x 8 = 16 x 2 blocks.
  EXPECT_EQ(input->LinebufferSizeForSlice(0), 1152);
  EXPECT_EQ(output->LinebufferSizeForSlice(0), 1024);
  // Ids in mapping order; the pool is laid out in id order.
  EXPECT_EQ(output->preferred_mapping().address.lb_id, 0);
  EXPECT_EQ(input->preferred_mapping().address.lb_id, 1);
  // Line buffer 0 belongs to the output and fills bytes 0 to 1023, so the input, with line buffer
  // 1, starts at 1024.
  EXPECT_EQ(lbp->allocation_map().at(MappedSlice{output, 0}).base_address, 0);
  EXPECT_EQ(lbp->allocation_map().at(MappedSlice{input, 0}).base_address, 1024);
  // Channels are given out in mapping order: "in" was mapped first and gets 2, "out" gets 3, and 6
  // is not needed.
  EXPECT_EQ(dma->channel_id_map().at(b->stage("in")), std::vector<int32_t>{2});
  EXPECT_EQ(dma->channel_id_map().at(b->stage("out")), std::vector<int32_t>{3});
  // 1024 bytes for the output plus 1152 for the input, with no padding between them.
  EXPECT_EQ(lbp->used_size(), 2176);

  // Pins the whole dump, so a change to the format of a node, stage or buffer has to be repeated
  // here. Nodes appear in creation order. The mapped buffers are listed as they were mapped,
  // output first, while the allocation map goes by buffer id and starts with buffer0.
  EXPECT_EQ(target->DebugString(),
            "stp1\n"
            "  Mapped Stages: ( 1 entries)\n"
            "    stage1(blur)[COMPUTE:(0,63:0,31)], stride 16:4, align 4:4/0:0\n"
            "\n"
            "stp2\n"
            "  Mapped Stages: ( 0 entries)\n"
            "\n"
            "lbp1\n"
            "  Mapped Buffers: ( 2 entries)\n"
            "    buffer1(output)[INOUT:(0,63:0,31),(0:0), buffer_type: MAPPING_FULLWIDTH "
            "fb_rows: 8 reuse_rows: 2, bytes 1024][Padding: no_pad(0)(0,-1:0,-1)][0]\n"
            "    buffer0(input)[INOUT:(-4,67:-4,35),(0:0), buffer_type: MAPPING_FULLWIDTH "
            "fb_rows: 8 reuse_rows: 2, bytes 1152][Padding: mirror_image(0)(0,63:0,31)][0]\n"
            "\n"
            "  Allocation Map: ( 2 entries)\n"
            "    buffer0 slice 0: LB_ID: 1 BaseAddr: 1024 num_of_readers: 1 used_buffer_size "
            "(bytes): 1152\n"
            "    buffer1 slice 0: LB_ID: 0 BaseAddr: 0 num_of_readers: 1 used_buffer_size "
            "(bytes): 1024\n"
            "\n"
            "dma0\n"
            "  Mapped Stages: ( 2 entries)\n"
            "    stage2(in)[DMA:(-4,67:-4,35)], stride 16:4\n"
            "    stage3(out)[DMA:(0,63:0,31)], stride 16:4\n"
            "\n"
            "  Channel ID Map: ( 2 entries)\n"
            "  channel (2:2): dma0(in) \n"
            "  channel (3:3): dma0(out) \n"
            "\n");
  // Here the entries run by line-buffer id, so the output comes first again, unlike in the
  // allocation map above. The total matches used_size(), out of 131072 bytes (128 KiB) in the
  // pool.
  EXPECT_EQ(lbp->AllocationReport(),
            "Storage node (lbp id) 1:\n"
            "lb_id: 0 buffer_id: 1 slice_id: 0 program_buffer_name: output buffer_type: "
            "MAPPING_FULLWIDTH fb_rows: 8 reuse_rows: 2 components: 1 used_buffer_size (bytes): "
            "1024\n"
            "lb_id: 1 buffer_id: 0 slice_id: 0 program_buffer_name: input buffer_type: "
            "MAPPING_FULLWIDTH fb_rows: 8 reuse_rows: 2 components: 1 used_buffer_size (bytes): "
            "1152\n"
            "Total used buffer size (bytes): 2176 Total available buffer size (bytes): 131072\n"
            "\n");
}

}  // namespace
}  // namespace mapping
