/*
 * Checks which DMA channels a DmaNode hands to its mapped stages, which general channels remain,
 * and which fatal check ends an impossible mapping. A typical test builds stages with the
 * fixture's helpers, puts them on a node with MapStageOn, calls AllocateStageResources and then
 * reads the channel map or expects a death. MIPI and general channels follow mapping order, while
 * gather pairs follow the FIFO id. Stage names count up within a test, so names in expected
 * messages depend on how many stages were created before.
 */
#include "compiler/mapping/dma_node.h"

#include <memory>
#include <string>
#include <vector>

#include "compiler/mapping/ipu_target_test_util.h"
#include "compiler/representation/testing/pipeline_builder.h"
#include "gtest/gtest.h"

namespace mapping {
namespace {

using representation_testing::BufferNamed;
using representation_testing::DmaSpec;
using representation_testing::PipelineBuilder;

using Channels = std::vector<int32_t>;

// Input interface 0 has two streams on channels 8 and 9, input interface 1
// one on channel 10; output interface 0 one on channel 12.
hardware::MipiDescription Mipi() {
  // The channels described here are exactly the default MIPI grant of Node(), so a test provokes a
  // shortage by passing a shorter grant.
  hardware::MipiDescription mipi;
  mipi.num_mipi_input_interfaces = 2;
  mipi.num_mipi_output_interfaces = 1;
  mipi.input_interfaces = {{0, 2, 0, 8}, {1, 1, 2, 10}};
  mipi.output_interfaces = {{0, 1, 0, 12}};
  return mipi;
}

// One builder and one name counter serve the whole test, so the same stage can be mapped onto
// several nodes in turn.
class DmaNodeTest : public testing::Test {
 protected:
  std::unique_ptr<DmaNode> Node(Channels general, Channels mipi = {8, 9, 10, 12},
                                bool multiple_linebuffers = false) {
    // The engine has channels 0 to 15, but a grant may name others: allocation accepts them, and
    // ValidateAllocation is what rejects them.
    hardware::DmaDescription dma;
    dma.num_channels = 16;
    dma.supports_multiple_linebuffers = multiple_linebuffers;
    return std::make_unique<DmaNode>(0, dma, Mipi(), std::move(general), std::move(mipi),
                                     Channels{40});
  }
  // A transfer into the IPU that writes a buffer, or out of it that reads
  // `buffers` buffers.
  PipelineStage* Transfer(bool is_input, int buffers = 1) {
    // Names run t0, t1 and so on in creation order, and expected messages such as "stage4(t4)"
    // rely on it. With `buffers` 0 the stage starts without buffers, so that DirectTransfer can
    // attach one.
    DmaSpec dma;
    dma.name = "t" + std::to_string(count_++);
    dma.is_input = is_input;
    PipelineStage* stage = b_.AddDmaStage(dma);
    for (int i = 0; i < buffers; ++i) {
      PipelineBuffer* buffer = b_.AddBuffer(BufferNamed(dma.name + "_" + std::to_string(i)));
      is_input ? b_.Write(stage, buffer) : b_.Read(stage, buffer);
    }
    return stage;
  }
  // Coordinates leave the IPU and the gathered data comes back in, so the coordinate stage is an
  // output transfer and the data stage an input transfer.
  PipelineStage* Gather(GatherChannelInfo::Type type, int32_t fifo_id) {
    PipelineStage* stage = Transfer(type == GatherChannelInfo::kGatherData);
    stage->dma_operation()->gather_mode = true;
    stage->dma_operation()->gather_channel_info.type = type;
    stage->dma_operation()->gather_channel_info.fifo_id = fifo_id;
    return stage;
  }
  // Input and output interfaces are numbered separately: index 0 leads to channels 8 and 9 for an
  // input, but to channel 12 for an output.
  PipelineStage* MipiTransfer(bool is_input, int32_t interface) {
    PipelineStage* stage = Transfer(is_input);
    stage->set_mipi_attribute(1);
    stage->set_mipi_interface_index(interface);
    return stage;
  }
  // A MIPI input forwarded directly by the DMA output `forward`.
  PipelineStage* DirectTransfer(PipelineStage* forward, int32_t interface) {
    // Forwarding takes two things: `forward` reads the MIPI stage's one buffer, and the two stages
    // list each other as merged.
    PipelineStage* mipi_in = MipiTransfer(true, interface);
    b_.Read(forward, mipi_in->output_buffers()[0]);
    mipi_in->AddMergedStage(forward);
    forward->AddMergedStage(mipi_in);
    return mipi_in;
  }
  // at() throws for a stage without an entry, so a stage that got no channels cannot pass for one
  // with an empty list.
  static const Channels& ChannelsOf(const DmaNode& node, const PipelineStage* stage) {
    return node.channel_id_map().at(stage);
  }

