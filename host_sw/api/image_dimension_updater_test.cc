/*
 * Checks how a graph restored from a stored text is re-fitted to the sizes of its bound nodes when
 * its first job is prepared. Except for the test of mismatched option lists, the tests build a
 * RestoredGraph, some from a doctored text, run the update and read the stripe configurations, log
 * lines or profiler events it leaves. The job wrapper is used where clearing the flag and freeing
 * the pipeline matter; the scale factor test calls the re-fit directly to keep the pipeline.
 * Refusals are death tests, so the fatal update runs in a child process.
 */
#include "host_sw/api/image_dimension_updater.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/vlog_is_on.h"
#include "gtest/gtest.h"
#include "hardware/profiler/profiler.h"
#include "host_sw/api/job.h"
#include "host_sw/api/testing/log_records.h"
#include "host_sw/api/testing/profile_reader.h"
#include "host_sw/api/testing/restored_graph.h"
#include "platform/android/log.h"

namespace {

using osk_testing::CountLogged;
using osk_testing::Replace;

using base::ImageRegion;
using osk_testing::RestoredGraph;
using osk_testing::RestoredGraphMessage;

// The comma expression runs SetVerboseLevel(2) while globals are initialised, so the level is
// raised before any test body starts; the value is true in any case.
const bool kUpdaterVerbose = (base_logging::SetVerboseLevel(2), true);

// The stored graph with k's output scaled late by the symbol `symbol`, in x
// or y, and the late-bound pipeline symbols switched on or off.
std::string LateScaledGraph(const char* axis, const std::string& symbol, bool late_bound_symbols) {
  // The late scale is one more field behind the source name: axis "x" and symbol "scale" give
  // source: "k" scale_buffer_name_x: "scale".
  std::string text =
      Replace(osk_testing::kRestoredGraphText, "source: \"k\"\n",
              std::string("source: \"k\" scale_buffer_name_") + axis + ": \"" + symbol + "\"\n");
  // The option stays in the text with value 0 instead of being removed, so option names and values
  // still pair up on restore.
  if (!late_bound_symbols) {
    text = Replace(text, "option_name: \"use_late_bound_pipeline_symbols\" option_value: \"1\"",
                   "option_name: \"use_late_bound_pipeline_symbols\" option_value: \"0\"");
  }
  return text;
}

// Sets the line buffer pool version and leaves the other fields at their defaults.
hardware::IpuDescription Device() {
  hardware::IpuDescription ipu_desc;
  ipu_desc.lbp_desc.lbp_version = 0;
  return ipu_desc;
}

// The "Image resizer" events (type, label, description) profiled while
// `run` ran.
template <typename Run>
std::vector<osk_testing::ProfileEvent> ResizerEvents(Run run) {
  std::vector<osk_testing::ProfileEvent> events;
  for (const osk_testing::ProfileEvent& e : osk_testing::ProfileEventsWhile(run)) {
    // Whatever else the callable profiles is dropped, so a caller can check the exact number of
    // re-fits.
    if (e.mosaro.type() == profiler::MosaroTimeslice::IMAGE_RESIZER) events.push_back(e);
  }
  return events;
}

// Compares every rebuilt stripe of a first update, then updates again to show that the re-fit
// happens once.
TEST(ImageDimensionUpdaterTest, TheFirstJobRebuildsTheStripesFromItsNodesOnce) {
  struct Case {
    uint64_t width;
    int32_t stripe_width;
    // Per stripe: the region of the output's channel and k's x end.
    std::vector<ImageRegion> out_regions;
    std::vector<int64_t> k_x_ends;
  };
  // Regions have inclusive ends, while k's end is one past its last column: 100 columns give 0-99
  // and 100. Stripe width 0 leaves a single stripe; 64 columns at width 32 split into 0-31 and
  // 32-63, with ends 32 and 64. The height is 8 in each case, hence rows 0-7.
  const Case cases[] = {
      {100, 0, {ImageRegion(0, 99, 0, 7)}, {100}},
      {64, 0, {ImageRegion(0, 63, 0, 7)}, {64}},
      {64, 32, {ImageRegion(0, 31, 0, 7), ImageRegion(32, 63, 0, 7)}, {32, 64}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " columns, stripe width " << c.stripe_width);
    RestoredGraph restored(RestoredGraphMessage(), Device(), c.width, 8, c.stripe_width);
    OskCompiledGraph* graph = restored.graph();
    OskJob job(graph);
    job.phase_name = "updater phase";
    // Cleared after the graph is built, so the counts of 1 below cover only what the update logs.
    android_log::Clear();
    const std::vector<osk_testing::ProfileEvent> events =
        ResizerEvents([&] { EXPECT_EQ(OskUpdateImageDimensionsIfNecessary(&job), OSK_SUCCESS); });

    EXPECT_FALSE(graph->requires_dimension_update);
    EXPECT_TRUE(graph->stripe_configurations_regenerated);
    EXPECT_FALSE(graph->has_pipeline_bundle());
    EXPECT_EQ(graph->pipeline(), nullptr);
    // Asserted, not just expected, because the loop indexes both lists with the same k.
    ASSERT_EQ(graph->stripe_configurations().size(), c.out_regions.size());
    for (size_t k = 0; k < c.out_regions.size(); ++k) {
      const StripeConfiguration& config = graph->stripe_configurations()[k];
      EXPECT_EQ(config.stripe_id, static_cast<int32_t>(k));
      EXPECT_EQ(config.dma_channel_configurations.at(1).image_region, c.out_regions[k]) << k;
      EXPECT_EQ(config.stp_symbols.at(1).at("__k.end.0"), c.k_x_ends[k]) << k;
    }
    for (const char* line :
         {"Restored pipeline from proto: ", "Restored pipeline mapping: PipelineMapping: ",
          "Restored pipeline shape: PipelineShape: ", "Restored transfer nodes: "}) {
      EXPECT_EQ(CountLogged(line), 1) << line;
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].mosaro.log_info(), "Image resizer");
    EXPECT_EQ(events[0].description, "updater phase");

    // The second job of the graph finds nothing to do.
    graph->stripe_configurations_.clear();
    // The list was emptied by hand just before, so stripes built by another re-fit would show up
    // here.
    EXPECT_EQ(OskUpdateImageDimensionsIfNecessary(&job), OSK_SUCCESS);
    EXPECT_TRUE(graph->stripe_configurations().empty());
  }
}

