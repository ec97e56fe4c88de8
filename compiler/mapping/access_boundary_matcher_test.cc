#include "compiler/mapping/access_boundary_matcher.h"

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "compiler/mapping/pipeline_refit.h"
#include "compiler/mapping/pipeline_runner_test_pipelines.h"
#include "compiler/mapping/pipeline_shape_record.h"
#include "compiler/representation/pipeline.h"
#include "compiler/representation/testing/pipeline_builder.h"
#include "compiler/translation/translator_options.h"
#include "gtest/gtest.h"

namespace {

using base::ImageRegion;
using representation_testing::BufferNamed;
using representation_testing::DmaSpec;
using representation_testing::Edge;
using representation_testing::OffsetEdge;
using representation_testing::PipelineBuilder;
using sizing_testing::ScopedVlogCapture;

const ImageRegion kImage(0, 63, 0, 31);

struct Switches {
  bool match_boundaries = true;
  bool allow_shifted_dma_stages = true;
  bool cover_input_regions = false;
};

std::unique_ptr<mapping::AccessBoundaryMatcher> RunMatcher(PipelineBuilder* b, const Switches& s) {
  auto matcher = std::make_unique<mapping::AccessBoundaryMatcher>(
      b->pipeline(), true, false, s.match_boundaries, s.allow_shifted_dma_stages,
      s.cover_input_regions);
  static_cast<mapping::BaseTransformation*>(matcher.get())->Apply();
  return matcher;
}

DmaSpec StridedTransfer(const std::string& name, bool is_input, int32_t stride) {
  DmaSpec fields;
  fields.name = name;
  fields.is_input = is_input;
  fields.outside_name = name + "_image";
  fields.width = 64;
  fields.height = 32;
  fields.stride_x = 16;
  fields.stride_y = stride;
  return fields;
}

// Every stage and buffer over the whole image.
void SetRegions(PipelineBuilder* b, const ImageRegion& region = kImage) {
  for (PipelineStage* stage : b->pipeline()->stages()) stage->set_image_region(region);
  for (PipelineBuffer* buffer : b->pipeline()->buffers()) buffer->set_image_region(region);
}

// "in" -> "input" -> "producer" -> "mid" -> "consumer" (reading mid through
// `read`) -> "output" -> "out"; everything steps 16 x `stride` lines.
std::unique_ptr<PipelineBuilder> MakeChain(const Edge& read, int32_t stride = 16) {
  auto b = std::make_unique<PipelineBuilder>();
  PipelineBuffer* input = b->AddBuffer(BufferNamed("input"));
  b->Write(b->AddDmaStage(StridedTransfer("in", true, stride)), input);
  PipelineStage* producer = b->AddComputeStage("producer", -1, 16, stride);
  b->Read(producer, input);
  PipelineBuffer* mid = b->AddBuffer(BufferNamed("mid"));
  b->Write(producer, mid);
  PipelineStage* consumer = b->AddComputeStage("consumer", -1, 16, stride);
  b->Read(consumer, mid, read);
  PipelineBuffer* output = b->AddBuffer(BufferNamed("output"));
  b->Write(consumer, output);
  b->Read(b->AddDmaStage(StridedTransfer("out", false, stride)), output);
  b->Finish();
  SetRegions(b.get());
  return b;
}

// The consumer reads one row beyond what the producer's step has written.
const Edge kOneRowAhead = OffsetEdge(0, 0, 0, 1);

TEST(AccessBoundaryMatcherTest, AOneRowLagShiftsTheConsumerByABlockOrItsAlignment) {
  struct Case {
    int32_t alignment_y;
    int64_t consumer_top;
  };
  // 1 row rounds up to 4; an alignment of 8 in y takes it to 8.
  for (const Case& c : {Case{1, -4}, Case{8, -8}}) {
    SCOPED_TRACE(c.alignment_y);
    auto b = MakeChain(kOneRowAhead);
    b->SetAlignment(b->stage("consumer"), 1, c.alignment_y, 0, 0);
    ScopedVlogCapture capture({"access_boundary_matcher"}, 2);
    auto matcher = RunMatcher(b.get(), Switches());
    EXPECT_EQ(b->stage("consumer")->image_region(), ImageRegion(0, 63, c.consumer_top, 31));
    EXPECT_EQ(b->stage("producer")->image_region(), kImage);
    EXPECT_TRUE(capture.Contains(1,
                                 "Aligning producer & consumer: (0,63:0,31) (0,63:0,31), "
                                 "shift by (0x" +
                                     std::to_string(-c.consumer_top) + ")"));
    EXPECT_NE(matcher->stage_graph(), nullptr);
  }
}

TEST(AccessBoundaryMatcherTest, ReadsEndingWithTheWritesNeedNoShift) {
  auto b = MakeChain(Edge());
  auto matcher = RunMatcher(b.get(), Switches());
  EXPECT_TRUE(matcher->shifted_stages().empty());
  EXPECT_EQ(b->stage("consumer")->image_region(), kImage);
}

TEST(AccessBoundaryMatcherTest, DmaConsumersMoveOnlyWhenAllowedAndOnlyTheirTop) {
  for (const bool allowed : {false, true}) {
    SCOPED_TRACE(allowed);
    auto b = MakeChain(kOneRowAhead);
    Switches switches;
    switches.allow_shifted_dma_stages = allowed;
    RunMatcher(b.get(), switches);
    // Behind the shifted consumer, "out" reads 4 rows beyond its writes.
    EXPECT_EQ(b->stage("consumer")->image_region(), ImageRegion(0, 63, -4, 31));
    EXPECT_EQ(b->stage("out")->image_region(), ImageRegion(0, 63, allowed ? -4 : 0, 31));
  }
}

TEST(AccessBoundaryMatcherTest, WithoutMatchingNothingShiftsAndNoGraphIsBuilt) {
  auto b = MakeChain(kOneRowAhead);
  Switches switches;
  switches.match_boundaries = false;
  auto matcher = RunMatcher(b.get(), switches);
  EXPECT_EQ(matcher->stage_graph(), nullptr);
  EXPECT_TRUE(matcher->shifted_stages().empty());
  EXPECT_EQ(b->stage("consumer")->image_region(), kImage);
}

TEST(AccessBoundaryMatcherTest, AConsumerOfTwoProducersIsShiftedOnce) {
  auto b = std::make_unique<PipelineBuilder>();
  PipelineBuffer* input = b->AddBuffer(BufferNamed("input"));
  b->Write(b->AddDmaStage(StridedTransfer("in", true, 16)), input);
  PipelineStage* consumer = b->AddComputeStage("consumer", -1, 16, 16);
  for (const std::string name : {"first", "second"}) {
    PipelineStage* producer = b->AddComputeStage(name, -1, 16, 16);
    b->Read(producer, input);
    PipelineBuffer* mid = b->AddBuffer(BufferNamed(name + "_mid"));
    b->Write(producer, mid);
    b->Read(consumer, mid, name == "first" ? kOneRowAhead : Edge());
  }
  PipelineBuffer* output = b->AddBuffer(BufferNamed("output"));
  b->Write(consumer, output);
  b->Read(b->AddDmaStage(StridedTransfer("out", false, 16)), output);
  b->Finish();
  SetRegions(b.get());
  const std::vector<PipelineStage*>& order = b->pipeline()->topological_order();
  const auto position = [&order](const PipelineStage* stage) {
    return std::find(order.begin(), order.end(), stage) - order.begin();
  };
  // The producer latest in the order is tried first and shifts.
  PipelineStage* later = b->stage("first");
  PipelineStage* earlier = b->stage("second");
  if (position(later) < position(earlier)) std::swap(later, earlier);

  ScopedVlogCapture capture({"access_boundary_matcher"}, 2);
  auto matcher = RunMatcher(b.get(), Switches());
  EXPECT_EQ(consumer->image_region(), ImageRegion(0, 63, -4, 31));
  EXPECT_EQ(matcher->shifted_stages().count(consumer), 1u);
  EXPECT_TRUE(capture.Contains(
      2, "Aligning consumer " + consumer->name() + " to producer " + later->name()));
  EXPECT_TRUE(capture.Contains(2, "Skipping since consumer was already shifted:  producer " +
                                      earlier->name() + ", consumer " + consumer->name()));
}

TEST(AccessBoundaryMatcherTest, RegionsFitTheirOutputsKeepingPhaseAndBottom) {
  auto b = MakeChain(Edge(), 4);
  PipelineStage* consumer = b->stage("consumer");
  consumer->program()->set_traversal_method(
      TraversalMethod{TraversalMethod::FIXED_RASTER_SCAN, 4, 4});
  consumer->set_image_region(ImageRegion(6, 63, 2, 40));
  b->buffer("output")->set_image_region(ImageRegion(13, 63, 9, 31));
  // A transfer out of the IPU covers its outside image from its origin.
  DmaOperation* out = b->stage("out")->dma_operation();
  out->origin_x = -3;
  out->origin_y = 5;
  out->buffer_desc->width_ = 20;
  Switches switches;
  switches.match_boundaries = false;
  RunMatcher(b.get(), switches);
  // Phases 2 and 2 of the old start: 13 -> 10, 9 -> 6; the bottom stays 40.
  EXPECT_EQ(consumer->image_region(), ImageRegion(10, 63, 6, 40));
  // Origin (-3, 5) floored to (-4, 4), right -3 + 20 - 1; phase 0 with strides 16 and 4.
  EXPECT_EQ(b->stage("out")->image_region(), ImageRegion(-16, 16, 4, 31));
}

TEST(AccessBoundaryMatcherTest, CoveringMovesByWholeStrides) {
  auto b = MakeChain(Edge(), 4);
  // The consumer's first read starts two rows into "mid".
  b->stage("consumer")->set_image_region(ImageRegion(0, 63, 2, 33));
  b->buffer("output")->set_image_region(ImageRegion(0, 63, 2, 33));
  Switches switches;
  switches.match_boundaries = false;
  switches.cover_input_regions = true;
  ScopedVlogCapture capture({"access_boundary_matcher"}, 1);
  RunMatcher(b.get(), switches);
  EXPECT_EQ(b->stage("consumer")->image_region(), ImageRegion(0, 63, -2, 33));
  EXPECT_TRUE(capture.Contains(1, "Cover input region: extend " + b->stage("consumer")->name() +
                                      " (0,63:2,33) to (0,63:-2,33)"));
  // The reads of "producer" already cover "input".
  EXPECT_EQ(b->stage("producer")->image_region(), kImage);
}

TEST(AccessBoundaryMatcherDeathTest, UnalignedKernelStartsStopTheRun) {
  // Before: the start is off the alignment.
  auto before = MakeChain(Edge());
  before->SetAlignment(before->stage("consumer"), 4, 4, 0, 0);
  before->stage("consumer")->set_image_region(ImageRegion(2, 63, 0, 31));
  EXPECT_DEATH(RunMatcher(before.get(), Switches()),
               "Check failed: alignment.IsAligned\\(stage->image_region\\(\\)\\) Kernel consumer "
               "start address not aligned:  alu_region \\(2,63:0,31\\), alignment 4:4/0:0");
  // After: covering moves the top by the stride 4, off the alignment 8.
  auto after = MakeChain(Edge(), 4);
  after->SetAlignment(after->stage("consumer"), 1, 8, 0, 2);
  after->stage("consumer")->set_image_region(ImageRegion(0, 63, 2, 33));
  after->buffer("output")->set_image_region(ImageRegion(0, 63, 2, 33));
  Switches switches;
  switches.cover_input_regions = true;
  switches.match_boundaries = false;
  EXPECT_DEATH(RunMatcher(after.get(), switches),
               "Kernel consumer start address not aligned:  alu_region \\(0,63:-2,33\\), "
               "alignment 1:8/0:2");
}

TEST(ShiftAmountTest, TextAndMerge) {
  mapping::ShiftAmount total;
  total.Merge(mapping::ShiftAmount{0, 0, 4, 0});
  total.Merge(mapping::ShiftAmount{0, 0, 0, 8});
  std::ostringstream text;
  text << total << " " << mapping::ShiftAmount{1, 2, 3, 4};
  EXPECT_EQ(text.str(), "(4x8) (3x4)[1,2]");
  mapping::ShiftAmount offset{0, 1, 0, 0};
  EXPECT_DEATH(offset.Merge(total), "0 == top \\(0 vs. 1\\)");
}

}  // namespace

