/*
 * Tests how output transfers are cut into stripes, how stripe configurations are built from
 * stripes, and how an over-subscribed line buffer is split into a chained pair. The striping tests
 * run a small hand-built copy pipeline and compare exact column ranges. The chaining tests work on
 * plain configuration maps without a graph. The configuration tests restore a stored graph, fit
 * its transfers to 100 x 8, pass in stripes that carry the stored shape, and read the result back
 * from the graph. Striping and configuring both change the pipeline they are given, so those tests
 * rely on starting from a newly built fixture or graph.
 */
#include "host_sw/api/striped_graph.h"

#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "base/vlog_is_on.h"
#include "compiler/mapping/pipeline_refit.h"
#include "compiler/mapping/pipeline_shape_record.h"
#include "compiler/representation/testing/pipeline_builder.h"
#include "gtest/gtest.h"
#include "host_sw/api/linebuffer_chaining.h"
#include "host_sw/api/testing/log_records.h"
#include "host_sw/api/testing/restored_graph.h"
#include "platform/android/log.h"

namespace {

using osk_testing::CountLogged;

using base::ImageRegion;
using representation_testing::BufferNamed;
using representation_testing::DmaSpec;
using representation_testing::PipelineBuilder;

// The comma expression raises the verbose level during static initialisation, so the level is
// already set when the test bodies that count logged lines run. The stored `true` only gives the
// expression a variable to initialise.
const bool kStripedGraphVerbose = (base_logging::SetVerboseLevel(2), true);

// The 4 x 4 stride matches that of the copy stage in the fixture, and 100 x 8 is a whole number of
// such steps in both directions (25 by 2).
DmaSpec StridedTransfer(const std::string& name, bool is_input) {
  DmaSpec dma;
  dma.name = name;
  dma.is_input = is_input;
  dma.outside_name = name + "_image";
  dma.stride_x = 4;
  dma.stride_y = 4;
  dma.width = 100;
  dma.height = 8;
  return dma;
}

// in -> input -> copy (stride 4 x 4) -> output -> out, fitted to 100 x 8.
class StripingTest : public ::testing::Test {
 protected:
  // Builds the graph first and fits it afterwards: stages and buffers get their regions only once
  // Finish() has run, and the reference shape is read last. Reading the shape earlier would record
  // it without the 100 x 8 regions.
  StripingTest() {
    PipelineStage* in = b_.AddDmaStage(StridedTransfer("in", true));
    PipelineBuffer* input = b_.AddBuffer(BufferNamed("input"));
    b_.Write(in, input);
    PipelineStage* copy = b_.AddComputeStage("copy", -1, 4, 4);
    b_.Read(copy, input);
    PipelineBuffer* output = b_.AddBuffer(BufferNamed("output"));
    b_.Write(copy, output);
    PipelineStage* out = b_.AddDmaStage(StridedTransfer("out", false));
    b_.Read(out, output);
    b_.Finish();
    for (PipelineStage* stage : b_.pipeline()->stages()) {
      stage->GetBufferDependencies()->Reset(stage);
      stage->set_image_region(ImageRegion(0, 99, 0, 7));
    }
    // Buffers need the same region as the stages around them, and a line-buffer size, before a
    // complete shape can be read from the pipeline.
    for (PipelineBuffer* buffer : {input, output}) {
      buffer->set_image_region(ImageRegion(0, 99, 0, 7));
      buffer->set_preferred_size(LinebufferSize::Fullwidth(4, 0));
      buffer->set_components(base::Range(0, 0));
    }
    original_ = mapping::GetPipelineShape(*b_.pipeline());
  }

  // Uses default options and no buffer-size calculator, so the line buffers of each stripe are
  // computed against `original_`. The call leaves the fixture's pipeline in the last stripe's
  // state.
  std::vector<StripeInfo> Build(const std::vector<DmaShape>& shapes) {
    return StripedGraph::BuildStripingInformation(b_.pipeline(), ipu_desc_, shapes,
                                                  TranslatorOptions(), false, original_);
  }

  // `right` is the last column, inclusive: 99 stands for 100 columns. A `stripe_width` of 0 means
  // that none was given.
  static DmaShape Output(const std::string& name, int64_t right, int32_t stripe_width) {
    return DmaShape{name, false, ImageRegion(0, right, 0, 7), stripe_width};
  }