  PipelineBuilder b_;
  int count_ = 0;
};

// The lowest FIFO id gets the lowest pair, and within a pair the coordinate stage takes the even
// channel and the data stage the odd one.
TEST_F(DmaNodeTest, GatherFifosTakeEvenOddPairs) {
  struct Case {
    Channels general;
    std::vector<int32_t> fifo_ids;
    std::vector<Channels> expected_pairs;  // Per FIFO in fifo_ids order: coordinate, data.
    // General channels that remain once the pairs are removed; the plain transfer takes the first
    // of them.
    Channels left;
  };
  // In the first case FIFO 3 takes 2 and 3 although FIFO 7 is listed first. In the second, 1 and 2
  // are neighbours but start on an odd number and 2 has no 3, so the pair is 4 and 5.
  const Case cases[] = {
      {{2, 3, 4, 5}, {7, 3}, {{4, 5}, {2, 3}}, {}},
      {{1, 2, 4, 5}, {3}, {{4, 5}}, {1, 2}},
      {{0, 1, 2}, {3}, {{0, 1}}, {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.general));
    std::unique_ptr<DmaNode> node = Node(c.general);
    std::vector<std::pair<PipelineStage*, PipelineStage*>> fifos;
    for (int32_t fifo_id : c.fifo_ids) {
      fifos.emplace_back(Gather(GatherChannelInfo::kGatherCoordinate, fifo_id),
                         Gather(GatherChannelInfo::kGatherData, fifo_id));
    }
    // The data stages first: mapping order does not decide the pairs.
    for (const auto& fifo : fifos) MapStageOn(node.get(), fifo.second);
    for (const auto& fifo : fifos) MapStageOn(node.get(), fifo.first);
    PipelineStage* plain = Transfer(true);
    // With no channel left a plain transfer would be a fatal shortage, so it is then created but
    // not mapped.
    if (!c.left.empty()) MapStageOn(node.get(), plain);
    node->AllocateStageResources();
    for (size_t i = 0; i < fifos.size(); ++i) {
      EXPECT_EQ(ChannelsOf(*node, fifos[i].first), Channels{c.expected_pairs[i][0]});
      EXPECT_EQ(ChannelsOf(*node, fifos[i].second), Channels{c.expected_pairs[i][1]});
    }
    // Pairs are taken out of this list, but a general channel in use stays in it: in the second
    // case the plain transfer holds 1 and the list is still 1, 2.
    EXPECT_EQ(node->allocated_general_channels(), c.left);
    if (!c.left.empty()) {
      EXPECT_EQ(ChannelsOf(*node, plain), Channels{c.left[0]});
    }
    // A bad allocation is fatal here, so returning at all is the assertion.
    node->ValidateAllocation();
  }
}

// Two FIFOs use up all four general channels, so the fifth stage, t4, needs one channel and finds
// none. The total of 0 in the message shows that the pairs have already left the list.
TEST_F(DmaNodeTest, OutOfGeneralChannels) {
  std::unique_ptr<DmaNode> node = Node({2, 3, 4, 5});
  for (int32_t fifo_id : {1, 2}) {
    MapStageOn(node.get(), Gather(GatherChannelInfo::kGatherCoordinate, fifo_id));
    MapStageOn(node.get(), Gather(GatherChannelInfo::kGatherData, fifo_id));
  }
  MapStageOn(node.get(), Transfer(true));
  EXPECT_DEATH(node->AllocateStageResources(),
               "Check failed: channels_used == count \\(1 vs. 0\\) DmaNode is out of allocated "
               "general channels. Stage stage4\\(t4\\)\\[DMA:.*\\], stride 16:4 requires 1 "
               "channels. Total allocated channels size: 0");
}

TEST_F(DmaNodeTest, GatherFifoErrors) {
  struct Case {
    const char* what;
    Channels general;
    std::vector<std::pair<GatherChannelInfo::Type, int32_t>> stages;
    const char* death;
  };
  const GatherChannelInfo::Type kCoordinate = GatherChannelInfo::kGatherCoordinate;
  const GatherChannelInfo::Type kData = GatherChannelInfo::kGatherData;
  // Duplicates are reported before a missing partner: two coordinate stages without a data stage
  // fail on the duplicate. In the last case three channels would be enough for two stages, but
  // neither 2 nor 4 has its odd neighbour.
  const Case cases[] = {
      {"coordinate only",
       {0, 1},
       {{kCoordinate, 3}},
       "Check failed: fifo.second != nullptr && .* Gather Stages must be paired \\(coordinate "
       "stage, image data stage\\)!"},
      {"data only",
       {0, 1},
       {{kData, 3}},
       "Check failed: fifo.first != nullptr && .* Gather Stages must be paired"},
      {"two coordinates",
       {0, 1},
       {{kCoordinate, 3}, {kCoordinate, 3}},
       "gather_fifo can have only one unique coordinate channel!"},
      {"two data",
       {0, 1},
       {{kData, 3}, {kData, 3}},
       "gather_fifo can have only one unique data channel!"},
      {"no pair",
       {1, 2, 4},
       {{kCoordinate, 3}, {kData, 3}},
       "Not enough DMA channel pairs \\(even-odd\\) for all DMA gather stages!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<DmaNode> node = Node(c.general);
    for (const auto& [type, fifo_id] : c.stages) MapStageOn(node.get(), Gather(type, fifo_id));
    EXPECT_DEATH(node->AllocateStageResources(), c.death);
  }
  // Gather mode needs one channel per stage.
  std::unique_ptr<DmaNode> node = Node({0, 1});
  // Two buffers count as two channels here, because Node() leaves multiple line buffers off by
  // default.
  PipelineStage* wide = Transfer(false, 2);
  wide->dma_operation()->gather_mode = true;
  MapStageOn(node.get(), wide);
  EXPECT_DEATH(node->AllocateStageResources(), "only one channel is allowed in gather mode!");
}

// Stages on one interface take its channels in mapping order, so the first two inputs on interface
// 0 get 8 and 9.
TEST_F(DmaNodeTest, MipiChannels) {
  {
    std::unique_ptr<DmaNode> node = Node({0});
    PipelineStage* first = MipiTransfer(true, 0);
    PipelineStage* second = MipiTransfer(true, 0);
    PipelineStage* out = MipiTransfer(false, 0);
    PipelineStage* other_interface = MipiTransfer(true, 1);
    for (PipelineStage* stage : {first, second, out, other_interface}) {
      MapStageOn(node.get(), stage);
    }
    node->AllocateStageResources();
    EXPECT_EQ(ChannelsOf(*node, first), Channels{8});
    EXPECT_EQ(ChannelsOf(*node, second), Channels{9});
    EXPECT_EQ(ChannelsOf(*node, out), Channels{12});
    EXPECT_EQ(ChannelsOf(*node, other_interface), Channels{10});
    // MIPI channels are not general channels.
    EXPECT_EQ(node->allocated_general_channels(), Channels{0});
  }
  {
    // Only the interface's first channel granted: the second stage finds none.
    std::unique_ptr<DmaNode> node = Node({0}, {8});
    // The first block created t0 to t3, so these two are t4 and t5. The first takes channel 8, and
    // the message names t5.
    MapStageOn(node.get(), MipiTransfer(true, 0));
    MapStageOn(node.get(), MipiTransfer(true, 0));
    EXPECT_DEATH(node->AllocateStageResources(),
                 "Check failed: assigned_this_stage stage5\\(t5\\)\\[DMA:");
  }
  {
    std::unique_ptr<DmaNode> node = Node({0});
    // Input interfaces 0 and 1 exist, so index 2 is just past the end.
    MapStageOn(node.get(), MipiTransfer(true, 2));
    EXPECT_DEATH(node->AllocateStageResources(), "Check failed: index < ");
  }
}

// The ascending order is checked inside AllocateStageResources, after the MIPI stages have their
// channels; building the node with an unsorted list is accepted.
TEST_F(DmaNodeTest, UnsortedGeneralChannelsFailAfterTheMipiPass) {
  {
    std::unique_ptr<DmaNode> node = Node({3, 2});
    MapStageOn(node.get(), MipiTransfer(true, 0));
    MapStageOn(node.get(), Gather(GatherChannelInfo::kGatherCoordinate, 1));
    MapStageOn(node.get(), Gather(GatherChannelInfo::kGatherData, 1));
    MapStageOn(node.get(), Transfer(true));
    EXPECT_DEATH(node->AllocateStageResources(),
                 "Check failed: std::is_sorted\\(std::begin\\(allocated_general_channels_\\), "
                 "std::end\\(allocated_general_channels_\\)\\) ");
  }
  // A MIPI shortage is reported first.
  std::unique_ptr<DmaNode> node = Node({3, 2}, {});
  // Both faults are present, an empty MIPI grant and an unsorted general list, so the message
  // reveals which check runs first.
  MapStageOn(node.get(), MipiTransfer(true, 0));
  EXPECT_DEATH(node->AllocateStageResources(), "Check failed: assigned_this_stage ");
}

TEST_F(DmaNodeTest, DirectTransferReusesTheMipiChannel) {
  std::unique_ptr<DmaNode> node = Node({0, 1});
  PipelineStage* plain = Transfer(true);
  // Created without a buffer of its own; DirectTransfer makes it read the MIPI stage's buffer.
  PipelineStage* forward = Transfer(false, 0);
  PipelineStage* mipi_in = DirectTransfer(forward, 1);
  // The forwarding stage is mapped before the MIPI stage and keeps no
  // general channel for itself.
  for (PipelineStage* stage : {forward, plain, mipi_in}) MapStageOn(node.get(), stage);
  node->AllocateStageResources();
  EXPECT_EQ(ChannelsOf(*node, mipi_in), Channels{10});
  EXPECT_EQ(ChannelsOf(*node, forward), Channels{10});
  // Channel 0 rather than 1 shows that the forwarding stage, although mapped first, used up no
  // general channel.
  EXPECT_EQ(ChannelsOf(*node, plain), Channels{0});
  node->ValidateAllocation();

  std::unique_ptr<DmaNode> mipi_to_mipi = Node({0, 1});
  // The consumer is itself a MIPI stage, a combination that ends in a fatal check even though
  // channels 10 and 12 are both granted.
  PipelineStage* mipi_out = MipiTransfer(false, 0);
  MapStageOn(mipi_to_mipi.get(), DirectTransfer(mipi_out, 1));
  MapStageOn(mipi_to_mipi.get(), mipi_out);
  EXPECT_DEATH(mipi_to_mipi->AllocateStageResources(),
               "Check failed: !consumer->IsMipiDmaStage\\(\\) Cannot do direct transfer from"
               "mipi input to mipi output; input stage: stage");
}

// With one line buffer per channel the two-buffer stage takes 0 and 1 and the next stage 2. With
// several per channel each takes one, 0 and 1. The exempt stage sits between them in mapping
// order, uses no channel and gets no map entry.
TEST_F(DmaNodeTest, ChannelsPerStage) {
  PipelineStage* two_buffers = Transfer(false, 2);
  PipelineStage* exempt = Transfer(true);
  exempt->dma_operation()->exempt_from_channel_assignment = true;
  PipelineStage* one_buffer = Transfer(true);
  for (bool multiple : {false, true}) {
    SCOPED_TRACE(multiple);
    std::unique_ptr<DmaNode> node = Node({0, 1, 2}, {}, multiple);
    for (PipelineStage* stage : {two_buffers, exempt, one_buffer}) MapStageOn(node.get(), stage);
    EXPECT_EQ(node->NumberOfChannelsUsed(two_buffers), multiple ? 1 : 2);
    node->AllocateStageResources();
    EXPECT_EQ(ChannelsOf(*node, two_buffers), multiple ? Channels{0} : (Channels{0, 1}));
    EXPECT_EQ(ChannelsOf(*node, one_buffer), multiple ? Channels{1} : Channels{2});
    EXPECT_EQ(node->channel_id_map().count(exempt), 0u);
  }
  std::unique_ptr<DmaNode> node = Node({0, 1, 2});
  MapStageOn(node.get(), two_buffers);
  node->AllocateStageResources();
  // The two channels of the stage are printed as one range, 0:1.
  EXPECT_EQ(node->DebugString(),
            "dma0\n"
            "  Mapped Stages: ( 1 entries)\n"
            "    stage0(t0)[DMA:(0,-1:0,-1)], stride 16:4\n"
            "\n"
            "  Channel ID Map: ( 1 entries)\n"
            "  channel (0:1): dma0(t0) \n"
            "\n");
  node->Reset();
  EXPECT_TRUE(node->channel_id_map().empty());
  // Reset keeps the general channels as they are. The list is complete here because no gather pair
  // was taken out of it.
  EXPECT_EQ(node->allocated_general_channels(), (Channels{0, 1, 2}));
}

// Each stage has as many buffers as there are granted channels, so the last channel of the grant
// is also the last channel of the stage.
TEST_F(DmaNodeTest, ValidateChecksTheLastChannel) {
  struct Case {
    Channels general;
    int buffers;        // Of the one stage: one channel each.
    const char* death;  // Null: valid.
  };
  // The engine has 16 channels, so 15 is the highest valid id and 16 the first one past it.
  const Case cases[] = {
      {{14, 15}, 2, nullptr},
      {{15, 16}, 2, "Check failed: last_channel_id < dma_desc_.num_channels \\(16 vs. 16\\)"},
      {{-1}, 1, "Check failed: last_channel_id >= 0 \\(-1 vs. 0\\)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.general));
    std::unique_ptr<DmaNode> node = Node(c.general);
    MapStageOn(node.get(), Transfer(false, c.buffers));
    node->AllocateStageResources();
    if (c.death == nullptr) {
      node->ValidateAllocation();
    } else {
      EXPECT_DEATH(node->ValidateAllocation(), c.death);
    }
  }
}

TEST_F(DmaNodeTest, LegalChannels) {
  // Legality depends on the stage and the parity of the channel and not on the grant, so an empty
  // node will do.
  std::unique_ptr<DmaNode> node = Node({});
  PipelineStage* plain = Transfer(true);
  PipelineStage* coordinate = Gather(GatherChannelInfo::kGatherCoordinate, 0);
  PipelineStage* data = Gather(GatherChannelInfo::kGatherData, 0);
  struct Case {
    PipelineStage* stage;
    int32_t channel;
    bool legal;
  };
  // The negative channels pin down the parity test: -1 % 2 is -1 in C++, so comparing the
  // remainder with 1 would wrongly reject -1 for a data stage.
  const Case cases[] = {{plain, 3, true},       {plain, 4, true},      {coordinate, 4, true},
                        {coordinate, 5, false}, {data, 5, true},       {data, 4, false},
                        {data, -1, true},       {coordinate, -2, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(node->IsLegalChannelFor(c.stage, c.channel), c.legal)
        << c.stage->name() << " channel " << c.channel;
  }
  PipelineStage* compute = b_.AddComputeStage("compute");
  EXPECT_DEATH(node->IsLegalChannelFor(nullptr, 0), "Check failed: stage != nullptr ");
  EXPECT_DEATH(node->IsLegalChannelFor(compute, 0), "Check failed: IsDmaStage\\(\\) ");
  // This changes the stage that the table above uses, so it has to come after the loop.
  data->dma_operation()->gather_channel_info.type = static_cast<GatherChannelInfo::Type>(2);
  EXPECT_DEATH(node->IsLegalChannelFor(data, 1),
               "Gather type can only be kGatherCoordinate or kGatherData!");
  // Only DMA stages belong on the node.
  MapStageOn(node.get(), compute);
  // MapStageOn accepts the compute stage; the check fires at allocation.
  EXPECT_DEATH(node->AllocateStageResources(), "Check failed: stage->IsDmaStage\\(\\) ");
}

}  // namespace
}  // namespace mapping
