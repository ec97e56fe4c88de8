// Re-fitting the copy cluster's compiled graph to the sizes of its nodes:
// the target shape (transfer stages, global reduction stages, padded
// buffers), the scale factors, the stripe configurations and the transfer
// nodes' channels, and a striped run of the re-fitted graph on the fake.
#include "host_sw/api/static_image_resizer.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "compiler/mapping/compiled_application.h"
#include "compiler/mapping/data_blob.h"
#include "compiler/mapping/pipeline_shape_splitter.h"
#include "gtest/gtest.h"
#include "hardware/hal/ipu_driver_commands.h"
#include "hardware/profiler/profiler.h"
#include "host_sw/api/device_buffer.h"
#include "host_sw/api/job.h"
#include "host_sw/api/job_execution.h"
#include "host_sw/api/parameter_utils.h"
#include "host_sw/api/testing/acquired_device_test.h"
#include "host_sw/api/testing/profile_reader.h"
#include "host_sw/api/testing/stp_data_blob.h"

namespace {

using pipeline_ir::ImageShape;
using pipeline_ir::PipelineIr;
using pipeline_ir::PipelineShape;

// Failures are reported with EXPECT because gtest's ASSERT macros return without a value and
// cannot be used in a function that returns one.
PipelineIr LoadResizerFixture(const std::string& name) {
  std::ifstream in(std::string(RESIZER_FIXTURE_DIR) + "/" + name + ".pb", std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  PipelineIr ir;
  EXPECT_TRUE(ir.ParseFromString(bytes.str())) << name;
  return ir;
}

using osk_testing::Shape;

// "start:end/start:end/..."
std::string RangeText(const ImageShape& shape) {
  // Both ends are inclusive, so a 640 x 480 x 1 image at the origin reads "0:639/0:479/0:0". A
  // shape without dimensions gives an empty string.
  std::string text;
  for (int d = 0; d < shape.dimension_size(); ++d) {
    if (d > 0) text += "/";
    text +=
        std::to_string(shape.dimension(d).start()) + ":" + std::to_string(shape.dimension(d).end());
  }
  return text;
}

// The fake moves a whole image into its line buffer: pools big enough for
// the images here.
platform::FakeMosaroOptions LargePools() {
  platform::FakeMosaroOptions options = platform::FakeMosaroOptionsForHardwareId(6);
  // 4 MiB is ample for the largest image run here: 1000 x 480 at 2 bytes a pixel is 960000 bytes.
  options.lbp_size_bytes = 4 << 20;
  return options;
}

// Holds an editable IR and the graph built from a copy of it. A test first edits ir_, then calls
// MakeGraph, then fits the graph with Populate or leaves that to a job from FinalizedJob. Edits to
// ir_ after MakeGraph do not reach the graph unless its pipeline_ir_ is replaced too.
class StaticResizerTest : public osk_testing::AcquiredDeviceTest {
 protected:
  StaticResizerTest() : AcquiredDeviceTest(LargePools()) {}

  void SetUp() override {
    AcquiredDeviceTest::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so it has to be noticed
    // here before the fixture goes on.
    if (HasFatalFailure()) return;
    ir_ = LoadResizerFixture("copy_cluster");
  }
  // The input's repeat-image padding needs the whole image in every stripe,
  // which no stripe of a wider image fits: the wider fits go without it.
  void DropRepeatImagePadding() { ir_.mutable_reshape_info()->clear_repeat_image_buffer_id(); }

  void TearDown() override {
    // Users go before what they use: the job before its buffers and its graph, the graph before
    // the nodes its maps refer to, and the base class's device last.
    if (job_ != nullptr) OskDeleteJob(job_);
    for (OskDeviceBufferHandle buffer : buffers_) OskDeleteDeviceBuffer(buffer);
    graph_.reset();
    for (OskNodeHandle node : nodes_) OskQuarnDeleteNode(node);
    AcquiredDeviceTest::TearDown();
  }

  // The compiled graph of `ir_` as graph static compilation leaves it: the
  // application with a scale factor blob (value 1) on the copy STP, the IR
  // kept, nodes "__input" and "__output" of `width` x `height` and the
  // input's padding node.
  void MakeGraph(uint64_t width = 640, uint64_t height = 480) {
    graph_ = std::make_unique<OskCompiledGraph>("copy_graph");
    graph_->device = device_;
    // From the fixture as it is: the edits of the tests add buffers and stages
    // that no mapping places, which the application builder refuses.
    graph_->compiled_application = mapping::CompiledApplication::FromPipelineIr(
        LoadResizerFixture("copy_cluster"), device_->ipu_desc());
    std::unique_ptr<mapping::DataBlob> blob =
        osk_testing::StpDataBlob("scale.data", "__scale_x", common::software::DATA_TYPE_INT16, {1},
                                 mapping::STP_SCALAR_CONSTANT_MEMORY, {"__scale_x"});
    // The raw pointer is taken before the blob moves into the application, which owns it from then
    // on. It is good only as long as this graph lives; another MakeGraph replaces both.
    scale_blob_ = blob.get();
    graph_->compiled_application->AddDataBlob(std::move(blob));
    // Comes after the blob is added, so that the blob gets host memory too, and before
    // SetParameter writes the value into it.
    ParameterUtils::AllocateDataBlobHostMemory(graph_->compiled_application.get());
    scale_blob_->SetParameter("__scale_x", 1, 0);
    // A copy, so the scales written by a re-fit change the graph's IR and not ir_.
    graph_->pipeline_ir_ = std::make_unique<PipelineIr>(ir_);
    graph_->has_pipeline_ir = true;
    std::string program(32, '\0');
    // Fills the 32 program bytes with 1 to 32.
    for (size_t i = 0; i < program.size(); ++i) program[i] = static_cast<char>(i + 1);
    graph_->AddStpProgram(1, StpProgram{"copy", 1, program});
    BindNodes(width, height);
  }

  // Fresh transfer nodes of that size, as the hand-out of a prepared graph
  // gives them, and the padding of the input (4 columns each side).
  void BindNodes(uint64_t width, uint64_t height) {
    // Drops only the graph's entries; the earlier nodes stay in nodes_ and are deleted at
    // tear-down.
    graph_->transfer_nodes.clear();
    in_ = AddNode("__input", OSK_MEMORY_READ, Shape({width, height, 1}));
    out_ = AddNode("__output", OSK_MEMORY_WRITE, Shape({width, height, 1}));
    // Eight more columns starting at -4 put four on each side: a width of 640 gives -4:643.
    AddPaddingNode("__input", Shape({width + 8, height}, {-4, 0}));
  }

  // Creates a node and enters it in the graph under its handle, with the same name as pipeline
  // node and as parameter. The name decides which stage ComputeTargetPipelineShape gives the
  // node's size to.
  OskNodeHandle AddNode(const std::string& name, OskParameterUse use, const OskShape& shape) {
    OskCreateTransferNodeInfo info;
    OskQuarnDefaultCreateTransferNodeInfo(&info);
    info.use = use;
    info.parameter_type.shape = shape;
    OskNodeHandle node = nullptr;
    EXPECT_EQ(OskQuarnCreateTransferNode(&info, &node), OSK_SUCCESS);
    // Keeps the handle for deletion, independently of whether the graph still lists the node.
    nodes_.push_back(node);
    GraphTransferNode& entry = graph_->transfer_nodes[node];
    entry.pipeline_node_name = name;
    entry.parameter_name = name;
    entry.parameter_type = node->parameter_type();
    entry.storage = node->storage();
    return node;
  }

  // A second node under the same name replaces the first in the graph's map, while both remain in
  // nodes_ for tear-down.
  OskNodeHandle AddPaddingNode(const std::string& name, const OskShape& shape) {
    OskCreatePaddingNodeInfo info{};
    info.padding_region = shape;
    // Only the dimensions in use get this kind; the region's extents and minimums stay as the
    // caller gave them.
    for (uint32_t d = 0; d < shape.dimensions; ++d) info.padding_region.dim[d].kind = OSK_MAX_SIZE;
    OskNodeHandle node = nullptr;
    EXPECT_EQ(OskQuarnCreateInternalNode(&info, &node), OSK_SUCCESS);
    nodes_.push_back(node);
    graph_->internal_nodes[name] = node;
    return node;
  }

  // What graph static compilation does with a new graph.
  void Populate() {
    const PipelineShape target = ComputeTargetPipelineShape(*graph_);
    RefitStripeConfigurations(target, device_->ipu_desc(), graph_.get());
    // Has to follow the re-fit, as it takes the channels from the first stripe configuration.
    SetUpTransferNodes(graph_.get());
  }

  // Creates the job of the current graph and binds one new device buffer each to the input and
  // output nodes. Call it once per test, after the last BindNodes: job_ holds a single job, and
  // the buffers go to the nodes that in_ and out_ name at that moment.
  OskJobHandle FinalizedJob(uint64_t width, uint64_t height) {
    EXPECT_EQ(OskCreateJob(graph_.get(), &job_), OSK_SUCCESS);
    OskFinalizeBufferInfo infos[2] = {};
    int count = 0;
    for (OskNodeHandle node : {in_, out_}) {
      infos[count].node_handle = node;
      infos[count].config.buffer_type = OSK_DEVICE_BUFFER;
      OskDeviceBufferHandle buffer = nullptr;
      // Two bytes a pixel: 640 x 480 needs 614400 bytes.
      EXPECT_EQ(OskCreateDeviceBufferSimple(width * height * 2, 0, &buffer), OSK_SUCCESS);
      buffers_.push_back(buffer);
      infos[count].config.buffer_handle = buffer;
      // Neighbouring pixels are 2 bytes apart and rows follow without gaps, so a width of 1000
      // gives a row stride of 2000.
      const uint64_t strides[4] = {2, width * 2, 0, 2};
      memcpy(infos[count].config.strides, strides, sizeof(strides));
      ++count;
    }
    EXPECT_EQ(OskFinalizeBuffers(job_, infos, count), OSK_SUCCESS);
    return job_;
  }

  // Per image transfer set up on `channel`: the line-buffer x offset, the
  // width and the DRAM position relative to the first one.
  struct DriverImage {
    int32_t lb_x;
    int32_t width;
    int64_t dram_delta;
    bool operator==(const DriverImage& o) const {
      return lb_x == o.lb_x && width == o.width && dram_delta == o.dram_delta;
    }
  };
  // Reads the transfers back from the fake driver's journal in the order they were set up, leaving
  // out other channels and transfers that do not run between DRAM and the line buffer.
  std::vector<DriverImage> DriverImages(int32_t channel) {
    std::vector<DriverImage> images;
    int64_t first = 0;
    for (const auto& e : fake_.JournalOf(mosaro_driver::MO_SETUP_DMA_TRANSFER)) {
      mosaro_driver::DmaTransferV1 t;
      // Only a record of exactly this size can be copied into the struct; others are skipped.
      if (e.record.size() != sizeof(t)) continue;
      memcpy(&t, e.record.data(), sizeof(t));
      if (t.channel_id != channel) continue;
      // The direction decides which end of the transfer is the DRAM side and which is the line
      // buffer, so inputs and outputs can be compared in one form.
      const bool in = t.transfer_type == mosaro_driver::DMA_DRAM_TO_LBP;
      if (!in && t.transfer_type != mosaro_driver::DMA_LBP_TO_DRAM) continue;
      const auto& dram = in ? t.source.dram : t.destination.dram;
      const auto& lbp = in ? t.destination.lbp : t.source.lbp;
      // The position is a host address or an offset into a shared buffer. Only differences from
      // the first image are kept, so the two forms need no common base.
      const int64_t position = dram.kind == mosaro_driver::DRAM_USER_ADDRESS
                                   ? static_cast<int64_t>(dram.u.host_address)
                                   : dram.u.shared.share_offset_bytes;
      // The first image sets the base and so always has a delta of 0.
      if (images.empty()) first = position;
      images.push_back({lbp.offset_x, t.image.width, position - first});
    }
    return images;
  }

  // The "Image resizer" events of the profile written while `run` ran.
  template <typename Run>
  int ResizerEvents(Run run) {
    // Counts only the events written during the call, so earlier fits do not add to the result.
    int count = 0;
    for (const osk_testing::ProfileEvent& e : osk_testing::ProfileEventsWhile(run)) {
      if (e.mosaro.type() == profiler::MosaroTimeslice::IMAGE_RESIZER) {
        EXPECT_EQ(e.mosaro.log_info(), "Image resizer");
        ++count;
      }
    }
    return count;
  }

  // The template that MakeGraph copies; tests edit it before building the graph.
  PipelineIr ir_;
  std::unique_ptr<OskCompiledGraph> graph_;
  // Not owned: points into the graph's compiled application.
  mapping::DataBlob* scale_blob_ = nullptr;
  OskJobHandle job_ = nullptr;
  OskNodeHandle in_ = nullptr;
  OskNodeHandle out_ = nullptr;
  // Every node created by a test, including those BindNodes has since replaced.
  std::vector<OskNodeHandle> nodes_;
  std::vector<OskDeviceBufferHandle> buffers_;
};

TEST_F(StaticResizerTest, CompileSizeChangesNothing) {
  MakeGraph();
  // Leaves the target shape of the 640 x 480 nodes in the graph, which is what lets the job below
  // find nothing to do.
  Populate();
  ASSERT_EQ(graph_->stripe_configurations().size(), 1u);
  // Compared after the call to show that the remembered shape was not rewritten either.
  const std::string before = graph_->target_shape.SerializeAsString();
  OskJobHandle job = FinalizedJob(640, 480);
  EXPECT_EQ(ResizerEvents(
                [&] { EXPECT_EQ(OskStaticUpdateImageDimensionsIfNecessary(job), OSK_SUCCESS); }),
            0);
  EXPECT_EQ(graph_->stripe_configurations().size(), 1u);
  EXPECT_EQ(graph_->target_shape.SerializeAsString(), before);
  EXPECT_EQ(OskExecuteJob(job), OSK_SUCCESS);
}

// A graph that no population fitted remembers no shape: its first job
// re-fits it, even at the compile size.
TEST_F(StaticResizerTest, UnfittedGraphIsFittedByItsFirstJob) {
  // Without Populate there is neither a target shape nor a stripe configuration, so the nodes'
  // shape differs from the remembered one.
  MakeGraph();
  OskJobHandle job = FinalizedJob(640, 480);
  EXPECT_EQ(ResizerEvents(
                [&] { EXPECT_EQ(OskStaticUpdateImageDimensionsIfNecessary(job), OSK_SUCCESS); }),
            1);
  EXPECT_EQ(graph_->stripe_configurations().size(), 1u);
  EXPECT_GT(graph_->target_shape.stage_shapes_size(), 0);
}

TEST_F(StaticResizerTest, WiderImageIsRefittedAndRunsStripeByStripe) {
  // Must come before MakeGraph, which copies ir_ into the graph.
  DropRepeatImagePadding();
  MakeGraph();
  // Fits the graph to 640 columns first, so that the wider nodes bound next differ from the
  // remembered shape.
  Populate();
  // The hand-out of the prepared graph with nodes of the caller's size.
  BindNodes(1000, 480);
  // The new nodes have no channels yet. They are filled from the stripes of the 640 fit, which the
  // job's re-fit then replaces.
  SetUpTransferNodes(graph_.get());
  OskJobHandle job = FinalizedJob(1000, 480);
  EXPECT_EQ(ResizerEvents(
                [&] { EXPECT_EQ(OskStaticUpdateImageDimensionsIfNecessary(job), OSK_SUCCESS); }),
            1);
  const PipelineShape target = ComputeTargetPipelineShape(*graph_);
  EXPECT_EQ(RangeText(target.stage_shapes().at(0)), "0:999/0:479/0:0");
  EXPECT_EQ(RangeText(target.stage_shapes().at(2)), "0:999/0:479/0:0");
  // Splits the same target independently of the resizer, to give the expected number of stripes.
  const mapping::PipelineShapeSplitter splitter(ir_.reshape_info(), ir_.pipeline_shape());
  const size_t stripes = splitter.Split(target).size();
  ASSERT_GE(stripes, 2u);
  const auto& configurations = graph_->stripe_configurations();
  ASSERT_EQ(configurations.size(), stripes);
  for (size_t i = 0; i < stripes; ++i) EXPECT_EQ(configurations[i].stripe_id, int32_t(i));
  EXPECT_TRUE(mapping::PipelineShapesEqual(graph_->target_shape, target));

  // Leaves only the transfers set up by the run below in the journal.
  fake_.ClearJournal();
  ASSERT_EQ(OskExecuteJob(job), OSK_SUCCESS);
  // Each stripe's own offsets: a positive image offset moves the DRAM
  // address (2 bytes a pixel) and the line-buffer offset.
  for (int32_t channel : {0, 3}) {
    std::vector<DriverImage> expected;
    // Channel 0 is the input's and channel 3 the output's; the first stripe's offset is the base
    // that the expected DRAM deltas are counted from.
    const int32_t first_x =
        configurations.front().dma_channel_configurations.at(channel).image_offset.x;
    for (const StripeConfiguration& config : configurations) {
      const DmaChannelInfo& info = config.dma_channel_configurations.at(channel);
      // A negative offset counts as 0 here. With a first offset of -4 and a later one of 400, the
      // bases are 0 and 400 and the expected delta is 2 * 400 = 800 bytes.
      const int32_t x = std::max(info.image_offset.x, 0);
      expected.push_back(
          {info.linebuffer_offset.x + x,
           static_cast<int32_t>(info.image_region.right - info.image_region.left + 1),
           2 * int64_t{x - std::max(first_x, 0)}});
    }
    EXPECT_EQ(DriverImages(channel), expected) << "channel " << channel;
    // Guards against a run in which each stripe moves the same part of the image, where equal
    // expectations alone would prove little.
    EXPECT_NE(expected.front().dram_delta, expected.back().dram_delta) << "channel " << channel;
  }

  // The sizes are unchanged since the re-fit, so the remembered shape now matches and the second
  // call leaves the stripes alone.
  EXPECT_EQ(ResizerEvents(
                [&] { EXPECT_EQ(OskStaticUpdateImageDimensionsIfNecessary(job), OSK_SUCCESS); }),
            0);
  EXPECT_EQ(graph_->stripe_configurations().size(), stripes);
}

TEST_F(StaticResizerTest, TransferNodesGetTerminalsAndFirstStripeChannels) {
  DropRepeatImagePadding();
  MakeGraph(1000, 480);
  const PipelineShape target = ComputeTargetPipelineShape(*graph_);
  RefitStripeConfigurations(target, device_->ipu_desc(), graph_.get());
  // With a single stripe the test could not tell the first one's channels from another's.
  ASSERT_GE(graph_->stripe_configurations().size(), 2u);
  SetUpTransferNodes(graph_.get());
  const StripeConfiguration& first = graph_->stripe_configurations().front();
  EXPECT_EQ(graph_->linebuffer_configurations.size(), first.linebuffer_configurations.size());
  EXPECT_EQ(graph_->linebuffer_configurations.begin()->first,
            first.linebuffer_configurations.begin()->first);

  const GraphTransferNode& in = graph_->transfer_nodes.at(in_);
  EXPECT_EQ(in.dma_node_id, 0);
  EXPECT_EQ(in.source_terminal, DMA_CHANNEL_TERMINAL_DRAM);
  EXPECT_EQ(in.destination_terminal, DMA_CHANNEL_TERMINAL_LBP);
  ASSERT_EQ(in.dma_channel.size(), 1u);
  // Taken together with the region below, this shows that the node got the first stripe's channel
  // and not only the right id.
  EXPECT_EQ(in.dma_channel[0].channel_id, 0);
  EXPECT_EQ(in.dma_channel[0].image_region, first.dma_channel_configurations.at(0).image_region);

  const GraphTransferNode& out = graph_->transfer_nodes.at(out_);
  EXPECT_EQ(out.source_terminal, DMA_CHANNEL_TERMINAL_LBP);
  EXPECT_EQ(out.destination_terminal, DMA_CHANNEL_TERMINAL_DRAM);
  ASSERT_EQ(out.dma_channel.size(), 1u);
  EXPECT_EQ(out.dma_channel[0].channel_id, 3);
  EXPECT_EQ(out.dma_channel[0].image_offset, first.dma_channel_configurations.at(3).image_offset);
}

TEST_F(StaticResizerTest, GraphWithoutItsOwnIrIsMarkedFitted) {
  DropRepeatImagePadding();
  MakeGraph(1000, 480);
  // Set after MakeGraph, which turns it on. The IR itself stays in place, because the re-fit still
  // needs it to compute the stripes.
  graph_->has_pipeline_ir = false;
  graph_->requires_dimension_update = true;
  RefitStripeConfigurations(ComputeTargetPipelineShape(*graph_), device_->ipu_desc(), graph_.get());
  EXPECT_FALSE(graph_->requires_dimension_update);
  // The shape is not remembered for such a graph, so the flag alone records that it is fitted.
  EXPECT_EQ(graph_->target_shape.stage_shapes_size(), 0);
  EXPECT_FALSE(graph_->stripe_configurations().empty());
}

TEST_F(StaticResizerTest, NodeRanges) {
  // In the second case the ends are -4 + 16 - 1 = 11, 10 + 8 - 1 = 17 and 1 + 2 - 1 = 2. The third
  // starts at the largest int32 with extent 1, so it ends where it starts and just fits; its
  // fourth dimension shows that a node may exceed the layout.
  const struct {
    std::vector<uint64_t> extents;
    std::vector<int64_t> mins;
    const char* range;
  } cases[] = {
      {{4032, 3024, 1}, {0, 0, 0}, "0:4031/0:3023/0:0"},
      {{16, 8, 2}, {-4, 10, 1}, "-4:11/10:17/1:2"},
      {{1, 1, 1, 7},
       {std::numeric_limits<int32_t>::max(), 0, 0, 0},
       "2147483647:2147483647/0:0/0:0/0:6"},
  };
  MakeGraph();
  for (const auto& c : cases) {
    // A leftover "__output" node would compete for stage 2, where the first shape inserted stays.
    graph_->transfer_nodes.clear();
    AddNode("__output", OSK_MEMORY_WRITE, Shape(c.extents, c.mins));
    EXPECT_EQ(RangeText(ComputeTargetPipelineShape(*graph_).stage_shapes().at(2)), c.range);
  }
}

TEST_F(StaticResizerTest, NodeRefusals) {
  MakeGraph();
  // Each refusal starts from an empty node list, so that the node under test is the one that dies.
  // The death checks run in a child process and leave this graph usable.
  graph_->transfer_nodes.clear();
  AddNode("__nowhere", OSK_MEMORY_WRITE, Shape({640, 480, 1}));
  EXPECT_DEATH(ComputeTargetPipelineShape(*graph_), "Cannot find stage with name: __nowhere");
  graph_->transfer_nodes.clear();
  // One dimension fewer than the transfer's layout asks for.
  AddNode("__output", OSK_MEMORY_WRITE, Shape({640, 480}));
  EXPECT_DEATH(ComputeTargetPipelineShape(*graph_),
               "osk_shape.dimensions >= layout.num_dimensions()");
  // In 32 bits the end would wrap into a reversed range.
  graph_->transfer_nodes.clear();
  // The end would be 2147483637 + 100 - 1 = 2147483736, which is 89 above the largest int32.
  AddNode("__output", OSK_MEMORY_WRITE,
          Shape({100, 480, 1}, {std::numeric_limits<int32_t>::max() - 10, 0, 0}));
  EXPECT_DEATH(ComputeTargetPipelineShape(*graph_), "does not fit int32");
  graph_->transfer_nodes.clear();
  // 2^40 is over the 2^32 cap on extents, so this dies before the end is computed.
  AddNode("__output", OSK_MEMORY_WRITE, Shape({uint64_t{1} << 40, 480, 1}));
  EXPECT_DEATH(ComputeTargetPipelineShape(*graph_), "extent");
}

// The copy stage is a global reduction stage fed by "__input" through
// edge 2. A second input, "__extra" (stage 3, buffer 2, edge 4), feeds it
// too when `second_input` is set.
void FeedReduction(PipelineIr* ir, int32_t scale, int32_t divisor, int32_t o1, int32_t o2,
                   bool second_input) {
  // Only x is changed; y keeps the fixture's parameters, which is why the expected y ranges do not
  // vary between the cases.
  auto* params = ir->mutable_reshape_info()->mutable_edge(2)->mutable_coordinate_parameters();
  params->mutable_dimension(0)->set_scale(scale);
  params->mutable_dimension(0)->set_divisor(divisor);
  params->mutable_dimension(0)->mutable_offset()->set_start(o1);
  params->mutable_dimension(0)->mutable_offset()->set_end(o2);
  if (!second_input) return;
  auto* graph = ir->mutable_pipeline_graph();
  pipeline_ir::Stage& stage = (*graph->mutable_stage_map())[3];
  // Copying the input's stage brings along its layout and its direction from host to IPU, without
  // which the feeder would be skipped. The name and the output buffer are then made its own.
  stage = graph->stage_map().at(0);
  stage.mutable_transfer()->set_name("__extra");
  stage.clear_output_buffer_id();
  stage.add_output_buffer_id(2);
  pipeline_ir::Buffer& buffer = (*graph->mutable_buffer_map())[2];
  buffer.set_name("__extra");
  buffer.set_writer_stage_id(3);
  // The target shape finds the reduction stage through this reader list; the stage's input list,
  // set next, is the other side of the same link.
  buffer.add_reader_stage_id(1);
  (*graph->mutable_stage_map())[1].add_input_buffer_id(2);
  auto* reshape = ir->mutable_reshape_info();
  (*reshape->mutable_buffer_node_map())[2] = 22;
  auto* edge = reshape->add_edge();
  *edge = reshape->edge(2);
  // 22 is the id given to buffer 2 in the node map above. The new edge starts as a copy of edge 2
  // and so differs only in its source and its x transform; its index is then added to the incoming
  // list so that a lookup can find it.
  edge->set_source_id(22);
  auto* extra = edge->mutable_coordinate_parameters()->mutable_dimension(0);
  // Scale and divisor 1 without offsets pass x through unchanged.
  extra->set_scale(1);
  extra->set_divisor(1);
  extra->mutable_offset()->set_start(0);
  extra->mutable_offset()->set_end(0);
  (*reshape->mutable_incoming_edge_index_map())[11].add_entry(reshape->edge_size() - 1);
}

TEST_F(StaticResizerTest, GlobalReductionStageRanges) {
  // The input covers x 0:99. Scale 2 gives 0 to floor(99 / 2) = 49. Scale 1 with divisor 2 and
  // offsets -4 and 4 gives 0 + 4 = 4 to 200 - 4 - 1 = 195. Scale 0 collapses x to 0:0.
  const struct {
    int32_t scale, divisor, o1, o2;
    bool second_input;
    const char* range;
  } cases[] = {
      {2, 1, 0, 0, false, "0:49/0:479"},
      // Rounding is towards minus infinity: (0 - 1) / 2 is -1.
      {2, 1, 1, 0, false, "-1:49/0:479"},
      {1, 2, -4, 4, false, "4:195/0:479"},
      {0, 1, 0, 0, false, "0:0/0:479"},
      // "__extra" covers x 100..299 at scale 1: the union.
      {2, 1, 0, 0, true, "0:299/0:479"},
  };
  for (const auto& c : cases) {
    // Reloaded for each case, because FeedReduction changes ir_ in place and would otherwise build
    // on the case before.
    ir_ = LoadResizerFixture("copy_cluster");
    FeedReduction(&ir_, c.scale, c.divisor, c.o1, c.o2, c.second_input);
    MakeGraph(100, 480);
    if (c.second_input) {
      // 200 columns from 100 on give 100:299, which leaves a gap after the input's 0:49 that the
      // union fills.
      AddNode("__extra", OSK_MEMORY_READ, Shape({200, 480, 1}, {100, 0, 0}));
    }
    const PipelineShape target = ComputeTargetPipelineShape(*graph_);
    EXPECT_EQ(RangeText(target.stage_shapes().at(1)), c.range)
        << c.scale << " " << c.divisor << " " << c.o1 << " " << c.o2;
  }
}

TEST_F(StaticResizerTest, OneDimensionalFeederOfAReductionDies) {
  FeedReduction(&ir_, 1, 1, 0, 0, true);
  MakeGraph(100, 480);
  // A one-dimensional feeder cannot give x and y.
  AddNode("__extra", OSK_MEMORY_READ, Shape({200}));
  // Lowers the layout to one dimension so that the node passes the check against its own layout
  // and reaches the one on the reader's x and y.
  ir_.mutable_pipeline_graph()
      ->mutable_stage_map()
      ->at(3)
      .mutable_transfer()
      ->mutable_layout()
      ->set_num_dimensions(1);
  // MakeGraph has already copied ir_, so the edited IR has to be put into the graph by hand.
  graph_->pipeline_ir_ = std::make_unique<PipelineIr>(ir_);
  EXPECT_DEATH(ComputeTargetPipelineShape(*graph_), "buffer_shape.dimension_size\\(\\) >= 2");
}

TEST_F(StaticResizerTest, PaddingNodesNameTheirBuffers) {
  auto* buffers = ir_.mutable_pipeline_graph()->mutable_buffer_map();
  // The node added below is named "__pad", a prefix of the first three names. Buffer 4 drops out
  // because it has no padding parameter, and buffer 5 because of its name.
  const struct {
    int32_t id;
    const char* name;
    bool padded;
  } extra[] = {{2, "__pad.left", true},
               {3, "__pad.right", true},
               {4, "__pad.plain", false},
               {5, "__other", true}};
  for (const auto& b : extra) {
    pipeline_ir::Buffer& buffer = (*buffers)[b.id];
    buffer.set_name(b.name);
    if (b.padded)
      buffer.mutable_padding_parameter()->set_method(pipeline_ir::PaddingParameter::CONSTANT);
  }
  MakeGraph();
  // 648 columns and 488 rows from -4 on end at 643 and 483.
  AddPaddingNode("__pad", Shape({648, 488}, {-4, -4}));
  const PipelineShape target = ComputeTargetPipelineShape(*graph_);
  // Buffer 0 is the input's own padding.
  ASSERT_EQ(target.buffer_shapes_size(), 3);
  // Its height has no border rows: the input's padding widens x only.
  EXPECT_EQ(RangeText(target.buffer_shapes().at(0)), "-4:643/0:479");
  EXPECT_EQ(RangeText(target.buffer_shapes().at(2)), "-4:643/-4:483");
  EXPECT_EQ(RangeText(target.buffer_shapes().at(3)), "-4:643/-4:483");
}

TEST_F(StaticResizerTest, ScaleFactors) {
  MakeGraph();
  // The parameter holds 65535: scale -1 on the patch's edges 2 and 1.
  scale_blob_->SetParameter("__scale_x", -1, 0);
  // Called directly, without a re-fit, so the edges show just what the patches wrote.
  UpdateScaleFactors(graph_.get());
  const auto& edges = graph_->pipeline_ir()->reshape_info().edge();
  EXPECT_EQ(edges.Get(2).coordinate_parameters().dimension(0).scale(), -1);
  EXPECT_EQ(edges.Get(1).coordinate_parameters().dimension(0).scale(), -1);
  // An edge the patch does not list, and the other dimension of one that it does, keep their
  // scale.
  EXPECT_EQ(edges.Get(0).coordinate_parameters().dimension(0).scale(), 1);
  EXPECT_EQ(edges.Get(2).coordinate_parameters().dimension(1).scale(), 1);
}

TEST_F(StaticResizerTest, ScaleFactorRefusals) {
  using Patch = pipeline_ir::PipelineReshapeInfo::ParameterPatchInfo;
  // Each edit breaks one property of the patch. With 4 edges the valid indices are 0 to 3, so 4 is
  // the first one past the end. The lambdas capture nothing and therefore convert to plain
  // function pointers.
  const struct {
    void (*edit)(Patch*);
    const char* death;
  } cases[] = {
      {[](Patch* p) { p->set_kind(Patch::PATCH_INFO_UNSPECIFIED); }, "PATCH_SCALE_FACTOR"},
      {[](Patch* p) { p->add_edge_index(4); }, "patch __scale_x names edge index 4 of 4 edges"},
      {[](Patch* p) { p->add_edge_index(-1); }, "patch __scale_x names edge index -1"},
      {[](Patch* p) { p->set_parameter_name("__scale_y"); }, "Cannot find data blob for __scale_y"},
  };
  for (const auto& c : cases) {
    // A fresh IR for each case keeps one broken patch from hiding the next.
    ir_ = LoadResizerFixture("copy_cluster");
    c.edit(ir_.mutable_reshape_info()->mutable_parameter_patch_info(0));
    MakeGraph();
    EXPECT_DEATH(UpdateScaleFactors(graph_.get()), c.death);
  }
}

TEST_F(StaticResizerTest, SetUpWithoutStripeConfigurationsDies) {
  // Without Populate the graph has no stripe to take channels from.
  MakeGraph();
  EXPECT_DEATH(SetUpTransferNodes(graph_.get()),
               "!compiled_graph->stripe_configurations\\(\\).empty\\(\\)");
}

}  // namespace