  PipelineBuilder b_;
  hardware::IpuDescription ipu_desc_;
  mapping::PipelineShape original_;
};

// Lists the regions of one transfer in stripe order. at() throws if a stripe has no region of that
// name, so a missing entry cannot pass unnoticed.
std::vector<ImageRegion> RegionsOf(const std::vector<StripeInfo>& infos, const std::string& name) {
  std::vector<ImageRegion> regions;
  for (const StripeInfo& info : infos) regions.push_back(info.output_regions.at(name));
  return regions;
}

// The requested width of 30 is rounded up to 32, and 100 columns then need four stripes: three of
// 32 and a last one of 100 - 96 = 4.
TEST_F(StripingTest, StripesOfTheRoundedWidthAndTheirShapes) {
  android_log::Clear();
  const DmaShape input{"in", true, ImageRegion(0, 99, 0, 7), 30};  // Inputs are not striped.
  const std::vector<StripeInfo> infos = Build({input, Output("out", 99, 30)});
  ASSERT_EQ(infos.size(), 4u);
  EXPECT_EQ(RegionsOf(infos, "out"),
            (std::vector<ImageRegion>{ImageRegion(0, 31, 0, 7), ImageRegion(32, 63, 0, 7),
                                      ImageRegion(64, 95, 0, 7), ImageRegion(96, 99, 0, 7)}));
  // The log must report the rounded width, not the 30 that was asked for.
  EXPECT_EQ(CountLogged("stripe_width 32, num_stripes 4"), 1);
  for (size_t k = 0; k < infos.size(); ++k) {
    EXPECT_EQ(infos[k].stripe_id, static_cast<int32_t>(k));
    EXPECT_EQ(infos[k].output_regions.size(), 1u);
    // The output transfer's stage covers its stripe in the stripe's shape.
    const int32_t out_id = b_.stage("out")->stage_id();
    const ImageRegion& stage_region = infos[k].pipeline_shape.stage_shape_map_.at(out_id);
    // Inclusion is checked instead of equality, since the stage may cover more than the stripe it
    // has to produce.
    EXPECT_TRUE(stage_region.DoesInclude(infos[k].output_regions.at("out"))) << k;
  }
  // The pipeline is left in the last stripe's state.
  const DmaOperation* dma = b_.stage("out")->dma_operation();
  // The last stripe covers columns 96 to 99, so the origin is 96 and both buffer descriptions are
  // 99 - 96 + 1 = 4 wide. A change that updated only one description would be caught here.
  EXPECT_EQ(dma->origin_x, 96);
  EXPECT_EQ(dma->buffer_desc->width_, 4);
  EXPECT_EQ(dma->second_buffer_desc->width_, 4);
}

// 40 is already a multiple of 4, so the plain cut would be 0-39, 40-79 and 80-99. The last one, 20
// columns wide, grows to the left until it has 32 columns and starts at 68; its right edge stays
// at 99. Columns 68 to 79 are therefore covered by two stripes.
TEST_F(StripingTest, WideStripesWidenTheNarrowLastOne) {
  const std::vector<StripeInfo> infos = Build({Output("out", 99, 40)});
  EXPECT_EQ(RegionsOf(infos, "out"),
            (std::vector<ImageRegion>{ImageRegion(0, 39, 0, 7), ImageRegion(40, 79, 0, 7),
                                      ImageRegion(68, 99, 0, 7)}));
}

// Even without striping the caller gets one entry, so code that walks the list still handles the
// whole image once.
TEST_F(StripingTest, NoStripeWidthGivesOneStripeWithoutRegions) {
  const std::vector<StripeInfo> infos = Build({Output("out", 99, 0)});
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].stripe_id, 0);
  EXPECT_TRUE(infos[0].output_regions.empty());
}

// "other" has no stage in the fixture's pipeline; the test needs only its shape entry, because the
// stripe counts come from the shapes passed in.
TEST_F(StripingTest, ANodeOneStripeShortGetsAnExtraStripe) {
  android_log::Clear();
  // 100 columns by 32: 4 stripes; 96 columns by 32: 3, then 92-95.
  const std::vector<StripeInfo> infos = Build({Output("out", 99, 32), Output("other", 95, 32)});
  ASSERT_EQ(infos.size(), 4u);
  EXPECT_EQ(infos[3].output_regions.at("other"), ImageRegion(92, 95, 0, 7));
  // The third stripe keeps its full 32 columns although the extra one repeats its last four.
  EXPECT_EQ(infos[2].output_regions.at("other"), ImageRegion(64, 95, 0, 7));
  EXPECT_EQ(CountLogged("Adding extra stripe for other due to inconsistent stripe numbers: "), 1);
}

