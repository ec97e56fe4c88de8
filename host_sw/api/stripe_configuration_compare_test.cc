/*
 * Builds small mapped graphs by hand, changes one of a pair, and checks what the comparison logs
 * or which check ends the process. Both graphs of a pair come from the same fixture, so a logged
 * line or a failed check can be traced to the one change made. The logging test clears the log
 * records before each call and counts a text after it. The death tests match the failure message
 * instead.
 */
#include <functional>
#include <memory>
#include <string>

#include "compiler/representation/testing/pipeline_builder.h"
#include "gtest/gtest.h"
#include "host_sw/api/compiled_graph.h"
#include "host_sw/api/pipeline_graph.h"
#include "host_sw/api/testing/log_records.h"
#include "platform/android/log.h"

namespace {

using osk_testing::CountLogged;

using representation_testing::BufferNamed;
using representation_testing::DmaSpec;
using representation_testing::PipelineBuilder;

DmaSpec CompareTransfer(const std::string& name, bool is_input) {
  DmaSpec dma;
  dma.name = name;
  dma.is_input = is_input;
  dma.outside_name = name + "_image";
  dma.width = 64;
  dma.height = 8;
  return dma;
}

// A compiled graph over in -> input -> k -> output -> out, mapped to STP 1,
// channels 0 and 1 and line buffers 0 and 1 of pool 0, with `num_stripes`
// equal stripe configurations.
class MappedGraph {
 public:
  // The numbers given to the builder, 0 for "in", 1 for "k" and 2 for "out", are the stage ids
  // that the mapping below uses again.
  explicit MappedGraph(int num_stripes) : graph_("graph") {
    PipelineStage* in = b_.AddDmaStage(CompareTransfer("in", true), 0);
    PipelineBuffer* input = b_.AddBuffer(BufferNamed("input"));
    b_.Write(in, input);
    PipelineStage* k = b_.AddComputeStage("k", 1);
    b_.Read(k, input);
    PipelineBuffer* output = b_.AddBuffer(BufferNamed("output"));
    b_.Write(k, output);
    b_.Read(b_.AddDmaStage(CompareTransfer("out", false), 2), output);
    b_.Finish();
    graph_.mapping_info_.reset(new MappingInfo);
    MappingInfo* info = graph_.mapping_info_.get();
    info->pipeline = b_.pipeline();
    info->pipeline_mapping.AddComputeStage(1, 1);
    info->pipeline_mapping.AddDmaStage(0, {0});
    info->pipeline_mapping.AddDmaStage(2, {1});
    mapping::BufferPlacement placement;
    placement.lbp_id = 0;
    for (int32_t buffer_id : {input->buffer_id(), output->buffer_id()}) {
      // The line buffer takes the number of its buffer, so changing line buffer 1 of pool 0 shows
      // up in the log as buffer 1.
      placement.lb_id = buffer_id;
      info->pipeline_mapping.AddBuffer(buffer_id, 0, placement);
    }
    for (int i = 0; i < num_stripes; ++i) {
      StripeConfiguration config;
      config.stripe_id = i;
      // `x_min` follows the stripe: 0 in stripe 0 and 32 in stripe 1, the value the symbol case
      // below expects as the first of its two.
      config.stp_symbols[1] = {{"x_min", 32 * i}, {"y_min", 0}};
      for (int32_t channel : {0, 1}) {
        DmaChannelInfo dma;
        dma.channel_id = channel;
        // Stripe 0 gets x from 0 to 31 and stripe 1 from 32 to 63, which together cover the 64
        // columns of the transfers.
        dma.image_region = base::ImageRegion(32 * i, 32 * i + 31, 0, 7);
        dma.retry_interval = 5;
        config.dma_channel_configurations[channel] = dma;
      }
      for (int32_t lb : {input->buffer_id(), output->buffer_id()}) {
        LinebufferConfig lb_config;
        lb_config.image_width = 32;
        lb_config.fb_rows = 4;
        config.linebuffer_configurations[LinebufferIdentifier{0, lb}] = lb_config;
      }
      graph_.stripe_configurations_.push_back(config);
    }
  }
  OskCompiledGraph* graph() { return &graph_; }
  // Gives a reference, so that a case can change the stored stripe in place.
  StripeConfiguration& stripe(int i) { return graph_.stripe_configurations_[i]; }

