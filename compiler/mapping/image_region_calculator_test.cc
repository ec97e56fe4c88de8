/*
 * Builds small pipelines, runs the region calculation on them and compares the resulting stage and
 * buffer regions with numbers worked out by hand. The builders name their stages and buffers, so
 * that a test can look them up again after the run; cloned buffers share one name and are kept in
 * a vector instead. A pipeline has to be finished and edited before the calculation, since the
 * regions are read straight afterwards. Where a final region would hide an intermediate result,
 * the captured log is compared. Fatal checks are covered by death tests, whose statements run in a
 * child process and leave the parent's pipeline unchanged.
 */
#include "compiler/mapping/image_region_calculator.h"

#include <memory>
#include <string>
#include <vector>

#include "compiler/mapping/pipeline_runner_test_pipelines.h"
#include "compiler/representation/pipeline.h"
#include "compiler/representation/program_properties.h"
#include "compiler/representation/testing/fixtures.h"
#include "compiler/representation/testing/pipeline_builder.h"
#include "gtest/gtest.h"

namespace {

using base::ImageRegion;
using representation_testing::BufferNamed;
using representation_testing::BufferSpec;
using representation_testing::DmaSpec;
using representation_testing::Edge;
using representation_testing::OffsetEdge;
using representation_testing::PipelineBuilder;
using representation_testing::ScaledEdge;
using sizing_testing::ScopedVlogCapture;

// The region a transfer covers has inclusive ends: origin 8 with width 38 means columns 8 to 45.
// The outside image's name is derived from the stage name, so transfers with different names refer
// to different images.
DmaSpec Transfer(const std::string& name, bool is_input, int32_t origin_x, int32_t origin_y,
                 int64_t width, int64_t height, int32_t stride_y = 4) {
  DmaSpec fields;
  fields.name = name;
  fields.is_input = is_input;
  fields.outside_name = name + "_image";
  fields.origin_x = origin_x;
  fields.origin_y = origin_y;
  fields.width = width;
  fields.height = height;
  fields.stride_y = stride_y;
  return fields;
}

// The builder resets a stage's dependencies before its buffers are linked;
// the graph side fills them once the stage is complete: every output
// depends on every input.
void LinkDependencies(Pipeline* pipeline) {
  for (PipelineStage* stage : pipeline->compute_stages()) {
    stage->GetBufferDependencies()->Reset(stage);
  }
}

// Links the dependencies again on every call, which also covers buffers added after the builder
// finished. A calculator allows one Calculate(), so a fresh one is made here; this is what lets a
// test run the same pipeline twice.
void CalculateRegions(PipelineBuilder* b) {
  LinkDependencies(b->pipeline());
  ImageRegionCalculator calculator(b->pipeline(), TranslatorOptions());
  calculator.Calculate();
}

// "in" (given) -> "input" (given) -> "copy" (reading through `read`) ->
// "output" -> "out" (given).
std::unique_ptr<PipelineBuilder> MakeCopy(const DmaSpec& in, const BufferSpec& input,
                                          const Edge& read, const DmaSpec& out) {
  auto b = std::make_unique<PipelineBuilder>();
  PipelineStage* dma_in = b->AddDmaStage(in);
  PipelineBuffer* input_buffer = b->AddBuffer(input);
  b->Write(dma_in, input_buffer);
  PipelineStage* copy = b->AddComputeStage("copy");
  b->Read(copy, input_buffer, read);
  PipelineBuffer* output = b->AddBuffer(BufferNamed("output"));
  b->Write(copy, output);
  b->Read(b->AddDmaStage(out), output);
  b->Finish();
  return b;
}

TEST(ImageRegionCalculatorTest, InputTransferAtAnOffsetStartsOnItsRowStride) {
  for (const auto& [stride_y, top] : {std::pair<int32_t, int64_t>{4, 4}, {8, 0}}) {
    SCOPED_TRACE(stride_y);
    auto b = MakeCopy(Transfer("in", true, -3, 5, 100, 50, stride_y), BufferNamed("input"), Edge(),
                      Transfer("out", false, 0, 0, 64, 32));
    CalculateRegions(b.get());
    // (-3 floored to -4, -3 + 100 - 1 : 5 floored to 4, 5 + 50 - 1), then the stride.
    EXPECT_EQ(b->stage("in")->image_region(), ImageRegion(-4, 96, top, 54));
    // The copy's reads (0, 63 : 0, 31) fitted into the transfer's rows from 4.
    EXPECT_EQ(b->buffer("input")->image_region(), ImageRegion(0, 63, 4, 31));
    // The copy keeps row 0 although its input buffer starts at row 4: its region follows what it
    // has to write, not what the transfer can deliver. The buffer's expected top is 4 for both
    // strides, so flooring to the row stride widens the transfer stage alone.
    EXPECT_EQ(b->stage("copy")->image_region(), ImageRegion(0, 63, 0, 31));
    EXPECT_EQ(b->stage("out")->image_region(), ImageRegion(0, 63, 0, 31));
    EXPECT_EQ(b->buffer("output")->components(), base::Range(0, 0));
  }
}

// "in" -> "input" read by three "part" stages, each writing its own clone of
// "output"; one "out" transfer reads all three.
struct ClonedOutputs {
  // With `cloned` false the three buffers still feed one output transfer but lack the clone mark
  // that splitting requires. The width is shared by both transfers, so the input covers every
  // piece of the split.
  ClonedOutputs(int64_t width, bool cloned) {
    PipelineStage* in = b.AddDmaStage(Transfer("in", true, 0, 0, width, 8));
    PipelineBuffer* input = b.AddBuffer(BufferNamed("input"));
    b.Write(in, input);
    PipelineStage* out = b.AddDmaStage(Transfer("out", false, 0, 0, width, 8));
    for (int i = 0; i < 3; ++i) {
      PipelineStage* part = b.AddComputeStage("part" + std::to_string(i));
      b.Read(part, input);
      BufferSpec fields = BufferNamed("output");
      fields.is_cloned = cloned;
      outputs.push_back(b.AddBuffer(fields));
      b.Write(part, outputs.back());
      b.Read(out, outputs.back());
    }
    b.Finish();
  }
  // Returns the regions in the order in which the output transfer reads the buffers, which is also
  // the order of the pieces from left to right.
  std::vector<ImageRegion> Regions() const {
    std::vector<ImageRegion> regions;
    for (const PipelineBuffer* output : outputs) regions.push_back(output->image_region());
    return regions;
  }
  PipelineBuilder b;
  // Tests use these pointers because all three buffers are called "output" and a lookup by name
  // could not tell them apart.
  std::vector<PipelineBuffer*> outputs;
};

TEST(ImageRegionCalculatorTest, ClonedOutputsSplitTheTransferAndKeepTheSplit) {
  ClonedOutputs fixture(96, true);
  CalculateRegions(&fixture.b);
  // 96 / 3 = 32 columns; an eighth of 32 is 4, which cuts exactly.
  const DmaOperation* dma = fixture.b.stage("out")->dma_operation();
  EXPECT_EQ(dma->split_width, 32);
  EXPECT_EQ(dma->split_boundary, 4);
  EXPECT_EQ(fixture.Regions(),
            (std::vector<ImageRegion>{ImageRegion(0, 31, 0, 7), ImageRegion(32, 63, 0, 7),
                                      ImageRegion(64, 95, 0, 7)}));
  // A compute stage takes over the region of the clone it writes, so the middle stage computes the
  // middle third and not the full width.
  EXPECT_EQ(fixture.b.stage("part1")->image_region(), ImageRegion(32, 63, 0, 7));

  // A stored split is reused: 40 on 16 cuts (0, 47), (48, 95) and a copy of
  // the last 32 columns.
  fixture.b.stage("out")->dma_operation()->split_width = 40;
  // The width 40 is rounded up to a multiple of 16, giving 48. The second piece ends at column 95,
  // so a third one would start at 96, outside the transfer; that is why the last clone repeats
  // columns 64 to 95.
  fixture.b.stage("out")->dma_operation()->split_boundary = 16;
  // The second run starts from the regions the first one left behind, so it also shows that old
  // regions are overwritten and not merged into the new ones.
  CalculateRegions(&fixture.b);
  EXPECT_EQ(dma->split_width, 40);
  EXPECT_EQ(dma->split_boundary, 16);
  EXPECT_EQ(fixture.Regions(),
            (std::vector<ImageRegion>{ImageRegion(0, 47, 0, 7), ImageRegion(48, 95, 0, 7),
                                      ImageRegion(64, 95, 0, 7)}));
}

// The first case reads several buffers that are not clones. The second sets a boundary while the
// width is still unset: the two fields must be given together or both be left at 0 for the
// calculator to fill.
TEST(ImageRegionCalculatorDeathTest, SplitTransfersNeedClonesAndAConsistentSplit) {
  EXPECT_DEATH(
      {
        ClonedOutputs fixture(96, false);
        CalculateRegions(&fixture.b);
      },
      "Check failed: buffer->is_cloned\\(\\) ");
  EXPECT_DEATH(
      {
        ClonedOutputs fixture(96, true);
        fixture.b.stage("out")->dma_operation()->split_boundary = 16;
        CalculateRegions(&fixture.b);
      },
      "stage->dma_operation\\(\\)->split_boundary == 0 \\(16 vs. 0\\)");
}

// "in" -> "input" -> "pre" -> "mid" -> "post" (reading mid through `read`)
// -> "output" -> "out"; "pre" carries the skip items.
std::unique_ptr<PipelineBuilder> MakeSkipChain(const std::vector<std::string>& items,
                                               const Edge& read) {
  auto b = std::make_unique<PipelineBuilder>();
  // The transfer covers columns -16 to 79 and rows -16 to 47. That leaves room for the reads of
  // the tests, which start as early as column -10 and row -2 and end as late as row 36.
  PipelineStage* in = b->AddDmaStage(Transfer("in", true, -16, -16, 96, 64));
  PipelineBuffer* input = b->AddBuffer(BufferNamed("input"));
  b->Write(in, input);
  PipelineStage* pre = b->AddComputeStage("pre");
  b->Read(pre, input);
  PipelineBuffer* mid = b->AddBuffer(BufferNamed("mid"));
  b->Write(pre, mid);
  *pre->program()->properties().MutableStringProperty(
      representation::kTranslatorOptionSkipOutputPixels) = items;
  PipelineStage* post = b->AddComputeStage("post");
  b->Read(post, mid, read);
  PipelineBuffer* output = b->AddBuffer(BufferNamed("output"));
  b->Write(post, output);
  b->Read(b->AddDmaStage(Transfer("out", false, 0, 0, 64, 32)), output);
  b->Finish();
  return b;
}

// The region `pre` reads of "input" when "mid" was updated, from the log.
std::string InputUpdate(const std::vector<std::string>& items, const Edge& read) {
  auto b = MakeSkipChain(items, read);
  // The capture has to exist before the calculation runs, or the update message is lost.
  ScopedVlogCapture capture({"image_region_calculator"}, 3);
  CalculateRegions(b.get());
  const std::string prefix = "  Update input buffer " + b->buffer("input")->name() + ", from " +
                             b->buffer("mid")->name() + ", image region ";
  for (const std::string& text : capture.TextsAt(3)) {
    // Taking the first match is enough, because a single path leads from the output back to "mid".
    // Without a match the function returns an empty string, which differs from every expected
    // region.
    if (text.rfind(prefix, 0) == 0) return text.substr(prefix.size());
  }
  return "";
}

TEST(ImageRegionCalculatorTest, SkippedOutputPixelsMoveANegativeStart) {
  // "post" reads mid from 10 columns and 2 rows before its own start.
  const Edge ahead = OffsetEdge(-10, 0, -2, 0);
  // Shifts both ends of the row range by 5, so rows 0 to 31 become 5 to 36 and neither start is
  // negative.
  const Edge below = OffsetEdge(0, 0, 5, 5);
  struct Case {
    std::vector<std::string> items;
    Edge read;
    std::string expected;
  };
  // The output needs (0,63:0,31), and reading ahead makes that (-10,63:-2,31). Skipping 8 columns
  // and 2 rows moves the starts to -10 + 8 = -2 and -2 + 2 = 0, while the right and bottom ends
  // stay. Two matching items of 4 and 1 add up to the same. The logged starts are not yet floored
  // to the block of 4, so -2 stays -2.
  const Case cases[] = {
      {{}, ahead, "(-10,63:-2,31)"},
      {{"mid:8:2"}, ahead, "(-2,63:0,31)"},
      // A prefix of the name applies; so does every matching item.
      {{" m : 4 : 1 ", "mi:4:1"}, ahead, "(-2,63:0,31)"},
      {{"output:8:2"}, ahead, "(-10,63:-2,31)"},
      // A start that is not negative is kept.
      {{"mid:8:2"}, below, "(0,63:5,36)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(InputUpdate(c.items, c.read), c.expected);
  }
}

TEST(ImageRegionCalculatorDeathTest, SkipItemsAreCheckedWhole) {
  const Edge ahead = OffsetEdge(-10, 0, -2, 0);
  struct Case {
    std::string item;
    std::string message;
  };
  // A skip may bring a start up to 0 but not beyond: -10 + 12 = 2 and -2 + 3 = 1 both fail. Counts
  // must parse to their last character, and 99999999999 is rejected because it does not fit in 32
  // bits. The messages are regular expressions, hence the escaped parentheses.
  const Case cases[] = {
      {"mid:8", "tokens.size\\(\\) == 3 \\(2 vs. 3\\)"},
      {"mid:12:2", "output_region.left <= 0 \\(2 vs. 0\\)"},
      {"mid:8:3", "output_region.top <= 0 \\(1 vs. 0\\)"},
      {"mid:8x:2",
       "Invalid skip count 8x in __translator_option_skip_output_pixels item: mid:8x:2"},
      {"mid:8:99999999999", "Invalid skip count 99999999999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    EXPECT_DEATH(InputUpdate({c.item}, ahead), c.message);
  }
}

TEST(ImageRegionCalculatorTest, ReadsMissingThePaddingRegionMoveOntoItsEdge) {
  // Reads that miss the padding region keep their 16 columns when they move, as far as the region
  // is wide enough. Moved to the left edge 20 they end at 20 + 15 = 35, or at 27 if the region
  // stops there. Moved to the right edge -21 they start at -21 - 15 = -36. With right edge -30
  // they would start at -45, so the left edge -40 cuts them.
  struct Case {
    ImageRegion padding_region;
    ImageRegion expected;
  };
  // The copy reads columns 0 to 15 of rows 0 to 31.
  const Case cases[] = {
      {ImageRegion(8, 40, 0, 31), ImageRegion(8, 15, 0, 31)},        // overlapping: cut
      {ImageRegion(20, 83, 0, 31), ImageRegion(20, 35, 0, 31)},      // left of it: to its left edge
      {ImageRegion(20, 27, 0, 31), ImageRegion(20, 27, 0, 31)},      // ... not past its right edge
      {ImageRegion(-40, -21, 0, 31), ImageRegion(-36, -21, 0, 31)},  // right of it, then floored
      {ImageRegion(-40, -30, 0, 31), ImageRegion(-40, -30, 0, 31)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.padding_region);
    BufferSpec input = BufferNamed("input");
    input.padding.method = hardware::MIRROR_IMAGE;
    input.padding.padding_region = c.padding_region;
    // The input transfer covers columns -64 to 127, beyond every padding region above, so that
    // fitting the buffer to its transfer does not change the results.
    auto b = MakeCopy(Transfer("in", true, -64, 0, 192, 32), input, Edge(),
                      Transfer("out", false, 0, 0, 16, 32));
    CalculateRegions(b.get());
    EXPECT_EQ(b->buffer("input")->image_region(), c.expected);
  }
}

TEST(ImageRegionCalculatorDeathTest, PaddingNeedsARegionOrADmaWriter) {
  BufferSpec input = BufferNamed("input");
  input.padding.method = hardware::MIRROR_IMAGE;
  // The reads take rows 0 to 31, so rows 40 to 60 miss them while the columns overlap. Reads are
  // moved sideways only, and with neither side to come from the check fails.
  input.padding.padding_region = ImageRegion(0, 63, 40, 60);  // beside the reads in y only
  EXPECT_DEATH(CalculateRegions(MakeCopy(Transfer("in", true, 0, 0, 64, 64), input, Edge(),
                                         Transfer("out", false, 0, 0, 16, 32))
                                    .get()),
               "Check failed: input_region.IsRightOf\\(padding_region\\) ");
  // The region stays set while the method is switched off; a valid padding region without padding
  // is refused.
  input.padding.method = hardware::DO_NOT_PAD;
  EXPECT_DEATH(CalculateRegions(MakeCopy(Transfer("in", true, 0, 0, 64, 64), input, Edge(),
                                         Transfer("out", false, 0, 0, 16, 32))
                                    .get()),
               "Check failed: !buffer_padding.padding_region.IsValid\\(\\) ");
  // A padded buffer between two compute stages must say where its image is.
  auto b = MakeSkipChain({}, Edge());
  hardware::PaddingParameter padding;
  padding.method = hardware::CONSTANT;
  // No padding region is set here. "mid" is written by a compute stage, so there is no input
  // transfer whose region could stand in for it.
  b->buffer("mid")->SetPadding(padding);
  EXPECT_DEATH(CalculateRegions(b.get()),
               "Check failed: IsDmaInputBuffer\\(input_buffer\\) Padding on non-DMA input buffer "
               "mid does not have a valid padding region\\.");
}

TEST(ImageRegionCalculatorTest, FractionalResamplingReadsFromABlockStartAndAhead) {
  // Stage columns 8 to 45 read 2/3: columns 5 to 30, widened to 4 to 49.
  auto b = MakeCopy(Transfer("in", true, 0, 0, 128, 32), BufferNamed("input"),
                    ScaledEdge(2, 3, 1, 1), Transfer("out", false, 8, 0, 38, 4));
  // The fractional step widens the right end well past column 30, the last one the scaling itself
  // reaches. The 128 columns of the input transfer leave room for column 49, so the fit to the
  // transfer does not cut it.
  CalculateRegions(b.get());
  EXPECT_EQ(b->stage("copy")->image_region(), ImageRegion(8, 45, 0, 3));
  EXPECT_EQ(b->buffer("input")->image_region(), ImageRegion(4, 49, 0, 3));
  // 2/1 is not fractional: plainly twice the columns.
  auto twice = MakeCopy(Transfer("in", true, 0, 0, 128, 32), BufferNamed("input"),
                        ScaledEdge(2, 1, 1, 1), Transfer("out", false, 8, 0, 38, 4));
  CalculateRegions(twice.get());
  // The ends are 8 * 2 = 16 and 45 * 2 = 90. The start is already a multiple of 4, and the right
  // end is not rounded.
  EXPECT_EQ(twice->buffer("input")->image_region(), ImageRegion(16, 90, 0, 3));
}

TEST(ImageRegionCalculatorTest, ABufferNoOutputNeedsKeepsTheEmptyRegion) {
  auto b = MakeCopy(Transfer("in", true, 0, 0, 64, 32), BufferNamed("input"), Edge(),
                    Transfer("out", false, 0, 0, 64, 32));
  PipelineBuffer* dangling = b->AddBuffer(BufferNamed("dangling"));
  b->Write(b->stage("copy"), dangling);
  // The stale region makes the test meaningful: without it, a calculator that skipped unread
  // buffers would pass as well.
  dangling->set_image_region(ImageRegion(0, 63, 0, 31));
  CalculateRegions(b.get());
  EXPECT_EQ(dangling->image_region(), ImageRegion());
  // The copy still gets its full region from "output"; the empty region of its second output must
  // not shrink it.
  EXPECT_EQ(b->stage("copy")->image_region(), ImageRegion(0, 63, 0, 31));
}

TEST(ImageRegionCalculatorTest, GatherCoordinatesFollowTheDataAndTheSteps) {
  auto b = representation_testing::MakeGatherPipeline();
  // A reference, so that the steps set below reach the pipeline's own transfer before the
  // calculation reads them.
  GatherChannelInfo& info = b->stage("data_transfer")->dma_operation()->gather_channel_info;
  info.gather_step_x = 4;
  info.gather_step_y = 8;  // rows step by 8 / 4 = 2
  hardware::PaddingParameter padding;
  padding.method = hardware::MIRROR_IMAGE;
  padding.padding_region = ImageRegion(0, 15, 0, 3);
  b->buffer("data")->SetPadding(padding);
  ScopedVlogCapture capture({"image_region_calculator"}, 0);
  CalculateRegions(b.get());
  // The data region comes from the transfer that reads it: 16 columns and 4 rows. Padding on this
  // buffer brings a warning and not a failure.
  EXPECT_EQ(b->buffer("data")->image_region(), ImageRegion(0, 15, 0, 3));
  EXPECT_EQ(b->stage("data_transfer")->image_region(), ImageRegion(0, 15, 0, 3));
  // ceil(16 / 4) columns and ceil(4 / 2) rows from the data's start.
  EXPECT_EQ(b->buffer("gather_coords")->image_region(), ImageRegion(0, 3, 0, 1));
  EXPECT_EQ(b->stage("coordinate_transfer")->image_region(), ImageRegion(0, 3, 0, 1));
  EXPECT_EQ(b->stage("gather")->image_region(), ImageRegion(0, 3, 0, 1));
  // The smaller coordinate region carries on through the gather stage to the buffer that stage
  // reads.
  EXPECT_EQ(b->buffer("coords")->image_region(), ImageRegion(0, 3, 0, 1));
  bool warned = false;
  // The text between prefix and suffix describes the buffer in more detail, so the test matches
  // just the two ends of the message.
  const std::string prefix = "Gathered Input Buffer " + b->buffer("data")->name() + "(data)[";
  const std::string suffix = " is enabled with padding, padding will be ignored!";
  for (const auto& [level, text] : capture.messages) {
    // The size comparison comes first because the subtraction below is unsigned and would wrap
    // around for a text shorter than the suffix.
    if (text.rfind(prefix, 0) == 0 && text.size() > suffix.size() &&
        text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0) {
      warned = true;
    }
  }
  EXPECT_TRUE(warned);
}

// n stacked diamonds: every level doubles the paths to the input.
TEST(ImageRegionCalculatorDeathTest, StackedDiamondsStopAtTheVisitBound) {
  auto b = std::make_unique<PipelineBuilder>();
  PipelineBuffer* previous = b->AddBuffer(BufferNamed("level0"));
  b->Write(b->AddDmaStage(Transfer("in", true, 0, 0, 16, 4)), previous);
  // 24 levels give 2^24 = 16777216 paths to "level0", above the bound of 1000000 even if the
  // visits to the other buffers are left out. Twenty levels would be the fewest for which that
  // holds.
  for (int level = 1; level <= 24; ++level) {
    PipelineStage* left = b->AddComputeStage("left" + std::to_string(level));
    PipelineStage* right = b->AddComputeStage("right" + std::to_string(level));
    PipelineStage* join = b->AddComputeStage("join" + std::to_string(level));
    for (PipelineStage* side : {left, right}) {
      b->Read(side, previous);
      PipelineBuffer* branch = b->AddBuffer(BufferNamed(side->program()->name() + "_out"));
      b->Write(side, branch);
      b->Read(join, branch);
    }
    // Moves on only after both sides have read the old buffer; changed earlier, the two sides
    // would no longer share an input and the paths would not double.
    previous = b->AddBuffer(BufferNamed("level" + std::to_string(level)));
    b->Write(join, previous);
  }
  b->Read(b->AddDmaStage(Transfer("out", false, 0, 0, 16, 4)), previous);
  b->Finish();
  EXPECT_DEATH(CalculateRegions(b.get()),
               "buffer visits of the image region calculation exceed the bound; pipeline: ");
}

// The counterpart to the bound: repeated visits to a shared buffer are allowed, and they must end
// in the union of its reads.
TEST(ImageRegionCalculatorTest, AFewDiamondsAreVisitedAlongEveryPath) {
  auto b = sizing_testing::MakeDiamond();
  CalculateRegions(b.get());
  EXPECT_EQ(b->buffer("input")->image_region(), ImageRegion(0, 63, 0, 31));
}

}  // namespace