// In the first call 100 columns by 20 give 5 stripes and 96 by 32 give 3, a difference of two,
// which an extra stripe cannot make up. In the second, one output has a width and the other has
// none. Each EXPECT_DEATH runs its call in a child process, so the first leaves the pipeline here
// unchanged for the second.
TEST_F(StripingTest, InconsistentOutputsAreFatal) {
  EXPECT_DEATH(Build({Output("out", 99, 20), Output("other", 95, 32)}),
               "num_stripes_range.GetLength\\(\\) <= 2.*Output nodes have different number of "
               "stripes \\(differeice > 1\\)");
  EXPECT_DEATH(Build({Output("out", 99, 32), Output("other", 95, 0)}),
               "Not all DMA output nodes have user specified stripe width: other");
}

// `fb_rows` is set to 4 as a marker, by which the chaining test sees that fields other than the
// consumer count are carried over to the new entry.
LinebufferConfig Consumers(int32_t consumers) {
  LinebufferConfig config;
  config.num_consumers = consumers;
  config.fb_rows = 4;
  return config;
}

// With a limit of 8, a line buffer with 11 readers keeps 8 and passes 3 to the next id. Splitting
// happens once per entry: 20 readers become 8 and 12, and the 12 stay together although they
// exceed the limit. Both halves are marked as chained.
TEST(ChainLinebufferConfigsTest, ReadersBeyondThePoolLimitMoveToTheNextLineBuffer) {
  hardware::LbpDescription lbp;
  lbp.max_num_line_buffer_consumers = 8;
  lbp.max_num_line_buffers = 8;
  struct Case {
    const char* what;
    std::map<LinebufferIdentifier, LinebufferConfig> in;
    // (id, consumers, chained) of every entry afterwards.
    std::vector<std::tuple<LinebufferIdentifier, int32_t, bool>> out;
  };
  const Case cases[] = {
      {"11 readers, limit 8", {{{0, 2}, Consumers(11)}}, {{{0, 2}, 8, true}, {{0, 3}, 3, true}}},
      {"at the limit", {{{0, 2}, Consumers(8)}}, {{{0, 2}, 8, false}}},
      {"a rest above the limit is not split again",
       {{{1, 4}, Consumers(20)}, {{1, 0}, Consumers(1)}},
       {{{1, 0}, 1, false}, {{1, 4}, 8, true}, {{1, 5}, 12, true}}},
  };
  for (const Case& c : cases) {
    std::map<LinebufferIdentifier, LinebufferConfig> map = c.in;
    ChainLinebufferConfigs(lbp, &map);
    ASSERT_EQ(map.size(), c.out.size()) << c.what;
    // The expected entries are written in the key order of the map, so one iterator can walk both
    // in step.
    auto it = map.begin();
    for (const auto& [id, consumers, chained] : c.out) {
      EXPECT_EQ(it->first, id) << c.what;
      EXPECT_EQ(it->second.num_consumers, consumers) << c.what;
      EXPECT_EQ(it->second.enable_chaining, chained) << c.what;
      EXPECT_EQ(it->second.fb_rows, 4) << c.what;  // Everything else is copied.
      ++it;
    }
  }
}

// Every row asks for 9 consumers against a limit of 8, so that a split is needed, and then breaks
// one condition of it: the id must be even, the next id must be below 7 (6 + 1 is not), the entry
// must not be chained already, and the next id must be free.
TEST(ChainLinebufferConfigsDeathTest, Refusals) {
  hardware::LbpDescription lbp;
  lbp.max_num_line_buffer_consumers = 8;
  lbp.max_num_line_buffers = 7;
  struct Case {
    std::map<LinebufferIdentifier, LinebufferConfig> map;
    const char* message;
  };
  LinebufferConfig chained = Consumers(9);
  chained.enable_chaining = true;
  const Case cases[] = {
      {{{{0, 3}, Consumers(9)}}, "lb_id % 2 == 0"},
      {{{{0, 6}, Consumers(9)}}, "Check failed: chained_lb_id < lbp_desc.max_num_line_buffers"},
      {{{{0, 2}, chained}}, "Check failed: !config.enable_chaining "},
      {{{{0, 2}, Consumers(9)}, {{0, 3}, Consumers(1)}},
       "linebuffer_config_map->count\\(pair.first\\) == 0"},
  };
  for (const Case& c : cases) {
    // The table is const and the function edits its map in place, so it is given a copy.
    std::map<LinebufferIdentifier, LinebufferConfig> map = c.map;
    EXPECT_DEATH(ChainLinebufferConfigs(lbp, &map), c.message) << c.message;
  }
}