 private:
  // Declared before `graph_`, so it is destroyed after the graph that was handed its pipeline.
  PipelineBuilder b_;
  OskCompiledGraph graph_;
};

TEST(CompareStripeConfigurationsTest, DifferencesAreLoggedPerStripeAndTheCallSucceeds) {
  // `change` is applied to the second graph only, and `line` is the text that must then be counted
  // `count` times.
  struct Case {
    const char* what;
    std::function<void(MappedGraph*)> change;
    const char* line;
    int count;
  };
  // Every message about a stripe starts with "Stripe ", so the cases that count it 0 times show
  // that no such difference was logged at all.
  const Case cases[] = {
      {"equal", [](MappedGraph*) {}, "Stripe ", 0},
      {"retry interval",
       [](MappedGraph* g) {
         // Channel 1 belongs to stage 2. It is changed in both stripes and each stripe logs its
         // own line, hence a count of 2.
         for (int i = 0; i < 2; ++i) g->stripe(i).dma_channel_configurations[1].retry_interval = 9;
       },
       " DMA config different for 2: ", 2},
      {"line-buffer address and gather mode are not compared",
       [](MappedGraph* g) {
         // The two uncompared members are changed in different stripes, so neither change can hide
         // behind the other.
         g->stripe(0).dma_channel_configurations[0].linebuffer_address.lb_id = 7;
         g->stripe(1).dma_channel_configurations[0].gather_mode = true;
       },
       "Stripe ", 0},
      {"missing channel", [](MappedGraph* g) { g->stripe(1).dma_channel_configurations.erase(0); },
       "Stripe 1 DMA config missing in second config for channel 0", 1},
      {"symbol value", [](MappedGraph* g) { g->stripe(1).stp_symbols[1]["x_min"] = 99; },
       "Stripe 1 Symbol value different for 1: x_min: 32 vs 99", 1},
      {"extra symbol", [](MappedGraph* g) { g->stripe(0).stp_symbols[1]["z"] = 1; },
       "Stripe 0 First stripe config doesn't have STP symbol: z", 1},
      {"line buffer rows",
       [](MappedGraph* g) {
         g->stripe(0).linebuffer_configurations[LinebufferIdentifier{0, 1}].fb_rows = 8;
       },
       "Stripe 0 LB config different for buffer 1: ", 1},
      {"base addresses and chaining are not compared",
       [](MappedGraph* g) {
         LinebufferConfig& lb = g->stripe(0).linebuffer_configurations[LinebufferIdentifier{0, 1}];
         lb.fb_base_addr = 64;
         lb.sb_base_addr = 64;
         lb.enable_chaining = true;
       },
       "Stripe ", 0},
  };
  for (const Case& c : cases) {
    // New graphs for each case keep one change from carrying over into the next.
    MappedGraph one(2), two(2);
    c.change(&two);
    // Cleared after the graphs are built and changed, right before the call, so that only lines
    // logged by the comparison are counted.
    android_log::Clear();
    EXPECT_EQ(OskCompareStripeConfigurations(one.graph(), two.graph()), OSK_SUCCESS) << c.what;
    EXPECT_EQ(CountLogged(c.line), c.count) << c.what;
  }
}

TEST(CompareStripeConfigurationsDeathTest, UnequalStripeCountsOrNoPipelineAreFatal) {
  // With 2 and 3 stripes the comparator's constructor already fails, before a stage is looked at.
  MappedGraph one(2), two(3);
  // The statement of a death test runs in a child process, so the test itself goes on to the
  // second case.
  EXPECT_DEATH(OskCompareStripeConfigurations(one.graph(), two.graph()),
               "num_stripes_ == cg_two_.stripe_configurations\\(\\).size\\(\\)");
  OskCompiledGraph bare("bare");
  // Two empty stripes let the bare graph pass the check of the stripe counts; otherwise it would
  // stop there and not at the missing pipeline.
  bare.stripe_configurations_.resize(2);
  EXPECT_DEATH(OskCompareStripeConfigurations(one.graph(), &bare),
               "Check failed: cg_two_.pipeline\\(\\) != nullptr ");
}

// The mapping of `g` without its compute stages, DMA stages or buffers.
void DropFromMapping(MappedGraph* g, bool compute, bool dma, bool buffers) {
  mapping::PipelineMapping& m = g->graph()->mapping_info_->pipeline_mapping;
  // Built by copying over the kinds that stay. The loops read `m`, so it is replaced only after
  // the last of them.
  mapping::PipelineMapping kept;
  if (!compute) {
    for (const auto& [stage, stp] : m.compute_stages()) kept.AddComputeStage(stage, stp);
  }
  if (!dma) {
    for (const auto& [stage, channels] : m.dma_stages()) kept.AddDmaStage(stage, channels);
  }
  if (!buffers) {
    for (const auto& [key, placement] : m.buffers())
      kept.AddBuffer(key.first, key.second, placement);
  }
  m = kept;
}

TEST(CompareStripeConfigurationsDeathTest, AnUnmappedStageOrBufferIsFatal) {
  // `in_first` picks the graph that loses entries, and the next three flags say which kind it
  // loses. Each case drops a single kind, so the walk passes the other kinds and fails at the
  // check named in `check`.
  struct Case {
    bool in_first, compute, dma, buffers;
    const char* check;
  };
  const Case cases[] = {
      {true, true, false, false, "mapping_one_\\.IsComputeStageMapped\\(compute_stage_id\\)"},
      {false, true, false, false, "mapping_two_\\.IsComputeStageMapped\\(compute_stage_id\\)"},
      {true, false, true, false, "mapping_one_\\.IsDmaStageMapped\\(dma_stage_id\\)"},
      {false, false, true, false, "mapping_two_\\.IsDmaStageMapped\\(dma_stage_id\\)"},
      {true, false, false, true, "mapping_one_\\.IsBufferMapped\\(buffer_id, slice_id\\)"},
      {false, false, false, true, "mapping_two_\\.IsBufferMapped\\(buffer_id, slice_id\\)"},
  };
  for (const Case& c : cases) {
    MappedGraph one(2), two(2);
    DropFromMapping(c.in_first ? &one : &two, c.compute, c.dma, c.buffers);
    // The pattern ties the failure to the comparison's source file but accepts any line in it. The
    // blank and newline at its end require the message to stop right after the expected text.
    EXPECT_DEATH(
        OskCompareStripeConfigurations(one.graph(), two.graph()),
        std::string("stripe_configuration_compare\\.cc:[0-9]+ Check failed: ") + c.check + " \n")
        << c.check;
  }
}

}  // namespace