TEST(ImageDimensionUpdaterTest, InternalNodesPadTheBuffersOfTheirNames) {
  RestoredGraph restored(RestoredGraphMessage(), Device());
  OskCreatePaddingNodeInfo info{};
  info.padding_region = osk_testing::Shape({100, 8}, {}, OSK_MAX_SIZE);
  info.border.mode = OSK_BORDER_CONSTANT;
  // A value other than 0 tells this node's padding apart from the zero border checked for "input".
  info.border.border_value = 7;
  OskNodeHandle padding = nullptr;
  ASSERT_EQ(OskQuarnCreateInternalNode(&info, &padding), OSK_SUCCESS);
  // The map key is the name that ties the node to its buffer, so it has to match the graph's
  // "output".
  restored.graph()->internal_nodes["output"] = padding;
  OskJob job(restored.graph());
  EXPECT_EQ(OskUpdateImageDimensionsIfNecessary(&job), OSK_SUCCESS);
  const auto& lbs = restored.graph()->stripe_configurations().at(0).linebuffer_configurations;
  // "output" is written by k: its internal node pads it. "input" takes the
  // zero border of its read transfer node.
  EXPECT_EQ(lbs.at(LinebufferIdentifier{0, 2}).padding.method, hardware::CONSTANT);
  EXPECT_EQ(lbs.at(LinebufferIdentifier{0, 2}).padding.value_or_period, 7);
  EXPECT_EQ(lbs.at(LinebufferIdentifier{0, 0}).padding.method, hardware::CONSTANT);
  EXPECT_EQ(lbs.at(LinebufferIdentifier{0, 0}).padding.value_or_period, 0);
  // The test created this node and deletes it itself, after the last look at the configurations.
  OskQuarnDeleteNode(padding);
}

TEST(ImageDimensionUpdaterDeathTest, AClearFlagWithABundleOrAMissingTransferIsFatal) {
  {
    RestoredGraph restored(RestoredGraphMessage(), Device());
    OskJob job(restored.graph());
    // A contradictory state: the clear flag says that nothing is left to fit, yet the bundle that
    // a re-fit frees is still there.
    restored.graph()->requires_dimension_update = false;
    EXPECT_DEATH(OskUpdateImageDimensionsIfNecessary(&job),
                 "Check failed: !compiled_graph->has_pipeline_bundle\\(\\) ");
  }
  {
    RestoredGraph restored(RestoredGraphMessage(), Device());
    OskJob job(restored.graph());
    // The stage is looked up under a prefix plus the parameter name, so "other" becomes
    // __osk_internal_node_inother, which no stage of the stored graph carries.
    restored.graph()->transfer_nodes.at(restored.input()).parameter_name = "other";
    EXPECT_DEATH(OskUpdateImageDimensionsIfNecessary(&job),
                 "Check failed: dma_stage Cannot find DMA stage with name "
                 "__osk_internal_node_inother");
  }
}