// The restored graph of the fixture with its transfers fitted to 100 x 8,
// as the dimension updater leaves them before striping.
class StripeConfigurationsTest : public ::testing::Test {
 protected:
  StripeConfigurationsTest() : StripeConfigurationsTest(hardware::IpuDescription()) {}
  // Takes the device description and the stored graph as parameters so that derived fixtures can
  // vary both while sharing the fitting of the transfers below.
  explicit StripeConfigurationsTest(const hardware::IpuDescription& ipu_desc,
                                    const precompiled_graph_proto::PrecompiledGraph& message =
                                        osk_testing::RestoredGraphMessage())
      : ipu_desc_(ipu_desc) {
    restored_ = std::make_unique<osk_testing::RestoredGraph>(message, ipu_desc_);
    Pipeline* pipeline = graph()->pipeline();
    for (const char* name : {"__osk_internal_node_ininput", "__osk_internal_node_outoutput"}) {
      mapping::UpdateTransferRegion(mapping::NamedRegion{name, ImageRegion(0, 99, 0, 7)},
                                    pipeline->FindDmaStage(name)->dma_operation());
    }
  }

  OskCompiledGraph* graph() { return restored_->graph(); }

  // `count` stripes of the stored shape, without output regions.
  std::vector<StripeInfo> Stripes(int count) const {
    // All stripes get the same shape and differ only in their id, so differences between the
    // resulting configurations come from a stripe's place in the list and not from its geometry.
    std::vector<StripeInfo> stripes(count);
    for (int k = 0; k < count; ++k) {
      stripes[k].stripe_id = k;
      stripes[k].pipeline_shape = graph_shape();
    }
    return stripes;
  }
  const mapping::PipelineShape& graph_shape() const {
    return restored_->graph()->mapping_info()->pipeline_shape;
  }

  // Declared before `restored_`, whose construction uses it: members are initialised in
  // declaration order and destroyed in reverse.
  hardware::IpuDescription ipu_desc_;
  std::unique_ptr<osk_testing::RestoredGraph> restored_;
};

// Two stripes are the smallest list that shows the special role of the first, which alone keeps
// the y symbols.
TEST_F(StripeConfigurationsTest, OnePerStripeFromTheMappedStagesAndBuffers) {
  graph()->stripe_configurations_.resize(5);  // Replaced, not appended to.
  StripedGraph::BuildStripeConfigurations(Stripes(2), graph());
  const std::vector<StripeConfiguration>& configs = graph()->stripe_configurations();
  ASSERT_EQ(configs.size(), 2u);

  // k's symbols that the STP's blob holds; "__k.end.1" and the update bound
  // of its input are held by none and dropped. Later stripes keep no y symbols.
  const std::map<std::string, int64_t> first = {
      {"__k.end.0", 100}, {"__k.start.0", 0}, {"__k.start.1", 0}};
  EXPECT_EQ(configs[0].stp_symbols.at(1), first);
  const std::map<std::string, int64_t> second = {{"__k.end.0", 100}, {"__k.start.0", 0}};
  EXPECT_EQ(configs[1].stp_symbols.at(1), second);
  const std::vector<LateBoundSymbol>& late = configs[0].late_bound_symbols.at(1);
  // The records follow the name order of the symbol map, which is why index 0 is "__k.end.0" and
  // index 2 is "__k.start.1".
  ASSERT_EQ(late.size(), 3u);
  EXPECT_EQ(late[0].value, 100);
  EXPECT_EQ(late[0].blob, restored_->blob());
  EXPECT_EQ(late[0].parameter_location, 1);  // "__k.end.0".
  EXPECT_EQ(late[2].parameter_location, 2);  // "__k.start.1".

  for (const StripeConfiguration& config : configs) {
    // One line buffer for each of the two buffers, at ids 0 and 2; the channels below must point
    // at the same ids.
    ASSERT_EQ(config.linebuffer_configurations.size(), 2u);
    const LinebufferConfig& output =
        config.linebuffer_configurations.at(LinebufferIdentifier{0, 2});
    EXPECT_EQ(output.image_width, 100);
    EXPECT_EQ(output.fb_base_addr, 4096);
    EXPECT_EQ(output.num_consumers, 1);
    EXPECT_FALSE(output.enable_chaining);

    ASSERT_EQ(config.dma_channel_configurations.size(), 2u);
    const DmaChannelInfo& in = config.dma_channel_configurations.at(0);
    EXPECT_EQ(in.linebuffer_address.lb_id, 0);
    EXPECT_EQ(in.image_region, ImageRegion(0, 99, 0, 7));
    // Filling a 100-column buffer: the 64-word default sheet stays.
    EXPECT_EQ(in.sheet_size, (CoordinatePair{64, 4}));
    const DmaChannelInfo& out = config.dma_channel_configurations.at(1);
    EXPECT_EQ(out.linebuffer_address.lb_id, 2);
    EXPECT_EQ(out.image_region, ImageRegion(0, 99, 0, 7));
    EXPECT_EQ(out.image_offset, (CoordinatePair{0, 0}));
    EXPECT_EQ(out.component_range.start, 0);
    EXPECT_EQ(out.component_range.end, 0);
    EXPECT_EQ(out.retry_interval, 0);
  }
}

