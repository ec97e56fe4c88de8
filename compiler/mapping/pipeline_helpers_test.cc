/*
 * Checks the stage and buffer questions on small pipelines, most of them put together by hand so
 * that the expected numbers can be worked out from the regions, edges and paddings set just above.
 * The parameter tests set a region and, where needed, a preferred size, then look up values by
 * their full symbol name. Several tests go on changing the same pipeline after a death check,
 * which works because the fatal call runs in a child process. The numbers in the buffer and stage
 * names of the messages follow the order of creation.
 */
#include "compiler/mapping/pipeline_helpers.h"

#include "compiler/representation/testing/fixtures.h"
#include "compiler/representation/testing/pipeline_builder.h"
#include "gtest/gtest.h"

namespace mapping {
namespace {

using representation_testing::BufferNamed;
using representation_testing::BufferSpec;
using representation_testing::DmaSpec;
using representation_testing::Edge;
using representation_testing::OffsetEdge;
using representation_testing::PipelineBuilder;
using representation_testing::ScaledEdge;

using Parameters = std::map<std::string, int64_t>;

// With the default width of 0 the stage gets no buffer description, so component ranges come from
// the readers. A positive width brings a description, with a fixed height of 4.
DmaSpec Dma(const std::string& name, int64_t width = 0, int64_t planes = 1, int64_t bits = 16) {
  DmaSpec fields;
  fields.name = name;
  fields.width = width;
  fields.height = width > 0 ? 4 : 0;
  fields.planes = planes;
  fields.bits_per_component = bits;
  return fields;
}

// An edge whose z offsets are the first and last component accessed; this alone sets the component
// range of the reader's program buffer.
Edge ComponentEdge(int32_t z_min, int32_t z_max) {
  Edge edge;
  edge.offset_z[0] = z_min;
  edge.offset_z[1] = z_max;
  return edge;
}

TEST(CollectStageParametersTest, BoundsOnly) {
  PipelineBuilder b;
  PipelineStage* blur = b.AddComputeStage("blur");
  // The arguments are left, right, top and bottom, with the last column and row included. The
  // expected ends are therefore 72 and 32, one more than 71 and 31.
  blur->set_image_region(base::ImageRegion(8, 71, 0, 31));
  EXPECT_EQ(CollectStageParameters(blur, false, false), (Parameters{{"__blur.start.0", 8},
                                                                    {"__blur.end.0", 72},
                                                                    {"__blur.start.1", 0},
                                                                    {"__blur.end.1", 32}}));
  EXPECT_EQ(CollectStageParameters(blur, false, true),
            (Parameters{{"__blur.start.0", 8}, {"__blur.end.0", 72}}));
  PipelineStage* dma = b.AddDmaStage(Dma("in"));
  EXPECT_DEATH(CollectStageParameters(dma, false, false),
               "Check failed: stage->IsComputeStage\\(\\) ");
}

TEST(CollectStageParametersTest, UpdateBoundOfSlidingInput) {
  PipelineBuilder b;
  PipelineStage* blur = b.AddComputeStage("blur");
  blur->set_image_region(base::ImageRegion(0, 31, 0, 15));
  PipelineBuffer* input = b.AddBuffer(BufferNamed("in"));
  // The top row is 16 rather than 0, so that a bound which left out the region's origin would
  // show.
  input->set_image_region(base::ImageRegion(0, 15, 16, 23));
  input->set_preferred_size(LinebufferSize::Sliding(8, 4, 16, 4, 2));
  b.Read(blur, input, ScaledEdge(1, 2, 1, 2));
  // y = 16 + 4 + 2 = 22, unmapped through the divisor 2.
  const Parameters parameters = CollectStageParameters(blur, false, false);
  EXPECT_EQ(parameters.at("__blur.in.update_bound.top"), 44);
  // Four loop bounds and the one update bound make five.
  EXPECT_EQ(parameters.size(), 5u);  // no_pad: no input symbols.
  input->set_preferred_size(LinebufferSize::Fullwidth(8, 3));
  // Full width adds only the 3 reused rows: 16 + 3 = 19, doubled by the divisor to 38.
  EXPECT_EQ(CollectStageParameters(blur, false, false).at("__blur.in.update_bound.top"), 38);
  input->set_preferred_size(LinebufferSize::Constant(4));
  EXPECT_DEATH(CollectStageParameters(blur, false, false),
               "Invalid line buffer size:  buffer_type: MAPPING_CONSTANT");
}

TEST(CollectStageParametersTest, UnknownSizeNeedsNameOnly) {
  PipelineBuilder b;
  PipelineStage* blur = b.AddComputeStage("blur");
  PipelineBuffer* input = b.AddBuffer(BufferNamed("in"));
  // Neither a region nor a preferred size is set on this input, so the update bound cannot be
  // computed.
  b.Read(blur, input);
  EXPECT_DEATH(CollectStageParameters(blur, false, false), "Check failed: collect_name_only ");
  const Parameters parameters = CollectStageParameters(blur, true, false);
  // The entry exists but holds the filler 0, so a caller in this mode may rely on the keys only.
  EXPECT_EQ(parameters.at("__blur.in.update_bound.top"), 0);
  EXPECT_EQ(parameters.count("__blur.in.input.right"), 0u);
}

TEST(CollectStageParametersTest, PaddedInputRegionAndAmounts) {
  PipelineBuilder b;
  PipelineStage* blur = b.AddComputeStage("blur");
  blur->set_image_region(base::ImageRegion(0, 63, 0, 31));
  BufferSpec fields = BufferNamed("in");
  // This method lies in the range that gets both the input region and the padding amounts, so one
  // input covers both helpers.
  fields.padding.method = hardware::MIRROR_INTERIOR;
  // The widened stage reads x up to 80: three columns past the padding region.
  fields.padding.padding_region = base::ImageRegion(0, 77, 0, 31);
  PipelineBuffer* input = b.AddBuffer(fields);
  // The region is what rows 0 to 31 and columns 0 to 63 read through offsets of -1 to 1.
  // AddInputRegion checks the unmapped corner against it.
  input->set_image_region(base::ImageRegion(-1, 64, -1, 32));
  // A known size is needed here; without one, the update bound would be fatal before any padding
  // symbol is written.
  input->set_preferred_size(LinebufferSize::Fullwidth(8, 2));
  b.Read(blur, input, OffsetEdge(-1, 1, -1, 1));
  const Parameters parameters = CollectStageParameters(blur, false, false);
  EXPECT_EQ(parameters.at("__blur.in.padding.right"), 16);  // RoundUp16(3 + 1)
  // The access ends at row 32, one past the padding region; the interior mirror makes it 2, which
  // rounds up to 16.
  EXPECT_EQ(parameters.at("__blur.in.padding.bottom"), 16);
  EXPECT_EQ(parameters.at("__blur.in.input.left"), 0);
  // Buffer column 64 is read by program column 65 at offset -1, and the exclusive end adds one
  // more. Likewise row 32 gives 34, and the first column -1 gives 0.
  EXPECT_EQ(parameters.at("__blur.in.input.right"), 66);
  EXPECT_EQ(parameters.at("__blur.in.input.top"), 0);
  EXPECT_EQ(parameters.at("__blur.in.input.bottom"), 34);
  // Padding amounts stay in one dimension; the y symbols go.
  const Parameters flat = CollectStageParameters(blur, false, true);
  EXPECT_EQ(flat.count("__blur.in.padding.bottom"), 1u);
  EXPECT_EQ(flat.count("__blur.in.input.top"), 0u);
  EXPECT_EQ(flat.count("__blur.in.update_bound.top"), 0u);

  // A non-plain padding needs a valid padding region unless only names are asked.
  fields = BufferNamed("odd");
  fields.padding.method = hardware::SYMMETRIC;
  // A value other than 0 is what makes this padding not plain; with 0 the unset padding region
  // would be accepted.
  fields.padding.value_or_period = 2;
  PipelineBuffer* odd = b.AddBuffer(fields);
  odd->set_image_region(base::ImageRegion(0, 63, 0, 31));
  odd->set_preferred_size(LinebufferSize::Fullwidth(8, 2));
  b.Read(blur, odd);
  // The first input passes again, so the message names the second one, buffer1.
  EXPECT_DEATH(CollectStageParameters(blur, false, false),
               "Check failed: collect_name_only buffer1\\(odd\\)");
  const Parameters names = CollectStageParameters(blur, true, false);
  EXPECT_EQ(names.count("__blur.odd.input.left"), 0u);  // symmetric, not plain: no start
  EXPECT_EQ(names.at("__blur.odd.input.right"), 64);
}

TEST(ComponentRangeTest, ReadersOfADmaFedBuffer) {
  PipelineBuilder b;
  PipelineBuffer* shared = b.AddBuffer(BufferNamed("shared"));
  b.Write(b.AddDmaStage(Dma("in")), shared);
  b.Read(b.AddComputeStage("first"), shared, ComponentEdge(0, 3));
  // The second reader starts at 2, which is allowed: only the range gathered before it has to
  // start at 0.
  b.Read(b.AddComputeStage("second"), shared, ComponentEdge(2, 5));
  EXPECT_EQ(ComputeComponentRange(shared, false), base::Range(0, 5));

  PipelineBuffer* late = b.AddBuffer(BufferNamed("late"));
  b.Write(b.AddDmaStage(Dma("in2")), late);
  b.Read(b.AddComputeStage("third"), late, ComponentEdge(1, 3));
  // A lone reader's range is returned without the check on its start, so (1, 3) passes until
  // another reader joins.
  EXPECT_EQ(ComputeComponentRange(late, false), base::Range(1, 3));
  // The joining range starts at 0 itself, yet the call is fatal, because the range before it
  // starts at 1.
  b.Read(b.AddComputeStage("fourth"), late, ComponentEdge(0, 2));
  EXPECT_DEATH(ComputeComponentRange(late, false),
               "Check failed: component_range.start\\(\\) == 0 \\(1 vs. 0\\)");
  PipelineBuffer* unread = b.AddBuffer(BufferNamed("unread"));
  b.Write(b.AddDmaStage(Dma("in3")), unread);
  // With no readers to ask, the default range comes back and nothing is fatal.
  EXPECT_EQ(ComputeComponentRange(unread, false), base::Range());
}

TEST(ComponentRangeTest, DmaDescriptionsAndComputeWriters) {
  PipelineBuilder b;
  PipelineBuffer* planes = b.AddBuffer(BufferNamed("planes"));
  b.Write(b.AddDmaStage(Dma("in", 16, 3)), planes);
  // Three planes of one component each give components 0 to 2; the reader ranges are not
  // consulted.
  EXPECT_EQ(ComputeComponentRange(planes, false), base::Range(0, 2));
  PipelineBuffer* wide = b.AddBuffer(BufferNamed("wide"));
  b.Write(b.AddDmaStage(Dma("in32", 16, 2, 32)), wide);
  // Without emulation the 32-bit width changes nothing, so two planes still give 0 to 1.
  EXPECT_EQ(ComputeComponentRange(wide, false), base::Range(0, 1));
  EXPECT_EQ(ComputeComponentRange(wide, true), base::Range(0, 3));  // two entries each
  PipelineBuffer* table = b.AddBuffer(BufferNamed("table", PipelineBuffer::CONST));
  // Two planes are fine for the buffers above; the kind CONST alone makes them fatal.
  b.Write(b.AddDmaStage(Dma("table_in", 16, 2)), table);
  EXPECT_DEATH(ComputeComponentRange(table, false), "dma_desc->planes_ == 1 \\(2 vs. 1\\)");

  auto copy = representation_testing::MakeCopyPipeline();
  // The stored range is reset first, so the expected value must have been written by the call
  // below.
  copy->buffer("output")->set_components(base::Range());
  copy->pipeline()->ComputeComponentRanges(false);
  EXPECT_EQ(copy->buffer("output")->components(), base::Range(0, 0));
  EXPECT_EQ(copy->buffer("input")->components(), base::Range(0, 0));
}

TEST(StagePredicatesTest, ReductionsGathersAndNames) {
  PipelineBuilder b;
  PipelineStage* reduce = b.AddComputeStage("reduce");
  PipelineBuffer* sum = b.AddBuffer(BufferNamed("sum", PipelineBuffer::ACCUM));
  // A divisor of 256 on both axes is the smallest that counts as a global reduction.
  b.Write(reduce, sum, ScaledEdge(1, 256, 1, 256));
  EXPECT_TRUE(HasGlobalReductions(reduce));
  // The second output is no accumulator, so the stage now has one global reduction among two
  // outputs. The answer is then a fatal check, not false.
  b.Write(reduce, b.AddBuffer(BufferNamed("plain")));
  EXPECT_DEATH(HasGlobalReductions(reduce),
               "num_global_reductions == stage->output_buffers\\(\\).size\\(\\) \\(1 vs. 2\\) "
               "stage: stage0");

  auto gather = representation_testing::MakeGatherPipeline();
  // The two transfers are told apart by gather type and by which side has no buffers, so each must
  // fail the other's test.
  EXPECT_TRUE(IsGatherOutputTransfer(gather->stage("coordinate_transfer")));
  EXPECT_FALSE(IsGatherInputTransfer(gather->stage("coordinate_transfer")));
  EXPECT_TRUE(IsGatherInputTransfer(gather->stage("data_transfer")));
  EXPECT_TRUE(IsGatherTransfer(gather->stage("data_transfer")));
  EXPECT_FALSE(IsGatherTransfer(gather->stage("coords_in")));
  EXPECT_FALSE(IsGatherTransfer(gather->stage("use")));
  EXPECT_FALSE(HasGlobalReductions(gather->stage("out")));

  EXPECT_EQ(MakeInternalNodeName("img", true), "__osk_internal_node_inimg");
  EXPECT_EQ(MakeInternalNodeName("img", false), "__osk_internal_node_outimg");
}

TEST(StagePredicatesTest, OwnPaddedOutputAndAlignments) {
  auto acc = representation_testing::MakeAccumulatorPipeline();
  PipelineStage* sum = acc->stage("sum");
  // The fixture's "acc" is read back by its own writer, as the last expectation confirms. The two
  // false answers before it therefore come from the padding method alone.
  EXPECT_FALSE(ReadsOwnPaddedOutput(sum));
  hardware::PaddingParameter padding;
  padding.method = hardware::CONSTANT;
  acc->buffer("acc")->SetPadding(padding);
  EXPECT_FALSE(ReadsOwnPaddedOutput(sum));
  // PERIODIC is the first method that counts, so this and CONSTANT test both sides of the limit.
  padding.method = hardware::PERIODIC;
  acc->buffer("acc")->SetPadding(padding);
  EXPECT_TRUE(ReadsOwnPaddedOutput(sum));

  auto stencil = representation_testing::MakeStencilPipeline();
  const auto alignments = CollectStartAddressAlignments(*stencil->pipeline());
  // Of the stencil's three stages only "blur" is a compute stage with an alignment, so the DMA
  // stages must add no entries.
  ASSERT_EQ(alignments.size(), 1u);
  EXPECT_EQ(alignments.at(stencil->stage("blur")), (StartAddressAlignment{4, 4, 0, 0}));
  // A program without an alignment must leave the map empty, not add a default entry.
  EXPECT_TRUE(CollectStartAddressAlignments(*acc->pipeline()).empty());
}

}  // namespace
}  // namespace mapping