// Updates without the job wrapper, so that the restored pipeline stays to
// be looked at.
TEST(ImageDimensionUpdaterTest, LateBoundScaleFactorsComeFromTheDataBlob) {
  struct Case {
    const char* axis;
    int16_t factor;
    // With output 100 columns wide; k writes column 2x only (write offsets
    // 0 to 0), so at factor 2 its columns 0-50 are needed to reach 99.
    int64_t k_x_end;
  };
  // The "y" case expects all 100 columns, because a vertical factor does not change which columns
  // k has to compute.
  const Case cases[] = {{"x", 2, 51}, {"x", 1, 100}, {"y", 2, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.axis << " factor " << c.factor);
    RestoredGraph restored(RestoredGraphMessage(LateScaledGraph(c.axis, "scale", true)), Device());
    // The factor has to be in the blob before the update, which reads it there by the symbol's
    // name.
    restored.blob()->SetParameter("scale", c.factor, 0);
    android_log::Clear();
    UpdateImageDimensions({restored.input(), restored.output()}, {"input", "output"},
                          restored.graph());
    const ProgramBuffer* output =
        restored.graph()->pipeline()->FindStageById(1)->program()->FindBuffer("output");
    EXPECT_EQ(std::string(c.axis) == "x" ? output->scale_x_ : output->scale_y_, c.factor);
    EXPECT_EQ(CountLogged(std::string("Updating late-bound scale factor ") + c.axis +
                          ": buffer scale, factor " + std::to_string(c.factor) + ", program k:"),
              1);
    ASSERT_EQ(restored.graph()->stripe_configurations().size(), 1u);
    EXPECT_EQ(restored.graph()->stripe_configurations()[0].stp_symbols.at(1).at("__k.end.0"),
              c.k_x_end);
  }
}

TEST(ImageDimensionUpdaterDeathTest, LateBoundScaleFactorRefusals) {
  struct Case {
    const char* axis;
    std::string symbol;
    bool late_bound_symbols;
    int16_t factor;
    const char* message;
  };
  // Factor 3 is valid in itself, so in the first two cases it is the switched-off option that is
  // refused. The values 0 and -2 cover the limit itself and a negative factor; 1 is accepted in
  // the test above.
  const Case cases[] = {
      // Read and logged first, then refused.
      {"x", "scale", false, 3,
       "Updating late-bound scale factor x: buffer scale, factor 3, program k:.*"
       "Check failed: use_late_bound_pipeline_symbols Late-bound scale factor requires late-bound "
       "image dimensions."},
      {"y", "scale", false, 3,
       "Updating late-bound scale factor y: buffer scale, factor 3.*"
       "Late-bound scale factor requires late-bound image dimensions."},
      // The striping divides by the factor.
      {"x", "scale", true, 0, "Late-bound scale factor x must be positive: scale"},
      {"y", "scale", true, -2, "Late-bound scale factor y must be positive: scale"},
      {"x", "missing", true, 1, "Check failed: blob Cannot find data blob for missing"},
  };
  for (const Case& c : cases) {
    RestoredGraph restored(
        RestoredGraphMessage(LateScaledGraph(c.axis, c.symbol, c.late_bound_symbols)), Device());
    // Set in every case, also for the symbol "missing": the blob then knows "scale" but not the
    // name that the program asks for.
    restored.blob()->SetParameter("scale", c.factor, 0);
    OskJob job(restored.graph());
    EXPECT_DEATH(OskUpdateImageDimensionsIfNecessary(&job), c.message) << c.message;
  }
}

TEST(ImageDimensionUpdaterDeathTest, ThreeOptionNamesWithTwoValuesAreFatalOnRestore) {
  // The text gets two more names but only one more value, so the last name has no value behind it.
  const precompiled_graph_proto::PrecompiledGraph message = RestoredGraphMessage(
      Replace(osk_testing::kRestoredGraphText,
              "option_name: \"use_late_bound_pipeline_symbols\" option_value: \"1\"",
              "option_name: \"use_late_bound_pipeline_symbols\" option_value: \"1\"\n"
              "option_name: \"fast_boundary_matcher\" option_value: \"0\"\n"
              "option_name: \"use_line_buffer_io\""));
  // Checks the doctored text first, so that the death below comes from the unequal counts and not
  // from a replacement that found no match.
  ASSERT_EQ(message.translator_options().option_name_size(), 3);
  ASSERT_EQ(message.translator_options().option_value_size(), 2);
  OskCompiledGraph graph("three_names");
  // The refusal comes while the pipeline is being restored, before there is a job, hence a bare
  // graph here instead of a RestoredGraph.
  EXPECT_DEATH(osk_testing::RestorePipeline(message, &graph),
               "Check failed: proto_options.option_value_size\\(\\) == num_options");
}

}  // namespace