// A stored DMA stage has no stripe height: its channels take the graph's
// DMA sheet height, the translator option that also sizes their sheets.
TEST(RestoredStripeHeightTest, ChannelsTakeTheStoredSheetHeight) {
  // The first row leaves the option out and expects 4 rows; the others store it as text, as the
  // message does for its options.
  const struct {
    const char* option_value;  // Of dma_transfer_sheet_height_rows; null: not stored.
    int32_t stripe_height;
  } cases[] = {{nullptr, 4}, {"8", 8}, {"16", 16}};
  for (const auto& c : cases) {
    precompiled_graph_proto::PrecompiledGraph message = osk_testing::RestoredGraphMessage();
    if (c.option_value != nullptr) {
      message.mutable_translator_options()->add_option_name("dma_transfer_sheet_height_rows");
      message.mutable_translator_options()->add_option_value(c.option_value);
    }
    // The option has to be in the message before this point, because the stages already carry the
    // resulting sheet height right after restoring.
    osk_testing::RestoredGraph restored(message, hardware::IpuDescription());
    Pipeline* pipeline = restored.graph()->pipeline();
    for (PipelineStage* stage : pipeline->dma_stages()) {
      EXPECT_EQ(stage->dma_operation()->default_sheet_height, c.stripe_height);
      mapping::UpdateTransferRegion(
          mapping::NamedRegion{stage->dma_operation()->name, ImageRegion(0, 99, 0, 7)},
          stage->dma_operation());
    }
    std::vector<StripeInfo> stripes(1);
    stripes[0].pipeline_shape = restored.graph()->mapping_info()->pipeline_shape;
    StripedGraph::BuildStripeConfigurations(stripes, restored.graph());
    const StripeConfiguration& config = restored.graph()->stripe_configurations()[0];
    ASSERT_EQ(config.dma_channel_configurations.size(), 2u);
    // The image has only 8 rows, so the case of 16 also shows that the sheet height is not cut
    // down to the image height.
    for (const auto& [id, channel] : config.dma_channel_configurations) {
      EXPECT_EQ(channel.stripe_height, c.stripe_height) << "channel " << id;
      EXPECT_EQ(channel.sheet_size.y, c.stripe_height) << "channel " << id;
    }
  }
}

// Copies the mapping entry by entry and changes only the allocation of buffer 1, `output`. Stages
// and channels must be copied too, so that the allocation is the only thing that differs.
TEST_F(StripeConfigurationsTest, ALineBufferSmallerThanTheStripeNeedsIsFatal) {
  auto* info = graph()->mapping_info_.get();
  mapping::PipelineMapping smaller;
  for (const auto& [stage, stp] : info->pipeline_mapping.compute_stages()) {
    smaller.AddComputeStage(stage, stp);
  }
  for (const auto& [stage, channels] : info->pipeline_mapping.dma_stages()) {
    smaller.AddDmaStage(stage, channels);
  }
  // The pair is taken by value, so `placement` can be edited without touching the mapping that is
  // being read.
  for (auto [key, placement] : info->pipeline_mapping.buffers()) {
    if (key.first == 1) placement.allocated_size = 16;
    smaller.AddBuffer(key.first, key.second, placement);
  }
  // Replaced only after the loops, which still iterate over the old mapping.
  info->pipeline_mapping = smaller;
  EXPECT_DEATH(StripedGraph::BuildStripeConfigurations(Stripes(1), graph()),
               "required_size <= allocated_size.*Allocated size is smaller than required size: 16 "
               "vs [0-9]+, buffer1\\(output\\)");
}