namespace {

// A global reduction is not fitted to its outputs, so covering is the first
// to step by its stride; a zero stride from a stored program must stop the
// run rather than loop.
TEST(AccessBoundaryMatcherDeathTest, CoveringWithAZeroStrideStops) {
  auto b = std::make_unique<PipelineBuilder>();
  PipelineBuffer* input = b->AddBuffer(BufferNamed("input"));
  b->Write(b->AddDmaStage(StridedTransfer("in", true, 16)), input);
  PipelineStage* sum = b->AddComputeStage("sum", -1, 0, 16);
  b->Read(sum, input);
  PipelineBuffer* total = b->AddBuffer(BufferNamed("total", PipelineBuffer::ACCUM));
  b->Write(sum, total, representation_testing::ScaledEdge(1, 256, 1, 256));
  b->Read(b->AddDmaStage(StridedTransfer("out", false, 16)), total);
  b->Finish();
  SetRegions(b.get());
  // The reduction starts one column into its input.
  sum->set_image_region(ImageRegion(1, 63, 0, 31));
  Switches switches;
  switches.match_boundaries = false;
  switches.cover_input_regions = true;
  // The read cursor's first step is empty with a zero stride, so its own
  // check fires before the matcher's stride check would.
  EXPECT_DEATH(RunMatcher(b.get(), switches), "Check failed: left <= right \\(1 vs. 0\\)");
}

}  // namespace

namespace {

// The entry point runs the matcher with the options' switches after
// recomputing the regions: the consumer one row ahead moves up 4 rows
// only while match_boundaries is on.
TEST(CalculatePipelineShapeTest, MatchesBoundariesAsTheOptionsSay) {
  for (const bool match : {true, false}) {
    SCOPED_TRACE(match);
    auto b = MakeChain(kOneRowAhead);
    for (PipelineStage* stage : b->pipeline()->compute_stages()) {
      stage->GetBufferDependencies()->Reset(stage);
    }
    SetRegions(b.get(), ImageRegion(8, 15, 8, 15));
    TranslatorOptions options;
    options.match_boundaries = match;
    mapping::CalculatePipelineShape(b->pipeline(), options);
    // "mid" is read one row further than the consumer's region.
    EXPECT_EQ(b->buffer("mid")->image_region(), ImageRegion(0, 63, 0, 32));
    EXPECT_EQ(b->buffer("input")->image_region(), kImage);
    EXPECT_EQ(b->stage("consumer")->image_region(), ImageRegion(0, 63, match ? -4 : 0, 31));
  }
}

}  // namespace