TEST_F(StripeConfigurationsTest, BrokenInputsAreFatal) {
  EXPECT_DEATH(StripedGraph::BuildStripeConfigurations({}, graph()),
               "Check failed: !stripe_info_list.empty\\(\\) ");
  // Only the transfer node goes; the pipeline and its mapping still hold the DMA stage, which then
  // finds no node of its name.
  graph()->transfer_nodes.erase(restored_->output());
  EXPECT_DEATH(StripedGraph::BuildStripeConfigurations(Stripes(1), graph()),
               "No transfer node for DMA stage __osk_internal_node_outoutput");
}

// The fixture's graph with a second, unmapped transfer out of `output`:
// the line buffer of `output` then has two readers.
precompiled_graph_proto::PrecompiledGraph TwoReaderMessage() {
  precompiled_graph_proto::PrecompiledGraph message = osk_testing::RestoredGraphMessage();
  precompiled_graph_proto::PipelineGraph* graph = message.mutable_pipeline_graph();
  precompiled_graph_proto::PipelineStage* stage = graph->add_stage();
  stage->set_name("out2");
  stage->set_stage_id(3);
  stage->set_program_or_dma_name("__osk_internal_node_outcopy");
  stage->set_dma_buffer_name("copy_image");
  stage->add_input_buffer_id(1);
  graph->mutable_buffer(1)->add_reader_stage_id(3);
  // add_edge() has already made the list one longer, so the edge that was last before is now at
  // size - 2.
  precompiled_graph_proto::PipelineEdge* edge = graph->add_edge();
  *edge = graph->edge(graph->edge_size() - 2);  // The edge into "out".
  // Set after the copy, which would otherwise overwrite it; the edge keeps the source it was
  // copied with.
  edge->set_dest("out2");
  precompiled_graph_proto::StageShape* shape = message.mutable_pipeline_shape()->add_stage_shape();
  *shape = message.pipeline_shape().stage_shape(2);
  // The copied shape brought the id of its original along, so the new id must be written last.
  shape->set_stage_id(3);
  return message;
}

// A limit of one consumer makes the two readers of `output` too many. In the tests below, version
// 1 is a pool that chains and version 0 one that does not.
hardware::IpuDescription OneConsumerPool(int32_t lbp_version) {
  hardware::IpuDescription ipu_desc;
  ipu_desc.lbp_desc.max_num_line_buffer_consumers = 1;
  ipu_desc.lbp_desc.lbp_version = lbp_version;
  return ipu_desc;
}

class ChainingPoolTest : public StripeConfigurationsTest {
 protected:
  ChainingPoolTest() : StripeConfigurationsTest(OneConsumerPool(1), TwoReaderMessage()) {}
};
class NonChainingPoolTest : public StripeConfigurationsTest {
 protected:
  NonChainingPoolTest() : StripeConfigurationsTest(OneConsumerPool(0), TwoReaderMessage()) {}
};

// Two readers against a limit of one split into 1 + 1 on line buffers 2 and 3. The input's line
// buffer 0 has a single reader and stays unchained, which makes three entries.
TEST_F(ChainingPoolTest, ALineBufferWithTooManyReadersBecomesAChainedPair) {
  StripedGraph::BuildStripeConfigurations(Stripes(1), graph());
  const auto& lbs = graph()->stripe_configurations()[0].linebuffer_configurations;
  ASSERT_EQ(lbs.size(), 3u);
  for (int32_t lb : {2, 3}) {
    EXPECT_EQ(lbs.at(LinebufferIdentifier{0, lb}).num_consumers, 1) << lb;
    EXPECT_TRUE(lbs.at(LinebufferIdentifier{0, lb}).enable_chaining) << lb;
  }
  EXPECT_FALSE(lbs.at(LinebufferIdentifier{0, 0}).enable_chaining);
}

// Same graph and same limit, but without chaining the count of 2 stays on one line buffer, above
// the limit, and building still succeeds.
TEST_F(NonChainingPoolTest, ALineBufferWithTooManyReadersStaysOne) {
  StripedGraph::BuildStripeConfigurations(Stripes(1), graph());
  const auto& lbs = graph()->stripe_configurations()[0].linebuffer_configurations;
  ASSERT_EQ(lbs.size(), 2u);
  EXPECT_EQ(lbs.at(LinebufferIdentifier{0, 2}).num_consumers, 2);
  EXPECT_FALSE(lbs.at(LinebufferIdentifier{0, 2}).enable_chaining);
}

}  // namespace
